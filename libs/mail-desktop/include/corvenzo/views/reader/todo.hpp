#pragma once
// The pure rules of the reader's model requests: the text the sender wrote, the sender line, today's date
// as the to-do prompt gives it, and the task made from the model's answer. No window, no model.

#include <optional>
#include <string>

#include "base/time.hpp"
#include "mail_ai/prompt.hpp"
#include "mail_core/models/message.hpp"
#include "mail_core/tasks.hpp"

namespace corvenzo::views::reader {

// The plain text reduced to what its author wrote; the whole plain text when that part is blank.
std::string authored_body(const mail_core::models::MailMessage& message);
// "Name <address>" when the sender has a name, else the bare address.
std::string sender_text(const mail_core::models::MailMessage& message);
mail_ai::prompt::Prompt summary_prompt(const mail_core::models::MailMessage& message,
                                       std::string_view language);
// "Friday 6 March 2026 (2026-03-06)": English names whatever the process locale.
std::string today_text(const base::CivilTime& local);

// The task for the message: from the draft when there is one ("Corvenzo AI"), else titled with the subject
// (or `no_subject`) by "Tu". A due date between yesterday and 366 days after today, at 18:00 local time (the
// earlier of a repeated hour; none when the clocks skip it).
mail_core::tasks::TaskItem todo_task(const mail_core::models::MailMessage& message,
                                     const std::optional<mail_ai::prompt::TodoDraft>& draft,
                                     base::UtcInstant now, const base::LocalZone& zone,
                                     std::string_view no_subject);

}  // namespace corvenzo::views::reader
