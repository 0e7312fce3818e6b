// The add-account sheet (picker, picker without a match, the Gmail form, the custom form with its servers
// open and an error), the edit-account sheet with an error (its stored colour in small letters still marked),
// the Accounts page, empty and with three accounts, the Signatures page with three accounts and the
// signature sheet on each tab, drawn by the main window's root in both
// appearances at two scales, in still mode with the program's own fonts, on the fixed clock and zone,
// compared with the committed images. GUI_UPDATE_GOLDENS=1 rewrites them.
#include <gtest/gtest.h>

#include <QFontDatabase>

#include "../../golden.hpp"
#include "../labels/window_fixture.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/views/accounts/accounts.hpp"

namespace corvenzo::app::testing {
namespace {

namespace accounts = views::accounts;
using models::MailProvider;

// One combination of appearance and scale. name() goes into the image names, for example
// "dark-2x"; any scale other than 2 is named "-1x", so a new scale needs a new suffix or it would
// share images.
struct Param {
  bool dark;
  float scale;
  std::string name() const { return std::string(dark ? "dark" : "light") + (scale == 2 ? "-2x" : "-1x"); }
};

class AccountsGolden : public WindowTest, public ::testing::WithParamInterface<Param> {
 protected:
  // Fonts added to Qt's database belong to the whole process, so they are taken out again after
  // each test.
  ~AccountsGolden() override { QFontDatabase::removeAllApplicationFonts(); }
  // Runs before the test body, so the fonts and the appearance are in place before mount() creates
  // the window.
  void SetUp() override {
    for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "Italic", "BoldItalic"}) {
      auto bytes = embedded::embedded(std::string("fonts/GoogleSansFlex-") + face + ".ttf");
      // A missing or unreadable face stops the test here, rather than letting a fallback font show
      // up as an image difference.
      ASSERT_TRUE(bytes && gui::load_font_from_bytes(*bytes)) << face;
    }
    prefs.appearance = GetParam().dark ? mail_platform::Appearance::dark : mail_platform::Appearance::light;
  }
  // Compares the current window with the image called name plus the parameter's suffix. The state
  // is drawn first, then the clock moves one second so that timed work comes due, and the window
  // is drawn until nothing is pending before the picture is taken.
  void expect(const std::string& name) {
    draw();
    dispatcher->advance(std::chrono::seconds(1));
    window->run_until_drawn();
    // The conversion gives the picture a fixed pixel format without alpha, so the comparison does
    // not depend on what the window renders into.
    expect_golden(window->render().convertToFormat(QImage::Format_RGB32), name + "-" + GetParam().name());
  }
  // Sets a field's value from code instead of by key presses, then settles so that whatever
  // follows from the change has run before the next step.
  void put(const accounts::Field& f, std::string_view value) {
    with([&](MailApp&, MailApp::Cx&) { accounts::set(f, value, cx); });
    settle();
  }
  const accounts::AccountsState& s() { return m().accounts_view; }
};

// One window goes through four states in turn, so each picture depends on the steps before it.
TEST_P(AccountsGolden, AddSheet) {
  mount({720, 760}, GetParam().scale);
  open(Sheet{Sheet::AddAccount{}});
  expect("add-account-picker");

  put(s().provider_search, "nessuno");
  expect("add-account-no-match");

  with([&](MailApp& a, MailApp::Cx& c) { accounts::select_provider(a, MailProvider::gmail, &w(), c); });
  put(s().add_email, "anna.rossi@gmail.com");
  put(s().add_password, "segreta");
  expect("add-account-gmail");

  // The sheet is opened anew for the custom provider, and the e-mail and password are put in again
  // for this form.
  open(Sheet{Sheet::AddAccount{}});
  with([&](MailApp& a, MailApp::Cx& c) { accounts::select_provider(a, MailProvider::custom, &w(), c); });
  put(s().add_email, "info@studio.example.com");
  put(s().add_password, "segreta");
  put(s().add_sender_name, "Studio Rossi");
  put(s().add_imap_host, "imap.studio.example.com");
  put(s().add_smtp_host, "smtp.studio.example.com");
  put(s().add_smtp_port, "25");
  with([](MailApp& a, MailApp::Cx& c) { accounts::connect(a, c); });
  settle();
  // Without this check a connection attempt that reported nothing would only show up as a puzzling
  // image difference.
  ASSERT_TRUE(s().add_error);
  // The error stands at the foot, the server fields at the end of the scrolled part.
  window->simulate_scroll(bounds("add-account-scroll").center(), {0, -2000});
  expect("add-account-custom-error");
}

