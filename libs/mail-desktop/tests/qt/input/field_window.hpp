#pragma once
// A text field drawn in an offscreen window on a virtual clock, with the theme, the key bindings and an
// in-memory clipboard installed.

#include <chrono>
#include <memory>
#include <string_view>

#include <QFont>
#include <QImage>

#include "corvenzo/input/actions.hpp"
#include "corvenzo/input/text_element.hpp"
#include "corvenzo/input/text_input.hpp"
#include "corvenzo/theme/theme.hpp"
#include "gui/testing.hpp"

namespace corvenzo::input::testing {

using namespace std::chrono_literals;

enum class Field { single, multi, rich, masked };

struct FieldWindow {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> clock = gui::testing::install_virtual_dispatcher(app);
  std::shared_ptr<gui::MemoryClipboard> clipboard = std::make_shared<gui::MemoryClipboard>();
  gui::testing::TestWindow w;
  gui::Entity<TextInput> field;
  // Where the field sits in the window.
  static constexpr gui::Point kOrigin{20, 20};

  explicit FieldWindow(Field kind = Field::single, float width = 300, gui::Size window = {400, 300},
                       float scale = 1, bool dark = false)
      : w(app, window, scale) {
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    app.set_clipboard(clipboard);
    app.set_asset_source(std::make_shared<gui::EmbeddedAssets>());
    app.set_global(theme::Theme::create(dark, 0));
    bind_keys(app);
    TextInput t("Cerca", kind != Field::single && kind != Field::masked);
    if (kind == Field::rich) t.runs = rich::Runs{};
    if (kind == Field::masked) t.with_masked();
    field = app.new_entity<TextInput>(std::move(t));
    w.window().set_root([this, width](gui::Window&, gui::App&) {
      return gui::into_any(
          gui::div().p(kOrigin.x).child(gui::div().id("field-wrap").w(width).child(gui::view(field))));
    });
  }
  template <class F>
  void run(F&& f) {
    field.update(app, [&](TextInput& t, Cx& cx) { f(t, cx); });
  }
  const TextInput& t() const { return field.read(app); }
  std::string text() const { return *t().text; }
  void set(std::string_view value, size_t caret) {
    run([&](TextInput& t, Cx& cx) {
      t.set_value(cx, value);
      t.move_to(caret);
    });
  }
  void select(size_t a, size_t b, bool reversed = false) {
    run([&](TextInput& t, Cx& cx) {
      t.selected_range = {a, b};
      t.selection_reversed = reversed;
      cx.notify();
    });
  }
  void focus() { w.window().focus(t().focus_handle); }
  // Two frames: the first lays the field out at its old height, the second at the one it asked for.
  QImage draw() {
    w.render(gui::white());
    return w.render(gui::white());
  }
  gui::Bounds bounds() const { return *t().last_bounds; }
  FieldGeometry geometry() { return measure_field(t(), bounds(), w.window(), app); }
  // The window point of the caret position before byte `offset` of logical line `line`.
  gui::Point point_at(size_t line, size_t offset) {
    const gui::Bounds b = bounds();
    float top = b.top();
    for (size_t k = 0; k < line; ++k)
      top += t().line_height * static_cast<float>(t().last_layout[k]->wrap_count() + 1);
    const auto p = t().last_layout[line]->position_for_index(offset);
    return {b.left() - t().scroll_x + p->x, top + p->y + t().line_height / 2};
  }
};

}  // namespace corvenzo::input::testing
