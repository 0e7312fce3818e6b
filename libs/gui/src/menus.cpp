/*
 * Keeps an app's menus and their presenter in one global, made on first use; setting either one
 * calls the presenter, if there is one.
 */
#include "gui/menus.hpp"

namespace gui {

namespace {

struct MenuState {
  std::vector<Menu> menus;
  std::function<void(const std::vector<Menu>&, App&)> presenter;
};

MenuState& state(App& cx) {
  if (!cx.has_global<MenuState>()) cx.set_global(MenuState{});
  return const_cast<MenuState&>(cx.global<MenuState>());
}

}  // namespace

void set_menus(App& cx, std::vector<Menu> menus) {
  MenuState& s = state(cx);
  s.menus = std::move(menus);
  // Called through a copy, so a presenter that installs another does not destroy itself while
  // running.
  if (auto presenter = s.presenter) presenter(s.menus, cx);
}

const std::vector<Menu>& menus(App& cx) {
  return state(cx).menus;
}

void set_menu_presenter(App& cx, std::function<void(const std::vector<Menu>&, App&)> presenter) {
  MenuState& s = state(cx);
  s.presenter = std::move(presenter);
  if (s.presenter) s.presenter(s.menus, cx);
}

}  // namespace gui
