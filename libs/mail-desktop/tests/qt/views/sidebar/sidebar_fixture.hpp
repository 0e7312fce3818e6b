#pragma once
// The main window over a real archive on the virtual clock, read through what it draws: which rows are there,
// which carry the selection's card, which colours a row shows and where its ink starts and ends.

#include <QColor>
#include <QImage>

#include <cmath>
#include <optional>
#include <string>

#include "../labels/window_fixture.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/views/sidebar/sidebar.hpp"

namespace corvenzo::app::testing {

class SidebarTest : public WindowTest {
 protected:
  QImage image;

  void frame() {
    settle();
    image = window->render().convertToFormat(QImage::Format_RGB32);
  }
  bool drawn(const std::string& id) { return find(id).has_value(); }
  theme::Theme theme() { return cx.global<theme::Theme>(); }

  static bool near(QRgb a, gui::Hsla b, int tolerance) {
    const QColor c = b.to_qcolor();
    return std::abs(qRed(a) - c.red()) <= tolerance && std::abs(qGreen(a) - c.green()) <= tolerance &&
           std::abs(qBlue(a) - c.blue()) <= tolerance;
  }
  QRgb pixel(float x, float y) {
    const float s = static_cast<float>(image.devicePixelRatio());
    return image.pixel(static_cast<int>(x * s), static_cast<int>(y * s));
  }
  // The selection card's 1-wide border lies on the row's own transparent one, where nothing else is drawn.
  bool drawn_selected(const std::string& id) {
    const gui::Bounds b = bounds(id);
    return near(pixel(b.left() + 0.5f, b.center().y), theme().border, 6);
  }
  // Whether some pixel of the row is (nearly) that colour.
  bool row_shows(const std::string& id, gui::Hsla colour, int tolerance = 10) {
    const gui::Bounds b = bounds(id);
    const float s = static_cast<float>(image.devicePixelRatio());
    for (int y = static_cast<int>(b.top() * s); y < static_cast<int>(b.bottom() * s); ++y)
      for (int x = static_cast<int>(b.left() * s); x < static_cast<int>(b.right() * s); ++x)
        if (near(image.pixel(x, y), colour, tolerance)) return true;
    return false;
  }
  // The first and last columns, in points from the row's left edge, where the row's middle band differs from
  // its background; none when it is blank.
  struct Ink {
    float first, last;
  };
  std::optional<Ink> ink(const std::string& id, float from = 0) {
    const gui::Bounds b = bounds(id);
    const float s = static_cast<float>(image.devicePixelRatio());
    const QRgb background = pixel(b.left() + 3, b.center().y);
    std::optional<Ink> out;
    for (int x = static_cast<int>((b.left() + from) * s); x < static_cast<int>((b.right() - 3) * s); ++x) {
      for (int y = static_cast<int>((b.center().y - 7) * s); y < static_cast<int>((b.center().y + 7) * s);
           ++y) {
        const QRgb p = image.pixel(x, y);
        if (std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
                std::abs(qBlue(p) - qBlue(background)) >
            60) {
          const float at = static_cast<float>(x) / s - b.left();
          if (!out) out = Ink{at, at};
          out->last = at;
          break;
        }
      }
    }
    return out;
  }
  void hover(const std::string& id) {
    window->simulate_mouse_move(bounds(id).center());
    settle();
  }
  void move_away() {
    window->simulate_mouse_move({900, 500});
    settle();
  }
  void select(Selection s) {
    with([&](MailApp& a, MailApp::Cx& c) { a.select(std::move(s), c); });
  }
  void search(std::string_view text) {
    m().search.update(cx, [&](input::TextInput& field, input::Cx& c) { field.set_value(c, text); });
  }
};

}  // namespace corvenzo::app::testing
