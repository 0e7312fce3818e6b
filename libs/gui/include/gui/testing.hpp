#pragma once
// Offscreen rendering for tests: a window without a screen, drawn into images at a chosen scale.

#include <optional>
#include <string>

#include <QImage>

#include "gui/window.hpp"

namespace gui::testing {

class TestWindow {
 public:
  TestWindow(App& app, Size size, float scale = 1) : window_(app, WindowOptions{"test", {{0, 0}, size}, {}}) {
    window_.set_scale_factor(scale);
  }
  Window& window() { return window_; }
  // Draws one frame and returns it.
  QImage render(std::optional<Hsla> clear = std::nullopt) { return window_.render_image(clear); }
  QImage render(RootBuilder root, std::optional<Hsla> clear = std::nullopt) {
    window_.set_root(std::move(root));
    return render(clear);
  }
  std::optional<Bounds> bounds_of(const ElementId& id) const { return window_.bounds_of(id); }

 private:
  Window window_;
};

struct ImageDiff {
  bool same_size = false;
  int max_channel_difference = 0;
  // Fraction of pixels with a channel difference above the tolerance.
  double differing_fraction = 1;
};

ImageDiff compare_images(const QImage& a, const QImage& b, int channel_tolerance);

// Writes an image under the build folder's test-image directory; returns the path written.
std::string save_test_image(const QImage& image, const std::string& name, const std::string& directory);

}  // namespace gui::testing
