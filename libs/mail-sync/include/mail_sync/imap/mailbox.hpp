#pragma once
// Helpers on mailbox names and UIDs shared by the IMAP session and its callers.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "mail_core/models.hpp"

namespace mail_sync::imap {

inline constexpr std::string_view kBadMailboxName = "Nome cartella IMAP non valido";
inline constexpr std::string_view kBadUid = "UID email non valido";

// The role of a mailbox from its name (as the server lists it) and its LIST attributes ("\Sent", ...).
mail_core::models::FolderRole folder_role(std::string_view name, std::span<const std::string> attributes);

// The name with every backslash and double quote escaped, ready to go between double quotes. An empty name,
// or one holding a character from U+0000 to U+001F or from U+007F to U+009F, is refused.
base::Result<std::string> mailbox_append_argument(std::string_view name);

// A stored message's UID as sent to the server: 1 to 4,294,967,295.
base::Result<uint32_t> uid(const mail_core::models::MailMessage& message);

// The UIDs joined by ",", in the order given, repeats kept.
std::string uid_set(std::span<const uint32_t> uids);

}  // namespace mail_sync::imap
