#pragma once
// The fixed column lists of the agents' message queries: the summary form (no bodies), the full form (bodies
// cut to 20,000 characters) and the row-size expression that the size guard compares with 65,536 bytes.
// Shared with the benchmark, whose raw twins must run the very same text. The statements place them with
// fmt::format, whose templates are checked when compiled.

#include <string_view>

namespace mail_core::store::agent_sql {

inline constexpr std::string_view kSummaryColumns =
    "id,accountId,folderId,folderRole,uid,messageId,inReplyTo,threadKey,subject,fromName,fromAddress,toList,"
    "ccList,"
    "date,isSeen,isFlagged,isAnswered,hasAttachments,snippet,NULL AS textBody,NULL AS htmlBody,bodyFetched,"
    "attachments";
inline constexpr std::string_view kFullColumns =
    "id,accountId,folderId,folderRole,uid,messageId,inReplyTo,threadKey,subject,fromName,fromAddress,toList,"
    "ccList,"
    "date,isSeen,isFlagged,isAnswered,hasAttachments,snippet,substr(textBody,1,20000) AS textBody,"
    "substr(htmlBody,1,20000) AS htmlBody,bodyFetched,attachments";
inline constexpr std::string_view kRowSize =
    "length(CAST(id AS BLOB))+length(CAST(accountId AS BLOB))+length(CAST(folderId AS BLOB))+"
    "coalesce(length(CAST(messageId AS BLOB)),0)+coalesce(length(CAST(inReplyTo AS BLOB)),0)+"
    "length(CAST(threadKey AS BLOB))+length(CAST(subject AS BLOB))+coalesce(length(CAST(fromName AS "
    "BLOB)),0)+"
    "length(CAST(fromAddress AS BLOB))+length(CAST(toList AS BLOB))+length(CAST(ccList AS BLOB))+"
    "length(CAST(snippet AS BLOB))+length(CAST(attachments AS BLOB))";

}  // namespace mail_core::store::agent_sql
