/*
 * Pins down three conversions between stored mail data and IMAP: a folder's name and attributes to
 * a role, a mailbox name to the text of a quoted argument, and stored UIDs to the protocol's
 * 32-bit numbers. The functions under test need no connection, so each test is a list of inputs
 * with expected results or errors.
 */
#include "mail_sync/imap/mailbox.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mail_core::models::FolderRole;
using mail_sync::imap::folder_role;

TEST(FolderRole, ClassifiesByNameAttributesAndEndings) {
  struct Case {
    std::string name;
    std::vector<std::string> attributes;
    FolderRole role;
  };
  // A name equal to INBOX in any letter case beats the attributes: "inbox" with \Sent stays inbox.
  // With no attribute to decide, the end of the name counts, so "INBOX.Sent" is sent while "Sent
  // Items" is other.
  const Case cases[] = {
      {"INBOX", {}, FolderRole::inbox},
      {"inbox", {"\\Sent"}, FolderRole::inbox},
      {"Whatever", {"\\INBOX"}, FolderRole::inbox},
      {"Outgoing", {"\\HasNoChildren", "\\sent"}, FolderRole::sent},
      {"X", {"\\Drafts"}, FolderRole::drafts},
      {"X", {"\\Trash"}, FolderRole::trash},
      {"X", {"\\Junk"}, FolderRole::junk},
      {"Archive", {"\\Archive"}, FolderRole::archive},
      {"Tutti i messaggi", {"\\All"}, FolderRole::archive},
      // Attribute rules come before names, in rule order across all attributes.
      {"Trash", {"\\Junk", "\\Sent"}, FolderRole::sent},
      {"Archivio", {}, FolderRole::archive},
      {"INBOX.Sent", {}, FolderRole::sent},
      {"Posta inviata", {}, FolderRole::sent},
      {"Elementi inviati", {}, FolderRole::sent},
      {"POSTA INVIATA", {}, FolderRole::sent},
      {"Sent Items", {}, FolderRole::other},
      {"Bozze", {}, FolderRole::drafts},
      {"Drafts", {}, FolderRole::drafts},
      {"Cestino", {}, FolderRole::trash},
      {"Deleted", {}, FolderRole::trash},
      {"Posta eliminata", {}, FolderRole::trash},
      {"Elementi eliminati", {}, FolderRole::trash},
      {"Spam", {}, FolderRole::junk},
      {"Posta indesiderata", {}, FolderRole::junk},
      {"Old/Inbox", {}, FolderRole::inbox},
      {"Notes", {}, FolderRole::other},
      // Full Unicode lower-casing: a capital with an accent still ends in a known word.
      {"ÀRCHIVE", {}, FolderRole::other},
      {"ÈNVIATI/INVIATI", {}, FolderRole::sent},
  };
  for (const Case& c : cases)
    EXPECT_EQ(folder_role(c.name, c.attributes), c.role) << c.name;
}

TEST(MailboxArgument, EscapesAndRefusesControls) {
  // Quote and backslash each gain a backslash; no surrounding quotes are added.
  EXPECT_EQ(mail_sync::imap::mailbox_append_argument("a\"b\\c").value(), "a\\\"b\\\\c");
  EXPECT_EQ(mail_sync::imap::mailbox_append_argument("Posta inviata").value(), "Posta inviata");
  EXPECT_EQ(mail_sync::imap::mailbox_append_argument("Città").value(), "Città");
  // The length 3 keeps the NUL, where a plain C string would end after "a". C2 80 and C2 9F are
  // the first and last C1 controls in UTF-8; other non-ASCII text, such as "Città", passes.
  for (std::string bad :
       {std::string(), std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3), std::string("a\x1f"),
        std::string("a\x7f"), std::string("a\xC2\x80"), std::string("a\xC2\x9F")}) {
    auto r = mail_sync::imap::mailbox_append_argument(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), mail_sync::imap::kBadMailboxName);
  }
}

TEST(Uid, ConvertsStoredUids) {
  mail_core::models::MailMessage m;
  // 4294967296 is one past the 32-bit maximum and would become 0 if simply narrowed.
  for (int64_t bad : {int64_t{0}, int64_t{-1}, int64_t{4294967296}}) {
    m.uid = bad;
    auto r = mail_sync::imap::uid(m);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().to_string(), mail_sync::imap::kBadUid);
  }
  m.uid = 4294967295;
  EXPECT_EQ(mail_sync::imap::uid(m).value(), 4294967295u);
  // Order and duplicates are kept, with no sorting or merging into ranges.
  const uint32_t uids[] = {3, 1, 3};
  EXPECT_EQ(mail_sync::imap::uid_set(uids), "3,1,3");
  EXPECT_EQ(mail_sync::imap::uid_set({}), "");
}

}  // namespace
