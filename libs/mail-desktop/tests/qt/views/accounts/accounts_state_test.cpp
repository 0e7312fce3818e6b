// The account sheets' state on a real archive file: what opening the add sheet resets, choosing providers,
// the user name and display name following the e-mail, the Tab rings, and connecting a new account through
// a transport that stands for the servers (refusing or accepting, before or after the sheet was closed).
#include <gtest/gtest.h>

#include "../labels/window_fixture.hpp"
#include "corvenzo/views/accounts/state.hpp"

namespace corvenzo::app::testing {
namespace {

namespace accounts = views::accounts;
using accounts::Field;
using models::MailProvider;

// The servers as one answer: the login's result, and a save that writes the row as the real one does.
struct ServersTransport : RecordingTransport {
  // While this is set, every login is refused with a copy of it. It stays set after a refusal, so
  // a test that connects twice gets the second refusal without setting it again, or assigns
  // another error first.
  std::optional<base::Error> refuse;
  // Each password that reached the login, noted before the refusal is decided. Refused attempts
  // count too, so the size tells how often the servers were asked.
  std::vector<std::string> passwords;
  base::Result<void> test_connection(const models::Account&,
                                     const mail_core::SecretString& password) override {
    passwords.emplace_back(password.view());
    if (refuse) return base::fail(base::Error(*refuse));
    return {};
  }
  base::Result<void> save_account(const transport::Store& store, const models::Account& account,
                                  const mail_core::SecretString&) override {
    // Only the row is written; the password is dropped here, so what the form sent can be read
    // from passwords alone.
    return store->save_account(account);
  }
};

// The helpers call the functions behind the sheet directly, without clicks, and settle afterwards,
// so that the work they started has finished before the next expectation.
class AccountsStateTest : public WindowTest {
 protected:
  // The initialiser also puts the same object into the base fixture's transport. It runs while the
  // fixture is constructed, before a test body can call mount(), and it makes transport->calls and
  // servers->passwords two views of one transport.
  std::shared_ptr<ServersTransport> servers = [this] {
    auto s = std::make_shared<ServersTransport>();
    transport = s;
    return s;
  }();

