#pragma once
// The texts of the message card's header and of the reply buttons' tooltips, as pure functions of the
// message (and of the user's own addresses), so that they are tested without a window.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail_core/models/message.hpp"

namespace corvenzo::views::reader {

// A character other than White_Space.
bool has_visible_text(std::string_view s);
// The subject as stored when it has visible text, else the fallback ("(nessun oggetto)" translated).
std::string shown_subject(const mail_core::models::MailMessage& message, std::string_view fallback);
// The sender's name, else the address up to its first "@" (the whole address without one).
std::string shown_sender_name(const mail_core::models::MailMessage& message);

// The translated "A: %@" and "Cc: %@", each applied to the joined names of its list.
struct RecipientLabels {
  std::function<std::string(const std::string&)> to;
  std::function<std::string(const std::string&)> cc;
};
// The To and Cc parts of the non-empty lists joined with a middle dot; empty when both are empty.
std::string recipients_line(const mail_core::models::MailMessage& message, const RecipientLabels& labels);

// Who a reply goes to and who else a reply to all reaches.
struct ReplyRecipients {
  // The sender; the whole To list when the sender is one of the user's addresses.
  std::vector<mail_core::models::MailAddress> primary;
  // To then Cc, without the user's addresses (any case) and without the primary addresses (exact bytes).
  std::vector<mail_core::models::MailAddress> others;

  std::vector<std::string> names() const;
  // The primary names joined with ", ".
  std::string reply_tooltip() const;
  // None without other recipients; otherwise up to two names, then `and_more` with the count left out.
  std::optional<std::string> reply_all_tooltip(const std::function<std::string(int64_t)>& and_more) const;
};
ReplyRecipients reply_recipients(const mail_core::models::MailMessage& message,
                                 const std::vector<std::string>& account_emails);

}  // namespace corvenzo::views::reader
