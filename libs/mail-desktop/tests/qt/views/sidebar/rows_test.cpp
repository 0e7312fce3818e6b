// The sidebar's row primitives drawn alone in an offscreen window on the virtual clock: the counter's text
// by the ink it leaves, the selection card appearing at once on a first draw and animating on a change, the
// hover state kept per id, and a long title that gives way to the counter.
#include <gtest/gtest.h>

#include <QFont>
#include <QImage>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "corvenzo/assets/assets.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/views/sidebar/sidebar.hpp"
#include "gui/animation.hpp"
#include "gui/testing.hpp"

namespace corvenzo::views::sidebar {
namespace {

using namespace std::chrono_literals;

struct Row {
  std::string id;
  std::string title;
  uint64_t count = 0;
  bool selected = false;
};

class RowsTest : public ::testing::Test {
 protected:
  gui::App cx;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(cx);
  theme::Theme t = theme::Theme::create(false, 0);
  std::optional<gui::testing::TestWindow> window;
  std::vector<Row> rows;
  float width = 240;
  QImage image;

  RowsTest() {
    gui::set_still_mode(false);
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    cx.set_asset_source(std::make_shared<Assets>());
    cx.set_global(t);
    window.emplace(cx, gui::Size{300, 400});
    window->window().set_root([this](gui::Window& w, gui::App& a) {
      auto column = gui::div().flex_col().gap(2).p(8).w(width).bg(t.background_alt);
      for (const Row& r : rows)
        column.child(
            row_with_dot(gui::ElementId(r.id), r.title, "tray", r.count, r.selected, std::nullopt, w, a));
      return gui::into_any(gui::div().size_full().bg(t.background_alt).child(std::move(column)));
    });
  }
  ~RowsTest() override { gui::set_still_mode(std::nullopt); }

