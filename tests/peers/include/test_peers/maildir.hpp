#pragma once
// Fills a Dovecot user's Maildir with messages of known content, written straight into the folders' cur/
// directories (much faster than one doveadm call per message). Message n of a folder is always the same
// text: about 4 KiB, every fifth one multipart (plain and HTML alternatives), every third one unseen, dated
// one minute apart from 2024-01-01 on, with a Message-ID naming the folder and n.
//
//   test_peers::MaildirWriter inbox(dovecot->home("alice") + "/Maildir", "");
//   inbox.write(0, 1000);   // messages 0 to 999 of INBOX

#include <cstddef>
#include <string>

namespace test_peers {

class MaildirWriter {
 public:
  // `folder` is the mailbox name ("" for INBOX); other folders live in the Maildir++ layout (".Name").
  MaildirWriter(std::string maildir, std::string folder);

  // Writes messages first .. first + count - 1, owned by the mail user (nobody) so that Dovecot can index
  // and move them.
  void write(int first, int count) const;
  // The text of message n of this folder.
  std::string message(int n) const;
  // The Message-ID of message n, without angle brackets.
  std::string message_id(int n) const;
  static bool unseen(int n) { return n % 3 == 0; }
  static bool multipart(int n) { return n % 5 == 0; }

  // The folder's directory (with cur/, new/ and tmp/).
  const std::string& directory() const { return directory_; }

 private:
  std::string maildir_;
  std::string folder_;
  std::string directory_;
};

}  // namespace test_peers
