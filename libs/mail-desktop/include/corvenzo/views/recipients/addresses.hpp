#pragma once
// The address rules of the recipient rows and of the send checks: how typed or stored text becomes
// addresses, when an address counts as valid, and the one text form of a list of addresses.
//
//   auto list = recipients::parse_addresses("\"Rossi, Mario\" <M@x.it>; anna@y.it");  // two addresses
//   recipients::join(list);  // "\"Rossi, Mario\" <m@x.it>, anna@y.it"
//
// The text form is read back by the same parser: `parse_addresses(join(list))` gives `list` again for
// trimmed, non-empty names and valid lower-case addresses. A name holding a separator or an "@" is
// written as a quoted string, so that a sender named «evil@example.org, Bob» stays one recipient.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail_core/models/message.hpp"

namespace corvenzo::views::recipients {

using mail_core::models::MailAddress;

// The pieces of a text between its "," and ";", each untrimmed. A separator inside a quoted string
// ("...", with "\" escaping the next character) or inside angle brackets does not split; a quote or a "<"
// that nothing closes later is an ordinary character, so such text splits at every separator.
std::vector<std::string_view> split_pieces(std::string_view text);

// One piece as an address: "Name <address>" (the name unquoted when it is one quoted string, otherwise
// with spaces and double quotes trimmed from both ends) or a bare text with "@"; none for anything else.
// The address is lower-cased and an empty name is none.
std::optional<MailAddress> parse_piece(std::string_view piece);

// Every piece of the text that parses, in order, repeats included.
std::vector<MailAddress> parse_addresses(std::string_view text);

// "@" not first, one "@" only, a dotted domain not beginning with ".", no "..", no final ".", and no white
// space, double quote, ",", ";", "<" or ">".
bool is_valid_address(std::string_view address);

// "Name <address>" for a named entry, the bare address otherwise, joined by ", ". A name holding '"', '\',
// ',', ';', '<', '>' or '@' is written as a quoted string; a bare address holding ',' or ';' goes in angle
// brackets.
std::string join(std::span<const MailAddress> addresses);

// The list without the later entries of an address seen before (byte-for-byte equal), order kept.
std::vector<MailAddress> dedupe(std::vector<MailAddress> addresses);

}  // namespace corvenzo::views::recipients
