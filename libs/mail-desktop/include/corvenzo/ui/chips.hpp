#pragma once
// Small pill-shaped marks: a clickable filter chip with an optional count, a label in its colour, an
// account's name with its colour dot, a status badge in six tones, and a segmented control choosing one of
// a few options. Built and consumed within one render; texts come translated; reads the installed theme.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/elements.hpp"

namespace corvenzo::ui::chips {

using ClickHandler = std::function<void(const gui::ClickEvent&, gui::Window&, gui::App&)>;

struct FilterPill {
  std::optional<uint64_t> count_shown;  // none and 0 show no number
  gui::ElementId id;
  std::string label;
  std::optional<std::string> icon_symbol;
  std::optional<std::string> trailing_symbol;
  std::optional<gui::AnyElement> leading_element;
  ClickHandler on_click_handler;
  std::optional<gui::Hsla> dot_color;
  bool is_selected = false;

  FilterPill(gui::ElementId element_id, std::string text)
      : id(std::move(element_id)), label(std::move(text)) {}
  FilterPill&& count(uint64_t n) && {
    count_shown = n;
    return std::move(*this);
  }
  FilterPill&& icon(std::string symbol) && {
    icon_symbol = std::move(symbol);
    return std::move(*this);
  }
  FilterPill&& trailing_icon(std::string symbol) && {
    trailing_symbol = std::move(symbol);
    return std::move(*this);
  }
  FilterPill&& leading(gui::AnyElement element) && {
    leading_element = std::move(element);
    return std::move(*this);
  }
  FilterPill&& dot(gui::Hsla colour) && {
    dot_color = colour;
    return std::move(*this);
  }
  FilterPill&& selected(bool value) && {
    is_selected = value;
    return std::move(*this);
  }
  // Replaces any earlier handler. The click goes no further than the chip.
  FilterPill&& on_click(ClickHandler handler) && {
    on_click_handler = std::move(handler);
    return std::move(*this);
  }
  gui::Div render(gui::App& app) &&;
};

gui::Div label_chip(std::string name, gui::Hsla colour, gui::App& app);
gui::Div account_tag(std::string name, gui::Hsla colour, gui::App& app);

enum class BadgeTone : uint8_t { Neutral, Success, Info, Warning, Danger, Positive };
gui::Div badge(std::string_view text, BadgeTone tone, std::optional<std::string_view> icon, gui::App& app);

// The segmented control over option indices: option i is "<id>-<i>"; a click on any option, the selected one
// included, calls back with its index and keeps propagating. No selected index: no indicator.
gui::Div segmented_options(std::string_view id, std::optional<size_t> selected,
                           std::vector<std::string> labels,
                           std::function<void(size_t, gui::Window&, gui::App&)> on_select, gui::App& app);

// The same over the caller's values (small enumerations): the callback gets the clicked option's value.
template <class T>
gui::Div segmented(std::string_view id, const T& selected, std::vector<std::pair<T, std::string>> options,
                   std::function<void(const T&, gui::Window&, gui::App&)> on_select, gui::App& app) {
  std::optional<size_t> selected_index;
  std::vector<std::string> labels;
  std::vector<T> values;
  labels.reserve(options.size());
  values.reserve(options.size());
  for (auto& [value, label] : options) {
    if (!selected_index && value == selected) selected_index = values.size();
    values.push_back(std::move(value));
    labels.push_back(std::move(label));
  }
  return segmented_options(
      id, selected_index, std::move(labels),
      [values = std::move(values), on_select = std::move(on_select)](size_t i, gui::Window& w, gui::App& a) {
        if (on_select) on_select(values[i], w, a);
      },
      app);
}

}  // namespace corvenzo::ui::chips
