#pragma once
// The six tools that change the archive. None sends mail, deletes anything or touches the access policy:
// a draft waits for the user in the desktop application, a label an agent assigns is recorded as the
// agent's, and a triaged message is only marked as scanned. Each tool's permission flag is tested before it
// reads anything (catalogue.hpp), then the tool checks its arguments, then writes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "mail_core/models/message.hpp"

namespace mail_mcp {

using base::Result;
using base::json::Json;

inline constexpr std::string_view kBadRecipient = "Destinatario non valido";
inline constexpr std::string_view kDueDateForm = "due_date deve essere YYYY-MM-DD";
inline constexpr std::string_view kDueDateInvalid = "due_date non valida";
inline constexpr std::string_view kDueDateZone = "due_date non valida nel fuso locale";
inline constexpr std::string_view kReplyAccount = "La risposta deve usare lo stesso account del messaggio";
inline constexpr std::string_view kTaskNeedsSource =
    "Un to-do senza email di origine richiede accesso a tutti gli account";
inline constexpr std::string_view kDuplicateTask = "Esiste già un to-do simile: non duplicato.";
inline constexpr std::string_view kTaskRefused = "To-do non trovato o non consentito";
inline constexpr std::string_view kTooManyLabels = "Troppe etichette: al massimo 100";
inline constexpr std::string_view kNoLabelChange = "Indica almeno un'etichetta in add o remove";
inline constexpr size_t kMaxLabels = 100;

// The addresses of a recipients text (pieces cut at commas and semicolons, each one address, "Name <addr>"
// or a bare address), or "Destinatario non valido". The empty text is accepted only when it may be empty.
Result<std::vector<mail_core::models::MailAddress>> recipients(std::string_view text, bool may_be_empty);

// A due day "YYYY-MM-DD" as the instant of 18:00 local time that day; none for the empty text.
Result<std::optional<base::UtcInstant>> due_date(std::string_view text, const base::LocalZone& zone);
Result<std::optional<base::UtcInstant>> due_date(std::string_view text);

// The task labels of the argument "labels": a known keyword as its label's name, anything else trimmed and
// lower-cased; an empty list when the argument is absent.
std::vector<std::string> labels(const Json& arguments);

}  // namespace mail_mcp