  void draw() { image = window->render().convertToFormat(QImage::Format_RGB32); }
  gui::Bounds bounds(const std::string& id) {
    auto b = window->bounds_of(gui::ElementId(id));
    EXPECT_TRUE(b) << id;
    return b.value_or(gui::Bounds{});
  }
  QRgb at(float x, float y) { return image.pixel(static_cast<int>(x), static_cast<int>(y)); }
  // Inside the row, left of its icon: the selection card's fill when it shows, else the column's colour.
  float card_share(const std::string& id) {
    const gui::Bounds b = bounds(id);
    const QColor bg = t.background_alt.to_qcolor(), card = t.surface.to_qcolor();
    const QRgb p = at(b.left() + 4, b.center().y);
    return static_cast<float>(qGreen(p) - bg.green()) / static_cast<float>(card.green() - bg.green());
  }
  // The right edge of the ink of the row's right half and its left edge, in points from the row's right.
  std::optional<std::pair<float, float>> right_ink(const std::string& id) {
    const gui::Bounds b = bounds(id);
    const QRgb bg = at(b.left() + 4, b.center().y);
    std::optional<std::pair<float, float>> out;
    for (int x = static_cast<int>(b.center().x); x < static_cast<int>(b.right()); ++x)
      for (int y = static_cast<int>(b.top() + 10); y < static_cast<int>(b.bottom() - 10); ++y)
        if (std::abs(qGreen(at(static_cast<float>(x), static_cast<float>(y))) - qGreen(bg)) > 40) {
          const float from_right = b.right() - static_cast<float>(x);
          if (!out) out = std::pair{from_right, from_right};
          out->second = from_right;
          break;
        }
    return out;
  }
};

TEST_F(RowsTest, TheCounterShowsUpTo999AndThen999Plus) {
  rows = {{"r0", "Posta", 0},
          {"r7", "Posta", 7},
          {"r999", "Posta", 999},
          {"r1000", "Posta", 1000},
          {"r5000", "Posta", 5000}};
  draw();
  EXPECT_FALSE(right_ink("r0")) << "no counter for 0";
  const auto seven = right_ink("r7"), nines = right_ink("r999"), capped = right_ink("r1000");
  ASSERT_TRUE(seven && nines && capped);
  // Every counter ends at the right padding (12) past the transparent border (1).
  for (const auto& ink : {*seven, *nines, *capped}) {
    EXPECT_GE(ink.second, 13);
    EXPECT_LE(ink.second, 17) << "and a glyph's side bearing";
  }
  EXPECT_GT(nines->first, seven->first + 10) << "three digits are wider than one";
  EXPECT_GT(capped->first, nines->first + 4) << "\"999+\" is wider than \"999\"";
  EXPECT_EQ(right_ink("r5000")->first, capped->first) << "every count from 1000 reads the same";
}

TEST_F(RowsTest, ARowDrawnSelectedAtOnceDoesNotAnimateALaterChangeAnimatesBoth) {
  rows = {{"a", "Home", 0, true}, {"b", "To-do", 0, false}};
  draw();
  EXPECT_FLOAT_EQ(card_share("a"), 1) << "the card is there on the first frame";
  EXPECT_FLOAT_EQ(card_share("b"), 0);
  EXPECT_FALSE(window->window().needs_frame()) << "nothing animates";

  rows[0].selected = false;
  rows[1].selected = true;
  window->window().request_frame();
  draw();
  EXPECT_TRUE(window->window().needs_frame()) << "both cards move";
  dispatcher->advance(115ms);
  draw();
  const float going = card_share("a"), coming = card_share("b");
  EXPECT_GT(going, 0.05f);
  EXPECT_LT(going, 0.95f);
  EXPECT_GT(coming, 0.05f);
  EXPECT_LT(coming, 0.95f);
  dispatcher->advance(300ms);
  draw();
  EXPECT_FLOAT_EQ(card_share("a"), 0);
  EXPECT_FLOAT_EQ(card_share("b"), 1);
  EXPECT_FALSE(window->window().needs_frame());
}

TEST_F(RowsTest, EachIdKeepsItsOwnHoverState) {
  rows = {{"nav-a", "Home", 0}, {"nav-b", "To-do", 0}};
  draw();
  window->simulate_mouse_move(bounds("nav-a").center());
  dispatcher->run_until_parked();
  // Read within a frame, where keyed state lives; the rows are drawn in the same frame so it is kept.
  std::optional<bool> a, b;
  window->window().set_root([&](gui::Window& w, gui::App& app) {
    a = row_motion("nav-a", w).read(app).hovered;
    b = row_motion("nav-b", w).read(app).hovered;
    auto column = gui::div().flex_col().gap(2).p(8).w(width);
    for (const Row& r : rows)
      column.child(
          row_with_dot(gui::ElementId(r.id), r.title, "tray", r.count, r.selected, std::nullopt, w, app));
    return gui::into_any(std::move(column));
  });
  draw();
  EXPECT_EQ(a, true);
  EXPECT_EQ(b, false);
}

TEST_F(RowsTest, ALongTitleGivesWayToTheCounter) {
  width = 200;
  rows = {{"short", "Posta", 42},
          {"long", "Un titolo molto lungo che non entra in nessuna riga della barra laterale", 42}};
  draw();
  EXPECT_EQ(bounds("long").size.width, bounds("short").size.width) << "the row keeps the column's width";
  const auto short_ink = right_ink("short"), long_ink = right_ink("long");
  ASSERT_TRUE(short_ink && long_ink);
  EXPECT_EQ(long_ink->second, short_ink->second) << "the counter ends where it ends beside a short title";
  // Between the cut title and the counter stays the gap of 12 and some blank.
  const gui::Bounds b = bounds("long");
  const QRgb bg = at(b.left() + 4, b.center().y);
  const float gap_x = b.right() - short_ink->first - 6;
  bool blank = true;
  for (int y = static_cast<int>(b.top() + 10); y < static_cast<int>(b.bottom() - 10); ++y)
    blank = blank && std::abs(qGreen(at(gap_x, static_cast<float>(y))) - qGreen(bg)) <= 40;
  EXPECT_TRUE(blank) << "nothing of the title runs into the counter";
}

}  // namespace
}  // namespace corvenzo::views::sidebar
