// The add-account sheet and the Accounts page drawn by the main window's root, driven by synthetic clicks
// and keys: the picker's search, the form's buttons, Tab and Shift-Tab in the "Sheet" context, the command
// palette's key while the picker is open, and the page's rows, menu and empty state.
#include <gtest/gtest.h>

#include "../labels/window_fixture.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/views/accounts/accounts.hpp"

namespace corvenzo::app::testing {
namespace {

namespace accounts = views::accounts;
using accounts::Field;
using models::MailProvider;

// Input goes through the drawn window here. The helpers draw after each key or click, because
// find() and bounds() have to see the sheet as the input left it.
class AddSheetTest : public WindowTest {
 protected:
  const accounts::AccountsState& s() { return m().accounts_view; }
  std::string text(const Field& f) { return accounts::text_of(f, cx); }
  bool focused(const Field& f) { return f.read(cx).focus_handle.is_focused(w()); }
  void keys(std::string_view k) {
    // A failed ASSERT leaves only this helper, not the calling test, which goes on with its next
    // line.
    ASSERT_TRUE(window->simulate_keystrokes(k)) << k;
    draw();
  }
  void open_add() { open(Sheet{Sheet::AddAccount{}}); }
  void press(const std::string& id) {
    click(id);
    draw();
  }
  // The form is taller than the body: its server section header sits below the scrolled part's fold.
  void scroll_down() {
    // The distance is far more than the sheet's height, so the scroll ends at the bottom whatever
    // the form's exact length.
    window->simulate_scroll(bounds("add-account-scroll").center(), {0, -2000});
    draw();
  }
  // Nothing of the ring holds the focus: the sheet's body does.
  void focus_body() {
    w().focus(s().sheet_focus);
    draw();
  }
};

TEST_F(AddSheetTest, TheSearchFiltersTheCardsAndItsButtonsClearOrChooseCustom) {
  mount({760, 820});
  open_add();
  EXPECT_TRUE(find("provider-Gmail"));
  EXPECT_TRUE(find("provider-Altro IMAP"));
  EXPECT_FALSE(find("provider-search-clear")) << "the key hint while the search is empty";

  // No click comes first: opening the sheet has put the focus in the search field.
  type("PEC");
  draw();
  EXPECT_TRUE(find("provider-Aruba PEC"));
  EXPECT_FALSE(find("provider-Aruba")) << "only the name holding the letters";
  EXPECT_TRUE(find("provider-search-clear"));

  // The letters are added to those already there, so the search is now "PECzzz" and no card
  // matches. Only then is the button for a custom server offered.
  type("zzz");
  draw();
  EXPECT_FALSE(find("provider-Aruba PEC"));
  ASSERT_TRUE(find("provider-custom"));
  press("provider-search-clear");
  EXPECT_EQ(text(s().provider_search), "");
  EXPECT_TRUE(find("provider-Gmail"));

  // Typed without a click again, so clearing the search must leave the focus in its field.
  type("zzz");
  draw();
  // This button must do all that the custom card does: choose the provider, open the server
  // section and focus the e-mail.
  press("provider-custom");
  EXPECT_EQ(s().chosen_provider, MailProvider::custom);
  EXPECT_TRUE(s().servers_shown);
  EXPECT_TRUE(find("add-account-scroll"));
  EXPECT_TRUE(focused(s().add_email));
}

TEST_F(AddSheetTest, TheFormEnablesConnectOnlyWhenCompleteAndBackKeepsTheFields) {
  // The height matters for the size expected below: 0.9 of 820 is 738, which is over the limit
  // even without the border, so the body is 640 and the sheet 642 with the border's 2.
  mount({760, 820});
  open_add();
  press("provider-Gmail");
  EXPECT_FALSE(find("add-account-demo"));
  // The body is exactly as tall as the frame gives it: 0.9 of the window less the border, at most 640.
  EXPECT_FLOAT_EQ(bounds("sheet").size.height, 642);
  EXPECT_FLOAT_EQ(bounds("sheet").size.width, accounts::kAddSheetWidth);

  // Choosing the provider has focused the e-mail field, so the typing lands there.
  type("anna@gmail.com");
  press("save-account");
  EXPECT_TRUE(transport->calls.empty());
  EXPECT_FALSE(s().connecting) << "disabled without a password";

  // Going back gives up the provider but not the form, unlike opening the sheet anew, which
  // empties the fields.
  press("add-account-back");
  EXPECT_FALSE(s().chosen_provider);
  EXPECT_TRUE(find("provider-Gmail"));
  press("provider-Gmail");
  EXPECT_EQ(text(s().add_email), "anna@gmail.com") << "every typed field stays";

  // The section header has to be scrolled into view first, since a click goes to a place in the
  // window and not to the element itself.
  scroll_down();
  press("add-account-advanced");
  EXPECT_TRUE(s().servers_shown);
  EXPECT_TRUE(find("add-account-scroll"));
  press("swatch-0-#B15CF0");
  EXPECT_EQ(s().add_color, "#B15CF0");
  press("add-account-cancel");
  EXPECT_FALSE(m().sheet);
}

TEST_F(AddSheetTest, InDemoModeTheNoticeShowsAndTheButtonStaysDisabled) {
  mount({760, 820});
  // Set before the sheet opens, so that the form is drawn with the notice from the start.
  with([](MailApp& a, MailApp::Cx&) { a.demo = true; });
  open_add();
  press("provider-Gmail");
  EXPECT_TRUE(find("add-account-demo"));
  type("anna@gmail.com");
  // Tab reaches the password even in demo mode: in this sheet the field stays in the ring, whereas
  // the edit sheet's ring leaves it out.
  keys("tab");
  EXPECT_TRUE(focused(s().add_password));
  // With the password the form is complete, so only demo mode can still keep the button disabled.
  type("segreta");
  press("save-account");
  EXPECT_FALSE(s().connecting);
  EXPECT_TRUE(transport->calls.empty()) << "no connection attempted";
}

TEST_F(AddSheetTest, TabAndShiftTabWalkTheOpenSheetsRing) {
  mount({760, 820});
  open_add();
  keys("tab");
  EXPECT_TRUE(focused(s().provider_search)) << "the picker's ring is empty";

  press("provider-Gmail");
  // The focus must stay inside the sheet for its Tab keys to work, yet on no field of the ring;
  // the body is such a place.
  focus_body();
  keys("shift-tab");
  EXPECT_TRUE(focused(s().add_icon_site)) << "Shift-Tab with no field focused takes the last";
  keys("tab");
  EXPECT_TRUE(focused(s().add_email)) << "Tab on the last goes to the first";
  keys("shift-tab");
  EXPECT_TRUE(focused(s().add_icon_site)) << "Shift-Tab on the first goes to the last";
  scroll_down();
  press("add-account-advanced");
  // With the server section open the ring ends at the SMTP port instead of the icon site, and
  // Shift-Tab from the body shows the new end.
  focus_body();
  keys("shift-tab");
  EXPECT_TRUE(focused(s().add_smtp_port)) << "the open server section ends the ring";
  keys("tab");
  EXPECT_TRUE(focused(s().add_email));
}

TEST_F(AddSheetTest, ThePaletteKeyFocusesTheProviderSearchWhileThePickerIsOpen) {
  mount({760, 820});
  open_add();
  // Leaves text in the search for the shortcut to select. If it only moved the focus, typing "icl"
  // later would give a mixture with "gm" and not "icl" alone.
  type("gm");
  press("provider-Gmail");
  // Back in the picker the focus is not in the search, so the shortcut has something to do.
  press("add-account-back");
  EXPECT_FALSE(focused(s().provider_search));
  keys("cmd-k");
  EXPECT_TRUE(focused(s().provider_search));
  EXPECT_FALSE(m().palette.open) << "the palette does not open over the picker";
  type("icl");
  draw();
  EXPECT_EQ(text(s().provider_search), "icl") << "the whole search was selected and is replaced";

  press("provider-iCloud Mail");
  keys("cmd-k");
  EXPECT_TRUE(m().palette.open) << "over the form the palette opens";
}

TEST_F(AddSheetTest, AnAccountNoLongerLoadedShowsTheMissingAccountCard) {
  mount({760, 820});
  // No account with this id was ever added. Both sheets that take an account id must show the
  // small card in that case.
  open(Sheet{Sheet::EditAccount{"gone"}});
  EXPECT_FLOAT_EQ(bounds("sheet").size.width, accounts::kMissingAccountWidth);
  open(Sheet{Sheet::Signature{"gone"}});
  EXPECT_FLOAT_EQ(bounds("sheet").size.width, accounts::kMissingAccountWidth);
}

// Takes over the sheet helpers, since the page's buttons open the same sheets.
class AccountsPageTest : public AddSheetTest {
 protected:
  void show_page() {
    with([](MailApp& x, MailApp::Cx& c) { x.select({Selection::Settings{SettingsSection::Accounts}}, c); });
    draw();
  }
  // Saves twice: add_account creates the row, then the edited copy overwrites it under the same
  // id. The returned account therefore equals the stored one. Call it before mount(), or reload
  // afterwards, for the page to show the change.
  models::Account stored(const std::string& name, int64_t sort, std::function<void(models::Account&)> edit) {
    auto a = add_account(name, sort);
    edit(a);
    test_support::must(seed->save_account(a));
    return a;
  }
};

TEST_F(AccountsPageTest, EmptyStateThenRowsWithOneDividerBetweenTwo) {
  mount({1200, 800});
  show_page();
  EXPECT_TRUE(find("accounts-empty-add"));
  EXPECT_FALSE(find("accounts-list")) << "no card of rows without accounts";
  press("accounts-empty-add");
  ASSERT_TRUE(m().sheet);
  EXPECT_TRUE(std::holds_alternative<Sheet::AddAccount>(m().sheet->value));
  with([](MailApp& x, MailApp::Cx& c) { views::close_sheet(x, c); });

  const auto first = add_account("Lavoro", 0);
  // The row went straight into the archive; the page shows it only after the model has loaded it.
  with([](MailApp& x, MailApp::Cx& c) { x.reload(c); });
  draw();
  EXPECT_FALSE(find("accounts-empty-add"));
  EXPECT_TRUE(find("account-sync-" + first.id));
  EXPECT_FALSE(find("accounts-divider-1")) << "one row: no divider";
  add_account("Casa", 1);
  with([](MailApp& x, MailApp::Cx& c) { x.reload(c); });
  draw();
  // A divider carries the index of the row below it, counted from 0. Two rows have divider 1
  // alone, and a divider 2 would mean a stray line after the last row.
  EXPECT_TRUE(find("accounts-divider-1"));
  EXPECT_FALSE(find("accounts-divider-2"));
}

TEST_F(AccountsPageTest, StateLinesAndTheInertSyncButtonsDuringASync) {
  const auto waiting = stored("In attesa", 0, [](models::Account& a) { a.lastError = ""; });
  const auto failed =
      stored("Con errore", 1, [](models::Account& a) { a.lastError = "Accesso IMAP fallito"; });
  // Three hours before the fixture's clock, which gives "3 ore fa" however long the run takes.
  const auto synced = stored("Aggiornata", 2, [&](models::Account& a) {
    a.lastSyncAt = base::UtcInstant::from_unix(kNow - 3 * 3600);
  });
  mount({1200, 800});
  show_page();
  // Looks the account up in the model by its id, so the line is worked out from what the page has
  // loaded and not from the copy held by the test.
  const auto line = [&](const models::Account& a) {
    std::string out;
    with([&](MailApp& x, MailApp::Cx& c) { out = accounts::account_state_text(x, *x.account(a.id), c.app); });
    return out;
  };
  EXPECT_EQ(line(waiting), "In attesa della prima sincronizzazione") << "an empty error is no error";
  EXPECT_EQ(line(failed), "Accesso IMAP fallito");
  EXPECT_EQ(line(synced), "Aggiornata 3 ore fa");

  press("account-sync-" + failed.id);
  EXPECT_EQ(transport->ops().size(), 1u) << "one synchronisation of all accounts";
  // Set by hand to hold the state still. The running synchronisation then takes precedence over
  // all three lines, the error included.
  with([](MailApp& x, MailApp::Cx&) { x.syncing = true; });
  draw();
  for (const auto* a : {&waiting, &failed, &synced})
    EXPECT_EQ(line(*a), "Sincronizzazione in corso…");
  const size_t before = transport->calls.size();
  press("account-sync-" + failed.id);
  EXPECT_EQ(transport->calls.size(), before) << "inert while a synchronisation runs";
}

TEST_F(AccountsPageTest, LongNamesAreCutWithoutMovingTheButtons) {
  const auto plain = add_account("Breve", 0);
  // Both texts are far wider than the row: 300 of a wide letter in the name and a 200-letter local
  // part in the address.
  const auto longer = stored(std::string(300, 'W'), 1,
                             [](models::Account& a) { a.email = std::string(200, 'x') + "@example.com"; });
  mount({1200, 800});
  show_page();
  const auto list = bounds("accounts-list");
  for (const auto* a : {&plain, &longer}) {
    const auto menu = bounds("account-manage-" + a->id + "-button");
    EXPECT_LE(menu.origin.x + menu.size.width, list.origin.x + list.size.width);
  }
  // The same position in both rows shows that the text gives way and the buttons do not.
  EXPECT_FLOAT_EQ(bounds("account-manage-" + plain.id + "-button").origin.x,
                  bounds("account-manage-" + longer.id + "-button").origin.x);
  EXPECT_FLOAT_EQ(bounds("account-sync-" + plain.id).origin.x, bounds("account-sync-" + longer.id).origin.x);
}

TEST_F(AccountsPageTest, TheManageMenuOpensSheetsAndRemovalOnlyAsksFirst) {
  const auto a = stored("Lavoro", 0, [](models::Account& x) {
    x.signatureConfig = models::AccountSignature{};
    x.signatureConfig->kind = models::SignatureKind::html;
    x.signatureConfig->html = "<b>Anna</b>";
  });
  mount({1200, 800});
  show_page();
  press("account-manage-" + a.id + "-button");
  // The menu's entries exist only while it is open, so this also proves that the click opened it.
  ASSERT_TRUE(find("remove"));
  press("remove");
  ASSERT_TRUE(m().sheet);
  EXPECT_EQ(*m().sheet, (Sheet{Sheet::Confirm{Confirmation{Confirmation::RemoveAccount{a.id}}}}));
  // Choosing removal only puts up the question; the row stays until that is confirmed.
  EXPECT_EQ(test_support::must(seed->accounts()).size(), 1u) << "nothing removed yet";
  with([](MailApp& x, MailApp::Cx& c) { views::close_sheet(x, c); });
  draw();

  press("account-manage-" + a.id + "-button");
  press("signature");
  EXPECT_EQ(*m().sheet, (Sheet{Sheet::Signature{a.id}}));
  with([](MailApp& x, MailApp::Cx& c) { views::close_sheet(x, c); });
  draw();
  press("account-manage-" + a.id + "-button");
  press("inbox");
  EXPECT_EQ(m().selection, (Selection{Selection::Account{a.id}}));

  // The signature item's subtitle for an HTML signature is the same word in every language.
  for (const char* code : {"en", "de", "ja"}) {
    i18n::install_catalog(cx, code);
    EXPECT_EQ(accounts::signature_kind_label(a, cx), "HTML") << code;
  }
  // Back to English, because the label without a signature is a translated word and is compared in
  // English.
  i18n::install_catalog(cx, "en");
  // A copy that is never saved: the label depends on the account passed in, not on the archive.
  models::Account plain = a;
  plain.signatureConfig.reset();
  EXPECT_EQ(accounts::signature_kind_label(plain, cx), "None");
}

}  // namespace
}  // namespace corvenzo::app::testing
