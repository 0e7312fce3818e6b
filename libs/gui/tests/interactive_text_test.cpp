// Clickable byte ranges, the hovered byte offset, and layout handles read after the frame.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "gui/elements.hpp"
#include "gui/testing.hpp"

namespace gui {
namespace {

struct Fixture {
  App app;
  testing::TestWindow w{app, {400, 100}};
  TextLayoutHandle handle;
  std::vector<size_t> clicks;
  std::vector<std::optional<size_t>> hovers;
  // "see the link and more": the link is bytes 8..12, "more" 17..21.
  Fixture() {
    w.window().set_root([this](Window&, App&) {
      return into_any(div().p(10).child(
          interactive_text("body", text("see the link and more").layout_handle(handle))
              .on_click({{8, 12}, {17, 21}}, [this](size_t i, Window&, App&) { clicks.push_back(i); })
              .on_hover([this](std::optional<size_t> b, Window&, App&) { hovers.push_back(b); })));
    });
    w.render();
  }
  Point at(size_t byte) {
    // The middle of the character's cell, in window coordinates.
    const Point a = *handle.position_for_index(byte), b = *handle.position_for_index(byte + 1);
    return {(a.x + b.x) / 2, a.y + 5};
  }
};

TEST(InteractiveText, APressAndReleaseInOneRangeClicksIt) {
  Fixture f;
  f.w.simulate_click(f.at(9));
  f.w.simulate_click(f.at(18));
  f.w.simulate_click(f.at(2));  // plain text
  EXPECT_EQ(f.clicks, (std::vector<size_t>{0, 1}));
  // Pressed in one range, released in the other: no click.
  f.w.simulate_mouse_down(f.at(9));
  f.w.simulate_mouse_up(f.at(18));
  EXPECT_EQ(f.clicks.size(), 2u);
}

TEST(InteractiveText, HoverTellsTheByteUnderThePointerAndNoneOutside) {
  Fixture f;
  f.w.simulate_mouse_move(f.at(4));
  f.w.simulate_mouse_move(f.at(4));  // the same byte: not told again
  f.w.simulate_mouse_move(f.at(9));
  f.w.simulate_mouse_move({390, 90});
  EXPECT_EQ(f.hovers, (std::vector<std::optional<size_t>>{4, 9, std::nullopt}));
}

TEST(TextLayoutHandle, BoundsAndClosestIndexAfterTheFrame) {
  Fixture f;
  ASSERT_TRUE(f.handle.bounds());
  EXPECT_FLOAT_EQ(f.handle.bounds()->origin.x, 10);
  EXPECT_FLOAT_EQ(f.handle.bounds()->origin.y, 10);
  EXPECT_EQ(f.handle.closest_index_for_point({0, 0}), 0u);
  EXPECT_EQ(f.handle.closest_index_for_point({399, 15}), 21u);
  EXPECT_EQ(f.handle.index_for_point(f.at(5)), 5u);
  EXPECT_FALSE(TextLayoutHandle().bounds()) << "never drawn";
}

TEST(TextLayoutHandle, HandlesMadeTogetherKeepTheirOwnTexts) {
  App app;
  testing::TestWindow w{app, {400, 100}};
  auto handles = TextLayoutHandle::make_many(3);
  ASSERT_EQ(handles.size(), 3u);
  // Only the first two are drawn; the third stays as a handle made alone would.
  w.window().set_root([&](Window&, App&) {
    return into_any(div()
                        .flex_col()
                        .p(10)
                        .child(text("first").layout_handle(handles[0]))
                        .child(text("second line").layout_handle(handles[1])));
  });
  w.render();
  ASSERT_TRUE(handles[0].bounds());
  ASSERT_TRUE(handles[1].bounds());
  EXPECT_LT(handles[0].bounds()->origin.y, handles[1].bounds()->origin.y);
  EXPECT_EQ(handles[0].shaped()->text(), "first");
  EXPECT_EQ(handles[1].shaped()->text(), "second line");
  EXPECT_FALSE(handles[2].bounds()) << "never drawn";
  EXPECT_TRUE(TextLayoutHandle::make_many(0).empty());
}

}  // namespace
}  // namespace gui
