// The edit-account sheet through the program's own transport, a real keychain on a private bus and a real
// archive file: a new password replaces the entry, an empty one leaves it, an archive that refuses the row
// gives the old password back and the sheet's message (or a toast once it is closed), a line break in the
// sender name stops the save, and two quick clicks save once.
#include <gtest/gtest.h>

#include "../labels/window_fixture.hpp"
#include "corvenzo/views/accounts/accounts.hpp"
#include "mail_sync/credentials.hpp"
#include "test_peers/keychain.hpp"

namespace corvenzo::app::testing {
namespace {

namespace accounts = views::accounts;

class EditSheetOnKeychain : public WindowTest {
 protected:
  static void SetUpTestSuite() {
    keychain_ = test_peers::Keychain::start().release();
    keychain_->use_in_this_process();
  }
  static void TearDownTestSuite() {
    delete keychain_;
    keychain_ = nullptr;
  }
  // The program's own transport.
  void SetUp() override { transport.reset(); }

  const accounts::AccountsState& s() { return m().accounts_view; }
  void put(const accounts::Field& f, std::string_view value) {
    with([&](MailApp&, MailApp::Cx&) { accounts::set(f, value, cx); });
    settle();
  }
  void press(const std::string& id) {
    click(id);
    draw();
  }
  static std::optional<std::string> in_keychain(const std::string& id) {
    auto r = keychain_->secret_tool({"lookup", "service", "it.belvanti.quillpost", "account", id});
    if (r.status != 0) return std::nullopt;
    return r.output;
  }
  models::Account stored_with_password(const std::string& password) {
    auto a = add_account("Lavoro");
    test_support::must(mail_sync::credentials::SystemCredentialStore().set_password(
        a.id, mail_core::SecretString(std::string_view(password))));
    return a;
  }
  static test_peers::Keychain* keychain_;
};
test_peers::Keychain* EditSheetOnKeychain::keychain_ = nullptr;

TEST_F(EditSheetOnKeychain, ANewPasswordReplacesTheEntryAndAnEmptyOneLeavesIt) {
  const auto a = stored_with_password("vecchia");
  mount({900, 900});
  open(Sheet{Sheet::EditAccount{a.id}});
  EXPECT_FLOAT_EQ(bounds("sheet").size.width, accounts::kEditSheetWidth);
  put(s().edit_display_name, "  ");
  put(s().edit_sender_name, "Anna Rossi");
  put(s().edit_password, "nuova");
  press("swatch-1-#F2994A");
  press("edit-save");
  EXPECT_FALSE(m().sheet) << s().edit_error.value_or("") << "; the sheet closes";
  EXPECT_EQ(in_keychain(a.id), "nuova");
  const auto saved = test_support::must(seed->account(a.id)).value();
  EXPECT_EQ(saved.displayName, a.email) << "an emptied name becomes the address";
  EXPECT_EQ(saved.senderName, "Anna Rossi");
  EXPECT_EQ(saved.colorHex, "#F2994A");
  EXPECT_EQ(m().account(a.id)->colorHex, "#F2994A");

  open(Sheet{Sheet::EditAccount{a.id}});
  put(s().edit_icon_site, "studio.example.com");
  press("edit-save");
  EXPECT_EQ(in_keychain(a.id), "nuova") << "no password typed: the entry stays";
  EXPECT_EQ(test_support::must(seed->account(a.id)).value().iconDomain, "studio.example.com");
}

TEST_F(EditSheetOnKeychain, ARefusedRowGivesTheOldPasswordBackAndSaysSo) {
  const auto a = stored_with_password("vecchia");
  mount({900, 900});
  open(Sheet{Sheet::EditAccount{a.id}});
  put(s().edit_display_name, "Ufficio");
  put(s().edit_password, "nuova");
  refuse_writes("account", true);
  press("edit-save");
  ASSERT_TRUE(m().sheet);
  const std::string error = s().edit_error.value_or("");
  EXPECT_TRUE(error.starts_with("Modifiche non salvate: Impossibile salvare la casella")) << error;
  EXPECT_NE(error.find("disco pieno"), std::string::npos) << error;
  EXPECT_EQ(in_keychain(a.id), "vecchia");
  EXPECT_EQ(accounts::text_of(s().edit_password, cx), "") << "the new password has to be typed again";
  EXPECT_EQ(accounts::text_of(s().edit_display_name, cx), "Ufficio");
  EXPECT_FALSE(s().saving_account);

  // The same failure once the sheet was closed is an error toast.
  window->simulate_click(bounds("edit-save").center());
  with([](MailApp& x, MailApp::Cx& c) { views::close_sheet(x, c); });
  settle();
  EXPECT_TRUE(toast_text().starts_with("Modifiche non salvate: ")) << toast_text();
  refuse_writes("account", false);
}

TEST_F(EditSheetOnKeychain, ALineBreakInTheSenderNameStopsTheSaveAndTwoClicksSaveOnce) {
  const auto a = stored_with_password("vecchia");
  mount({900, 900});
  open(Sheet{Sheet::EditAccount{a.id}});
  put(s().edit_sender_name, "Anna\nRossi");
  put(s().edit_password, "nuova");
  press("edit-save");
  EXPECT_EQ(s().edit_error.value_or(""), "Il nome mittente contiene caratteri non validi.");
  EXPECT_EQ(accounts::text_of(s().edit_password, cx), "nuova") << "the typed password stays";
  EXPECT_EQ(in_keychain(a.id), "vecchia");

  put(s().edit_sender_name, "Anna");
  // Two clicks before the job has run: the second finds the save running.
  const auto at = bounds("edit-save").center();
  window->simulate_click(at);
  window->render();
  window->simulate_click(at);
  with([&](MailApp& x, MailApp::Cx& c) { accounts::save_edit(x, a.id, c); });
  EXPECT_TRUE(m().queue.empty()) << "one save, none queued";
  settle();
  EXPECT_EQ(in_keychain(a.id), "nuova");
}

}  // namespace
}  // namespace corvenzo::app::testing

namespace corvenzo::app::testing {
namespace {

// In demo mode the sheet writes the archive itself: the transport is never asked and no password is taken.
class EditSheetDemo : public WindowTest {};

TEST_F(EditSheetDemo, SavesStraightIntoTheArchiveAndEnterSavesToo) {
  const auto a = add_account("Lavoro");
  mount({900, 900});
  with([](MailApp& x, MailApp::Cx&) { x.demo = true; });
  open(Sheet{Sheet::EditAccount{a.id}});
  const auto& s = m().accounts_view;
  EXPECT_TRUE(s.edit_password.read(cx).read_only);
  with([&](MailApp&, MailApp::Cx&) { views::accounts::set(s.edit_display_name, "Demo", cx); });
  settle();
  // Enter in a single-line field of the sheet saves.
  with([&](MailApp& x, MailApp::Cx& c) {
    views::accounts::on_input_event(x, x.accounts_view.edit_display_name, input::InputEvent::Submit, &w(), c);
  });
  settle();
  EXPECT_FALSE(m().sheet);
  EXPECT_EQ(test_support::must(seed->account(a.id)).value().displayName, "Demo");
  EXPECT_TRUE(transport->calls.empty());
  EXPECT_FALSE(m().accounts_view.saving_account);
}

}  // namespace
}  // namespace corvenzo::app::testing
