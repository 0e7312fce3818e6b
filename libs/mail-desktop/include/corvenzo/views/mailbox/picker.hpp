#pragma once
// The selection of a mailbox list: a range end that stays (`anchor`), the end that moves (`cursor`), the
// selected message ids, and whether the selection was last built by toggling (`checking`), which shows the
// rows' check marks. It always refers to message ids; draft rows are never selected.

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace corvenzo::views::mailbox {

struct Picker {
  std::optional<std::string> anchor;
  std::optional<std::string> cursor;
  std::unordered_set<std::string> selected;
  bool checking = false;

  // Only this message, both ends on it, no check marks.
  void select(const std::string& id);
  // The range from the anchor to `id` in the order of `order` (the listing's ids). Without an anchor the
  // first selected id in that order stands in; when either end is not listed it selects `id` alone.
  void extend(const std::string& id, const std::vector<std::string>& order);
  // Adds or removes one message and shows the check marks; a single selected row first only shows its mark.
  void toggle(const std::string& id);
  // Keeps the selected ids that are still listed.
  void retain(const std::vector<std::string>& ids);

  bool empty() const { return selected.empty(); }
  bool operator==(const Picker&) const = default;
};

}  // namespace corvenzo::views::mailbox
