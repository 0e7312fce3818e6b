#pragma once
// The settings pages' rules that need no window: bold marks in row texts, the label a menu row's trigger
// shows, and the agent activity read at most once per data revision.
//
//   auto text = markdown_bold("Apri **Claude** e poi **Impostazioni**");  // two bold ranges
//   auto label = current_label(prefs.startScreen, options);               // "—" when none matches

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.hpp"
#include "mail_core/models/account.hpp"
#include "mail_core/models/agents.hpp"
#include "mail_core/store/store.hpp"

namespace corvenzo::views::settings {

// ---- Bold marks

// A text with its bold byte ranges, in order and never overlapping.
struct BoldText {
  struct Range {
    size_t start = 0, end = 0;
    bool operator==(const Range&) const = default;
  };
  std::string text;
  std::vector<Range> bold;
  bool operator==(const BoldText&) const = default;
};

// The text without its "**" markers; each pair of markers encloses a bold range. A last marker without its
// partner is dropped and leaves the rest plain.
BoldText markdown_bold(std::string_view text);

// ---- Menu rows

// What a menu row's trigger shows when no option carries the current value: one em dash, never translated.
inline constexpr std::string_view kNoChoiceLabel = "\u2014";

// The label of the first option whose value equals `current`.
template <class T, class Label>
std::string current_label(const T& current, const std::vector<std::pair<T, Label>>& options) {
  for (const auto& [value, label] : options)
    if (value == current) return std::string(label);
  return std::string(kNoChoiceLabel);
}

// ---- Reading and General pages

// The index of the step in `factors` nearest to `factor`: a later step wins only when it is strictly nearer,
// so a tie keeps the smaller index. None for an empty list.
size_t nearest_step(float factor, const std::vector<float>& factors);

// The latest of the accounts' last synchronisations and the application's own; none when there is none.
std::optional<base::UtcInstant> latest_sync(const std::vector<mail_core::models::Account>& accounts,
                                            std::optional<base::UtcInstant> app_last_sync);

// ---- Agent activity

// How many of the newest audit rows the pages show.
inline constexpr uint64_t kAuditLimit = 50;

// The audit rows read at one data revision.
struct AuditCache {
  uint64_t revision = 0;
  std::vector<mail_core::models::AgentAuditEntry> entries;
};

// The cached rows when `cache` was read at `revision`; otherwise reads the archive once (a failure reads as
// no activity, without a message), keeps the result for `revision` and returns it. A failed read is tried
// again only once the revision moves, so a broken table costs one statement per reload, not per frame.
std::vector<mail_core::models::AgentAuditEntry> cached_audit_log(std::optional<AuditCache>& cache,
                                                                 uint64_t revision,
                                                                 const mail_core::store::MailStore& store);

}  // namespace corvenzo::views::settings
