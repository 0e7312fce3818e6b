/*
 * Checks the parts that make up a form: shortcut labels, the input box and its frame, captioned
 * fields and a code block with a copy button. Pure results such as label text and div styles are
 * compared directly, while sizes and clicks need show to draw the part in a 400-point column. The
 * fixture shares one empty single-line input among its checks and uses an in-memory clipboard that
 * the tests can read back.
 */
#include "corvenzo/ui/field.hpp"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>

#include "corvenzo/theme/theme.hpp"
#include "gui/testing.hpp"

namespace corvenzo::ui::field {
namespace {

struct Fixture {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> clock = gui::testing::install_virtual_dispatcher(app);
  std::shared_ptr<gui::MemoryClipboard> clipboard = std::make_shared<gui::MemoryClipboard>();
  gui::testing::TestWindow w{app, {500, 400}};
  gui::Entity<input::TextInput> field = app.new_entity<input::TextInput>(input::TextInput("", false));
  Fixture() {
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    app.set_clipboard(clipboard);
    app.set_asset_source(std::make_shared<gui::EmbeddedAssets>());
    app.set_global(theme::Theme::create(false, 0));
  }
  template <class F>
  void show(F build) {
    w.render([build](gui::Window& window, gui::App& a) {
      // The 400-point column is narrower than the window, so a control that fills its parent
      // measures exactly 400 and its height stays its own.
      return gui::into_any(gui::div().p(10).child(
          gui::div().w(400).child(gui::div().id("under-test").child(build(window, a)))));
    });
    w.render();
  }
};

TEST(ShortcutLabel, ModifiersBecomeSymbolsAndTheRestIsUpperCased) {
  struct Case {
    const char* keys;
    const char* label;
  };
  // Only cmd, shift and alt turn into symbols, and each takes its dash with it. Ctrl has none, so
  // it stays a word and keeps its dash: ctrl-cmd-space gives CTRL-, the command sign and SPACE.
  // Repeated modifiers are kept and empty input gives an empty label.
  for (const Case& c : {
           Case{"cmd-shift-r", "\u2318\u21E7R"}, Case{"cmd-k", "\u2318K"}, Case{"cmd-alt-h", "\u2318\u2325H"},
           Case{"ctrl-cmd-space", "CTRL-\u2318SPACE"}, Case{"", ""}, Case{"cmd-cmd-x", "\u2318\u2318X"},
           Case{"alt-\xC3\x9F", "\u2325SS"},  // full case mapping: sharp s becomes two letters
       })
    EXPECT_EQ(shortcut_label(c.keys), c.label) << c.keys;
}

TEST(InputBox, HeightIsExactWhenGivenAndAtLeastThirtySixOtherwise) {
  struct Case {
    std::optional<float> height;
    float expected;
  };
  for (const Case& c : {Case{120, 120}, Case{std::nullopt, 36}}) {
    Fixture f;
    f.show([&](gui::Window& w, gui::App& a) { return input_box(f.field, c.height, w, a); });
    const auto b = f.w.bounds_of("under-test");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->size.height, c.expected);
    EXPECT_EQ(b->size.width, 400) << "as wide as its parent";
  }
}

TEST(InputFrame, FocusShowsTheAccentBorderAndRing) {
  Fixture f;
  const auto& t = f.app.global<theme::Theme>();
  // Focus is looked up while the frame is being built, so the style is built anew for each check
  // instead of being kept.
  auto frame = [&] {
    gui::Div d = input_frame(f.field, std::nullopt, f.w.window(), f.app);
    return d.style();
  };
  gui::Style blurred = frame();
  EXPECT_EQ(blurred.border_color, t.border_strong);
  EXPECT_TRUE(blurred.box_shadows.empty());
  EXPECT_EQ(blurred.corner_radii.top_left, 12);
  EXPECT_EQ(blurred.border_widths.left, 1);

  f.w.window().focus(f.field.read(f.app).focus_handle);
  gui::Style focused = frame();
  EXPECT_EQ(focused.border_color, t.accent.alpha(0.8f));
  ASSERT_EQ(focused.box_shadows.size(), 1u);
  const auto& ring = focused.box_shadows[0];
  EXPECT_EQ(ring.color, t.accent.alpha(0.18f));
  // A spread of 3 with no blur and no offset makes the shadow an even, hard-edged ring around the
  // box. Being a shadow, it leaves the layout unchanged.
  EXPECT_EQ(ring.spread_radius, 3);
  EXPECT_EQ(ring.blur_radius, 0);
  EXPECT_EQ(ring.offset, (gui::Point{0, 0}));
  EXPECT_FALSE(ring.inset);

  f.w.window().blur();
  EXPECT_EQ(frame().border_color, t.border_strong);
  EXPECT_TRUE(frame().box_shadows.empty());
}

TEST(LabeledField, CaptionBoxAndOptionalHint) {
  for (bool hint : {false, true}) {
    Fixture f;
    gui::Div d =
        labeled_field("Nome", hint ? std::optional<std::string>("Come appare ai destinatari") : std::nullopt,
                      f.field, f.w.window(), f.app);
    // Without a hint there is no empty third row, only the caption and the box.
    EXPECT_EQ(d.child_count(), hint ? 3u : 2u);
  }
}

TEST(CodeBlock, CopyLeavesExactlyTheTextAsPlainText) {
  Fixture f;
  // Line breaks, leading spaces and quotes are included so that any trimming or escaping on the
  // way to the clipboard would show.
  const std::string text = "{\n  \"mcpServers\": {}\n}";
  f.show([&](gui::Window& w, gui::App& a) { return code_block("config", text, w, a); });
  // Taken before the click, as the reference for the comparison at the end.
  const QImage before = f.w.render(gui::white());
  const auto button = f.w.bounds_of("config");
  ASSERT_TRUE(button);
  f.w.simulate_click(button->center());
  EXPECT_EQ(f.clipboard->read(), (gui::ClipboardItem{text, std::nullopt}));
  f.w.simulate_mouse_move({490, 390});  // away from the button, so hover does not differ
  f.w.render(gui::white());
  EXPECT_EQ(f.w.render(gui::white()), before) << "nothing on screen changes";
}

TEST(CodeBlock, MonospacedFamilyResolvesOnThisSystem) {
  // Has to run before the font is looked up, since Qt consults the substitution table when it
  // matches a family.
  install_font_substitutions();
  const QFont menlo("Menlo");
#ifndef __APPLE__
  EXPECT_TRUE(QFont::substitutes("Menlo").contains("DejaVu Sans Mono", Qt::CaseInsensitive));
#endif
  // QFontInfo describes the font that was really matched, not the one asked for, so this fails if
  // the fallback is proportional.
  EXPECT_TRUE(QFontInfo(menlo).fixedPitch());
}

}  // namespace
}  // namespace corvenzo::ui::field
