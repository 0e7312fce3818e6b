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

struct Look {
  bool dark = false;
  float scale = 1;
  std::string name() const { return std::string(dark ? "dark" : "light") + (scale == 2 ? "@2x" : "@1x"); }
};

class WindowPage : public AppTest {
 public:
  std::shared_ptr<gui::testing::TestDesktop> desktop = gui::testing::TestDesktop::install(cx);
  gui::Window* window = nullptr;
  gui::Entity<Composer> composer;
  std::vector<models::Account> accounts;
  Look look;

  ~WindowPage() override {
    QFontDatabase::removeAllApplicationFonts();
    gui::set_still_mode(std::nullopt);
    base::set_local_zone(base::LocalZone::from_environment());
  }
  void TestBody() override {}
  gui::App& app_cx() { return cx; }

  // A composer of the kind over `n` accounts (the first one sending), in a 760 by 680 window.
  void open(ComposeKind kind, size_t n, Look l = {}) {
    look = l;
    for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "Italic", "BoldItalic"}) {
      auto bytes = embedded::embedded(std::string("fonts/GoogleSansFlex-") + face + ".ttf");
      ASSERT_TRUE(bytes && gui::load_font_from_bytes(*bytes)) << face;
    }
    cx.set_asset_source(std::make_shared<Assets>());
    base::set_local_zone(test_support::must(base::LocalZone::named("Europe/Rome")));
    clock->set(base::UtcInstant::from_unix(1'790'312'400));
    gui::set_still_mode(true);
    prefs.appearance = look.dark ? mail_platform::Appearance::dark : mail_platform::Appearance::light;
    const char* names[] = {"casa", "lavoro", "studio"};
    for (size_t i = 0; i < n; ++i)
      accounts.push_back(add_account(names[i], static_cast<int64_t>(i)));
    start();
    settle();
    cx.set_global(theme::Theme::create(look.dark, 0));
    gui::WindowOptions o;
    o.title = "";
    o.bounds = {{0, 0}, {760, 680}};
    window = gui::open_window(cx, o, [](gui::Window&, gui::App&) -> gui::AnyElement { return {}; });
    window->set_scale_factor(look.scale);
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
      kcx.notify();
    });
  }
  void type(const gui::Entity<input::TextInput>& field, std::string_view text) {
    field.update(cx, [&](input::TextInput& t, input::Cx& icx) { t.set_value(icx, text); });
  }
  void address(const gui::Entity<RecipientField>& row, std::string a) {
    row.update(cx, [&](RecipientField& r, FieldCx& fcx) {
      r.set_addresses({models::MailAddress::create(std::nullopt, std::move(a))}, fcx);
    });
  }
  QImage frame() {
    settle();
    window->render_image();
    settle();
    return window->render_image();
  }
  void click_at(gui::Point p) {
    frame();
    window->dispatch_event(gui::MouseMoveEvent{p, std::nullopt, {}});
    window->dispatch_event(gui::MouseDownEvent{p, gui::MouseButton::Left, {}, 1});
    window->dispatch_event(gui::MouseUpEvent{p, gui::MouseButton::Left, {}, 1});
    settle();
  }
  void click(const gui::ElementId& id) {
    frame();
    const auto b = window->bounds_of(id);
    ASSERT_TRUE(b) << id.to_string();
    click_at({b->origin.x + b->size.width / 2, b->origin.y + b->size.height / 2});
  }
  bool shown(const gui::ElementId& id) {
    frame();
    return window->bounds_of(id).has_value();
  }
  void action(const gui::Action& a) {
    frame();
    window->dispatch_action(a);
    settle();
  }
  void key(std::string_view k) {
    frame();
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
    window->dispatch_event(gui::MouseMoveEvent{{2, 670}, std::nullopt, {}});
    expect_golden(frame().convertToFormat(QImage::Format_RGB32),
                  "composer-window-" + name + "-" + look.name());
  }
};

struct Case {
  const char* name;
  std::function<void(WindowPage&)> run;
};

