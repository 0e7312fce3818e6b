// Every state of the text field, a code block, an open drop-down with each kind of row and a context menu,
// drawn in both appearances at two scales and compared with the committed images.
#include <gtest/gtest.h>

#include <QFont>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "../golden.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/input/actions.hpp"
#include "corvenzo/rich/runs.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/dropdown.hpp"
#include "corvenzo/ui/field.hpp"
#include "gui/testing.hpp"

namespace corvenzo::ui {
namespace {

using namespace std::chrono_literals;
using input::Cx;
using input::TextInput;

// One combination of appearance and scale. The name goes into both the golden image and the test's
// name, and any scale other than 2 is called 1x, so only 1 and 2 are told apart.
struct Param {
  bool dark;
  float scale;
  std::string name() const { return std::string(dark ? "dark" : "light") + (scale == 2 ? "-2x" : "-1x"); }
};

// Owns the app, the fields and the window that draws them. The root closure points back to this
// object, so it must not be moved after construction.
struct Gallery {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> clock = gui::testing::install_virtual_dispatcher(app);
  // Has no initialiser here because the scale comes from the constructor's parameter. It stays
  // below app, which it is built from.
  gui::testing::TestWindow w;
  std::vector<gui::Entity<TextInput>> fields;
  gui::Entity<TextInput> focused, menu_owner;

  // Runs setup before the value is set, so that masking or formatting is already on when the text
  // arrives. An empty value is not set at all, which leaves the placeholder showing. Fields are
  // drawn in the order they are made.
  gui::Entity<TextInput> make(std::string placeholder, bool multiline, std::string value, auto&& setup) {
    auto e = app.new_entity<TextInput>(TextInput(std::move(placeholder), multiline));
    e.update(app, [&](TextInput& t, Cx& cx) {
      setup(t);
      if (!value.empty()) t.set_value(cx, value);
    });
    fields.push_back(e);
    return e;
  }

  explicit Gallery(Param p) : w(app, {760, 620}, p.scale) {
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    field::install_font_substitutions();
    app.set_clipboard(std::make_shared<gui::MemoryClipboard>());
    app.set_asset_source(std::make_shared<Assets>());
    app.set_global(theme::Theme::create(p.dark, 0));
    auto none = [](TextInput&) {};
    make("Cerca nella posta", false, "", none);
    focused = make("", false, "Selected words and a caret", none);
    auto rich = make("", true, "", [](TextInput& t) { t.runs = rich::Runs{}; });
    rich.update(app, [](TextInput& t, Cx& cx) {
      t.set_value(cx, "Bold, italic, struck and a link");
      // Ranges exclude their end: {0, 4} covers Bold and {27, 31} covers link. Marks and links
      // apply to the current selection, so each one needs its range set first.
      t.selected_range = {0, 4};
      t.toggle_mark(cx, rich::Mark::bold);
      t.selected_range = {6, 12};
      t.toggle_mark(cx, rich::Mark::italic);
      t.selected_range = {14, 19};
      t.toggle_mark(cx, rich::Mark::strike);
      t.selected_range = {27, 31};
      t.set_link(cx, "https://example.com/");
      // Collapses the selection left by the link, so that no highlight covers the formatting.
      t.move_to(0);
    });
    auto composing = make("", false, "Typing ", none);
    composing.update(app, [](TextInput& t, Cx& cx) {
      // The caret goes to the end first, because marking text without a given range inserts it at
      // the current position.
      t.move_to(t.text->size());
      // The text stays marked as an unfinished input method composition, which is the state to be
      // drawn.
      t.replace_and_mark_text_in_range(cx, std::nullopt, "にほん", std::nullopt);
    });
    auto masked = make("", false, "", [](TextInput& t) { t.with_masked(); });
    masked.update(app, [](TextInput& t, Cx& cx) {
      t.set_value(cx, "hunter2");
      // Adds a composition to a masked field, so that both states are drawn together.
      t.replace_and_mark_text_in_range(cx, std::nullopt, "ab", std::nullopt);
    });
    make("", false, "Read only", [](TextInput& t) { t.read_only = true; });
    auto grown = make("", true, "One\nTwo\nThree\nFour", none);
    // Kept as a member because draw opens this field's context menu later.
    menu_owner = make("", false, "Right-clicked", none);

    w.window().set_root([this](gui::Window& window, gui::App& a) {
      const auto& t = a.global<theme::Theme>();
      auto column = gui::div().flex_col().gap(8).w(340);
      for (const auto& f : fields)
        std::move(column).child(field::input_box(f, std::nullopt, window, a));
      // The setters change column in place, so it can still be used after std::move. Its content
      // is handed over only when it joins the row below.
      std::move(column).child(field::code_block("copy-config", "corvenzo-mcp --help", window, a));
      auto menu =
          dropdown::Dropdown::styled("gallery-menu", "Ordina", std::string("arrow.up.arrow.down"),
                                     button::Variant::Secondary, button::Size::Small, false)
              .width(260)
              .menu([](const dropdown::MenuHandle& h, gui::Window&, gui::App& menu_cx) {
                // Runs when the panel is drawn, so the rows are built with the app passed in and
                // not with anything kept from the root.
                std::vector<gui::AnyElement> rows;
                rows.push_back(gui::into_any(dropdown::dropdown_label("Sezione", menu_cx)));
                rows.push_back(gui::into_any(h.item("plain", "Plain item")));
                rows.push_back(gui::into_any(h.item("icon", "With icon").icon("bell").trailing("\u2318K")));
                rows.push_back(
                    gui::into_any(h.item("tiled", "Tiled").icon("gearshape").tiled().subtitle("Subtitle")));
                rows.push_back(gui::into_any(h.item("selected", "Selected").selected()));
                rows.push_back(gui::into_any(dropdown::dropdown_divider(menu_cx)));
                rows.push_back(gui::into_any(h.item("danger", "Delete").icon("trash").destructive()));
                rows.push_back(gui::into_any(h.item("off", "Disabled").disabled()));
                return rows;
              });
      return gui::into_any(gui::div()
                               .size_full()
                               .bg(gui::solid(t.background))
                               .text_color(t.text)
                               .p(16)
                               .flex_row()
                               .items_start()
                               .gap(24)
                               .child(std::move(column))
                               .child(std::move(menu).render(window, a)));
    });
  }

