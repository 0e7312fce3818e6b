#pragma once
// Pop-up menus: the drop-down (a trigger and the floating panel it opens), the panel's look, its rows,
// captions and separators, the right-click menu and the bare floating layer. Values are built and consumed
// within one render; reads the installed theme.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvenzo/ui/button.hpp"
#include "gui/elements.hpp"
#include "gui/entity.hpp"
#include "gui/focus.hpp"
#include "gui/overlay.hpp"

namespace corvenzo::ui::dropdown {

// One per drop-down, kept by the window under the drop-down's id for as long as it renders.
struct DropdownState {
  gui::FocusHandle focus = gui::FocusHandle::create();
  bool open = false;
};

// Closes `state` and tells its observers.
void close(const gui::WeakEntity<DropdownState>& state, gui::App& app);

struct DropdownItem;

// Given to the menu callback: the items it makes close the drop-down when chosen.
class MenuHandle {
 public:
  explicit MenuHandle(gui::WeakEntity<DropdownState> state) : state_(std::move(state)) {}
  DropdownItem item(gui::ElementId id, std::string label) const;
  void close(gui::App& app) const { dropdown::close(state_, app); }

 private:
  gui::WeakEntity<DropdownState> state_;
};

using ItemClick = std::function<void(const gui::ClickEvent&, gui::Window&, gui::App&)>;

// One row of a panel; an element, so that it goes wherever a child does.
struct DropdownItem : gui::Element {
  std::optional<MenuHandle> handle;
  ItemClick on_click_handler;
  std::optional<gui::AnyElement> leading_element;
  std::optional<std::string> icon_name;
  std::optional<std::string> subtitle_text;
  std::optional<std::string> trailing_text;
  std::string title;
  gui::ElementId id;
  bool is_tiled = false;
  bool is_selected = false;
  bool is_destructive = false;
  bool is_disabled = false;

  DropdownItem(gui::ElementId item_id, std::string item_title)
      : title(std::move(item_title)), id(std::move(item_id)) {}
  DropdownItem(DropdownItem&&) = default;
  DropdownItem& operator=(DropdownItem&&) = default;
  static DropdownItem create(gui::ElementId item_id, std::string item_title) {
    return DropdownItem(std::move(item_id), std::move(item_title));
  }

  DropdownItem&& icon(std::string symbol) && {
    icon_name = std::move(symbol);
    return std::move(*this);
  }
  template <class E>
  DropdownItem&& leading(E&& element) && {
    leading_element = gui::into_any(std::forward<E>(element));
    return std::move(*this);
  }
  DropdownItem&& subtitle(std::string text) && {
    subtitle_text = std::move(text);
    return std::move(*this);
  }
  DropdownItem&& trailing(std::string text) && {
    trailing_text = std::move(text);
    return std::move(*this);
  }
  DropdownItem&& tiled(bool on = true) && {
    is_tiled = on;
    return std::move(*this);
  }
  DropdownItem&& selected(bool on = true) && {
    is_selected = on;
    return std::move(*this);
  }
  DropdownItem&& destructive(bool on = true) && {
    is_destructive = on;
    return std::move(*this);
  }
  DropdownItem&& disabled(bool on = true) && {
    is_disabled = on;
    return std::move(*this);
  }
  // Replaces any earlier action.
  DropdownItem&& on_click(ItemClick fn) && {
    on_click_handler = std::move(fn);
    return std::move(*this);
  }

  // The row as a box; the element phases below build it on first use.
  gui::Div render(gui::App& app) &&;

  const gui::ElementId* element_id() const override { return &id; }
  gui::LayoutId request_layout(gui::Window& window, gui::App& app) override;
  void prepaint(const gui::Bounds&, gui::Window& window, gui::App& app) override {
    row_.prepaint(window, app);
  }
  void paint(const gui::Bounds&, gui::Window& window, gui::App& app) override { row_.paint(window, app); }
  void cull(const gui::Bounds&, gui::Window& window, gui::App& app) override { row_.cull(window, app); }

 private:
  gui::AnyElement row_;
};

using MenuBuilder = std::function<std::vector<gui::AnyElement>(const MenuHandle&, gui::Window&, gui::App&)>;
using TriggerBuilder = std::function<gui::AnyElement(bool open, gui::Window&, gui::App&)>;

class Dropdown {
 public:
  // A drop-down whose trigger the caller draws.
  static Dropdown custom(gui::ElementId id, TriggerBuilder trigger);
  // The standard trigger: a button showing the value, with a chevron that points the way the panel is.
  static Dropdown styled(gui::ElementId id, std::string value, std::optional<std::string> icon,
                         button::Variant variant, button::Size size, bool accent_label);

  Dropdown&& menu(MenuBuilder fn) && {
    menu_ = std::move(fn);
    return std::move(*this);
  }
  Dropdown&& width(float points) && {
    width_ = points;
    return std::move(*this);
  }
  Dropdown&& align_right(bool on = true) && {
    align_right_ = on;
    return std::move(*this);
  }
  Dropdown&& open_upward(bool on = true) && {
    open_upward_ = on;
    return std::move(*this);
  }

  gui::Div render(gui::Window& window, gui::App& app) &&;

 private:
  Dropdown(gui::ElementId id, TriggerBuilder trigger) : trigger_(std::move(trigger)), id_(std::move(id)) {}
  MenuBuilder menu_;
  TriggerBuilder trigger_;
  gui::ElementId id_;
  float width_ = 280;
  bool align_right_ = false;
  bool open_upward_ = false;
};

// The one look of every pop-up panel: a column of `width` points, at most 520 high (taller content
// scrolls). Callers add the children.
gui::Div menu_panel(gui::App& app, float width);
gui::Div dropdown_label(std::string text, gui::App& app);
gui::Div dropdown_divider(gui::App& app);

// A right-click menu `width` points wide with its top-left corner at window point (x, y), kept 8 points
// inside the window; a press outside it calls `close`, which clears the owner's record of the open menu.
using CloseMenu = std::function<void(gui::Window&, gui::App&)>;
gui::Deferred context_menu(std::vector<gui::AnyElement> items, CloseMenu close, gui::App& app, float x,
                           float y, float width = 220);
// The same, for an owner entity that keeps the menu's position in `context_menu_at`.
template <class Owner>
gui::Deferred context_menu(std::vector<gui::AnyElement> items, gui::WeakEntity<Owner> owner, gui::App& app,
                           float x, float y) {
  return context_menu(
      std::move(items),
      [owner](gui::Window&, gui::App& a) {
        owner.update(a, [](Owner& o, gui::Context<Owner>& cx) {
          o.context_menu_at.reset();
          cx.notify();
        });
      },
      app, x, y);
}

// Floats the element beside its parent the way a drop-down panel floats, without state or animation.
gui::Div anchored_layer(gui::AnyElement element, bool align_right, bool open_upward);

}  // namespace corvenzo::ui::dropdown
