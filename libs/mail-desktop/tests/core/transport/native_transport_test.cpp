// The native transport as the program builds it (the system keychain, the product's connection rules), on a
// real gnome-keyring, Dovecot and aiosmtpd; the archive made to fail by triggers where a test needs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "corvenzo/transport/native_transport.hpp"
#include "mail_core/store/direct_access.hpp"
#include "mail_sync/engine.hpp"
#include "test_peers/dovecot.hpp"
#include "test_peers/keychain.hpp"
#include "test_peers/maildir.hpp"
#include "test_peers/smtp.hpp"
#include "test_peers/test_ca.hpp"
#include "test_support/result.hpp"

namespace {

namespace transport = corvenzo::transport;
using mail_core::SecretString;
using mail_core::models::Account;
using mail_core::models::FolderRole;
using mail_core::models::MailMessage;
using mail_core::store::MailStore;
using test_support::ok;
using testing::IsEmpty;

// The keychain and the mail server are started once and shared by the tests of this suite, while
// the archive and the transport are new for each test. Whatever a test leaves in the keychain or
// mailbox stays for the next, so the tests use different account ids.
class NativeOnPeers : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_peers::TestCa::shared();
    // Ownership passes to the static raw pointer, and TearDownTestSuite deletes it.
    keychain_ = test_peers::Keychain::start().release();
    // Done before any test runs, because the transport under test looks up its passwords from
    // within this same process.
    keychain_->use_in_this_process();
    test_peers::Dovecot::Options o;
    o.users = {{"n1", "secret"}};
    dovecot_ = test_peers::Dovecot::start(o).release();
  }
  // Stops the peers in the reverse of their starting order.
  static void TearDownTestSuite() {
    delete dovecot_;
    delete keychain_;
    dovecot_ = nullptr;
    keychain_ = nullptr;
  }
  // What the keychain holds for the account, read by another client of it.
  static std::optional<std::string> in_keychain(const std::string& id) {
    // A non-zero exit status counts as "no entry", so a lookup that fails for another reason looks
    // the same as a missing password.
    auto r = keychain_->secret_tool({"lookup", "service", "it.belvanti.quillpost", "account", id});
    if (r.status != 0) return std::nullopt;
    return r.output;
  }
  // Usable only once the server is running, since the port is read from it. The SMTP fields are
  // left to the caller. Id and user are independent, so several accounts can log in to the one
  // mailbox.
  static Account account(const std::string& id, const std::string& user = "n1") {
    Account a;
    a.id = id;
    a.displayName = "Conto " + id;
    a.email = user + "@example.com";
    a.imapHost = "127.0.0.1";
    a.imapPort = dovecot_->port();
    a.username = user;
    return a;
  }
  static size_t on_server(const std::string& mailbox) {
    std::istringstream lines(dovecot_->doveadm({"search", "-u", "n1", "mailbox", mailbox, "all"}));
    // Counts the non-empty lines of the search output, one per message found; no output at all
    // gives 0.
    size_t n = 0;
    for (std::string line; std::getline(lines, line);)
      n += !line.empty();
    return n;
  }

  static test_peers::Keychain* keychain_;
  static test_peers::Dovecot* dovecot_;
  transport::Store store_ = std::make_shared<MailStore>(ok(MailStore::open_in_memory()));
  transport::NativeTransport native_;
};
test_peers::Keychain* NativeOnPeers::keychain_ = nullptr;
test_peers::Dovecot* NativeOnPeers::dovecot_ = nullptr;