  // Brings the gallery into its final state step by step and returns the finished image. The order
  // counts, since opening the drop-down takes the focus and a press outside a context menu closes
  // it.
  QImage draw() {
    w.render();
    w.window().focus(focused.read(app).focus_handle);
    focused.update(app, [](TextInput& t, Cx& cx) {
      // Covers the word words in the field's text. The range is written directly, so notify is
      // needed to have the change drawn.
      t.selected_range = {9, 14};
      cx.notify();
    });
    w.render();
    // The trigger has bounds only after a draw, which is why the clicks wait for the renders
    // above.
    const auto trigger = w.bounds_of("gallery-menu-trigger");
    EXPECT_TRUE(trigger);
    if (trigger) w.simulate_click(trigger->center());
    // The panel takes the focus; the field keeps drawing its selection only while focused, so give it back.
    w.window().focus(focused.read(app).focus_handle);
    // Opened after the click, which as a press outside it would have closed it.
    menu_owner.update(app, [](TextInput& t, Cx& cx) {
      // The left column runs from x 16 to 356, so the menu opens to the right of the fields and
      // leaves them visible.
      t.context_menu_at = gui::Point{400, 400};
      cx.notify();
    });
    w.render();
    // Takes the panel's opening animation past its end. As the clock is virtual, the image does
    // not depend on how fast the machine draws.
    clock->advance(1s);
    w.render();
    return w.render();
  }
};

class FormGallery : public ::testing::TestWithParam<Param> {};

TEST_P(FormGallery, MatchesGoldenImage) {
  const Param p = GetParam();
  // Gives one image for each combination, for example form-gallery-dark-2x.
  const std::string name = "form-gallery-" + p.name();
  Gallery g(p);
  const QImage image = g.draw();
  expect_golden(image, name);
}

INSTANTIATE_TEST_SUITE_P(AppearancesAndScales, FormGallery,
                         ::testing::Values(Param{false, 1}, Param{true, 1}, Param{false, 2}, Param{true, 2}),
                         [](const auto& param_info) {
                           // GoogleTest allows only letters, digits and underscores in parameter
                           // names, so dark-2x becomes dark_2x here, while the image name keeps
                           // its dash.
                           std::string n = param_info.param.name();
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace corvenzo::ui
