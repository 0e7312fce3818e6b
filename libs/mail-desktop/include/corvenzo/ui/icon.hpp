#pragma once
// The application's pictograms (monochrome symbols from the embedded assets) and its one tooltip bubble.

#include <memory>
#include <optional>
#include <string>

#include "gui/elements.hpp"
#include "gui/entity.hpp"
#include "gui/window.hpp"

namespace corvenzo::ui {

// Scale, offset and rotation applied about the icon's centre when it is drawn; layout is not affected.
struct IconTransformation {
  float scale_x = 1, scale_y = 1;
  gui::Point offset;
  float rotation_radians = 0;
};

struct Icon {
  std::optional<IconTransformation> transformation;
  std::string name;                // symbol name, e.g. "chevron.down"
  std::optional<gui::Hsla> color;  // none: the colour of the surrounding text
  float size = 14;

  Icon(std::string symbol, float side) : name(std::move(symbol)), size(side) {}
  Icon&& with_color(gui::Hsla c) && {
    color = c;
    return std::move(*this);
  }
  Icon&& transformed(IconTransformation t) && {
    transformation = t;
    return std::move(*this);
  }

  // The vector image of "sf/<name>.svg" through the application's asset source, size x size points.
  gui::Svg render() const;
};

// The tooltip bubble's view: the text, wrapped within 320 points, in a raised box below and right of the
// point the framework anchors it at. Reads the installed theme.
struct Tooltip {
  std::string text;
  gui::Div render(gui::Window& window, gui::Context<Tooltip>& cx);
};

// The builder Div::tooltip takes: a new Tooltip entity each time the framework shows the tooltip.
std::function<gui::AnyElement(gui::Window&, gui::App&)> tooltip(std::string text);

}  // namespace corvenzo::ui