  const accounts::AccountsState& s() { return m().accounts_view; }
  std::string text(const Field& f) { return accounts::text_of(f, cx); }
  void put(const Field& f, std::string_view value) {
    with([&](MailApp&, MailApp::Cx&) { accounts::set(f, value, cx); });
    settle();
  }
  void open_add() { open(Sheet{Sheet::AddAccount{}}); }
  // The window is passed along because choosing a provider also moves the focus, to the e-mail
  // field once a form opens.
  void choose(MailProvider p) {
    with([&](MailApp& a, MailApp::Cx& c) { accounts::select_provider(a, p, &w(), c); });
    settle();
  }
  // Goes round the button, so its enabled state plays no part: whatever stops an attempt here is
  // decided in connect itself.
  void connect() {
    with([](MailApp& a, MailApp::Cx& c) { accounts::connect(a, c); });
    settle();
  }
  // +1 stands for Tab and -1 for Shift-Tab.
  void tab(int delta) {
    with([&](MailApp& a, MailApp::Cx& c) { accounts::move_focus(a, delta, w(), c); });
    settle();
  }
  bool focused(const Field& f) { return f.read(cx).focus_handle.is_focused(w()); }
};

TEST_F(AccountsStateTest, OpeningTheAddSheetResetsTheFormAndProposesTheNextColour) {
  for (int i = 0; i < 5; ++i)
    add_account("casella" + std::to_string(i), i);
  mount();
  // Text left in the form before the sheet opens; without it the empty e-mail expected below would
  // prove nothing about the reset.
  put(s().add_email, "vecchio@example.com");
  open_add();
  EXPECT_EQ(s().add_color, "#0EA5B7") << "five accounts: the sixth colour";
  EXPECT_FALSE(s().chosen_provider);
  EXPECT_EQ(text(s().add_email), "");
  EXPECT_EQ(text(s().add_imap_port), "993");
  EXPECT_EQ(text(s().add_smtp_port), "465");
  EXPECT_TRUE(focused(s().provider_search));

  add_account("casella5", 5);
  // add_account writes to the archive only. The model has to load the sixth account before the
  // sheet can count it: 5 accounts propose the colour at index 5, and 6 come round to index 0.
  with([](MailApp& a, MailApp::Cx& c) { a.reload(c); });
  settle();
  open_add();
  EXPECT_EQ(s().add_color, "#34A181") << "six accounts: the palette wraps";
}

TEST_F(AccountsStateTest, ProvidersFillServersAndKeepTypedNames) {
  mount();
  open_add();
  // Custom chosen on a fresh form: there is no preset to take hosts from, so they stay empty while
  // the ports keep their defaults.
  choose(MailProvider::custom);
  EXPECT_TRUE(s().servers_shown);
  EXPECT_EQ(text(s().add_imap_host), "");
  EXPECT_EQ(text(s().add_smtp_port), "465");

  // The proposal capitalises the part before the @. The capital of ß is the two letters SS, so
  // "ßtefan" must give "SStefan"; code that changes the case byte by byte would fail here.
  put(s().add_email, "ßtefan@example.com");
  choose(MailProvider::gmail);
  EXPECT_FALSE(s().servers_shown);
  EXPECT_EQ(text(s().add_imap_host), "imap.gmail.com");
  EXPECT_EQ(text(s().add_display_name), "Gmail · SStefan");
  EXPECT_EQ(text(s().add_username), "ßtefan@example.com") << "the user name follows the e-mail";
  EXPECT_TRUE(focused(s().add_email));

  // Back to the picker, then iCloud: the proposal changes with the provider, the preset's servers stay
  // for custom.
  choose(MailProvider::icloud);
  EXPECT_EQ(text(s().add_display_name), "iCloud Mail · SStefan");
  choose(MailProvider::custom);
  EXPECT_EQ(text(s().add_imap_host), "imap.mail.me.com");

  // A changed e-mail renews the proposal; a typed name survives both that and another provider.
  put(s().add_email, "anna@example.com");
  EXPECT_EQ(text(s().add_display_name), "Altro IMAP · Anna");
  // From here both names differ from what the form proposed, which marks them as the user's. The
  // next two steps, a new e-mail and a new provider, would each have replaced a proposal.
  put(s().add_display_name, "Lavoro");
  put(s().add_username, "anna.r");
  put(s().add_email, "bruno@example.com");
  choose(MailProvider::aruba);
  EXPECT_EQ(text(s().add_display_name), "Lavoro");
  EXPECT_EQ(text(s().add_username), "anna.r") << "a user name typed by the user stays";
}

TEST_F(AccountsStateTest, TabRings) {
  mount();
  open_add();
  tab(+1);
  EXPECT_TRUE(focused(s().provider_search)) << "the picker's ring is empty";
  choose(MailProvider::gmail);
  // Takes the focus off the ring, so the step back has no field to start from.
  w().blur();
  tab(-1);
  EXPECT_TRUE(focused(s().add_icon_site)) << "Shift-Tab with nothing focused takes the last";
  tab(+1);
  EXPECT_TRUE(focused(s().add_email)) << "Tab on the last wraps to the first";
  tab(-1);
  EXPECT_TRUE(focused(s().add_icon_site));
  // The flag is set by hand and the focus stays on the icon site. That field was the ring's last
  // and is now followed by the server fields, so the same Tab that wrapped before goes on to the
  // user name.
  with([](MailApp& a, MailApp::Cx&) { a.accounts_view.servers_shown = true; });
  tab(+1);
  EXPECT_TRUE(focused(s().add_username)) << "the open server section joins the ring";
}

TEST_F(AccountsStateTest, DemoRingSkipsTheNewPasswordAndConnectDoesNothing) {
  prefs = {};
  const auto a = add_account("demo");
  // Demo mode keeps its own archive; the ring and the button only look at the flag.
  mount();
  with([](MailApp& m, MailApp::Cx&) { m.demo = true; });
  open(Sheet{Sheet::EditAccount{a.id}});
  EXPECT_TRUE(s().edit_password.read(cx).read_only);
  // The read-only password is left out of the ring; the three fields that can be edited remain.
  EXPECT_EQ(accounts::focus_ring(m()).size(), 3u);
  open_add();
  choose(MailProvider::gmail);
  // The form is filled in completely, the servers coming from the preset, so only the demo flag
  // can be what keeps connect from asking the servers.
  put(s().add_email, "anna@gmail.com");
  put(s().add_password, "segreta");
  connect();
  EXPECT_FALSE(s().connecting);
  EXPECT_TRUE(servers->passwords.empty()) << "no server is contacted in demo mode";
}

TEST_F(AccountsStateTest, ConnectSavesTheNormalisedAccountAndSelectsIt) {
  add_account("prima", 0);
  mount();
  open_add();
  choose(MailProvider::custom);
  // Capitals and trailing blanks on purpose: the stored address is trimmed and in lower case,
  // while the proposed display name keeps the capitals of "Anna.Rossi".
  put(s().add_email, "Anna.Rossi@Example.COM  ");
  put(s().add_password, " segreta ");
  put(s().add_imap_host, "imap.example.com");
  put(s().add_smtp_host, "smtp.example.com");
  put(s().add_smtp_port, "587");
  connect();
  EXPECT_FALSE(s().connecting);
  EXPECT_EQ(servers->passwords, std::vector<std::string>{" segreta "}) << "the password as typed";
  EXPECT_FALSE(m().sheet) << "the sheet closes";
  // Read through the archive, not the model, so the row is known to have been written.
  const auto stored = test_support::must(seed->accounts());
  ASSERT_EQ(stored.size(), 2u);
  const auto& added = stored[1];
  EXPECT_EQ(added.email, "anna.rossi@example.com");
  EXPECT_EQ(added.displayName, "Altro IMAP · Anna.Rossi") << "the proposal made from the e-mail as typed";
  // The sender name was left blank, so the normalised address takes its place.
  EXPECT_EQ(added.senderName, "anna.rossi@example.com");
  EXPECT_EQ(added.sortOrder, 1);
  // One account existed when the sheet opened, so the proposal is the palette's colour at index 1.
  EXPECT_EQ(added.colorHex, "#4C6FFF");
  EXPECT_EQ(m().selection, Selection{Selection::Account{added.id}});
  EXPECT_TRUE(std::any_of(transport->calls.begin(), transport->calls.end(), [](const auto& call) {
    return call.op.starts_with("sync");
  })) << "its first synchronisation starts";
}

TEST_F(AccountsStateTest, RefusalsKeepTheFormButThePassword) {
  mount();
  open_add();
  choose(MailProvider::gmail);
  put(s().add_email, "anna@gmail.com");
  put(s().add_sender_name, "Anna");
  put(s().add_password, "sbagliata");
  // The raw error names the protocol and the host; the sheet shows a sentence for the user
  // instead, with the hint about app passwords added for Gmail.
  servers->refuse = base::Error("Accesso IMAP fallito").context("IMAP imap.gmail.com");
  connect();
  EXPECT_TRUE(m().sheet);
  EXPECT_EQ(s().add_error.value_or(""),
            "Nome utente o password non accettati dal server. Con Gmail serve una password per le app.");
  EXPECT_EQ(text(s().add_password), "");
  EXPECT_EQ(text(s().add_sender_name), "Anna");
  EXPECT_TRUE(test_support::must(seed->accounts()).empty()) << "nothing stored";

  // A local check: SMTP 25 opens the servers and contacts nobody.
  put(s().add_password, "giusta");
  // The password was typed again first, because the refusal had cleared it. That leaves the port
  // as the one thing wrong with the form.
  put(s().add_smtp_port, "25");
  connect();
  EXPECT_EQ(s().add_error.value_or(""), "Porta SMTP non valida: usa 465 (SSL) o 587 (STARTTLS).");
  EXPECT_TRUE(s().servers_shown);
  // Still the one password of the refused attempt: the port was rejected before the login.
  EXPECT_EQ(servers->passwords.size(), 1u);

  // The same refusal after the sheet was closed becomes an error toast.
  put(s().add_smtp_port, "465");
  servers->refuse = base::Error("Connection refused");
  // The sheet goes away in the same step that starts the attempt, before settle() lets the answer
  // arrive, so the refusal finds no sheet to show itself in.
  with([&](MailApp& a, MailApp::Cx& c) {
    accounts::connect(a, c);
    a.sheet.reset();
  });
  settle();
  EXPECT_EQ(toast_text(), "Connessione rifiutata dal server: controlla il server e la porta.");
  EXPECT_TRUE(m().toast->error);
}

TEST_F(AccountsStateTest, EnterInTheSearchPicksTheFirstMatch) {
  mount();
  open_add();
  // A search without a match: Enter must leave the picker as it is and not fall back to some
  // provider.
  put(s().provider_search, "nessun servizio");
  with([&](MailApp& a, MailApp::Cx& c) {
    accounts::on_input_event(a, a.accounts_view.provider_search, input::InputEvent::Submit, &w(), c);
  });
  settle();
  EXPECT_FALSE(s().chosen_provider);
  // The blanks around the word must not spoil the match, and Enter takes the first provider found.
  put(s().provider_search, " posta ");
  with([&](MailApp& a, MailApp::Cx& c) {
    accounts::on_input_event(a, a.accounts_view.provider_search, input::InputEvent::Submit, &w(), c);
  });
  settle();
  EXPECT_EQ(s().chosen_provider, MailProvider::gmail);
}

}  // namespace
}  // namespace corvenzo::app::testing
