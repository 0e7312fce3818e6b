// A reply sent from a composer all the way out: the main window's state with its own native transport, the
// password in a real keychain on a private bus, the answered message in a real Dovecot and the message
// accepted by aiosmtpd.
#include <filesystem>
#include <fstream>

#include "../../app/app_fixture.hpp"
#include "corvenzo/outbox/queued_mail.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/transport/native_transport.hpp"
#include "corvenzo/views/composer/composer.hpp"
#include "gui/desktop.hpp"
#include "gui/testing_desktop.hpp"
#include "mail_sync/credentials.hpp"
#include "test_peers/dovecot.hpp"
#include "test_peers/keychain.hpp"
#include "test_peers/smtp.hpp"
#include "test_peers/test_ca.hpp"

namespace corvenzo::app::testing {
namespace {

namespace fs = std::filesystem;
using views::composer::ComposeKind;
using views::composer::Composer;
using views::composer::ComposeRequest;

// Sends one reply through real servers and checks what it left behind on each side. The suite
// starts one keychain and one Dovecot for its tests, while the test starts its own SMTP peer and
// builds the account from the addresses and ports the peers report. The order matters: the
// question is put in the mailbox and the password in the keychain before the app syncs, and the
// reply can be composed only when the sync has brought the question into the store. The checks
// then follow the message to the SMTP peer, the Sent mailbox, the flag on the question, the draft
// and the outbox.
class NativeSend : public AppTest {
 protected:
  static void SetUpTestSuite() {
    test_peers::TestCa::shared();
    // The statics take ownership from the returned pointers, as the peers must live from here
    // until TearDownTestSuite deletes them.
    keychain_ = test_peers::Keychain::start().release();
    keychain_->use_in_this_process();
    dovecot_ = test_peers::Dovecot::start({}).release();
  }
  static void TearDownTestSuite() {
    delete dovecot_;
    delete keychain_;
    dovecot_ = nullptr;
    keychain_ = nullptr;
  }
  // This initializer runs after the AppTest base is built, so cx already exists; the last check of
  // the test reads the opened windows from it.
  std::shared_ptr<gui::testing::TestDesktop> desktop = gui::testing::TestDesktop::install(cx);

