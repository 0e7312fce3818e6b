/*
 * Shows a menu that floats beside a trigger, or at a given point for context menus. The open flag
 * lives in a DropdownState keyed by the drop-down's id, so it outlasts the Dropdown object, which
 * is consumed by each render. A click on the trigger flips the flag; while it is set, render asks
 * the menu builder for its children and passes a MenuHandle, through which an item closes the menu
 * before running its action. A context menu shares the panel's looks but has no such state: its
 * caller decides when it is shown and is told when to close it.
 */
#include "corvenzo/ui/dropdown.hpp"

#include <chrono>

#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/ui/motion.hpp"
#include "gui/window.hpp"

namespace corvenzo::ui::dropdown {

namespace {

// The installed theme; before one is installed (a field's menu opened that early), the light blue one.
const theme::Theme& theme_of(const gui::App& app) {
  // Built once and kept for the life of the program, because callers receive a reference and hold
  // on to it while they build their elements.
  static const theme::Theme fallback = theme::Theme::create(false, 0);
  const auto* t = app.try_global<theme::Theme>();
  return t ? *t : fallback;
}

// Hairlines and hover washes: a shade of the theme's shadow in light mode, of white in dark mode.
gui::Hsla wash(const theme::Theme& t, float alpha) {
  return t.dark ? gui::white().alpha(alpha) : t.shadow.multiply_alpha(alpha);
}

// Names the corner of the content that is pinned to the anchor point, so the menu grows away from
// it: opening upward and aligned right pins the bottom right corner, and the panel extends up and
// to the left.
gui::Corner anchor_corner(bool align_right, bool open_upward) {
  if (open_upward) return align_right ? gui::Corner::BottomRight : gui::Corner::BottomLeft;
  return align_right ? gui::Corner::TopRight : gui::Corner::TopLeft;
}

gui::ElementId suffixed(const gui::ElementId& id, const char* suffix) {
  return gui::ElementId(id.to_string() + suffix);
}

}  // namespace

void close(const gui::WeakEntity<DropdownState>& state, gui::App& app) {
  state.update(app, [](DropdownState& s, gui::Context<DropdownState>& cx) {
    s.open = false;
    cx.notify();
  });
}

// The item takes a copy of the handle. An item constructed directly, with no handle set, runs its
// action without closing a menu.
DropdownItem MenuHandle::item(gui::ElementId id, std::string label) const {
  DropdownItem item(std::move(id), std::move(label));
  item.handle = *this;
  return item;
}

gui::Div DropdownItem::render(gui::App& app) && {
  const auto& t = theme_of(app);
  auto row = gui::div().id(id).flex_row().items_center().flex_shrink_0().gap(12).rounded(12).text_color(
      is_destructive ? t.danger : t.text);
  if (is_tiled)
    std::move(row).p(8);
  else
    std::move(row).p_y(10).p_x(12);
  // A disabled row gets no click handler at all, so pressing it neither runs the action nor closes
  // the menu, and the click is not stopped here.
  if (is_disabled) {
    std::move(row).opacity(0.45f);
  } else {
    const gui::Hsla hover_bg = wash(t, 0.05f);
    std::move(row)
        .cursor_pointer()
        .hover([hover_bg](gui::Style& s) { s.background = gui::solid(hover_bg); })
        .on_click([handle = handle, fn = std::move(on_click_handler)](const gui::ClickEvent& e,
                                                                      gui::Window& w, gui::App& a) {
          w.stop_propagation();
          // The drop-down closes first, so an action that opens another overlay is not undone.
          if (handle) handle->close(a);
          if (fn) fn(e, w, a);
        });
  }
  if (leading_element) std::move(row).child(std::move(*leading_element));
  // Untiled icons are centred in a box of fixed width, so titles start at the same place whichever
  // symbol is used.
  if (icon_name) {
    if (is_tiled)
      std::move(row).child(button::icon_tile(*icon_name, std::nullopt, 28, app));
    else
      std::move(row).child(gui::div().w(18).flex().justify_center().items_center().flex_shrink_0().child(
          Icon(*icon_name, 14).render()));
  }
  // The text column takes the space left in the row, which pushes the trailing text and checkmark
  // to the far edge. Its zero minimum width lets a long title be cut rather than widen the row.
  auto texts = gui::div().flex_col().flex_1().min_w(0).gap(1).child(
      gui::div().font_weight(480).truncate().child(gui::text(title)));
  if (subtitle_text)
    std::move(texts).child(
        gui::div().text_size(12).font_weight(380).text_color(t.text_muted).child(gui::text(*subtitle_text)));
  std::move(row).child(std::move(texts));
  if (trailing_text)
    std::move(row).child(gui::div().text_size(12).text_color(t.text_muted).child(gui::text(*trailing_text)));
  if (is_selected) std::move(row).child(Icon("checkmark", 12).with_color(t.accent).render());
  return row;
}

// Rendering moves the item's parts out, so the finished row is kept in row_ for use after this
// call. A second layout request on the same item would render from emptied members.
gui::LayoutId DropdownItem::request_layout(gui::Window& window, gui::App& app) {
  row_ = gui::into_any(std::move(*this).render(app));
  return row_.request_layout(window, app);
}

Dropdown Dropdown::custom(gui::ElementId id, TriggerBuilder trigger) {
  return Dropdown(std::move(id), std::move(trigger));
}

Dropdown Dropdown::styled(gui::ElementId id, std::string value, std::optional<std::string> icon,
                          button::Variant variant, button::Size size, bool accent_label) {
  // Must be derived before id is moved into the constructor below.
  gui::ElementId button_id = suffixed(id, "-button");
  return Dropdown(std::move(id), [button_id, value = std::move(value), icon = std::move(icon), variant, size,
                                  accent_label](bool open, gui::Window& window, gui::App& app) {
    // The captured value and icon are copied, not moved, so the builder can be called more than
    // once.
    button::Button b(button_id, value);
    b.leading_icon = icon;
    b.trailing_icon = open ? "chevron.up" : "chevron.down";
    b.variant = variant;
    b.size = size;
    b.accent_label = accent_label;
    // No handler of its own: the trigger wrapper takes the click.
    return gui::into_any(std::move(b).render(window, app));
  });
}

gui::Div menu_panel(gui::App& app, float width) {
  const auto& t = theme_of(app);
  // A press on an item must not also reach what lies under the menu: a text under a context menu would
  // move its caret and drop the selection before the item acts on it.
  return gui::div()
      .id("dropdown-panel")
      .occlude()
      .flex_col()
      .w(width)
      .max_h(520)
      .overflow_y_scroll()
      .p(8)
      .rounded(20)
      .bg(gui::solid(t.surface))
      .border(1)
      .border_color(wash(t, 0.14f))
      .text_color(t.text)
      .text_size(14)
      .font_weight(480)
      .shadow({
          gui::BoxShadow{t.shadow.multiply_alpha(0.08f), {0, 3}, 6, 0, false},
          gui::BoxShadow{t.shadow.multiply_alpha(0.07f), {0, 11}, 11, 0, false},
          gui::BoxShadow{t.shadow.multiply_alpha(0.04f), {0, 26}, 15, 0, false},
      });
}

// The side padding equals that of an untiled item, so the caption lines up with the rows beneath
// it.
gui::Div dropdown_label(std::string text, gui::App& app) {
  const auto& t = theme_of(app);
  return gui::div()
      .p_x(12)
      .p_t(6)
      .p_b(4)
      .text_size(12)
      .text_color(t.text_muted)
      .child(gui::text(std::move(text)));
}

gui::Div dropdown_divider(gui::App& app) {
  const auto& t = theme_of(app);
  return gui::div().p_y(8).child(gui::div().h(1).bg(gui::solid(wash(t, 0.2f))));
}

namespace {

// The wrapper has no size and is out of the flow, so it only marks a point 3 above or below its
// parent, at the left or right edge; the parent must therefore be positioned, as the root in
// Dropdown::render is. Deferring the content draws it over elements that come later in the tree,
// and snapping keeps it 8 away from the window's edges.
gui::Div floating_wrapper(bool align_right, bool open_upward, gui::AnyElement content) {
  auto wrapper = gui::div().absolute().w(0).h(0);
  if (open_upward)
    std::move(wrapper).top(-3);
  else
    std::move(wrapper).top(gui::pct(100)).m_t(3);
  if (align_right)
    std::move(wrapper).right(0);
  else
    std::move(wrapper).left(0);
  return std::move(wrapper).child(gui::deferred(gui::anchored()
                                                    .anchor(anchor_corner(align_right, open_upward))
                                                    .snap_to_window_with_margin(8)
                                                    .child(std::move(content)))
                                      .with_priority(1));
}

}  // namespace

gui::Div Dropdown::render(gui::Window& window, gui::App& app) && {
  // The id must stay the same from frame to frame, or the lookup would yield a fresh, closed
  // state.
  auto state = window.use_keyed_state<DropdownState>(id_, [] { return DropdownState{}; });
  const DropdownState& s = state.read(app);
  // The flag and focus handle are copied out because the trigger and menu builders below receive a
  // mutable app and could change the state that s refers to.
  const bool open = s.open;
  const gui::FocusHandle focus = s.focus;
  const gui::WeakEntity<DropdownState> weak = state.downgrade();
  const gui::ElementId trigger_id = suffixed(id_, "-trigger");

  auto root = gui::div().id(id_).relative().flex_shrink_0();
  std::move(root).child(gui::div()
                            .id(trigger_id)
                            .cursor_pointer()
                            .on_click([weak, focus](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
                              w.stop_propagation();
                              bool opened = false;
                              weak.update(a, [&](DropdownState& st, gui::Context<DropdownState>& cx) {
                                st.open = !st.open;
                                opened = st.open;
                                cx.notify();
                              });
                              // Focus moves only on opening, and after the state update has ended.
                              // The panel tracks this same handle, so without the move it would
                              // not receive the Escape key.
                              if (opened) w.focus(focus);
                            })
                            .child(trigger_(open, window, app)));
  // The menu builder runs only while the menu is open, so a closed drop-down never builds its
  // items; an open one builds them anew at each render.
  if (open && menu_) {
    auto children = menu_(MenuHandle(weak), window, app);
    auto panel =
        menu_panel(app, width_)
            .track_focus(focus)
            .on_mouse_down_out([weak, trigger_id](const gui::MouseDownEvent& e, gui::Window& w, gui::App& a) {
              // A press on the trigger is left to its click, which closes the panel; closing here
              // too would let that click open it again.
              if (auto b = w.bounds_of(trigger_id); b && b->contains(e.position)) return;
              close(weak, a);
            })
            .on_key_down([weak](const gui::KeyDownEvent& e, gui::Window&, gui::App& a) {
              if (e.keystroke.key == "escape") close(weak, a);
            })
            .children(std::move(children));
    // The sign of the offset follows the opening direction, so the two kinds of menu move in
    // opposite ways as they appear.
    auto animated = motion::rise_in(std::move(panel), suffixed(id_, "-panel"), std::chrono::milliseconds(170),
                                    open_upward_ ? 6.f : -6.f);
    std::move(root).child(floating_wrapper(align_right_, open_upward_, gui::into_any(std::move(animated))));
  }
  // Releases whatever the menu builder captured as soon as it is no longer needed.
  menu_ = nullptr;
  return root;
}

// The caller keeps the open state; a press outside the panel calls close, if one was given. Unlike
// a drop-down, the panel here takes no focus and listens for no keys.
gui::Deferred context_menu(std::vector<gui::AnyElement> items, CloseMenu close, gui::App& app, float x,
                           float y, float width) {
  auto panel = menu_panel(app, width)
                   .on_mouse_down_out(
                       [close = std::move(close)](const gui::MouseDownEvent&, gui::Window& w, gui::App& a) {
                         if (close) close(w, a);
                       })
                   .children(std::move(items));
  return gui::deferred(gui::anchored().position({x, y}).snap_to_window_with_margin(8).child(std::move(panel)))
      .with_priority(1);
}

// Offers the same placement for content that is not a menu. The returned wrapper has to be added
// to a positioned parent.
gui::Div anchored_layer(gui::AnyElement element, bool align_right, bool open_upward) {
  return floating_wrapper(align_right, open_upward, std::move(element));
}

}  // namespace corvenzo::ui::dropdown