// Follows one account through its life, each step relying on the one before: the password is
// stored before the sync logs in, the sync creates the folder and message rows, and the later
// operations work on those rows.
TEST_F(NativeOnPeers, AnAccountFromItsTestToItsRemoval) {
  test_peers::SmtpPeer::Options smtp_options;
  smtp_options.user = "n1";
  auto smtp = test_peers::SmtpPeer::start(smtp_options);
  Account a = account("ACC-E2E");
  a.smtpHost = smtp->address();
  a.smtpPort = smtp->port();
  const SecretString password(std::string_view("secret"));

  ok(native_.test_connection(a, password));
  ok(native_.save_account(store_, a, password));
  EXPECT_EQ(in_keychain(a.id), "secret");

  // Three messages are placed in the mailbox before the first sync; the count of 3 below rests on
  // this.
  test_peers::MaildirWriter(dovecot_->home("n1") + "/Maildir", "").write(0, 3);
  auto report = ok(native_.sync_all(store_));
  EXPECT_THAT(report.errors, IsEmpty());
  auto inbox_folder = ok(store_->folder(a.id, FolderRole::inbox)).value();
  mail_core::store::MessageQuery q;
  q.folder_id = inbox_folder.id;
  q.limit = 10;
  auto inbox = ok(store_->messages(q));
  ASSERT_EQ(inbox.size(), 3u);
  // Sorting by uid makes the indexes independent of the query's order: message 0 is read and
  // replied to, 1 is flagged and 2 is archived.
  std::sort(inbox.begin(), inbox.end(), [](auto& x, auto& y) { return x.uid < y.uid; });

  EXPECT_TRUE(ok(native_.fetch_body(store_, inbox[0])).bodyFetched);
  ok(native_.set_flag(store_, {inbox[1]}, transport::MessageFlag::flagged, true));
  EXPECT_TRUE(ok(store_->message(inbox[1].id)).value().isFlagged);
  ok(native_.move_messages(store_, {inbox[2]}, FolderRole::archive));
  // Asks the server rather than the archive, which shows that the move went beyond the local rows.
  EXPECT_EQ(on_server("Archive"), 1u);

  auto reply =
      mail_sync::smtp::OutgoingMail::from_account(a, {{std::nullopt, "anna@example.net"}}, "Re", "Sì");
  reply.inReplyTo = inbox[0].messageId;
  // The original goes in as well as its id in the reply, and it is the message that the answered
  // result below is about.
  auto outcome = ok(native_.send(store_, reply, inbox[0]));
  EXPECT_THAT(outcome.warnings, IsEmpty());
  EXPECT_EQ(outcome.sent_copy, mail_sync::delivery::SentCopy::saved);
  EXPECT_EQ(outcome.answered, mail_sync::delivery::AnsweredUpdate::updated);
  EXPECT_EQ(smtp->received().size(), 1u);
  EXPECT_EQ(on_server("Sent"), 1u);

  // Stored through the server's own tool, so the archive does not know of it. The sync then
  // reports 1, not counting the messages it already had.
  dovecot_->doveadm({"save", "-u", "n1", "-m", "INBOX"}, "Subject: dopo\r\n\r\nx\r\n");
  EXPECT_EQ(ok(native_.sync_folder(store_, inbox_folder)), 1u);

  ok(native_.remove_account(store_, a));
  EXPECT_EQ(in_keychain(a.id), std::nullopt);
  EXPECT_FALSE(ok(store_->account(a.id)));
}

