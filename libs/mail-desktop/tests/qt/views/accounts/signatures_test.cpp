// The Signatures page and the signature sheet over a real archive file and the program's own transport,
// drawn as the main window's root on the virtual clock: the cards and their parsed previews, the replies
// switch that flips before it is stored, the sheet's preparation, saves from a card and from the edit
// sheet, the tabs that keep every text, the preview's rules, "Incolla" on the real Qt clipboard and the
// file import through an injected prompt.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include <filesystem>
#include <fstream>

#include "../labels/window_fixture.hpp"
#include "corvenzo/local_file/local_file.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/views/accounts/accounts.hpp"
#include "gui/platform.hpp"

namespace corvenzo::app::testing {
namespace {

namespace accounts = views::accounts;
using models::SignatureKind;

// Fixture over a window whose archive the test also writes directly through seed. s() shows what
// the window holds and stored() what the archive holds, so a test can tell a change that is only
// on screen from one that was saved.
class SignaturesTest : public WindowTest {
 protected:
  // The program's own transport: its account update writes the archive (no password, so no keychain).
  void SetUp() override { transport.reset(); }

  const accounts::AccountsState& s() { return m().accounts_view; }
  // Replaces the whole text through accounts::set instead of typing keys, then settles, so the
  // work the change starts has run by the time it returns. Tests that need the moment in between
  // call accounts::set themselves.
  void put(const accounts::Field& f, std::string_view value) {
    with([&](MailApp&, MailApp::Cx&) { accounts::set(f, value, cx); });
    settle();
  }
  std::string text(const accounts::Field& f) { return accounts::text_of(f, cx); }
  void show_page() {
    with([](MailApp& x, MailApp::Cx& c) { x.select({Selection::Settings{SettingsSection::Signatures}}, c); });
    draw();
  }
  // Needed after a write through seed while the window is up: the window works on the accounts it
  // loaded, and this makes it read the archive again before drawing.
  void reload() {
    with([](MailApp& x, MailApp::Cx& c) { x.reload(c); });
    draw();
  }
  // Reads the account afresh on each call and returns a copy, so a value kept from an earlier call
  // doesn't follow later saves.
  models::Account stored(const std::string& id) { return test_support::must(seed->account(id)).value(); }
  // Adds the account first and saves it a second time with a signature configuration. The default
  // AccountSignature is put in place before fill runs, so fill can set single fields and leave the
  // rest at their defaults.
  models::Account with_config(std::string name, int64_t sort,
                              const std::function<void(models::AccountSignature&)>& fill) {
    auto a = add_account(std::move(name), sort);
    a.signatureConfig = models::AccountSignature{};
    fill(*a.signatureConfig);
    test_support::must(seed->save_account(a));
    return a;
  }
  // Opens the signature sheet from the account's card.
  void open_from_card(const std::string& id) {
    // A sheet left open by an earlier step or table row is closed first, so that the click reaches
    // the card on the page and the sheet is prepared anew.
    with([](MailApp& x, MailApp::Cx& c) { views::close_sheet(x, c); });
    show_page();
    click("signature-edit-" + id);
    draw();
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(m().sheet, (Sheet{Sheet::Signature{id}}));
  }
};

// Begins with an empty archive, then adds two accounts behind the window's back: one with a
// signature and one without, to compare their cards.
TEST_F(SignaturesTest, PageShowsEachKindAndKeepsOneParsedPreviewPerAccount) {
  mount({1120, 900});
  show_page();
  EXPECT_TRUE(find("signatures-empty-add")) << "no accounts: the empty state with the add button";
  click("signatures-empty-add");
  EXPECT_EQ(m().sheet, (Sheet{Sheet::AddAccount{}}));
  with([](MailApp& x, MailApp::Cx& c) { views::close_sheet(x, c); });

  auto legacy = add_account("Lavoro", 0);
  // Only the plain signature is set and there is no signatureConfig. The page still treats it as a
  // text signature, hence the label "Testo", the replies switch and the preview below.
  legacy.signature = "Anna Rossi\nStudio Rossi";
  test_support::must(seed->save_account(legacy));
  auto empty = add_account("Casa", 1);
  reload();
  draw();
  EXPECT_FALSE(find("signatures-empty-add"));
  EXPECT_EQ(accounts::signature_kind_label(*m().account(legacy.id), cx), "Testo");
  EXPECT_EQ(accounts::signature_kind_label(*m().account(empty.id), cx), "Nessuna");
  EXPECT_TRUE(find("signature-replies-" + legacy.id));
  EXPECT_TRUE(find("signature-card-preview-" + legacy.id));
  EXPECT_TRUE(find("signature-edit-" + empty.id)) << "\"Crea firma\"";
  EXPECT_FALSE(find("signature-replies-" + empty.id)) << "no replies row without a signature";
  EXPECT_FALSE(find("signature-card-preview-" + empty.id));

  // Parsed once, off the main thread, and drawn from then on.
  ASSERT_TRUE(s().card_previews.contains(legacy.id));
  // The copied handle points at the slot the page itself draws from, so the parse count read after
  // the next three draws includes anything they started.
  const auto slot = s().card_previews.at(legacy.id);
  EXPECT_TRUE(slot->document);
  for (int i = 0; i < 3; ++i)
    draw();
  EXPECT_EQ(slot->parses, 1u);

  // Deleted in the archive only; the reload is what makes the window drop the slot from its map.
  test_support::must(seed->delete_account(legacy.id));
  reload();
  EXPECT_FALSE(s().card_previews.contains(legacy.id)) << "a removed account's preview is let go";
}

TEST_F(SignaturesTest, TheRepliesSwitchFlipsAtOnceAndComesBackAfterAFailedSave) {
  const auto a = with_config("Lavoro", 0, [](models::AccountSignature& sig) {
    sig.kind = SignatureKind::text;
    sig.text = "Anna";
  });
  mount({1120, 900});
  show_page();
  // From here the archive refuses writes to accounts with the reason "disco pieno", which the
  // toast must carry after its own opening words.
  refuse_writes("account", true);
  // A raw click with nothing settled after it, so the next line sees the state between the flip
  // and the save. The click() further down is followed at once by a check of the archive, which
  // needs the save to be over.
  window->simulate_click(bounds("signature-replies-" + a.id).center());
  EXPECT_FALSE(m().account(a.id)->effective_signature().includeInReplies) << "the card flips before the save";
  settle();
  EXPECT_TRUE(toast_text().starts_with("Modifiche non salvate: ")) << toast_text();
  EXPECT_NE(toast_text().find("disco pieno"), std::string::npos) << toast_text();
  EXPECT_TRUE(m().account(a.id)->effective_signature().includeInReplies)
      << "the reload brings the stored value";

  // The same click with writes allowed: the archive and the window must now agree on false, where
  // the failed attempt ended with true.
  refuse_writes("account", false);
  draw();
  click("signature-replies-" + a.id);
  EXPECT_FALSE(stored(a.id).effective_signature().includeInReplies);
  EXPECT_FALSE(m().account(a.id)->effective_signature().includeInReplies);
}

TEST_F(SignaturesTest, OpeningFillsAnEmptyBuilderAndOpensTheDetailsWhenTheyHoldSomething) {
  struct Case {
    std::string name;
    // Left empty, the account has no icon domain of its own, and the site offered is the one the
    // first row expects.
    std::optional<std::string> icon_domain;
    // When null, the account gets no signatureConfig at all. That is the case where the builder
    // takes its name, address and site from the account; the rows with fields expect the site to
    // stay blank.
    std::function<void(models::SignatureFields&)> fields;
    std::string website;  // what the builder's site field holds
    bool details;
  };
  const Case cases[] = {
      {"empty fields take the account's", std::nullopt, nullptr, "example.com", false},
      {"no site for a google domain", "mail.google.com", nullptr, "", false},
      {"a logo opens the details", std::nullopt, [](auto& f) { f.logoURL = "https://example.com/l.png"; }, "",
       true},
      {"a note opens them", std::nullopt, [](auto& f) { f.note = "Riservato"; }, "", true},
      {"blank ones do not", std::nullopt,
       [](auto& f) {
         // The role makes the form count as filled, which keeps the account's site out. What is
         // left to judge is the note, and two spaces count as no note, so the details stay closed.
         f.role = "Tecnico";
         f.note = "  ";
       },
       "", false},
      {"another accent does", std::nullopt,
       [](auto& f) {
         // A role is needed here too: a form that holds nothing but an accent counts as empty and
         // would be filled from the account, as the preview test further down relies on.
         f.role = "Tecnico";
         f.accentHex = "#e5484d";
       },
       "", true},
      {"the first accent in small letters does not", std::nullopt,
       [](auto& f) {
         // The comparison ignores case, so "#34a181" is the first accent and not a choice that
         // would open the details.
         f.role = "Tecnico";
         f.accentHex = "#34a181";
       },
       "", false},
  };
  mount({1120, 900});
  int sort = 0;
  for (const auto& c : cases) {
    // One window serves all the rows and the accounts pile up in it. Each row has its own account,
    // so what an earlier row stored can't reach a later one.
    auto a = add_account("Casella" + std::to_string(sort), sort);
    ++sort;
    a.senderName = "Anna Rossi";
    a.iconDomain = c.icon_domain;
    if (c.fields) {
      a.signatureConfig = models::AccountSignature{};
      c.fields(a.signatureConfig->cardFields);
    }
    test_support::must(seed->save_account(a));
    // The sheet is prepared from the accounts the window has loaded, so the new one must be read
    // in before its sheet is opened.
    reload();
    open(Sheet{Sheet::Signature{a.id}});
    EXPECT_EQ(text(s().sig_website), c.website) << c.name;
    EXPECT_EQ(s().show_more_details, c.details) << c.name;
    // Only the rows without a configuration are filled from the account, so only they can expect
    // its sender name and address.
    if (!c.fields) {
      EXPECT_EQ(text(s().sig_full_name), "Anna Rossi") << c.name;
      EXPECT_EQ(text(s().sig_email), a.email) << c.name;
    }
  }
}

TEST_F(SignaturesTest, ASaveFromACardClosesOneFromTheEditSheetGoesBackAndTwoQuickOnesRunOnce) {
  const auto a = add_account("Lavoro");
  mount({1120, 900});
  open_from_card(a.id);
  // The tab ids end in the number of the SignatureKind: 0 for none, 1 for text, 2 for HTML and 3
  // for the builder.
  click("signature-kind-1");
  put(s().signature_text, "Anna Rossi");
  draw();
  click("signature-save");
  EXPECT_FALSE(m().sheet) << s().signature_status.value_or("");
  // A text signature is stored twice: in the plain signature field and, with its kind, in the
  // signatureConfig.
  EXPECT_EQ(stored(a.id).signature, "Anna Rossi");
  EXPECT_EQ(stored(a.id).signatureConfig->kind, SignatureKind::text);

  open(Sheet{Sheet::EditAccount{a.id}});
  click("edit-signature");
  draw();
  put(s().signature_text, "Anna");
  // The centre is taken once and used for both clicks. Looking the button up again, or settling in
  // between, could let the first save finish and hide a second one.
  const auto at = bounds("signature-save").center();
  window->simulate_click(at);
  // Draws a frame without settling, so that the second click meets the button as it is drawn while
  // the save is under way.
  window->render();
  window->simulate_click(at);
  // A third attempt that goes past the button, so the refusal has to hold in save_signature itself
  // and not just in how the button is drawn.
  with([&](MailApp& x, MailApp::Cx& c) { accounts::save_signature(x, a.id, c); });
  // Looked at before settle(), which would run a queued save and leave the queue empty either way.
  EXPECT_TRUE(m().queue.empty()) << "one save, none queued";
  settle();
  EXPECT_EQ(m().sheet, (Sheet{Sheet::EditAccount{a.id}})) << "back to the edit sheet";
  EXPECT_EQ(stored(a.id).signature, "Anna");

  // Cancelling drops the edits; a sheet whose account went away closes instead of going back.
  with([&](MailApp& x, MailApp::Cx& c) {
    views::open_sheet(x, Sheet{Sheet::Signature{a.id}}, &w(), c);
    // No account has the id "altro", so the way back leads nowhere and cancelling must leave no
    // sheet open.
    x.accounts_view.return_to_account = "altro";
  });
  draw();
  click("signature-cancel");
  EXPECT_FALSE(m().sheet);

  // Enter in a one-line field of the builder saves too.
  open_from_card(a.id);
  click("signature-kind-3");
  w().focus(s().sig_role.read(cx).focus_handle);
  type("Tecnico");
  window->simulate_keystrokes("enter");
  settle();
  EXPECT_FALSE(m().sheet);
  ASSERT_TRUE(stored(a.id).signatureConfig);
  EXPECT_EQ(stored(a.id).signatureConfig->kind, SignatureKind::builder);
  EXPECT_EQ(stored(a.id).signatureConfig->cardFields.role, "Tecnico");
}

TEST_F(SignaturesTest, AReturnToTheEditSheetKeepsTheNewSignatureWhenSavedBeforeTheReload) {
  auto a = add_account("Lavoro");
  a.signature = "Vecchia";
  test_support::must(seed->save_account(a));
  mount({1120, 900});
  open(Sheet{Sheet::EditAccount{a.id}});
  put(s().edit_display_name, "Ufficio");
  click("edit-signature");
  draw();
  put(s().signature_text, "Nuova");
  // "Salva" in the edit sheet the signature save went back to, while the reload after that save is still
  // reading: what the edit sheet writes starts from the loaded account as it stands then.
  bool pressed = false;
  after_load = [&](int) {
    // Acts once, and only when the signature save has already gone back to the edit sheet. Other
    // loads, including those that come after the edit save, pass through untouched.
    if (pressed || m().sheet != std::optional<Sheet>(Sheet{Sheet::EditAccount{a.id}})) return;
    // Set before the save, so that a load the save brings about can't press the button a second
    // time.
    pressed = true;
    EXPECT_EQ(text(s().edit_display_name), "Ufficio") << "the edit sheet keeps what was typed there";
    with([&](MailApp& x, MailApp::Cx& c) { accounts::save_edit(x, a.id, c); });
  };
  click("signature-save");
  EXPECT_TRUE(pressed);
  // The hook refers to locals of this test but is kept outside it, so it is taken away before they
  // go out of scope.
  after_load = nullptr;
  settle();
  EXPECT_FALSE(m().sheet);
  const auto kept = stored(a.id);
  // Both changes must survive. Had the edit sheet written the account as it was when first opened,
  // the name would be right but the signature would be back to "Vecchia".
  EXPECT_EQ(kept.displayName, "Ufficio");
  EXPECT_EQ(kept.signature, "Nuova") << "the edit save starts from the saved signature";
  ASSERT_TRUE(kept.signatureConfig);
  EXPECT_EQ(kept.signatureConfig->text, "Nuova");
}

TEST_F(SignaturesTest, TheTabsKeepEveryTextAndNoneStoresThemAll) {
  const auto a = add_account("Lavoro");
  mount({1120, 900});
  open_from_card(a.id);
  click("signature-kind-1");
  put(s().signature_text, "Anna");
  click("signature-kind-2");
  put(s().signature_html, "<b>Anna</b>");
  click("signature-kind-1");
  EXPECT_EQ(text(s().signature_text), "Anna");
  click("signature-kind-3");
  put(s().sig_role, "Tecnico");
  click("signature-kind-0");
  EXPECT_TRUE(find("signature-preview-none"));
  click("signature-save");
  const auto kept = stored(a.id);
  ASSERT_TRUE(kept.signatureConfig);
  // Choosing none changes the kind and empties the plain signature, while the text, the HTML and
  // the builder's role stay in the configuration, ready for a later change of tab.
  EXPECT_EQ(kept.signatureConfig->kind, SignatureKind::none);
  EXPECT_EQ(kept.signatureConfig->text, "Anna");
  EXPECT_EQ(kept.signatureConfig->html, "<b>Anna</b>");
  EXPECT_EQ(kept.signatureConfig->cardFields.role, "Tecnico");
  EXPECT_EQ(kept.signature, "") << "no signature goes out";
}

TEST_F(SignaturesTest, ThePreviewDrawsWhatRendersAndKeepsTheOldDocumentWhileANewOneParses) {
  const auto a = with_config("Lavoro", 0, [](models::AccountSignature& sig) {
    sig.cardFields = models::SignatureFields::defaults();
    sig.cardFields.accentHex = "#E5484D";
  });
  mount({1120, 900});
  open_from_card(a.id);
  // Opening filled the empty builder from the account; only the accent is left once they are cleared.
  for (const auto* f : {&s().sig_full_name, &s().sig_email, &s().sig_website})
    put(*f, "");
  struct Case {
    std::string name;
    SignatureKind kind;
    std::string value;  // typed into the tab's input (the builder's: none)
    bool renders;
  };
  // Text and HTML treat blanks differently: three spaces are a text signature that renders, while
  // HTML made of spaces and a line break counts as nothing.
  const Case cases[] = {
      {"spaces-only text renders", SignatureKind::text, "   ", true},
      {"empty text does not", SignatureKind::text, "", false},
      {"spaces-only HTML does not", SignatureKind::html, "  \n ", false},
      {"HTML does", SignatureKind::html, "<i>Anna</i>", true},
      {"an accent-only builder does not", SignatureKind::builder, "", false},
      {"kind none never does", SignatureKind::none, "", false},
  };
  for (const auto& c : cases) {
    click("signature-kind-" + std::to_string(static_cast<int>(c.kind)));
    if (c.kind == SignatureKind::text) put(s().signature_text, c.value);
    if (c.kind == SignatureKind::html) put(s().signature_html, c.value);
    draw();
    // The paper and the "none" notice exclude each other, so the two checks together require
    // exactly one of them on screen.
    EXPECT_EQ(bool(find("signature-preview-paper")), c.renders) << c.name;
    EXPECT_EQ(!find("signature-preview-none"), c.renders) << c.name;
  }

  click("signature-kind-2");
  put(s().signature_html, "<p>Prima</p>");
  draw();
  draw();
  const auto slot = s().signature_preview;
  ASSERT_TRUE(slot->document);
  ASSERT_EQ(slot->html, "<p>Prima</p>");
  const auto first = slot->document;
  // The count starts here. "<p>Dopo</p>" and "<p>Dopo!</p>" add one parse each, which gives parses
  // + 2 even though the result of the first is thrown away.
  const size_t parses = slot->parses;
  // A keystroke: the next frame still draws the first document while the new text parses.
  with([&](MailApp&, MailApp::Cx&) { accounts::set(s().signature_html, "<p>Dopo</p>", cx); });
  window->render();
  EXPECT_EQ(slot->document, first);
  EXPECT_EQ(slot->parsing, std::optional<std::string>("<p>Dopo</p>"));
  // Typed on before it arrived: that parse is dropped for the newest text.
  with([&](MailApp&, MailApp::Cx&) { accounts::set(s().signature_html, "<p>Dopo!</p>", cx); });
  window->render();
  draw();
  EXPECT_EQ(slot->html, "<p>Dopo!</p>");
  EXPECT_NE(slot->document, first);
  EXPECT_EQ(slot->parses, parses + 2);
  draw();
  EXPECT_EQ(slot->parses, parses + 2) << "an unchanged text is not parsed again";

  // The builder converted with an empty form gives the empty card to edit by hand.
  click("signature-kind-3");
  if (s().show_more_details) click("signature-more");
  click("signature-to-html");
  EXPECT_EQ(s().editing_signature.kind, SignatureKind::html);
  // The HTML box gets exactly what the builder makes of the current fields. It isn't empty,
  // although the same accent-only form counted as nothing to render in the table above.
  EXPECT_EQ(text(s().signature_html), models::SignatureBuilder::html(s().current_signature(cx).cardFields));
  EXPECT_FALSE(text(s().signature_html).empty());
}

TEST_F(SignaturesTest, PasteTakesOnlyTextAndTheEndStripFocusesTheInput) {
  const auto a = add_account("Lavoro");
  mount({1120, 900});
  // The clipboard the app reads becomes the system one, so that what the test puts on Qt's
  // clipboard is what "Incolla" finds.
  cx.set_clipboard(gui::make_system_clipboard());
  open_from_card(a.id);
  click("signature-kind-2");
  put(s().signature_html, "<p>Mia</p>");
  draw();
  QImage picture(8, 8, QImage::Format_RGB32);
  picture.fill(Qt::red);
  QGuiApplication::clipboard()->setImage(picture);
  click("signature-paste");
  EXPECT_EQ(text(s().signature_html), "<p>Mia</p>") << "an image changes nothing";
  QGuiApplication::clipboard()->setText("<b>Incollata</b>");
  click("signature-paste");
  // Pasting replaces the whole box instead of inserting at the caret: nothing is left of
  // "<p>Mia</p>".
  EXPECT_EQ(text(s().signature_html), "<b>Incollata</b>");
  EXPECT_TRUE(s().signature_html.read(cx).focus_handle.is_focused(w()));

  click("signature-kind-1");
  draw();
  click("signature-text-end");
  EXPECT_TRUE(s().signature_text.read(cx).focus_handle.is_focused(w()));
}

TEST_F(SignaturesTest, ImportReadsOneFileOfAtMostOneMebibyteUnlessTheSheetMovedOn) {
  const auto a = add_account("Lavoro");
  const auto write = [&](const std::string& name, const std::string& bytes) {
    const std::string path = dir.file(name);
    // Binary mode writes the bytes as they are, which the exact sizes and the invalid byte below
    // depend on.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  // 1 MiB in lines of 64 bytes.
  std::string limit;
  // 16,384 lines of 63 letters and a line break make 16,384 × 64 = 1,048,576 bytes, exactly the
  // limit. The second row adds one letter and must be refused.
  for (int i = 0; i < 16'384; ++i)
    limit += std::string(63, 'a') + "\n";
  std::filesystem::create_directory(dir.file("cartella"));
  struct Case {
    std::string name;
    // Takes three shapes: a list of paths, possibly empty; an empty optional when the user
    // cancels; or an error when no prompt can be shown. The last two, like an empty list, must
    // leave text and status alone.
    gui::PathsAnswer answer;
    std::string html;  // afterwards
    std::string status;
  };
  const std::string fail = "Impossibile leggere il file: ";
  // The files are written while the table is built. The row with the lone byte 0xE8 is imported
  // all the same, with that byte turned into U+FFFD and no message.
  const Case cases[] = {
      {"exactly 1 MiB", std::vector<std::string>{write("limite.html", limit)}, limit, ""},
      {"one byte more", std::vector<std::string>{write("troppo.html", limit + "a")}, "<p>Mia</p>",
       fail + std::string(local_file::kTooLarge)},
      {"a folder", std::vector<std::string>{dir.file("cartella")}, "<p>Mia</p>",
       fail + std::string(local_file::kNotRegular)},
      {"invalid UTF-8", std::vector<std::string>{write("rotto.html", "<p>caff\xe8</p>")}, "<p>caff\uFFFD</p>",
       ""},
      {"cancelled", std::optional<std::vector<std::string>>(), "<p>Mia</p>", ""},
      {"no path", std::vector<std::string>{}, "<p>Mia</p>", ""},
      {"no prompt", base::fail(base::Error("nessun portale")), "<p>Mia</p>", ""},
  };
  mount({1120, 900});
  for (const auto& c : cases) {
    open_from_card(a.id);
    click("signature-kind-2");
    put(s().signature_html, "<p>Mia</p>");
    draw();
    click("signature-import");
    ASSERT_FALSE(system_services->path_prompts.empty()) << c.name;
    // The prompt only records the request until answer_paths() replies, so its options can be
    // checked first: one file, no folders.
    const auto asked = system_services->path_prompts.back().options;
    EXPECT_TRUE(asked.files && !asked.directories && !asked.multiple) << c.name;
    system_services->answer_paths(c.answer);
    settle();
    EXPECT_EQ(text(s().signature_html), c.html) << c.name;
    EXPECT_EQ(s().signature_status.value_or(""), c.status) << c.name;
    EXPECT_EQ(s().editing_signature.kind, SignatureKind::html) << c.name;
  }

  // A result that arrives after the user typed in the box is dropped.
  click("signature-import");
  // Answered but not settled: the text typed on the next line gets in before the result of the
  // read, which would otherwise fill the box with 1 MiB of letters.
  system_services->answer_paths(std::vector<std::string>{dir.file("limite.html")});
  with([&](MailApp&, MailApp::Cx&) { accounts::set(s().signature_html, "<p>Scritta ora</p>", cx); });
  settle();
  EXPECT_EQ(text(s().signature_html), "<p>Scritta ora</p>");
  EXPECT_FALSE(s().signature_status);
}

// Under the dark theme a card's signature is drawn with the light one, which is put back right after and
// whose swap is not told to the theme's readers.
TEST_F(SignaturesTest, ThePaperSwapsTheThemeForItsOwnDrawingOnly) {
  prefs.appearance = mail_platform::Appearance::dark;
  const auto a = with_config("Lavoro", 0, [](models::AccountSignature& sig) {
    sig.kind = SignatureKind::html;
    sig.html = "<p>Anna Rossi</p>";
  });
  mount({1120, 900});
  show_page();
  draw();
  // Without a parsed document there would be no signature to draw on the card, and the check below
  // would pass without any swap having happened.
  ASSERT_TRUE(s().card_previews.at(a.id)->document);
  int told = 0;
  // Watched only from here, after the window has started and drawn, so that changes of theme made
  // on the way up aren't counted.
  auto watch = cx.observe_global<theme::Theme>([&](gui::App&) { ++told; });
  window->render();
  // Lets notifications left waiting by the render go out, so that a late one is counted too.
  settle();
  EXPECT_EQ(told, 0) << "the theme's readers are not told of the swap";
  EXPECT_TRUE(cx.global<theme::Theme>().dark) << "the window's theme is back";
}

// In demo mode the sheet and the switch write the in-memory archive themselves.
TEST_F(SignaturesTest, DemoSavesStayInTheArchiveAtOnce) {
  const auto a = add_account("Lavoro");
  mount({1120, 900});
  with([](MailApp& x, MailApp::Cx&) { x.demo = true; });
  open_from_card(a.id);
  // The account has no signature, so the HTML box is empty when its tab is chosen and takes the
  // builder's HTML. A box that already held text isn't covered here.
  with([&](MailApp& x, MailApp::Cx& c) { accounts::demo_signature_tab(x, "html", c); });
  EXPECT_EQ(s().editing_signature.kind, SignatureKind::html);
  EXPECT_EQ(text(s().signature_html), models::SignatureBuilder::html(s().current_signature(cx).cardFields))
      << "an empty HTML box is filled from the builder";
  with([&](MailApp& x, MailApp::Cx& c) { accounts::save_signature(x, a.id, c); });
  EXPECT_FALSE(m().sheet) << "closed at once";
  EXPECT_EQ(stored(a.id).signatureConfig->kind, SignatureKind::html);
  draw();
  with([&](MailApp& x, MailApp::Cx& c) { accounts::set_include_in_replies(x, a.id, false, c); });
  EXPECT_FALSE(stored(a.id).effective_signature().includeInReplies);
}

}  // namespace
}  // namespace corvenzo::app::testing
