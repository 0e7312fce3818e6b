// The composer window as the layer draws and dispatches it: titles, the send state, the focus order of
// Tab and Shift-Tab, chips, Escape, the quoted section, the format bar and the link editor, file drops;
// and its look in both appearances at two scales (GUI_UPDATE_GOLDENS=1 rewrites the images).
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <fstream>

#include "../../app/app_fixture.hpp"
#include "../../golden.hpp"
#include "corvenzo/actions/actions.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/input/actions.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/views/composer/composer.hpp"
#include "gui/animation.hpp"
#include "gui/desktop.hpp"
#include "gui/drag.hpp"
#include "gui/testing_desktop.hpp"

namespace corvenzo::app::testing {
namespace {

using views::composer::ComposeKind;
using views::composer::Composer;
using views::composer::FileAttachment;
using views::recipients::FieldCx;
using views::recipients::RecipientField;

// One appearance and scale to draw in. name() ends the golden image's file name, so Look{true, 2}
// gives dark@2x; a scale other than 2 is written as @1x.
struct Look {
  bool dark = false;
  float scale = 1;
  std::string name() const { return std::string(dark ? "dark" : "light") + (scale == 2 ? "@2x" : "@1x"); }
};

// A composer window that tests create as a plain object, one for each case, instead of using it as
// a gtest fixture. gtest does not run SetUp on such an object, so open() does the preparation and
// must be called before the other methods.
class WindowPage : public AppTest {
 public:
  std::shared_ptr<gui::testing::TestDesktop> desktop = gui::testing::TestDesktop::install(cx);
  gui::Window* window = nullptr;
  gui::Entity<Composer> composer;
  std::vector<models::Account> accounts;
  Look look;

  // Fonts, still mode and the local zone belong to the whole process, not to this page. They are
  // put back so that the next case does not inherit them.
  ~WindowPage() override {
    QFontDatabase::removeAllApplicationFonts();
    gui::set_still_mode(std::nullopt);
    base::set_local_zone(base::LocalZone::from_environment());
  }
  // Pure virtual in testing::Test; the empty body lets the class be created directly.
  void TestBody() override {}
  // The cases are lambdas outside the class, so they reach the fixture's context and settle()
  // through these two.
  gui::App& app_cx() { return cx; }
  void settle_all() { settle(); }

