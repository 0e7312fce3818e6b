// A MailApp outside demo mode, given no transport of the test's: it reaches a real Dovecot through its own
// transport, with the password in a real keychain on a private bus.
#include <algorithm>
#include <memory>

#include "app_fixture.hpp"
#include "corvenzo/services/notifications.hpp"
#include "corvenzo/transport/native_transport.hpp"
#include "mail_sync/credentials.hpp"
#include "test_peers/dovecot.hpp"
#include "test_peers/keychain.hpp"
#include "test_peers/maildir.hpp"
#include "test_peers/test_ca.hpp"

namespace corvenzo::app::testing {
namespace {

// Takes one account through two synchronisations against a live server and looks at what reaches
// the archive and the notifications. The suite starts the certificates, the keychain and Dovecot
// once and shares them through static pointers. The test then lays down a maildir, saves the
// account and its password, and builds the app last, so that its first synchronisation finds
// everything in place.
class NativeSync : public AppTest {
 protected:
  static void SetUpTestSuite() {
    test_peers::TestCa::shared();
    keychain_ = test_peers::Keychain::start().release();
    keychain_->use_in_this_process();
    dovecot_ = test_peers::Dovecot::start({}).release();
  }
  static void TearDownTestSuite() {
    // release() took the peers away from their smart pointers, so these deletes are what ends
    // them. Deleting a null pointer does nothing, which covers a set-up that stopped early.
    delete dovecot_;
    delete keychain_;
    dovecot_ = nullptr;
    keychain_ = nullptr;
  }
  void start_as_the_program() {
    // The clock is the one override set here. The transport stays unset, so the app has to make
    // its own, which the test confirms with a cast.
    MailApp::Overrides o;
    o.clock = clock;
    auto store = test_support::must(mail_core::store::MailStore::open(dir.file("mail.sqlite"), clock));
    app = MailApp::create(cx, std::move(store), mail_platform::AppPaths::in_folder(dir.path()), prefs,
                          /*demo=*/false, o);
    settle();
  }
  static test_peers::Keychain* keychain_;
  static test_peers::Dovecot* dovecot_;
};
test_peers::Keychain* NativeSync::keychain_ = nullptr;
test_peers::Dovecot* NativeSync::dovecot_ = nullptr;

TEST_F(NativeSync, SyncNowFillsTheArchiveFromTheServer) {
  // Messages 0 and 3 of six are unseen.
  test_peers::MaildirWriter(dovecot_->home("alice") + "/Maildir", "").write(0, 6);
  auto account =
      models::Account::create("Casa", "alice@example.com", "Alice", models::MailProvider::custom,
                              {"127.0.0.1", "127.0.0.1", dovecot_->port(), 465}, "alice", "#336699");
  test_support::must(seed->save_account(account));
  // The password is filed under the account's id, so the account is created first.
  test_support::must(mail_sync::credentials::SystemCredentialStore().set_password(
      account.id, mail_core::SecretString(std::string_view("secret"))));

  services::PERMISSION = 1;
  start_as_the_program();
  ASSERT_NE(dynamic_cast<transport::NativeTransport*>(m().transport.get()), nullptr);
  with([](MailApp& a, MailApp::Cx& c) { a.sync_now(c); });
  settle();
  EXPECT_TRUE(m().sync_errors.empty()) << m().sync_errors.front();
  EXPECT_EQ(m().data().account_unread.at(account.id), 2u);
  EXPECT_TRUE(std::any_of(m().data().folders.begin(), m().data().folders.end(),
                          [&](const models::Folder& f) { return f.path == "Sent"; }));
  EXPECT_TRUE(m().access.seen.empty()) << "a folder's first pass brings no arrivals";

  // Mail that lands later is an arrival of the next synchronisation (dated by the server: now).
  dovecot_->doveadm({"save", "-u", "alice", "-m", "INBOX"}, "Subject: Appena arrivata\r\n\r\nciao\r\n");
  with([](MailApp& a, MailApp::Cx& c) { a.sync_now(c); });
  settle();
  // One arrival, not seven: the six messages of the first pass are not reported again.
  EXPECT_EQ(m().access.seen.size(), 1u);
  ASSERT_EQ(system_services->notifications.size(), 1u);
  // "Appena arrivata" is 15 characters long, so whatever follows the subject in the body is left
  // open.
  EXPECT_EQ(system_services->notifications[0].body.substr(0, 15), "Appena arrivata");
  EXPECT_EQ(m().data().account_unread.at(account.id), 3u);
}

}  // namespace
}  // namespace corvenzo::app::testing
