#pragma once
// The outbox table's columns and the reading of one of its rows, shared by the outbox's record code and the
// store's queries.

#include <string_view>

#include "base/error.hpp"
#include "mail_core/outbox.hpp"
#include "mail_core/store/sqlite.hpp"

namespace mail_core::outbox {

inline constexpr std::string_view kColumns =
    "id,accountId,sendAt,scheduled,status,error,createdAt,subject,recipients,mail,composer";

// Reads a result row whose columns are kColumns, by position.
Result<OutboxItem> item(const sqlite::Statement& row);

}  // namespace mail_core::outbox
