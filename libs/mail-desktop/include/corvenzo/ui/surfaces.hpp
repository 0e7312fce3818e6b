#pragma once
// The common frame of the main window's pages: a scrolling page with a centred column of limited width,
// page and section headers, cards and list cards, hoverable list rows, notices, empty states, key caps and
// statistic tiles. Each call builds a fresh element for the current frame and keeps nothing; texts come
// translated; reads the installed theme.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/elements.hpp"

namespace corvenzo::ui::surfaces {

using DismissHandler = std::function<void(const gui::ClickEvent&, gui::Window&, gui::App&)>;

// The scroll container (its id keeps the scroll offset) and the content column the caller fills.
struct Page {
  gui::Div scroll;
  gui::Div column;
};
Page page(std::string_view id, gui::App& app, float max_width);
// The filled column centred in the scroll container.
gui::Div page_finish(Page page);

gui::Div page_header(std::string title, std::optional<std::string> subtitle,
                     std::optional<gui::AnyElement> trailing, gui::App& app);
gui::Div section_header(std::string title, std::optional<std::string> description,
                        std::optional<gui::AnyElement> trailing, gui::App& app);

// Empty containers for the caller's children.
gui::Div card_with(gui::App& app, float padding, float radius);
gui::Div list_card(gui::App& app);
gui::Div list_row(std::string_view id, gui::App& app);

// A card with an icon, a title, a body, the actions, and a close button when there is a dismiss handler. The
// notice does not hide itself: the handler records the dismissal and the caller stops showing it.
gui::Div notice(std::string_view id, std::string_view icon, std::string title, std::string body,
                std::vector<gui::AnyElement> actions, std::optional<DismissHandler> on_dismiss,
                gui::App& app);

gui::Div empty_state(std::string_view icon, std::string title, std::string body,
                     std::vector<gui::AnyElement> actions, gui::App& app);
gui::Div keycap(std::string_view key, gui::App& app);
gui::Div stat_tile(std::string value, std::string label, std::optional<std::string> hint, gui::App& app);

}  // namespace corvenzo::ui::surfaces