  // A composer of the kind over `n` accounts (the first one sending), in a 760 by 680 window.
  void open(ComposeKind kind, size_t n, Look l = {}) {
    look = l;
    // The faces come from the embedded data, so text measures do not depend on the fonts installed
    // on the machine.
    for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "Italic", "BoldItalic"}) {
      auto bytes = embedded::embedded(std::string("fonts/GoogleSansFlex-") + face + ".ttf");
      ASSERT_TRUE(bytes && gui::load_font_from_bytes(*bytes)) << face;
    }
    cx.set_asset_source(std::make_shared<Assets>());
    // Zone and clock are fixed before the app starts. Otherwise times in the window, and with them
    // the golden images, would change from run to run.
    base::set_local_zone(test_support::must(base::LocalZone::named("Europe/Rome")));
    clock->set(base::UtcInstant::from_unix(1'790'312'400));
    gui::set_still_mode(true);
    prefs.appearance = look.dark ? mail_platform::Appearance::dark : mail_platform::Appearance::light;
    const char* names[] = {"casa", "lavoro", "studio"};
    // There are three names, so `n` may be at most 3. The index is passed on with the name, which
    // keeps the order of `accounts` equal to that of the menu.
    for (size_t i = 0; i < n; ++i)
      accounts.push_back(add_account(names[i], static_cast<int64_t>(i)));
    start();
    settle();
    // The theme is in place before the window opens, so the first frame is already drawn in the
    // look under test.
    cx.set_global(theme::Theme::create(look.dark, 0));
    gui::WindowOptions o;
    o.title = "";
    o.bounds = {{0, 0}, {760, 680}};
    window = gui::open_window(cx, o, [](gui::Window&, gui::App&) -> gui::AnyElement { return {}; });
    window->set_scale_factor(look.scale);
    // The composer gets the page's own account list, which is what cases compare with after
    // picking a sender.
    views::composer::Env env{m().prefs, accounts, m().store, app.downgrade(), false};
    views::composer::ComposeRequest request;
    request.kind = kind;
    composer = Composer::create(std::move(env), request, *window, cx);
    window->set_root_view(composer);
    frame();
  }
  const Composer& c() { return composer.read(cx); }
  template <class F>
  void edit(F&& fn) {
    composer.update(cx, [&](Composer& k, gui::Context<Composer>& kcx) {
      fn(k);
      // The function writes plain fields, which by itself redraws nothing. notify() tells the
      // window that the composer has changed.
      kcx.notify();
    });
  }
  void type(const gui::Entity<input::TextInput>& field, std::string_view text) {
    field.update(cx, [&](input::TextInput& t, input::Cx& icx) { t.set_value(icx, text); });
  }
  // Puts a single address in the row in place of whatever it held.
  void address(const gui::Entity<RecipientField>& row, std::string a) {
    row.update(cx, [&](RecipientField& r, FieldCx& fcx) {
      r.set_addresses({models::MailAddress::create(std::nullopt, std::move(a))}, fcx);
    });
  }
  // Drawing can start work, such as parsing the signature. The first image sets it going, settle()
  // lets it finish and the second image shows the result.
  QImage frame() {
    settle();
    window->render_image();
    settle();
    return window->render_image();
  }
  void click_at(gui::Point p) {
    // The events are aimed at positions in the last layout, so a frame is drawn first to take in
    // pending edits.
    frame();
    // The pointer moves to the spot before the button goes down, as a real mouse would, so hover
    // is up to date when the press arrives.
    window->dispatch_event(gui::MouseMoveEvent{p, std::nullopt, {}});
    window->dispatch_event(gui::MouseDownEvent{p, gui::MouseButton::Left, {}, 1});
    window->dispatch_event(gui::MouseUpEvent{p, gui::MouseButton::Left, {}, 1});
    settle();
  }
  void click(const gui::ElementId& id) {
    frame();
    const auto b = window->bounds_of(id);
    ASSERT_TRUE(b) << id.to_string();
    // Clicks the middle of the box: an origin of 100 and a width of 40 give x = 120. An id that
    // was not drawn fails above with its name instead of clicking elsewhere.
    click_at({b->origin.x + b->size.width / 2, b->origin.y + b->size.height / 2});
  }
  // Drawn in the last frame with some area (a box without display has bounds but no size).
  bool shown(const gui::ElementId& id) {
    // Draws before it looks, so a case may ask right after an edit.
    frame();
    const auto b = window->bounds_of(id);
    return b && b->size.width > 0 && b->size.height > 0;
  }
  void action(const gui::Action& a) {
    frame();
    window->dispatch_action(a);
    settle();
  }
  void key(std::string_view k) {
    frame();
    // Takes the key as text, such as "escape", and sends it as a keystroke. action() skips this
    // step and dispatches the action itself.
    window->dispatch_keystroke(test_support::must(gui::Keystroke::parse(k)));
    settle();
  }
  bool focused(const gui::Entity<input::TextInput>& field) {
    return field.read(cx).focus_handle.is_focused(*window);
  }
  const gui::Entity<input::TextInput>& input_of(const gui::Entity<RecipientField>& row) {
    return row.read(cx).input;
  }
  void expect(const std::string& name) {
    frame();
    // The pointer is parked in the lower left corner of the 680 high window, so a button clicked
    // earlier is not drawn as hovered in the image.
    window->dispatch_event(gui::MouseMoveEvent{{2, 670}, std::nullopt, {}});
    // The file name is made of the test's name and the look, for example
    // composer-window-new-light@1x. The fixed pixel format keeps the comparison from depending on
    // what the renderer returned.
    expect_golden(frame().convertToFormat(QImage::Format_RGB32),
                  "composer-window-" + name + "-" + look.name());
  }
};

// `run` gets a page that has not been opened yet and opens it with the kind and the number of
// accounts it needs.
struct Case {
  const char* name;
  std::function<void(WindowPage&)> run;
};

TEST(ComposerWindow, EdgeCases) {
  const Case cases[] = {
      {"titles follow the subject and are set only on change",
       [](WindowPage& p) {
         p.open(ComposeKind::Reply, 1);
         // Spaces alone count as no subject, so the title falls back to the one for the kind of
         // message.
         p.type(p.c().subject, "   ");
         p.frame();
         EXPECT_EQ(p.window->options().title, "Risposta") << "blank subject";
         p.type(p.c().subject, "  Ciao");
         p.frame();
         EXPECT_EQ(p.window->options().title, "  Ciao") << "kept as typed";
         // A foreign title makes a needless write visible. The empty edit below still redraws the
         // composer; if it set its title on each frame, "altro" would be gone.
         p.window->set_title("altro");
         p.edit([](Composer&) {});
         p.frame();
         EXPECT_EQ(p.window->options().title, "altro") << "an unchanged title leaves the window alone";
         p.edit([](Composer& k) { k.kind = ComposeKind::Forward; });
         p.type(p.c().subject, "");
         p.frame();
         EXPECT_EQ(p.window->options().title, "Inoltro");
         p.edit([](Composer& k) { k.kind = ComposeKind::Draft; });
         p.frame();
         EXPECT_EQ(p.window->options().title, "Nuovo messaggio");
       }},
      {"no linked mailbox, yet Send follows the To row",
       [](WindowPage& p) {
         p.open(ComposeKind::New, 1);
         // An id that matches no account, unlike the empty id tried further down. The sender line
         // cannot name a mailbox, but sending depends on the id being present and on the To row.
         p.edit([](Composer& k) { k.account_id = "elsewhere"; });
         EXPECT_EQ(p.c().sender_line(p.app_cx()), "Nessuna casella collegata");
         EXPECT_FALSE(p.c().send_state(p.app_cx()).enabled);
         EXPECT_EQ(p.c().send_state(p.app_cx()).tooltip, "Aggiungi almeno un destinatario");
         p.address(p.c().to, "anna@example.org");
         EXPECT_TRUE(p.c().send_state(p.app_cx()).enabled);
         EXPECT_EQ(p.c().send_state(p.app_cx()).tooltip, "Invia (⌘↩)");
         EXPECT_TRUE(p.shown("composer-later-trigger")) << "the send-later menu once sending is possible";
         // The address is still there, so the empty account id alone is what turns sending off.
         p.edit([](Composer& k) { k.account_id.clear(); });
         EXPECT_FALSE(p.c().send_state(p.app_cx()).enabled);
         EXPECT_FALSE(p.shown("composer-later-trigger"));
         // The button keeps its place without the menu: the trigger gives way to a plain
         // composer-later while sending is not possible.
         EXPECT_TRUE(p.shown("composer-later"));
         p.edit([](Composer& k) { k.sending = true; });
         EXPECT_EQ(p.c().send_state(p.app_cx()).label, "Invio…");
       }},
      {"two accounts: the drop-down, its trigger and picking",
       [](WindowPage& p) {
         p.open(ComposeKind::New, 2);
         EXPECT_EQ(p.c().sender_line(p.app_cx()), "casa · casa@example.com");
         p.click("composer-sender-button");
         // Item numbers start at 0, so this picks the second account.
         p.click(gui::ElementId("composer-sender-item", 1));
         EXPECT_EQ(p.c().account_id, p.accounts[1].id);
         // An unknown id with several accounts asks for a choice; with a single account the line
         // says that no mailbox is linked.
         p.edit([](Composer& k) { k.account_id = "gone"; });
         EXPECT_EQ(p.c().sender_line(p.app_cx()), "Scegli la casella");
       }},
      {"Tab and Shift-Tab without Cc, wrapping",
       [](WindowPage& p) {
         p.open(ComposeKind::New, 1);
         // A new message starts in To. The steps below rely on it.
         ASSERT_TRUE(p.focused(p.input_of(p.c().to)));
         // Cc and Bcc are hidden and take no part, which leaves a ring of three: To, subject,
         // body.
         p.action(NextField{});
         EXPECT_TRUE(p.focused(p.c().subject));
         p.action(NextField{});
         EXPECT_TRUE(p.focused(p.c().body));
         p.action(NextField{});
         EXPECT_TRUE(p.focused(p.input_of(p.c().to))) << "from the body back to To";
         p.action(PreviousField{});
         EXPECT_TRUE(p.focused(p.c().body)) << "Shift-Tab from To goes to the body";
       }},
      {"Tab with Cc and Bcc shown",
       [](WindowPage& p) {
         p.open(ComposeKind::New, 1);
         // One button reveals Cc and Bcc together, and then hides itself.
         p.click("composer-show-cc");
         EXPECT_TRUE(p.c().show_cc);
         EXPECT_FALSE(p.shown("composer-show-cc"));
         EXPECT_TRUE(p.focused(p.input_of(p.c().to))) << "the button moves no focus";
         p.action(NextField{});
         EXPECT_TRUE(p.focused(p.input_of(p.c().cc)));
         p.action(NextField{});
         EXPECT_TRUE(p.focused(p.input_of(p.c().bcc)));
         p.action(NextField{});
         EXPECT_TRUE(p.focused(p.c().subject));
       }},
      {"Tab commits pending text and keeps the focus",
       [](WindowPage& p) {
         p.open(ComposeKind::New, 1);
         p.type(p.input_of(p.c().to), "anna@example.org");
         // The first Tab is spent on turning the text into a chip, so several addresses can be
         // typed in a row. The second finds the input empty and moves on.
         p.action(NextField{});
         EXPECT_TRUE(p.focused(p.input_of(p.c().to)));
         ASSERT_EQ(p.c().to.read(p.app_cx()).chips.size(), 1u);
         EXPECT_EQ(p.c().to.read(p.app_cx()).chips[0].address, "anna@example.org");
         p.action(NextField{});
         EXPECT_TRUE(p.focused(p.c().subject));
       }},
      {"Tab with nothing focused goes to To",
       [](WindowPage& p) {
         p.open(ComposeKind::Reply, 1);
         // With no focused field there is no place to count from, so Tab starts at the beginning
         // of the order.
         p.window->blur();
         p.action(NextField{});
         EXPECT_TRUE(p.focused(p.input_of(p.c().to)));
       }},
      {"a chip's remove button, and nothing while sending",
       [](WindowPage& p) {
         p.open(ComposeKind::New, 1);
         // The list is written directly and its paths are not read, so the files need not exist.
         p.edit([](Composer& k) {
           k.attachments = {FileAttachment{"/tmp/a/../a/uno.pdf", "uno.pdf", 1200},
                            FileAttachment{"/tmp/due.txt", "due.txt", 3}};
         });
         EXPECT_TRUE(p.shown("composer-attachments"));
         p.edit([](Composer& k) { k.sending = true; });
         // click() fails when the button is missing, so this also shows that it is still drawn
         // while sending and merely has no effect.
         p.click(gui::ElementId("composer-attachment-remove", 1));
         EXPECT_EQ(p.c().attachments.size(), 2u) << "nothing while sending";
         p.edit([](Composer& k) { k.sending = false; });
         p.click(gui::ElementId("composer-attachment-remove", 1));
         ASSERT_EQ(p.c().attachments.size(), 1u);
         // Number 1 is the second file, so the first must be the one that stays.
         EXPECT_EQ(p.c().attachments[0].name, "uno.pdf");
       }},
      {"Escape closes a dialog and does nothing without one",
       [](WindowPage& p) {
         p.open(ComposeKind::New, 1);
         // With no dialog open the key must neither open one nor disturb the composer.
         p.key("escape");
         EXPECT_FALSE(p.c().dialog);
         p.edit([](Composer& k) { k.dialog = views::composer::NoSubject{}; });
         p.key("escape");
         EXPECT_FALSE(p.c().dialog);
       }},
      {"the quoted section folds, and an empty one is absent",
       [](WindowPage& p) {
         p.open(ComposeKind::Forward, 1);
         EXPECT_FALSE(p.shown("composer-quoted-toggle")) << "an empty quoted text";
         p.edit([](Composer& k) { k.quoted = "> prima riga"; });
         EXPECT_TRUE(p.shown("composer-quoted-toggle"));
         // Compared with its earlier value, so the case holds whether the section starts folded or
         // open.
         const bool before = p.c().show_quoted;
         p.click("composer-quoted-toggle");
         EXPECT_NE(p.c().show_quoted, before);
       }},
      {"the signature toggle flips its flag",
       [](WindowPage& p) {
         p.open(ComposeKind::New, 1);
         EXPECT_FALSE(p.shown("composer-signature-toggle")) << "no signature, no section";
         p.edit([](Composer& k) {
           mail_core::models::AccountSignature s;
           s.kind = mail_core::models::SignatureKind::text;
           s.text = "Anna";
           // The signature is set on the composer's account list after opening, so the section has
           // to appear through a redraw, not just at creation.
           k.accounts[0].signatureConfig = s;
         });
         ASSERT_TRUE(p.shown("composer-signature-toggle"));
         p.click("composer-signature-toggle");
         EXPECT_FALSE(p.c().include_signature);
         p.click("composer-signature-toggle");
         EXPECT_TRUE(p.c().include_signature);
       }},
      {"the signature is parsed once across toggles, only while shown, and the old preview stays while a "
       "new one parses",
       [](WindowPage& p) {
         p.open(ComposeKind::New, 1);
         p.edit([](Composer& k) {
           mail_core::models::AccountSignature s;
           s.kind = mail_core::models::SignatureKind::text;
           s.text = "Anna";
           k.accounts[0].signatureConfig = s;
         });
         EXPECT_TRUE(p.shown("composer-signature-preview"));
         // The handle is shared with the composer: what it parses later shows up in `slot` as
         // well.
         const auto slot = p.c().signature_preview;
         ASSERT_TRUE(slot->document);
         // Four clicks hide and show the section twice and end with it shown. The count must stay
         // at 1, since the text has not changed.
         for (int i = 0; i < 4; ++i)
           p.click("composer-signature-toggle");
         EXPECT_EQ(slot->parses, 1u);
         // Kept to tell the old document from the new one by identity.
         const auto first = slot->document;

         p.click("composer-signature-toggle");
         EXPECT_FALSE(p.shown("composer-signature-preview"));
         // The text changes while the section is hidden, so parsing it now would be work for
         // nothing.
         p.edit([](Composer& k) { k.accounts[0].signatureConfig->text = "Anna Rossi"; });
         p.frame();
         EXPECT_EQ(slot->parses, 1u) << "not parsed while hidden";
         p.edit([](Composer& k) { k.include_signature = true; });
         // A single drawing on purpose. frame() would settle and finish the parse, and the moment
         // when the old preview covers for the new one could not be seen.
         p.window->render_image();
         EXPECT_EQ(slot->document, first) << "the old preview is drawn while the new text parses";
         EXPECT_TRUE(slot->parsing);
         p.frame();
         EXPECT_NE(slot->document, first);
         EXPECT_EQ(slot->parses, 2u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new page for each case; its destructor has reset the process-wide settings by the time the
    // next one opens.
    WindowPage p;
    c.run(p);
  }
}

}  // namespace
}  // namespace corvenzo::app::testing

namespace corvenzo::app::testing {
namespace {

namespace ti = input::text_input;

// "ciao mondo" in the body (typed the first time, kept with its marks after) with the range selected.
void body_with(WindowPage& p, size_t start, size_t end) {
  // Setting the value again would replace the text and its marks, so it is typed only into an
  // empty body. The ranges used below are 0 to 4 for "ciao", 5 to 10 for "mondo" and 10 for the
  // end.
  if (p.c().body.read(p.app_cx()).text->empty()) p.type(p.c().body, "ciao mondo");
  p.c().body.update(p.app_cx(), [&](input::TextInput& t, input::Cx&) {
    t.selected_range = {start, end};
    t.selection_reversed = false;
  });
  // The format bar works on the body's selection, and the cases check that the focus comes back
  // here.
  p.c().focus_body(*p.window, p.app_cx());
}
// Sets a link on the range directly, without the editor, to prepare cases that start from an
// existing link.
void link_range(WindowPage& p, size_t start, size_t end, std::string_view target) {
  p.c().body.update(p.app_cx(), [&](input::TextInput& t, input::Cx& icx) {
    t.selected_range = {start, end};
    ASSERT_TRUE(t.set_link(icx, target));
  });
}
// Reads the marks by selecting the range, and leaves it selected. Call body_with() again before a
// step that depends on another selection.
rich::Attrs attrs_at(WindowPage& p, size_t start, size_t end) {
  rich::Attrs a;
  p.c().body.update(p.app_cx(), [&](input::TextInput& t, input::Cx&) {
    t.selected_range = {start, end};
    a = t.active_attrs();
  });
  return a;
}
std::string link_text(WindowPage& p) {
  return *p.c().link_input.read(p.app_cx()).text;
}
// Needs the selection made and the editor closed: the first click toggles, so with the editor open
// it would close it and the assertion would fail.
void apply_typed(WindowPage& p, std::string_view typed) {
  p.click("format-link");
  ASSERT_TRUE(p.c().link_open);
  p.type(p.c().link_input, typed);
  p.click("format-link-apply");
}
// True for exactly the link error, with its title and message. Another dialog, or none, gives
// false.
bool refused(WindowPage& p) {
  const auto& d = p.c().dialog;
  if (!d) return false;
  const auto* e = std::get_if<views::composer::Error>(&*d);
  return e && *e->title == "Link non valido" &&
         e->message == "Usa un indirizzo web (https://…) o un indirizzo email.";
}

TEST(ComposerFormatBar, EdgeCases) {
  const Case cases[] = {
      {"a blank Applica removes the link and closes the editor",
       [](WindowPage& p) {
         p.open(ComposeKind::New, 1);
         body_with(p, 0, 4);
         link_range(p, 0, 4, "https://a.it");
         ASSERT_EQ(attrs_at(p, 0, 4).a, "https://a.it");
         body_with(p, 0, 4);
         // Three spaces count as blank: the link goes and no error is shown.
         apply_typed(p, "   ");
         EXPECT_FALSE(p.c().link_open);
         EXPECT_FALSE(attrs_at(p, 0, 4).a);
         EXPECT_TRUE(p.focused(p.c().body));
       }},
      {"a bare host and an e-mail address become links",
       [](WindowPage& p) {
         p.open(ComposeKind::New, 1);
         body_with(p, 0, 4);
         apply_typed(p, "example.org");
         EXPECT_FALSE(p.c().link_open);
         EXPECT_EQ(attrs_at(p, 0, 4).a, "https://example.org");
         body_with(p, 5, 10);
         apply_typed(p, "anna@example.org");
         EXPECT_EQ(attrs_at(p, 5, 10).a, "mailto:anna@example.org");
         EXPECT_FALSE(p.c().dialog);
       }},
      {"another scheme or an inner space is refused, the editor kept with its text",
       [](WindowPage& p) {
         p.open(ComposeKind::New, 1);
         for (const char* typed : {"ftp://example.org", "https://exa mple.org"}) {
           SCOPED_TRACE(typed);
           body_with(p, 0, 4);
           // The refusal of the first text leaves its dialog and the editor open. Both are reset
           // so that the click on the link button opens the editor again.
           p.edit([](Composer& k) {
             k.dialog.reset();
             k.link_open = false;
           });
           apply_typed(p, typed);
           EXPECT_TRUE(refused(p));
           EXPECT_TRUE(p.c().link_open);
           // The typed text stays, so it can be corrected instead of written again, and the body
           // is left without a link.
           EXPECT_EQ(link_text(p), typed);
           EXPECT_FALSE(attrs_at(p, 0, 4).a);
         }
       }},
      {"Enter in the link field applies, Escape closes and gives the body the focus",
       [](WindowPage& p) {
         p.open(ComposeKind::New, 1);
         body_with(p, 0, 4);
         p.click("format-link");
         EXPECT_TRUE(p.c().link_input.read(p.app_cx()).focus_handle.is_focused(*p.window));
         p.type(p.c().link_input, "example.org");
         // Submit is sent to whatever has the focus, which is why the check above that the link
         // field has it matters.
         p.action(ti::Submit{});
         EXPECT_FALSE(p.c().link_open);
         EXPECT_EQ(attrs_at(p, 0, 4).a, "https://example.org");
         body_with(p, 5, 10);
         p.click("format-link");
         // Escape drops the edit: the editor closes and the selected word gets no link.
         p.action(ti::Escape{});
         EXPECT_FALSE(p.c().link_open);
         EXPECT_TRUE(p.focused(p.c().body));
         EXPECT_FALSE(attrs_at(p, 5, 10).a);
       }},
      {"the link button closes an open editor",
       [](WindowPage& p) {
         p.open(ComposeKind::New, 1);
         body_with(p, 0, 4);
         p.click("format-link");
         EXPECT_TRUE(p.shown("composer-link-editor"));
         p.click("format-link");
         EXPECT_FALSE(p.c().link_open);
         EXPECT_FALSE(p.shown("composer-link-editor"));
         EXPECT_TRUE(p.focused(p.c().body));
       }},
      {"the caret in a link shows its target and Rimuovi link; plain text neither",
       [](WindowPage& p) {
         p.open(ComposeKind::New, 1);
         body_with(p, 0, 4);
         link_range(p, 0, 4, "https://a.it");
         // A caret at 2, inside the linked "ciao", with nothing selected. The editor must find the
         // link around it.
         body_with(p, 2, 2);
         p.click("format-link");
         EXPECT_EQ(link_text(p), "https://a.it");
         // The target comes up selected, so typing replaces it at once.
         const auto sel = p.c().link_input.read(p.app_cx()).selected_range;
         EXPECT_EQ(sel.start, 0u);
         EXPECT_EQ(sel.end, link_text(p).size()) << "all of it selected";
         EXPECT_TRUE(p.shown("format-link-remove"));
         // Removes the whole link from 0 to 4, although the selection is just a caret.
         p.click("format-link-remove");
         EXPECT_FALSE(attrs_at(p, 0, 4).a);
         EXPECT_FALSE(p.c().link_open);
         // Position 7 is inside "mondo", which has no link, so the field is empty and there is
         // nothing to remove.
         body_with(p, 7, 7);
         p.click("format-link");
         EXPECT_EQ(link_text(p), "");
         EXPECT_FALSE(p.shown("format-link-remove"));
       }},
      {"mixed bold is not active; a press makes the whole selection bold and keeps focus and selection",
       [](WindowPage& p) {
         p.open(ComposeKind::New, 1);
         body_with(p, 0, 4);
         // Bold goes on "ciao" alone; the wider selection that follows is then partly bold, and
         // the attributes report it as not bold.
         p.c().body.update(p.app_cx(),
                           [](input::TextInput& t, input::Cx& icx) { t.toggle_mark(icx, rich::Mark::bold); });
         body_with(p, 0, 10);
         EXPECT_FALSE(attrs_at(p, 0, 10).b);
         // The press alone moves neither the focus nor the selection.
         p.frame();
         const auto b = *p.window->bounds_of("format-bold");
         const gui::Point mid{b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
         p.window->dispatch_event(gui::MouseMoveEvent{mid, std::nullopt, {}});
         // Press and release are sent separately, where click() would join them, to look at the
         // state in between. If the press took the focus or the selection, the release would have
         // nothing to format.
         p.window->dispatch_event(gui::MouseDownEvent{mid, gui::MouseButton::Left, {}, 1});
         EXPECT_TRUE(p.focused(p.c().body));
         EXPECT_EQ(p.c().body.read(p.app_cx()).selected_range.end, 10u);
         p.window->dispatch_event(gui::MouseUpEvent{mid, gui::MouseButton::Left, {}, 1});
         p.settle_all();
         // From a mixed state the button adds bold to the rest; it does not invert each part.
         EXPECT_TRUE(attrs_at(p, 0, 10).b);
         EXPECT_TRUE(p.focused(p.c().body));
       }},
      {"bold before typing",
       [](WindowPage& p) {
         p.open(ComposeKind::New, 1);
         body_with(p, 10, 10);
         // With a bare caret there is no text to mark, so the bold is held for what is typed next.
         p.click("format-bold");
         EXPECT_TRUE(p.c().body.read(p.app_cx()).active_attrs().b);
         p.c().body.update(p.app_cx(), [](input::TextInput& t, input::Cx& icx) {
           // No range means the current selection, here the caret at 10. The new "!" lies from 10
           // to 11 and is bold, while the text before it stays as it was.
           t.replace_text_in_range(icx, std::nullopt, "!");
         });
         EXPECT_TRUE(attrs_at(p, 10, 11).b);
         EXPECT_FALSE(attrs_at(p, 0, 10).b);
       }},
      {"clearing the formatting keeps a link",
       [](WindowPage& p) {
         p.open(ComposeKind::New, 1);
         body_with(p, 0, 10);
         // Italic covers the ten characters and the link just the first four, so the clearing has
         // to take one away and leave the other.
         p.c().body.update(
             p.app_cx(), [](input::TextInput& t, input::Cx& icx) { t.toggle_mark(icx, rich::Mark::italic); });
         link_range(p, 0, 4, "https://a.it");
         body_with(p, 0, 10);
         p.click("format-clear");
         EXPECT_FALSE(attrs_at(p, 0, 10).i);
         EXPECT_EQ(attrs_at(p, 0, 4).a, "https://a.it");
       }},
      {"the assistant button only with both preferences",
       [](WindowPage& p) {
         p.open(ComposeKind::New, 1);
         // Both on, then each one off in turn, so neither preference can show the button alone.
         for (const auto& [enabled, writing] : {std::pair{true, true}, {true, false}, {false, true}}) {
           p.edit([&](Composer& k) {
             k.prefs.aiEnabled = enabled;
             k.prefs.aiWriting = writing;
           });
           EXPECT_EQ(p.shown("composer-ai"), enabled && writing) << enabled << writing;
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowPage p;
    c.run(p);
  }
}

// Two files dragged in from another application: the overlay while they are over the window, two chips
// once they are dropped.
TEST(ComposerDrops, TwoFilesBecomeTwoChips) {
  // Real files are needed here, unlike in the cases that write the list directly: the sizes 5 and
  // 2 are read from the disk when the files are dropped.
  test_support::TempDir dir;
  const auto one = dir.file("uno.pdf"), two = dir.file("due.txt");
  std::ofstream(one) << "12345";
  std::ofstream(two) << "ab";
  WindowPage p;
  p.open(ComposeKind::New, 1);
  EXPECT_FALSE(p.shown("composer-drop-overlay"));
  // The drag enters, moves and is dropped as separate steps, so the overlay can be seen between
  // the move and the drop.
  p.window->external_drag_enter(gui::ExternalPaths{{std::filesystem::path(one), std::filesystem::path(two)}},
                                {300, 400});
  p.window->external_drag_move({320, 420});
  EXPECT_TRUE(p.shown("composer-drop-overlay"));
  EXPECT_TRUE(p.window->external_drop({320, 420}));
  p.settle_all();
  ASSERT_EQ(p.c().attachments.size(), 2u);
  EXPECT_EQ(p.c().attachments[0].name, "uno.pdf");
  EXPECT_EQ(p.c().attachments[0].size, 5u);
  EXPECT_EQ(p.c().attachments[1].name, "due.txt");
  EXPECT_FALSE(p.shown("composer-drop-overlay"));
  EXPECT_TRUE(p.shown("composer-attachments"));
}

// Tests of this suite run once for each look in the list at the end and compare images. A click or
// an edit brings the window to its state, then expect() draws it.
class ComposerWindowLook : public ::testing::TestWithParam<Look> {};

TEST_P(ComposerWindowLook, New) {
  WindowPage p;
  p.open(ComposeKind::New, 1, GetParam());
  p.expect("new");
}

TEST_P(ComposerWindowLook, ReplyWithItsQuote) {
  WindowPage p;
  p.open(ComposeKind::Reply, 1, GetParam());
  p.address(p.c().to, "anna@example.org");
  p.type(p.c().subject, "Re: Preventivo");
  p.type(p.c().body, "Va benissimo, grazie.");
  p.edit([](Composer& k) {
    // The quote is set folded, and the click between the two images opens it, so both states come
    // from the same message.
    k.quoted = "Il 24 settembre Anna ha scritto:\n> Ecco il preventivo.\n> A presto";
    k.show_quoted = false;
  });
  p.expect("reply-folded");
  p.click("composer-quoted-toggle");
  p.expect("reply-unfolded");
}

TEST_P(ComposerWindowLook, ForwardWithCcAndChips) {
  WindowPage p;
  p.open(ComposeKind::Forward, 1, GetParam());
  p.type(p.c().subject, "Fwd: Verbale");
  p.edit([](Composer& k) {
    k.show_cc = true;
    k.quoted = "---------- Messaggio inoltrato ----------\nDa: Luca <luca@example.org>";
    k.show_quoted = true;
    // The sizes are given by hand, about 1.5 MB and 820 bytes, to show two units. The long second
    // name shows how a chip copes with the width.
    k.attachments = {FileAttachment{"/tmp/verbale.pdf", "verbale.pdf", 1'500'000},
                     FileAttachment{"/tmp/foto-della-riunione-di-settembre.jpg",
                                    "foto-della-riunione-di-settembre.jpg", 820}};
  });
  p.address(p.c().cc, "luca@example.org");
  p.expect("forward");
}

TEST_P(ComposerWindowLook, TheSignatureSection) {
  WindowPage p;
  p.open(ComposeKind::New, 1, GetParam());
  p.edit([](Composer& k) {
    mail_core::models::AccountSignature s;
    s.kind = mail_core::models::SignatureKind::text;
    // Two lines, so the image shows that the preview keeps the line break. The frames drawn by
    // expect() leave time for the parsing.
    s.text = "Anna Rossi\nStudio Rossi";
    k.accounts[0].signatureConfig = s;
  });
  p.expect("signature");
}

TEST_P(ComposerWindowLook, TheSenderMenu) {
  WindowPage p;
  p.open(ComposeKind::New, 3, GetParam());
  // The menu stays open for the image because expect() moves the pointer and does not click.
  p.click("composer-sender-button");
  p.expect("sender-menu");
}

TEST_P(ComposerWindowLook, Sending) {
  WindowPage p;
  p.open(ComposeKind::New, 1, GetParam());
  p.address(p.c().to, "anna@example.org");
  p.type(p.c().subject, "Preventivo");
  p.edit([](Composer& k) {
    k.attachments = {FileAttachment{"/tmp/preventivo.pdf", "preventivo.pdf", 48'000}};
    // The flag is set by hand and no send is running, so the state does not end while the image is
    // taken.
    k.sending = true;
  });
  p.expect("sending");
}

TEST_P(ComposerWindowLook, TheLinkEditorOnALink) {
  WindowPage p;
  p.open(ComposeKind::New, 1, GetParam());
  body_with(p, 0, 4);
  link_range(p, 0, 4, "https://example.org");
  // Setting the link left its range selected. The caret goes back inside it, so the editor opens
  // on the existing target with the remove button.
  body_with(p, 2, 2);
  p.click("format-link");
  p.expect("link-editor");
}

TEST_P(ComposerWindowLook, TheDropOverlay) {
  WindowPage p;
  p.open(ComposeKind::New, 1, GetParam());
  // Nothing is dropped, so the path need not exist; the overlay depends on the drag alone.
  p.window->external_drag_enter(gui::ExternalPaths{{std::filesystem::path("/tmp/x.pdf")}}, {300, 400});
  p.window->external_drag_move({320, 420});
  p.frame();
  // Compared without expect(), which would send an ordinary mouse move in the middle of the drag.
  // The name follows the same pattern.
  expect_golden(p.frame().convertToFormat(QImage::Format_RGB32), "composer-window-drop-" + GetParam().name());
}

INSTANTIATE_TEST_SUITE_P(AppearancesAndScales, ComposerWindowLook,
                         ::testing::Values(Look{false, 1}, Look{true, 1}, Look{false, 2}, Look{true, 2}),
                         [](const auto& param_info) {
                           // gtest accepts only letters, digits and underscores in these names, so
                           // dark@2x becomes dark_2x. The image files keep the @.
                           std::string n = param_info.param.name();
                           for (char& c : n)
                             if (c == '@' || c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace corvenzo::app::testing
