/*
 * Computes the left edge of the top search field, either beside the message list or centred in the
 * space right of the sidebar.
 */
#include "corvenzo/views/palette/placement.hpp"

#include <algorithm>

namespace corvenzo::views::palette {

float top_search_left(bool beside_list, float sidebar_width, float list_width, float window_width) {
  const float s = std::clamp(sidebar_width, 220.f, 360.f);
  if (beside_list) {
    // Sidebar 240, list 320 and window 1400 give c 640, l 320 and a left edge of 576.
    const float c = std::clamp(window_width - s - 420, 300.f, 640.f);
    const float l = std::min(c, std::max(list_width, 300.f));
    return s + l + 16;
  }
  return s + std::max((window_width - s - kTopSearchWidth) / 2, 16.f);
}

}  // namespace corvenzo::views::palette
