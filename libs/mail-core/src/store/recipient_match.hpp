#pragma once
// The archive's own test of a list filter's recipient terms, callable from SQL as
//   recipients_match(toList, ccList, term, ...)
// It answers for recipient lists in the form the archive writes them, a compact JSON array of
// {"name":null|"...","address":"..."} objects whose texts need no escape, exactly as the plain condition
// (each name and address tested with LIKE '%term%' through SQLite's JSON functions) would; for any other
// list, or a term that LIKE might read otherwise, it answers NULL, and the plain condition decides:
//   coalesce(recipients_match(toList,ccList,?), <the plain condition>)
// Read this way a list costs one pass over its bytes instead of a JSON parse per recipient.
#include <optional>
#include <string_view>
#include <vector>

namespace mail_core::store {

inline constexpr const char* kRecipientsMatch = "recipients_match";

// Arguments: the two lists, then one or more terms (none for an argument that is not a text).
std::optional<bool> recipients_match(const std::vector<std::optional<std::string_view>>& args);

}  // namespace mail_core::store
