// Finding last frame's answers when the tree's numbering moved, and remembered colour conversions.

#include <gtest/gtest.h>

#include <QColor>
#include <string>
#include <vector>

#include "gui/elements.hpp"
#include "gui/testing.hpp"

namespace gui {
namespace {

RootBuilder rows_of(const std::vector<std::string>& titles) {
  return [&titles](Window&, App&) {
    std::vector<AnyElement> kids;
    for (size_t i = 0; i < titles.size(); ++i)
      kids.push_back(into_any(div()
                                  .id(ElementId("row", i))
                                  .flex_row()
                                  .gap(4)
                                  .h(20)
                                  .flex_shrink_0()
                                  .child(div().flex_1().min_w(0).truncate().child(titles[i]))
                                  .child(div().w(30).child("12:00"))));
    return into_any(div().size_full().flex_col().overflow_hidden().children(std::move(kids)));
  };
}

// A row inserted at the top renumbers every node after it: the rows below are still found and reused,
// and the frame equals one laid out from nothing.
TEST(LayoutReuse, RowInsertedAboveKeepsTheRowsBelowReused) {
  std::vector<std::string> titles;
  for (int i = 0; i < 30; ++i)
    titles.push_back("Row " + std::to_string(i));
  App app;
  testing::TestWindow cold(app, {300, 400}), warm(app, {300, 400});
  warm.window().set_root(rows_of(titles));
  warm.render();
  titles.insert(titles.begin(), "A new first row");
  const LayoutEngine& e = warm.window().layout_engine();
  const uint64_t before = e.flex_runs();
  warm.render();
  EXPECT_LE(e.flex_runs() - before, 6u) << "the unchanged rows ran flex again";

  cold.window().set_root(rows_of(titles));
  const QImage a = cold.render(rgb(0xFFFFFF)), b = warm.render(rgb(0xFFFFFF));
  const auto diff = testing::compare_images(a, b, 0);
  EXPECT_TRUE(diff.same_size);
  EXPECT_EQ(diff.max_channel_difference, 0);
  for (size_t i = 0; i < titles.size(); ++i)
    EXPECT_EQ(cold.bounds_of(ElementId("row", i)), warm.bounds_of(ElementId("row", i))) << i;
}

// Many colours share the few remembered slots: each still converts to its own value.
TEST(Colors, RememberedConversionsAnswerForTheirOwnColour) {
  for (int round = 0; round < 2; ++round)
    for (uint32_t i = 0; i < 2000; ++i) {
      const uint32_t hex = (i * 2654435761u) >> 8;
      const Hsla h = rgb(hex);
      const QColor expected(static_cast<int>(hex >> 16 & 0xFF), static_cast<int>(hex >> 8 & 0xFF),
                            static_cast<int>(hex & 0xFF));
      const QColor got = h.to_qcolor();
      ASSERT_NEAR(got.red(), expected.red(), 1) << std::hex << hex;
      ASSERT_NEAR(got.green(), expected.green(), 1) << std::hex << hex;
      ASSERT_NEAR(got.blue(), expected.blue(), 1) << std::hex << hex;
    }
}

}  // namespace
}  // namespace gui
