// Placements carried over between frames when nodes of one key are placed at different sizes.

#include <gtest/gtest.h>

#include <vector>

#include "gui/layout.hpp"

namespace gui {
namespace {

LayoutStyle flex(FlexDirection direction) {
  LayoutStyle s;
  s.display = Display::Flex;
  s.flex_direction = direction;
  return s;
}

// Two boxes of one key, one 200 and one 100 points wide, each pushing a 10-point leaf to its right end.
// Their parents are measured afresh every frame (a leaf of unnamed content), and a leading spacer per frame
// renumbers every node, so the boxes find the last frame's by key: both find the same one (the narrow box,
// requested later), and the box placed at the other width must not alter what the other still relies on.
TEST(LayoutReuse, BoxesOfOneKeyAtTwoWidthsKeepTheirOwnPlacements) {
  LayoutStyle spacer;
  LayoutStyle leaf;
  leaf.width = pts(10);
  leaf.height = pts(10);
  leaf.flex_shrink = 0;
  LayoutStyle box = flex(FlexDirection::Row);
  box.justify_content = Justify::End;
  LayoutStyle wide = flex(FlexDirection::Column), narrow = flex(FlexDirection::Column);
  wide.width = pts(200);
  narrow.width = pts(100);
  const LayoutStyle root = flex(FlexDirection::Column);
  auto unnamed = [](KnownSize, AvailableSize) { return Size{0, 0}; };

  LayoutEngine e;
  for (int frame = 0; frame < 4; ++frame) {
    std::vector<LayoutId> top;
    for (int i = 0; i < frame; ++i)
      top.push_back(e.request_layout(spacer, {}));
    const LayoutId wide_leaf = e.request_layout(leaf, {});
    const LayoutId wide_box = e.request_layout(box, std::vector{wide_leaf});
    const LayoutId wide_parent =
        e.request_layout(wide, std::vector{wide_box, e.request_measured_layout(spacer, unnamed)});
    const LayoutId narrow_leaf = e.request_layout(leaf, {});
    const LayoutId narrow_box = e.request_layout(box, std::vector{narrow_leaf});
    const LayoutId narrow_parent =
        e.request_layout(narrow, std::vector{narrow_box, e.request_measured_layout(spacer, unnamed)});
    ASSERT_EQ(e.key(wide_box), e.key(narrow_box));
    // Laid out in turns: a box that found the other's placement writes after the one that kept it.
    if (frame % 2) {
      top.push_back(wide_parent);
      top.push_back(narrow_parent);
    } else {
      top.push_back(narrow_parent);
      top.push_back(wide_parent);
    }
    e.compute_layout(e.request_layout(root, top),
                     {AvailableSpace::definite(400), AvailableSpace::definite(400)});
    EXPECT_EQ(e.relative_bounds(narrow_box).size.width, 100) << frame;
    EXPECT_EQ(e.relative_bounds(narrow_leaf).origin.x, 90) << frame;
    EXPECT_EQ(e.relative_bounds(wide_box).size.width, 200) << frame;
    EXPECT_EQ(e.relative_bounds(wide_leaf).origin.x, 190) << frame;
    e.clear();
  }
}

}  // namespace
}  // namespace gui
