#pragma once
// The contact suggestions' statement over the messages: senders of received mail weigh 1, recipients of sent
// mail 3. Shared with the benchmark, whose raw twin must run the very same text.

#include <string_view>

namespace mail_core::store::contact_sql {

inline constexpr std::string_view kSuggestions =
    "SELECT MAX(name) AS name,address,SUM(weight) AS score,MAX(date) AS last FROM (SELECT fromName AS "
    "name,lower(fromAddress) AS address,1 AS weight,date FROM message WHERE folderRole NOT IN "
    "('sent','drafts','junk','trash') UNION ALL SELECT json_extract(j.value,'$.name'),"
    "lower(json_extract(j.value,'$.address')),3,m.date FROM message m,json_each(m.toList) j WHERE "
    "m.folderRole='sent' UNION ALL SELECT "
    "json_extract(j.value,'$.name'),lower(json_extract(j.value,'$.address')),"
    "3,m.date FROM message m,json_each(m.ccList) j WHERE m.folderRole='sent') WHERE address LIKE ? OR "
    "lower(name) "
    "LIKE ? GROUP BY address ORDER BY score DESC,last DESC LIMIT ?";

// The same ranking read from the table of addresses that the archive keeps current with its messages: one row
// per address and name, holding the summed weights and the latest date of the messages that give them.
inline constexpr std::string_view kSuggestionsFromContacts =
    "SELECT MAX(name) AS name,address,SUM(weight) AS score,MAX(last) AS last FROM contact WHERE address LIKE "
    "? "
    "OR lower(name) LIKE ? GROUP BY address ORDER BY score DESC,last DESC LIMIT ?";

}  // namespace mail_core::store::contact_sql
