/*
 * Keeps the selected rows of a list, with an anchor from which ranges extend, a cursor on the row
 * last acted on, and a checking flag for picking rows one by one. An emptied selection ends
 * checking.
 */
#include "corvenzo/views/mailbox/picker.hpp"

#include <algorithm>

namespace corvenzo::views::mailbox {

void Picker::select(const std::string& id) {
  selected = {id};
  anchor = id;
  cursor = id;
  checking = false;
}

void Picker::extend(const std::string& id, const std::vector<std::string>& order) {
  std::optional<std::string> from = anchor;
  // Listing order, never the set's own: the same selection always extends from the same row.
  if (!from)
    for (const auto& listed : order)
      if (selected.contains(listed)) {
        from = listed;
        break;
      }
  const auto at = [&](const std::string& wanted) { return std::find(order.begin(), order.end(), wanted); };
  const auto a = from ? at(*from) : order.end();
  const auto b = at(id);
  // If either end is not listed there is no range, and the row is selected alone.
  if (a == order.end() || b == order.end()) {
    select(id);
    return;
  }
  const auto [first, last] = std::minmax(a, b);
  selected = std::unordered_set<std::string>(first, last + 1);
  // The anchor stays put, so the next extend starts from it again: from c to a, then to d, selects
  // a-c, then c-d.
  anchor = *from;
  cursor = id;
}

void Picker::toggle(const std::string& id) {
  // The first toggle of the sole selected row just turns checking on and keeps it selected.
  if (!checking && selected.size() == 1 && selected.contains(id)) {
    checking = true;
    return;
  }
  checking = true;
  if (!selected.erase(id)) selected.insert(id);
  anchor = id;
  cursor = id;
  if (selected.empty()) checking = false;
}

void Picker::retain(const std::vector<std::string>& ids) {
  const std::unordered_set<std::string> listed(ids.begin(), ids.end());
  std::erase_if(selected, [&](const std::string& id) { return !listed.contains(id); });
  if (selected.empty()) checking = false;
}

}  // namespace corvenzo::views::mailbox
