#pragma once
// The rules that fill a new composition and that the send path reuses, apart from any window: the subject
// prefix rule, message ids as headers carry them, the long date of quote headers, the quoted text of replies
// and forwards, and its HTML form.
//
//   prefixed("Re: ", "RE: x")                  // "RE: x": a prefix of the list is already there
//   normalized_message_id(" <<a@b>> ")         // "<a@b>"
//   long_date(instant, "en")                   // "Monday, March 3, 2025 at 2:05 PM" in the local zone
//   reply_quote(message, catalog)              // "Il giorno … ha scritto:\n> line\n> "
//
// Texts shown to the user come from the catalogue passed in; its code chooses the date form.

#include <optional>
#include <string>
#include <string_view>

#include "base/time.hpp"
#include "corvenzo/i18n/catalog.hpp"
#include "corvenzo/views/composer/state.hpp"
#include "mail_core/models/message.hpp"

namespace corvenzo::views::composer {

// The subject with `prefix` in front, unless its start (after White_Space, fully lower-cased) already holds
// one of the prefixes that count for it: the reply list for exactly "Re: ", the forward list otherwise.
std::string prefixed(std::string_view prefix, std::string_view subject);

// The id in one pair of angle brackets; none for an empty text, a thread key of the "subject:" form, a text
// without "@", with white space inside, or with brackets anywhere but at its ends.
std::optional<std::string> normalized_message_id(std::string_view text);

// The instant in the local zone, in the long form of the language code; any code but "en", "de", "es",
// "fr", "nl", "pt-BR", "ja" and "zh-Hans" gets the Italian form.
std::string long_date(base::UtcInstant time, std::string_view code);

// The sender as quote headers show it: "Name <address>", or the bare address.
std::string sender_text(const mail_core::models::MailMessage& message);

// The attribution line and the authored text with every line led by "> ".
std::string reply_quote(const mail_core::models::MailMessage& message, const i18n::Catalog& catalog);

// The plain text that a forward carries under its body: the header lines (with "Allegati:" only when the
// message has attachments), an empty line, the message's text.
std::string forward_block(const mail_core::models::MailMessage& message, const i18n::Catalog& catalog);

// The HTML of the quoted part for sending; empty when there is no original or nothing is quoted. Only the
// content of the original's body element is quoted.
std::string quoted_html(const std::optional<mail_core::models::MailMessage>& original,
                        std::string_view quoted, ComposeKind kind, const i18n::Catalog& catalog);

}  // namespace corvenzo::views::composer
