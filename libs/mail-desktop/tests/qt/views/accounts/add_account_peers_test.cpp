// Adding an account the way a user does, on real servers: the program's own transport, Dovecot over IMAPS,
// aiosmtpd on 465 and on 587 with STARTTLS, and the password in a real keychain on a private bus. The form
// is filled by synthetic clicks, keys and typing in the window; "Verifica e collega" then tests the servers,
// saves, selects the account and synchronises it. Refusals store nothing anywhere.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "../labels/window_fixture.hpp"
#include "corvenzo/transport/native_transport.hpp"
#include "corvenzo/views/accounts/accounts.hpp"
#include "test_peers/dovecot.hpp"
#include "test_peers/keychain.hpp"
#include "test_peers/maildir.hpp"
#include "test_peers/smtp.hpp"
#include "test_peers/test_ca.hpp"

namespace corvenzo::app::testing {
namespace {

namespace accounts = views::accounts;
using test_peers::SmtpPeer;

// A loopback port with nothing listening on it.
uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class AddAccountOnPeers : public WindowTest {
 protected:
  static void SetUpTestSuite() {
    test_peers::TestCa::shared();
    keychain_ = test_peers::Keychain::start().release();
    keychain_->use_in_this_process();
    dovecot_ = test_peers::Dovecot::start({}).release();
    test_peers::MaildirWriter(dovecot_->home("alice") + "/Maildir", "").write(0, 3);
  }
  static void TearDownTestSuite() {
    delete dovecot_;
    delete keychain_;
    dovecot_ = nullptr;
    keychain_ = nullptr;
  }

  // MailApp as the program makes it outside demo mode: with its own transport.
  void SetUp() override { transport.reset(); }

  const accounts::AccountsState& s() { return m().accounts_view; }
  std::string text(const accounts::Field& f) { return accounts::text_of(f, cx); }
  void keys(std::string_view k) {
    ASSERT_TRUE(window->simulate_keystrokes(k)) << k;
    draw();
  }
  void press(const std::string& id) {
    click(id);
    draw();
  }
  // Replaces the focused field's text, as a user selecting it all and typing does.
  void retype(std::string_view value) {
    keys("cmd-a backspace");
    if (!value.empty()) type(value);
    draw();
  }
  // The page's button, "Altro IMAP", then every field of the form in Tab order.
  void fill_custom_form(const std::string& password, uint16_t imap_port, const std::string& smtp_host,
                        uint16_t smtp_port) {
    with([](MailApp& x, MailApp::Cx& c) { x.select({Selection::Settings{SettingsSection::Accounts}}, c); });
    draw();
    press("settings-add-account");
    type("altro");
    draw();
    press("provider-Altro IMAP");
    type("  Alice@Example.COM ");
    keys("tab");
    type(password);
    keys("tab tab");  // the sender name stays blank
    retype("");       // and so does the display name the form proposed
    keys("tab tab");
    retype("alice");
    keys("tab");
    type("127.0.0.1");
    keys("tab");
    retype(std::to_string(imap_port));
    keys("tab");
    type(smtp_host);
    keys("tab");
    retype(std::to_string(smtp_port));
    window->simulate_scroll(bounds("add-account-scroll").center(), {0, 2000});
    draw();
    press("swatch-0-#E5484D");
  }
  // A click into a field: the field takes the focus and the form scrolls to show it.
  void focus_field(const accounts::Field& f) {
    w().focus(f.read(cx).focus_handle);
    with([&](MailApp& a, MailApp::Cx&) {
      a.accounts_view.sheet_scroll.scroll_to_reveal(accounts::field_element_id(f));
    });
    w().request_frame();
    draw();
  }
  static std::optional<std::string> in_keychain(const std::string& id) {
    auto r = keychain_->secret_tool({"lookup", "service", "it.belvanti.quillpost", "account", id});
    if (r.status != 0) return std::nullopt;
    return r.output;
  }
  // A refused attempt: the message, the form kept but for the password, and nothing stored anywhere.
  void expect_refused(std::string_view message) {
    ASSERT_TRUE(m().sheet);
    EXPECT_EQ(s().add_error.value_or(""), message);
    EXPECT_EQ(text(s().add_password), "");
    EXPECT_EQ(text(s().add_email), "  Alice@Example.COM ");
    EXPECT_EQ(text(s().add_username), "alice");
    EXPECT_TRUE(test_support::must(seed->accounts()).empty());
    EXPECT_FALSE(s().connecting);
  }

  void connects_and_synchronises(SmtpPeer::Mode mode) {
    add_account("Prima", 0);
    mount({1200, 860});
    auto smtp = SmtpPeer::start({.mode = mode});
    fill_custom_form("secret", dovecot_->port(), smtp->address(), smtp->port());
    press("save-account");

    EXPECT_FALSE(m().sheet) << s().add_error.value_or("") << "; the sheet closes";
    const auto stored = test_support::must(seed->accounts());
    ASSERT_EQ(stored.size(), 2u);
    const auto& added = stored[1];
    EXPECT_EQ(added.email, "alice@example.com");
    EXPECT_EQ(added.displayName, "alice@example.com");
    EXPECT_EQ(added.senderName, "alice@example.com");
    EXPECT_EQ(added.username, "alice");
    EXPECT_EQ(added.sortOrder, 1);
    EXPECT_EQ(added.colorHex, "#E5484D");
    EXPECT_EQ(added.smtpPort, smtp->port());
    EXPECT_EQ(in_keychain(added.id), "secret");
    EXPECT_EQ(m().selection, (Selection{Selection::Account{added.id}}));
    const auto inbox = test_support::must(seed->folder(added.id, models::FolderRole::inbox));
    ASSERT_TRUE(inbox) << "the first synchronisation ran";
    mail_core::store::MessageQuery q;
    q.folder_id = inbox->id;
    q.limit = 10;
    EXPECT_EQ(test_support::must(seed->messages(q)).size(), 3u);
  }

  static test_peers::Keychain* keychain_;
  static test_peers::Dovecot* dovecot_;
};
test_peers::Keychain* AddAccountOnPeers::keychain_ = nullptr;
test_peers::Dovecot* AddAccountOnPeers::dovecot_ = nullptr;

TEST_F(AddAccountOnPeers, ImplicitTlsSmtpConnectsSavesAndSynchronises) {
  connects_and_synchronises(SmtpPeer::Mode::implicit_tls);
}

TEST_F(AddAccountOnPeers, StartTlsSmtpConnectsSavesAndSynchronises) {
  connects_and_synchronises(SmtpPeer::Mode::starttls);
}

TEST_F(AddAccountOnPeers, RefusalsAreGroupedAndStoreNothing) {
  mount({1200, 860});
  auto smtp = SmtpPeer::start({});
  ASSERT_NE(dynamic_cast<transport::NativeTransport*>(m().transport.get()), nullptr);

  fill_custom_form("sbagliata", dovecot_->port(), smtp->address(), smtp->port());
  press("save-account");
  expect_refused("Nome utente o password non accettati dal server.");

  test_peers::Dovecot::Options other;
  const auto foreign = test_peers::TestCa::untrusted().issue({"localhost"}, {"127.0.0.1"});
  other.cert_file = foreign.cert_file;
  other.key_file = foreign.key_file;
  auto impostor = test_peers::Dovecot::start(other);
  focus_field(s().add_password);
  type("secret");
  focus_field(s().add_imap_port);
  retype(std::to_string(impostor->port()));
  press("save-account");
  expect_refused(
      "Connessione sicura non riuscita: controlla il server e la porta (IMAP 993, SMTP 465 o 587).");

  focus_field(s().add_password);
  type("secret");
  focus_field(s().add_imap_port);
  retype(std::to_string(closed_port()));
  press("save-account");
  expect_refused("Connessione rifiutata dal server: controlla il server e la porta.");

  // The same refusal once the sheet was closed meanwhile is an error toast.
  focus_field(s().add_password);
  type("secret");
  window->simulate_click(bounds("save-account").center());
  with([](MailApp& x, MailApp::Cx& c) { views::close_sheet(x, c); });
  settle();
  EXPECT_EQ(toast_text(), "Connessione rifiutata dal server: controlla il server e la porta.");
  EXPECT_TRUE(m().toast->error);
  EXPECT_TRUE(test_support::must(seed->accounts()).empty());
}

// Without a Secret Service the servers accept the login, but the password has nowhere to go: no row.
class AddAccountWithoutKeychain : public AddAccountOnPeers {
 protected:
  static void SetUpTestSuite() {
    test_peers::TestCa::shared();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvenzo-no-bus", 1);
    dovecot_ = test_peers::Dovecot::start({}).release();
  }
  static void TearDownTestSuite() {
    delete dovecot_;
    dovecot_ = nullptr;
  }
};

TEST_F(AddAccountWithoutKeychain, TheSaveFailsAndNoRowIsWritten) {
  mount({1200, 860});
  auto smtp = SmtpPeer::start({});
  fill_custom_form("secret", dovecot_->port(), smtp->address(), smtp->port());
  press("save-account");
  ASSERT_TRUE(m().sheet);
  EXPECT_TRUE(s().add_error) << "the failure is shown in the sheet";
  EXPECT_TRUE(test_support::must(seed->accounts()).empty());
  EXPECT_EQ(text(s().add_password), "");
}

}  // namespace
}  // namespace corvenzo::app::testing
