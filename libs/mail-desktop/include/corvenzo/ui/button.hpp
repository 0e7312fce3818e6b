#pragma once
// The application's buttons: a text button in four variants and three sizes, an icon-only button, the
// 38-point toolbar button, and the tinted icon tile of settings rows and cards. Values are built and consumed
// within one render; reads the installed theme.

#include <functional>
#include <optional>
#include <string>

#include "gui/elements.hpp"

namespace corvenzo::ui::button {

using ClickHandler = std::function<void(const gui::ClickEvent&, gui::Window&, gui::App&)>;

enum class Variant : uint8_t { Primary, Secondary, Ghost, Danger };
enum class Size : uint8_t { Small, Medium, Large };

struct Metrics {
  float height, font_size, padding_x, radius;
};
Metrics metrics(Size size);

struct Button {
  ClickHandler on_click_handler;
  std::optional<std::string> label;
  std::optional<std::string> leading_icon;
  std::optional<std::string> trailing_icon;
  std::optional<std::string> tooltip_text;
  gui::ElementId id;
  Variant variant = Variant::Secondary;
  Size size = Size::Medium;
  bool disabled = false;
  bool full_width = false;
  bool align_start = false;
  bool accent_label = false;
  bool motion = false;

  Button(gui::ElementId element_id, std::optional<std::string> caption)
      : label(std::move(caption)), id(std::move(element_id)) {}
  Button&& icon(std::string symbol) && {
    leading_icon = std::move(symbol);
    return std::move(*this);
  }
  Button&& tooltip(std::string text) && {
    tooltip_text = std::move(text);
    return std::move(*this);
  }
  // Replaces any earlier handler.
  Button&& on_click(ClickHandler handler) && {
    on_click_handler = std::move(handler);
    return std::move(*this);
  }
  gui::Div render(gui::Window& window, gui::App& app) &&;
};

struct IconButton {
  ClickHandler on_click_handler;
  std::optional<std::string> tooltip{};
  std::string icon;
  gui::ElementId id;
  float side = 28;
  float icon_size = 14;
  std::optional<gui::Hsla> color{};

  IconButton&& on_click(ClickHandler handler) && {
    on_click_handler = std::move(handler);
    return std::move(*this);
  }
  gui::Div render(gui::Window& window, gui::App& app) && { return std::move(*this).render(app); }
  gui::Div render(gui::App& app) &&;
};

struct SquareButton {
  gui::ElementId id;
  std::string icon;
  std::optional<std::string> tooltip;
  ClickHandler on_click_handler;
  bool prominent = false;

  SquareButton&& on_click(ClickHandler handler) && {
    on_click_handler = std::move(handler);
    return std::move(*this);
  }
  gui::Div render(gui::Window& window, gui::App& app) &&;
};

// A rounded square of the given side with the icon centred in the tint (default the accent).
gui::Div icon_tile(std::string_view symbol, std::optional<gui::Hsla> tint, float side, gui::App& app);

}  // namespace corvenzo::ui::button
