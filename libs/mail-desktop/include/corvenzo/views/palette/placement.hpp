#pragma once
// Where the toolbar search pill stands: 16 points into the reading column, right of the message list, while
// a list (or a search) is shown; otherwise centred over the area right of the sidebar, never closer to the
// sidebar than 16 points. The stored widths are clamped as the pane layout clamps them.
//
//   float left = top_search_left(/*beside_list=*/true, 260, 380, 1440);   // 656

namespace corvenzo::views::palette {

inline constexpr float kTopSearchWidth = 300;
inline constexpr float kTopSearchHeight = 32;
inline constexpr float kTopSearchTop = 10;

float top_search_left(bool beside_list, float sidebar_width, float list_width, float window_width);

}  // namespace corvenzo::views::palette