  static test_peers::Keychain* keychain_;
  static test_peers::Dovecot* dovecot_;
};
test_peers::Keychain* NativeSend::keychain_ = nullptr;
test_peers::Dovecot* NativeSend::dovecot_ = nullptr;

// Counts newline characters, so "a\nb\n" gives 2 and a last line without a newline is not counted.
// The search below prints a line per match, which makes this the number of matches.
int lines(const std::string& text) {
  int n = 0;
  for (char c : text)
    n += c == '\n';
  return n;
}

TEST_F(NativeSend, AReplyWithTwoAttachmentsGoesOutOnce) {
  cx.set_global(theme::Theme::create(false, 0));
  // The peer starts before the account is created because its port is part of the account's
  // settings.
  auto smtp = test_peers::SmtpPeer::start({.mode = test_peers::SmtpPeer::Mode::implicit_tls});
  dovecot_->doveadm(
      {"save", "-u", "alice", "-m", "INBOX"},
      "Message-ID: <domanda-1@example.org>\r\nFrom: Bruno <bruno@example.org>\r\n"
      "To: alice@example.com\r\nSubject: Preventivo?\r\nDate: Mon, 21 Sep 2026 10:00:00 +0000\r\n"
      "\r\nMi mandi il preventivo?\r\n");
  auto account = models::Account::create("Casa", "alice@example.com", "Alice", models::MailProvider::custom,
                                         {"127.0.0.1", smtp->address(), dovecot_->port(), smtp->port()},
                                         "alice", "#336699");
  test_support::must(seed->save_account(account));
  // The password is filed under the id the account got from create, and has to be there before the
  // app first connects.
  test_support::must(mail_sync::credentials::SystemCredentialStore().set_password(
      account.id, mail_core::SecretString(std::string_view("secret"))));

  // With no undo time the reply can leave within the settle that follows the send.
  prefs.undoSendSeconds = 0;
  MailApp::Overrides o;
  o.clock = clock;
  app = MailApp::create(cx,
                        test_support::must(mail_core::store::MailStore::open(dir.file("mail.sqlite"), clock)),
                        mail_platform::AppPaths::in_folder(dir.path()), prefs, /*demo=*/false, o);
  settle();
  // The overrides replace just the clock. This makes sure the app built its own native transport,
  // since the checks below would mean little with another one.
  ASSERT_NE(dynamic_cast<transport::NativeTransport*>(m().transport.get()), nullptr);
  with([](MailApp& a, MailApp::Cx& c) { a.sync_now(c); });
  settle();
  ASSERT_TRUE(m().sync_errors.empty()) << m().sync_errors.front();
  const auto question =
      test_support::must(seed->message_by_message_id_in_account(account.id, "<domanda-1@example.org>"));
  ASSERT_TRUE(question);

  gui::WindowOptions wo;
  wo.bounds = {{0, 0}, {760, 680}};
  // Composer::create needs a window, so the window opens with an empty view first and gets the
  // composer as its root afterwards.
  gui::Window* w = gui::open_window(cx, wo, [](gui::Window&, gui::App&) -> gui::AnyElement { return {}; });
  ComposeRequest reply;
  reply.kind = ComposeKind::Reply;
  reply.message_id = question->id;
  auto c =
      Composer::create({m().prefs, m().data().accounts, m().store, app.downgrade(), false}, reply, *w, cx);
  w->set_root_view(c);
  fs::create_directories(dir.file("docs"));
  const std::string pdf = dir.file("docs/Preventivo.pdf"), photo = dir.file("docs/cantiere.png");
  std::ofstream(pdf, std::ios::binary) << "%PDF-1.4 preventivo";
  std::ofstream(photo, std::ios::binary) << std::string(40'000, 'p');
  c.read(cx).body.update(
      cx, [](input::TextInput& t, input::Cx& icx) { t.set_value(icx, "Eccolo, con una foto."); });
  c.update(cx, [&](Composer& k, gui::Context<Composer>& kcx) {
    k.add_files({pdf, photo}, kcx.app);
    k.send_button(kcx.app);
  });
  settle();

  const auto received = smtp->received();
  // An ASSERT, since the lines below index the first message; exactly one also rules out a double
  // send.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].rcpt_to, (std::vector<std::string>{"bruno@example.org"}));
  for (const char* part : {"Preventivo.pdf", "cantiere.png", "In-Reply-To: <domanda-1@example.org>"})
    EXPECT_NE(received[0].data.find(part), std::string::npos) << part;
  // The shortened name matches both "Message-ID" and "Message-Id". From there the text between the
  // next "<" and ">" is taken with its brackets: "Message-ID: <x@y>" gives "<x@y>".
  const size_t at = received[0].data.find("Message-I");
  ASSERT_NE(at, std::string::npos);
  const size_t start = received[0].data.find('<', at), end = received[0].data.find('>', start);
  const std::string message_id = received[0].data.substr(start, end - start + 1);
  // The id read from the SMTP copy finds the copy in Sent, which ties the two together and shows
  // it was filed once.
  EXPECT_EQ(lines(dovecot_->doveadm(
                {"search", "-u", "alice", "mailbox", "Sent", "header", "Message-ID", message_id})),
            1);
  EXPECT_NE(dovecot_
                ->doveadm({"fetch", "-u", "alice", "flags", "mailbox", "INBOX", "header", "Message-ID",
                           "<domanda-1@example.org>"})
                .find("\\Answered"),
            std::string::npos);
  const auto drafts = test_support::must(seed->agent_drafts());
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].status, models::DraftStatus::sent);
  EXPECT_TRUE(test_support::must(seed->outbox()).empty());
  const std::string outbox_dir = outbox::outbox_folder(dir.path());
  // A folder that was not created and an empty one both mean that no queued file stayed behind.
  EXPECT_TRUE(!fs::exists(outbox_dir) || fs::is_empty(outbox_dir));
  EXPECT_TRUE(desktop->opened().empty()) << "the composer window closed";
}

}  // namespace
}  // namespace corvenzo::app::testing
