/*
 * Drives a text field without a window or real time. The fixture wires one field to a manually
 * advanced clock and its own clipboard, and helpers go through the field entity's update so that
 * edits get a context. Emitted events collect in a vector that tests clear before the part they
 * check. A fake line layout with fixed-width characters stands in for painted text, so that
 * geometry can be worked out by hand.
 */
#pragma once
// A text field entity on a virtual clock and an in-memory clipboard, with the events it emitted.

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "base/unicode.hpp"
#include "corvenzo/input/text_input.hpp"
#include "gui/testing.hpp"

namespace corvenzo::input::testing {

using namespace std::chrono_literals;

enum class Kind { single, multi, rich, masked };

struct FieldFixture {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> clock = gui::testing::install_virtual_dispatcher(app);
  std::shared_ptr<gui::MemoryClipboard> clipboard = std::make_shared<gui::MemoryClipboard>();
  gui::Entity<TextInput> field;
  std::vector<InputEvent> events;
  gui::Subscription subscription;

  explicit FieldFixture(Kind kind = Kind::single) {
    app.set_clipboard(clipboard);
    TextInput t("", kind == Kind::multi || kind == Kind::rich);
    if (kind == Kind::rich) t.runs = rich::Runs{};
    if (kind == Kind::masked) t.with_masked();
    field = app.new_entity<TextInput>(std::move(t));
    // The callback keeps `this`, so the fixture must stay at the address where it was built.
    subscription = app.subscribe<InputEvent>(
        field, std::function<void(gui::App&, const InputEvent&)>(
                   [this](gui::App&, const InputEvent& e) { events.push_back(e); }));
  }
  template <class F>
  void run(F&& f) {
    field.update(app, [&](TextInput& t, Cx& cx) { f(t, cx); });
  }
  const TextInput& t() const { return field.read(app); }
  std::string text() const { return *t().text; }
  // Types each character `gap` after the one before.
  void type(std::string_view s, gui::Duration gap = 100ms) {
    // The clock also advances before the first character, so `gap` separates this call from the
    // previous edit too.
    size_t pos = 0;
    while (pos < s.size()) {
      const size_t start = pos;
      base::unicode::decode_next(s, pos);
      clock->advance(gap);
      run([&](TextInput& t, Cx& cx) {
        t.replace_text_in_range(cx, std::nullopt, s.substr(start, pos - start));
      });
    }
  }
  void set(std::string_view value, size_t caret) {
    run([&](TextInput& t, Cx& cx) {
      t.set_value(cx, value);
      t.move_to(caret);
    });
  }
  // Writes the range directly, with no snapping or reordering: pass a <= b on character
  // boundaries. The selection's direction stays as it was.
  void select(size_t a, size_t b) {
    run([&](TextInput& t, Cx&) { t.selected_range = {a, b}; });
  }
  size_t count(InputEvent e) const {
    return static_cast<size_t>(std::count(events.begin(), events.end(), e));
  }
};

// A laid-out line whose characters are all `advance` points wide, wrapped after the given byte offsets.
class FixedLine : public LineLayout {
 public:
  FixedLine(size_t len, std::vector<size_t> wraps = {}, float advance = 10, float line_height = 20)
      : len_(len), wraps_(std::move(wraps)), advance_(advance), line_height_(line_height) {}
  size_t len() const override { return len_; }
  size_t wrap_count() const override { return wraps_.size(); }
  // An index equal to a wrap offset belongs to the next row: with a wrap at 4, index 4 gives (0,
  // 20).
  std::optional<gui::Point> position_for_index(size_t index) const override {
    if (index > len_) return std::nullopt;
    size_t row = 0, row_start = 0;
    for (size_t w : wraps_)
      if (index >= w) {
        ++row;
        row_start = w;
      }
    return gui::Point{advance_ * static_cast<float>(index - row_start),
                      line_height_ * static_cast<float>(row)};
  }
  size_t closest_index_for_position(gui::Point p) const override {
    const size_t row = std::min(wraps_.size(), static_cast<size_t>(std::max(0.f, p.y) / line_height_));
    const size_t start = row == 0 ? 0 : wraps_[row - 1];
    const size_t end = row < wraps_.size() ? wraps_[row] : len_;
    // Adding 0.5 picks the nearer edge: x = 14 gives column 1, x = 15 gives column 2.
    const size_t col = static_cast<size_t>(std::max(0.f, p.x) / advance_ + 0.5f);
    return std::min(start + col, end);
  }

 private:
  size_t len_;
  std::vector<size_t> wraps_;
  float advance_, line_height_;
};

}  // namespace corvenzo::input::testing
