/*
 * Sorts server folders into roles and turns mailbox names, stored UIDs and UID lists into values
 * an IMAP command can carry. The functions share no state, so they can be called in any order. Bad
 * names and UIDs come back as errors before a command is built from them.
 */
#include "mail_sync/imap/mailbox.hpp"

#include <array>
#include <utility>

#include "base/ascii.hpp"
#include "base/unicode.hpp"

namespace mail_sync::imap {

using mail_core::models::FolderRole;

namespace {

using base::ascii::iequals;

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

}  // namespace

// The exact name INBOX wins, then the attributes, then the end of the name; a folder matching none
// is other.
FolderRole folder_role(std::string_view name, std::span<const std::string> attributes) {
  if (iequals(name, "INBOX")) return FolderRole::inbox;

  static constexpr std::array<std::pair<std::string_view, FolderRole>, 7> kAttributes{{
      {"\\Inbox", FolderRole::inbox},
      {"\\Sent", FolderRole::sent},
      {"\\Drafts", FolderRole::drafts},
      {"\\Trash", FolderRole::trash},
      {"\\Junk", FolderRole::junk},
      {"\\Archive", FolderRole::archive},
      {"\\All", FolderRole::archive},
  }};
  // Table order decides, not server order: with both \Archive and \Sent present, sent is returned.
  for (const auto& [attribute, role] : kAttributes) {
    for (const std::string& a : attributes) {
      if (iequals(a, attribute)) return role;
    }
  }

  static constexpr std::array<std::pair<std::string_view, FolderRole>, 16> kEndings{{
      {"inbox", FolderRole::inbox},
      {"sent", FolderRole::sent},
      {"inviata", FolderRole::sent},
      {"inviati", FolderRole::sent},
      {"drafts", FolderRole::drafts},
      {"bozze", FolderRole::drafts},
      {"trash", FolderRole::trash},
      {"cestino", FolderRole::trash},
      {"deleted", FolderRole::trash},
      {"posta eliminata", FolderRole::trash},
      {"elementi eliminati", FolderRole::trash},
      {"spam", FolderRole::junk},
      {"junk", FolderRole::junk},
      {"posta indesiderata", FolderRole::junk},
      {"archive", FolderRole::archive},
      {"archivio", FolderRole::archive},
  }};
  std::string lower = base::unicode::to_lower(name);
  // Matching the end copes with a parent path: "INBOX.Sent" is lowered to "inbox.sent" and gives
  // sent.
  for (const auto& [ending, role] : kEndings) {
    if (std::string_view(lower).ends_with(ending)) return role;
  }
  return FolderRole::other;
}

// The result is escaped but has no surrounding quotes; the caller adds them.
base::Result<std::string> mailbox_append_argument(std::string_view name) {
  if (name.empty()) return base::fail(std::string(kBadMailboxName));
  size_t pos = 0;
  while (pos < name.size()) {
    // Decoding moves pos a whole character on, so 0x80 to 0x9f are tested as characters, not as
    // bytes inside a longer sequence.
    if (is_control(base::unicode::decode_next(name, pos))) return base::fail(std::string(kBadMailboxName));
  }
  std::string out;
  out.reserve(name.size() + 2);
  for (char c : name) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The range is checked before the cast, which would otherwise wrap 4294967296 to 0.
base::Result<uint32_t> uid(const mail_core::models::MailMessage& message) {
  if (message.uid <= 0 || message.uid > 4'294'967'295LL) return base::fail(std::string(kBadUid));
  return static_cast<uint32_t>(message.uid);
}

std::string uid_set(std::span<const uint32_t> uids) {
  std::string out;
  for (uint32_t u : uids) {
    if (!out.empty()) out.push_back(',');
    out += std::to_string(u);
  }
  return out;
}

}  // namespace mail_sync::imap