// Each case stores what it needs, makes the archive refuse the account table's writes, runs one operation
// and reads the keychain back.
TEST_F(NativeOnPeers, AccountUpkeepWhenTheArchiveRefuses) {
  // `before` and `row_before` describe the state built ahead of the call, `after` and `row_after`
  // the state expected once it returns.
  struct Case {
    std::string name;
    std::optional<std::string> before;  // the keychain's entry before the call
    bool row_before;
    // INSERT, UPDATE or DELETE, spliced into the trigger; when empty, no trigger is made and the
    // archive accepts the write.
    std::string refuse;  // the statements the archive refuses on table account
    std::function<base::Result<void>(transport::NativeTransport&, const transport::Store&, const Account&)>
        run;
    // "*" accepts whatever the outermost message is, but the trigger's own text must still be in
    // the chain.
    std::string error;  // the outermost message; empty: success
    std::optional<std::string> after;
    bool row_after;
  };
  // The returned closure owns a copy of the password, since it is called long after this argument
  // is gone. An empty string is passed on as an empty secret, and the cases using it expect the
  // stored entry to stay.
  auto update_with = [](std::string password) {
    return [password](transport::NativeTransport& t, const transport::Store& s, const Account& a) {
      return t.update_account(s, a, SecretString(std::string_view(password)));
    };
  };
  const std::string save_failed(mail_sync::engine::kAccountSaveFailed);
  // "vecchia" is the password stored beforehand and "nuova" the one offered, so finding "vecchia"
  // afterwards means the new one did not remain.
  const Case cases[] = {
      {"new account, record refused: no entry left", std::nullopt, false, "INSERT",
       [](transport::NativeTransport& t, const transport::Store& s, const Account& a) {
         return t.save_account(s, a, SecretString(std::string_view("nuova")));
       },
       "*", std::nullopt, false},
      {"new password, record refused: the old one back", "vecchia", true, "UPDATE", update_with("nuova"),
       save_failed, "vecchia", true},
      {"first password, record refused: the entry gone again", std::nullopt, true, "UPDATE",
       update_with("nuova"), save_failed, std::nullopt, true},
      {"empty password, record refused: keychain untouched", "vecchia", true, "UPDATE", update_with(""),
       save_failed, "vecchia", true},
      {"empty password, record saved: keychain untouched", "vecchia", true, "", update_with(""), "",
       "vecchia", true},
      {"removal, archive refusing the deletion: the entry is gone already", "vecchia", true, "DELETE",
       [](transport::NativeTransport& t, const transport::Store& s, const Account& a) {
         // The password goes before the archive's data does, so a refused DELETE leaves the
         // account row in place without its entry.
         return t.remove_account(s, a);
       },
       std::string(mail_sync::engine::kAccountDataDeleteFailed), std::nullopt, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new id for each case (ACC-T1, ACC-T2 and so on), because archive and keychain are shared
    // by the loop and are not emptied between cases.
    Account a = account("ACC-T" + std::to_string(++n));
    // Has to come before the trigger is created, which could refuse this very write.
    if (c.row_before) ok(store_->save_account(a));
    // Writes the entry directly, without going through the transport under test.
    if (c.before)
      ok(mail_sync::credentials::SystemCredentialStore().set_password(
          a.id, SecretString(std::string_view(*c.before))));
    if (!c.refuse.empty()) {
      ok(with_db(*store_, [&](mail_core::sqlite::Connection& db) {
        return db.exec("CREATE TRIGGER refuse BEFORE " + c.refuse +
                       " ON account BEGIN SELECT RAISE(ABORT, 'disco pieno'); END");
      }));
    }
    // Makes the account passed in differ from the stored row, so an update has a change to write.
    a.displayName = "Rinominato";
    auto result = c.run(native_, store_, a);
    if (!c.refuse.empty()) {
      // Removed before the checks and before the next case saves its row; the CREATE would also
      // fail on a trigger name still in use.
      ok(with_db(*store_, [](mail_core::sqlite::Connection& db) { return db.exec("DROP TRIGGER refuse"); }));
    }
    if (c.error.empty()) {
      // The streamed error is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(result) << result.error().to_string();
    } else {
      // An ASSERT here, because the lines below read the error, which exists only on failure. It
      // ends the whole loop, not just this case.
      ASSERT_FALSE(result);
      if (c.error != "*") {
        EXPECT_EQ(result.error().message(), c.error);
      }
      // Finding the trigger's text shows that the failure came from the refused write and not from
      // an earlier step.
      EXPECT_THAT(result.error().to_string(), testing::HasSubstr("disco pieno"));
    }
    EXPECT_EQ(in_keychain(a.id), c.after);
    EXPECT_EQ(ok(store_->account(a.id)).has_value(), c.row_after);
  }
}

}  // namespace
