// Where the toolbar search pill stands for the stored pane widths and the window width.
#include <gtest/gtest.h>

#include "corvenzo/views/palette/placement.hpp"

namespace corvenzo::views::palette {
namespace {

TEST(TopSearchPlacement, BesideTheListOrCentredRightOfTheSidebar) {
  const struct {
    bool beside_list;
    float sidebar, list, window, left;
  } cases[] = {
      {true, 260, 380, 1440, 656},   // c = 760 clamped to 640, l = 380
      {false, 260, 380, 1440, 700},  // 260 + (1440 - 260 - 300) / 2
      {false, 260, 380, 560, 276},   // narrow: 16 right of the sidebar
      {false, 260, 380, 600, 280},   // (600 - 260 - 300) / 2 = 20
      {true, 180, 380, 1440, 616},   // the sidebar read as 220
      {true, 500, 380, 1440, 756},   // and as 360
      {false, 180, 380, 1440, 680}, {false, 500, 380, 1440, 750},
      {true, 260, 200, 1440, 576},  // the list raised to 300
      {true, 260, 900, 1440, 916},  // and cut to c = 640
      {true, 260, 380, 900, 576},   // c = 220 raised to 300, l = 300
  };
  for (const auto& c : cases)
    EXPECT_EQ(top_search_left(c.beside_list, c.sidebar, c.list, c.window), c.left)
        << c.beside_list << " " << c.sidebar << " " << c.list << " " << c.window;
}

}  // namespace
}  // namespace corvenzo::views::palette