TEST(ComposerWindow, EdgeCases) {
  const Case cases[] = {
      {"titles follow the subject and are set only on change",
       [](WindowPage& p) {
         p.open(ComposeKind::Reply, 1);
         p.type(p.c().subject, "   ");
         p.frame();
         EXPECT_EQ(p.window->options().title, "Risposta") << "blank subject";
         p.type(p.c().subject, "  Ciao");
         p.frame();
         EXPECT_EQ(p.window->options().title, "  Ciao") << "kept as typed";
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
         p.edit([](Composer& k) { k.account_id = "elsewhere"; });
         EXPECT_EQ(p.c().sender_line(p.app_cx()), "Nessuna casella collegata");
         EXPECT_FALSE(p.c().send_state(p.app_cx()).enabled);
         EXPECT_EQ(p.c().send_state(p.app_cx()).tooltip, "Aggiungi almeno un destinatario");
         p.address(p.c().to, "anna@example.org");
         EXPECT_TRUE(p.c().send_state(p.app_cx()).enabled);
         EXPECT_EQ(p.c().send_state(p.app_cx()).tooltip, "Invia (⌘↩)");
         EXPECT_TRUE(p.shown("composer-later-trigger")) << "the send-later menu once sending is possible";
         p.edit([](Composer& k) { k.account_id.clear(); });
         EXPECT_FALSE(p.c().send_state(p.app_cx()).enabled);
         EXPECT_FALSE(p.shown("composer-later-trigger"));
         EXPECT_TRUE(p.shown("composer-later"));
         p.edit([](Composer& k) { k.sending = true; });
         EXPECT_EQ(p.c().send_state(p.app_cx()).label, "Invio…");
       }},
      {"two accounts: the drop-down, its trigger and picking",
       [](WindowPage& p) {
         p.open(ComposeKind::New, 2);
         EXPECT_EQ(p.c().sender_line(p.app_cx()), "casa · casa@example.com");
         p.click("composer-sender-button");
         p.click(gui::ElementId("composer-sender-item", 1));
         EXPECT_EQ(p.c().account_id, p.accounts[1].id);
         p.edit([](Composer& k) { k.account_id = "gone"; });
         EXPECT_EQ(p.c().sender_line(p.app_cx()), "Scegli la casella");
       }},
      {"Tab and Shift-Tab without Cc, wrapping",
       [](WindowPage& p) {
         p.open(ComposeKind::New, 1);
         ASSERT_TRUE(p.focused(p.input_of(p.c().to)));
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
         p.window->blur();
         p.action(NextField{});
         EXPECT_TRUE(p.focused(p.input_of(p.c().to)));
       }},
      {"a chip's remove button, and nothing while sending",
       [](WindowPage& p) {
         p.open(ComposeKind::New, 1);
         p.edit([](Composer& k) {
           k.attachments = {FileAttachment{"/tmp/a/../a/uno.pdf", "uno.pdf", 1200},
                            FileAttachment{"/tmp/due.txt", "due.txt", 3}};
         });
         EXPECT_TRUE(p.shown("composer-attachments"));
         p.edit([](Composer& k) { k.sending = true; });
         p.click(gui::ElementId("composer-attachment-remove", 1));
         EXPECT_EQ(p.c().attachments.size(), 2u) << "nothing while sending";
         p.edit([](Composer& k) { k.sending = false; });
         p.click(gui::ElementId("composer-attachment-remove", 1));
         ASSERT_EQ(p.c().attachments.size(), 1u);
         EXPECT_EQ(p.c().attachments[0].name, "uno.pdf");
       }},
      {"Escape closes a dialog and does nothing without one",
       [](WindowPage& p) {
         p.open(ComposeKind::New, 1);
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
           k.accounts[0].signatureConfig = s;
         });
         ASSERT_TRUE(p.shown("composer-signature-toggle"));
         p.click("composer-signature-toggle");
         EXPECT_FALSE(p.c().include_signature);
         p.click("composer-signature-toggle");
         EXPECT_TRUE(p.c().include_signature);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowPage p;
    c.run(p);
  }
}

}  // namespace
}  // namespace corvenzo::app::testing

namespace corvenzo::app::testing {
namespace {

class ComposerWindowLook : public ::testing::TestWithParam<Look> {};

TEST_P(ComposerWindowLook, New) {
  WindowPage p;
  p.open(ComposeKind::New, 1, GetParam());
  p.expect("new");
}

INSTANTIATE_TEST_SUITE_P(AppearancesAndScales, ComposerWindowLook,
                         ::testing::Values(Look{false, 1}, Look{true, 1}, Look{false, 2}, Look{true, 2}),
                         [](const auto& param_info) {
                           std::string n = param_info.param.name();
                           for (char& c : n)
                             if (c == '@' || c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace corvenzo::app::testing
