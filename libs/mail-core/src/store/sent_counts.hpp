#pragma once
// Sent mail per recipient address over the newest sent messages of an account scope: the counts the tool
// server ranks tasks by. Two ways to the same map:
// - `scanned_sent_counts` reads the recipients' lists of the window itself, newest first;
// - `kept_sent_counts` answers from the counts the archive's triggers keep per account, month and address
//   (`sentMonth`, `sentRecipientCount`): the months wholly inside the window from the kept counts, and only
//   the oldest month that the window cuts through from its lists. It declines (none) whenever the kept counts
//   cannot give the same answer: a list or a date that SQLite's JSON functions or the months' order would
//   treat differently inside the window, or two messages of one date at the window's edge, where the window
//   itself is not one set.
// Neither trims the map to its 10,000 first addresses; the caller does.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "mail_core/foundation.hpp"
#include "mail_core/store/sqlite.hpp"

namespace mail_core::store::sent_counts {

inline constexpr int64_t kWindowMessages = 10'000;
inline constexpr size_t kMaxAddresses = 10'000;

using Scope = std::optional<std::set<std::string>>;
using Counts = std::map<std::string, int64_t>;

Result<Counts> scanned_sent_counts(sqlite::Connection& conn, const Scope& scope);
Result<std::optional<Counts>> kept_sent_counts(sqlite::Connection& conn, const Scope& scope);

}  // namespace mail_core::store::sent_counts