TEST_P(AccountsGolden, AccountsPage) {
  mount({1120, 640}, GetParam().scale);
  with([](MailApp& x, MailApp::Cx& c) { x.select({Selection::Settings{SettingsSection::Accounts}}, c); });
  expect("accounts-page-empty");

  auto work = add_account("Lavoro", 0);
  work.email = "anna.rossi@studio-rossi.example.com";
  work.provider = MailProvider::aruba;
  work.colorHex = "#4C6FFF";
  // Counted back from the fixed present, so the account was last synchronised 25 minutes ago in
  // each run and the drawn text does not change.
  work.lastSyncAt = base::UtcInstant::from_unix(kNow - 25 * 60);
  test_support::must(seed->save_account(work));
  auto home = add_account("Casa", 1);
  home.email = "anna@gmail.com";
  home.provider = MailProvider::gmail;
  home.colorHex = "#F2994A";
  home.lastError = "Nome utente o password non accettati dal server.";
  test_support::must(seed->save_account(home));
  // The long name checks how a row handles text that does not fit. This account also sets no
  // colour, sync time or error, so it shows the row without them.
  auto pec =
      add_account("Posta certificata con un nome molto lungo che non entra nella riga della casella", 2);
  pec.email = "anna.rossi@pec.example.com";
  pec.provider = MailProvider::arubaPEC;
  test_support::must(seed->save_account(pec));
  // The accounts were saved to the store behind the mounted window, which has already drawn the
  // empty page, so the model must read them again.
  with([](MailApp& x, MailApp::Cx& c) { x.reload(c); });
  expect("accounts-page");
}

TEST_P(AccountsGolden, EditSheet) {
  auto a = add_account("Lavoro", 0);
  a.email = "anna.rossi@studio-rossi.example.com";
  a.provider = MailProvider::aruba;
  a.colorHex = "#4c6fff";
  // signatureConfig starts out empty and must be given a value before its members are set through
  // the arrow.
  a.signatureConfig = models::AccountSignature{};
  a.signatureConfig->kind = models::SignatureKind::builder;
  a.signatureConfig->cardFields.fullName = "Anna Rossi";
  test_support::must(seed->save_account(a));
  // Here the account is saved before the window is mounted, so no reload is needed.
  mount({640, 900}, GetParam().scale);
  open(Sheet{Sheet::EditAccount{a.id}});
  // The sender name holds a line break, and saving with it must leave edit_error set; the sheet
  // then stays open for the picture.
  put(s().edit_sender_name, "Anna\nRossi");
  with([&](MailApp& x, MailApp::Cx& c) { accounts::save_edit(x, a.id, c); });
  settle();
  ASSERT_TRUE(s().edit_error);
  expect("edit-account");
}

// Fills a copy of the given account with a complete signature card and returns it. Nothing is
// stored, so the caller must save the result.
models::Account builder_account(models::Account a) {
  a.email = "anna.rossi@studio-rossi.example.com";
  a.provider = MailProvider::aruba;
  a.colorHex = "#4C6FFF";
  a.signatureConfig = models::AccountSignature{};
  a.signatureConfig->kind = models::SignatureKind::builder;
  auto& f = a.signatureConfig->cardFields;
  f.fullName = "Anna Rossi";
  f.role = "Architetto";
  f.company = "Studio Rossi";
  f.phone = "+39 0422 123456";
  // Copies the account's address, so it has to come after a.email is set above.
  f.email = a.email;
  f.website = "studio-rossi.example.com";
  f.accentHex = "#2453D6";
  return a;
}

TEST_P(AccountsGolden, SignaturesPage) {
  // A built card (drawn on white paper under the dark theme too), an older plain text and none.
  test_support::must(seed->save_account(builder_account(add_account("Lavoro", 0))));
  auto home = add_account("Casa", 1);
  home.email = "anna@gmail.com";
  home.provider = MailProvider::gmail;
  home.colorHex = "#F2994A";
  // Only the plain signature is set here and signatureConfig stays empty; that is what makes this
  // the older form.
  home.signature = "Anna\nInviato dal mio telefono";
  test_support::must(seed->save_account(home));
  auto pec = add_account("Posta certificata", 2);
  pec.email = "anna.rossi@pec.example.com";
  pec.provider = MailProvider::arubaPEC;
  test_support::must(seed->save_account(pec));
  mount({1120, 1100}, GetParam().scale);
  with([](MailApp& x, MailApp::Cx& c) { x.select({Selection::Settings{SettingsSection::Signatures}}, c); });
  expect("signatures-page");
}

TEST_P(AccountsGolden, SignatureSheet) {
  const auto a = builder_account(add_account("Lavoro", 0));
  test_support::must(seed->save_account(a));
  mount({1180, 820}, GetParam().scale);
  open(Sheet{Sheet::Signature{a.id}});
  // The text is put in once, before the loop, so all four tabs are drawn from the same state.
  put(s().signature_text, "Anna Rossi\nStudio Rossi · Treviso");
  // Each tab name also ends the image name, as in "signature-sheet-html", so renaming a tab means
  // renaming its images.
  for (const char* tab : {"none", "text", "html", "details"}) {
    with([&](MailApp& x, MailApp::Cx& c) { accounts::demo_signature_tab(x, tab, c); });
    expect(std::string("signature-sheet-") + tab);
  }
}

// Each of the five tests runs once per combination, which makes twenty runs.
INSTANTIATE_TEST_SUITE_P(AppearancesAndScales, AccountsGolden,
                         ::testing::Values(Param{false, 1}, Param{true, 1}, Param{false, 2}, Param{true, 2}),
                         [](const auto& param_info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so "dark-2x" becomes "dark_2x" here, while the image
                           // files keep the hyphen.
                           std::string n = param_info.param.name();
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace corvenzo::app::testing
