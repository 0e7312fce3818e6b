// The main window's root: the theme and catalogue kept installed, the sidebar column and the content card,
// the drag strips that move the window, the overlays, the toast and the window's action handlers.
#include "corvenzo/app/render.hpp"

#include <algorithm>

#include "corvenzo/actions/actions.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/ui/motion.hpp"
#include "corvenzo/views/detail.hpp"
#include "corvenzo/views/outbox/outbox.hpp"
#include "corvenzo/views/palette/palette.hpp"
#include "corvenzo/views/panes/panes.hpp"
#include "corvenzo/views/sheets.hpp"
#include "corvenzo/views/sidebar/sidebar.hpp"
#include "gui/desktop.hpp"
#include "gui/elements.hpp"
#include "gui/widgets/native_menus.hpp"

namespace corvenzo::app {

using namespace std::chrono_literals;

// A stored preference outside the limits is drawn at the nearest one; the preference itself is not
// changed.
float sidebar_width(float preference) {
  return std::clamp(preference, kSidebarMinWidth, kSidebarMaxWidth);
}

// List selections share one key, so moving from one list to another keeps the card's fade key
// unchanged. Any other selection uses its own text, and opening it changes the key.
std::string page_motion_key(const Selection& selection) {
  return selection.is_list() ? "mail" : selection.text();
}

// The callback holds the app weakly and its own copy of the selection, so it can outlive both the
// frame that made it and the app. Once the app is gone, the update does nothing.
std::function<void(gui::App&)> select_callback(gui::WeakEntity<MailApp> app, Selection selection) {
  return [app, selection](gui::App& cx) {
    app.update(cx, [&](MailApp& m, MailApp::Cx& c) { m.select(selection, c); });
  };
}

std::function<void(const gui::ClickEvent&, gui::Window&, gui::App&)> open_sheet_callback(
    gui::WeakEntity<MailApp> app, Sheet sheet) {
  return views::open_sheet_click(std::move(app), std::move(sheet));
}

// The id is fixed when the callback is made, so close_toast learns which toast the button belonged
// to, even if another has replaced it by the time of the click.
std::function<void(gui::App&)> close_toast_callback(gui::WeakEntity<MailApp> app, uint64_t toast_id) {
  return [app, toast_id](gui::App& cx) {
    app.update(cx, [&](MailApp& m, MailApp::Cx& c) { m.close_toast(toast_id, c); });
  };
}

namespace {

// A strip along the top edge: a press moves the window, a double press does what the title bar's does.
gui::Div drag_strip(const char* id, float width_or_full, float height, bool full) {
  // The strip is positioned absolutely, so it takes no room in the row that holds the sidebar and
  // the card. When full is set, the width argument is ignored.
  auto strip = gui::div().id(id).absolute().top(0).left(0).h(height);
  strip = full ? std::move(strip).w_full() : std::move(strip).w(width_or_full);
  return std::move(strip).on_mouse_down(gui::MouseButton::Left,
                                        [](const gui::MouseDownEvent& e, gui::Window& w, gui::App&) {
                                          // A double press arrives as a press with a count of 1,
                                          // which starts a move, and then one with a count of 2,
                                          // which takes this branch.
                                          if (e.click_count > 1)
                                            gui::title_bar_double_click(w);
                                          else
                                            gui::start_window_move(w);
                                        });
}

// Builds the pill with its icon, text and close button. The error flag selects both the icon and
// its colour, so the two must be changed together.
gui::AnyElement toast_element(const Toast& toast, const theme::Theme& theme, float left,
                              gui::WeakEntity<MailApp> app, gui::Window& window, gui::App& cx) {
  const gui::Hsla shadow = theme.shadow;
  auto pill =
      gui::div()
          .id("toast")
          .flex_row()
          .items_center()
          .gap(10)
          .p_t(6)
          .p_r(6)
          .p_b(6)
          .p_l(14)
          .max_w(560)
          .rounded(14)
          .border(1)
          .border_color(theme.border)
          .bg(theme.surface)
          .shadow({{shadow.multiply_alpha(0.08f), {0, 3}, 6, 0, false},
                   {shadow.multiply_alpha(0.07f), {0, 11}, 11, 0, false},
                   {shadow.multiply_alpha(0.04f), {0, 26}, 15, 0, false}})
          .child(ui::Icon(toast.error ? "exclamationmark.triangle.fill" : "checkmark.circle.fill", 14)
                     .with_color(toast.error ? theme.warning : theme.success)
                     .render())
          .child(gui::div().text_size(13).text_color(theme.text).child(gui::text(*toast.text)))
          .child(ui::button::IconButton{
              .on_click_handler = [close = close_toast_callback(app, toast.id)](
                                      const gui::ClickEvent&, gui::Window&, gui::App& a) { close(a); },
              .icon = "xmark",
              .id = "toast-close",
              .side = 26,
              .icon_size = 11}
                     .render(window, cx));
  // The outer box runs from left to the window's right edge, which centres the pill over the
  // content card and not over the whole window. The toast's id is part of the motion key, so a new
  // toast rises in again even when it directly replaces another.
  return gui::into_any(gui::div().absolute().left(left).right(0).bottom(20).flex_row().justify_center().child(
      ui::motion::rise_in(std::move(pill), ui::motion::key("toast", toast.id), 230ms, 10)));
}

}  // namespace

gui::AnyElement MailApp::render(gui::Window& window, Cx& cx) {
  // The appearance is read first because install_globals takes it, and the theme copied just below
  // comes from the globals installed here. Changing this order would draw a frame with the earlier
  // theme. The value is kept in the member because update_prefs passes it on as well.
  system_dark = window.appearance() == gui::Appearance::Dark;
  install_globals(cx.app, prefs, system_dark);
  // A copy, not a reference into the global: the views called below receive a mutable context, and
  // this frame keeps one theme to its end.
  const theme::Theme theme = cx.app.global<theme::Theme>();
  const float sidebar = sidebar_width(prefs.sidebarWidth);
  // A search with text counts as a list whatever is selected, so the window's background follows
  // what is on screen and not the selection alone.
  const bool list = selection.is_list() || !search_query(cx.app).empty();

  auto root = add_main_window_handlers(gui::div(), handle)
                  .id("mail-app")
                  .track_focus(focus)
                  .key_context("MailApp")
                  .relative()
                  .size_full()
                  .flex_row()
                  .font_family("Google Sans Flex")
                  .font_weight(380)
                  .text_size(14)
                  .line_height(1.252f)
                  .text_color(theme.text)
                  .bg(list ? theme.surface : theme.background);

  // The sidebar has a fixed width and does not grow. The same width is used below for its drag
  // strip, the resize handle and the left edge of the toast, which keeps them aligned while it is
  // resized.
  root = gui::Div(std::move(root).child(
      gui::div().id("sidebar").flex_none().w(sidebar).h_full().p_t(8).p_b(8).p_l(8).child(
          views::sidebar::render(*this, window, cx))));
  auto card = gui::div()
                  .id("content")
                  .flex_grow()
                  .h_full()
                  .rounded(18)
                  .border(1)
                  .border_color(theme.border)
                  .bg(theme.surface)
                  .shadow({{theme.shadow.multiply_alpha(0.06f), {0, 2}, 16, 0, false}});
  card = std::move(card).child(views::detail(*this, window, cx));
  // The card takes the width the sidebar leaves. The fade is keyed by page_motion_key, so ordinary
  // redraws with the same key do not count as a new page.
  root = gui::Div(std::move(root).child(gui::div().flex_grow().h_full().p(8).child(
      ui::motion::fade_in(std::move(card), ui::motion::key("section", page_motion_key(selection)), 230ms))));
  // Children added later lie over earlier ones. The strips therefore come after the sidebar and
  // the card, and the resize handle comes after the strips so that it can still be grabbed where
  // they overlap.
  root = gui::Div(std::move(root)
                      .child(drag_strip("drag-strip", 0, kDragStripHeight, true))
                      .child(drag_strip("sidebar-drag-strip", sidebar, kSidebarDragStripHeight, false))
                      .child(views::panes::handle(views::panes::kSidebar, cx, sidebar))
                      .on_drag_move<views::panes::Resize>(
                          [weak = handle](const gui::Div::DragMoveEvent<views::panes::Resize>& e,
                                          gui::Window& w, gui::App& a) {
                            // The listener sits on the root, which fills the window, so a resize
                            // can be followed after the pointer has left the narrow handle. It
                            // reaches the app through the weak handle because it runs after this
                            // render has returned.
                            weak.update(a, [&](MailApp& m, Cx& c) {
                              views::panes::drag_move(m, views::panes::kSidebar, e, w, c);
                            });
                          }));
#ifndef __APPLE__
  // No global menu bar here: the menus open from a button where the window buttons would be.
  root = gui::Div(std::move(root).child(
      gui::div()
          .absolute()
          .left(kWindowButtons.x)
          .top(kWindowButtons.y)
          .child(ui::button::IconButton{
              .on_click_handler = [](const gui::ClickEvent& e, gui::Window& w,
                                     gui::App&) { gui::widgets::open_menu_popup(w, e.up.position); },
              .icon = "line.3.horizontal",
              .id = "menu-button",
              .side = 26,
              .icon_size = 14}
                     .render(window, cx.app))));
#endif
  // Added after the drag strips, so that a press on the search reaches it and does not start
  // moving the window.
  root = gui::Div(std::move(root).child(views::palette::top_search(*this, window, cx)));
  // Over everything else, the window's own buttons included: a sheet is modal.
  if (sheet) {
    // A copy, because render_sheet also receives *this: if the member were replaced or reset
    // meanwhile, a reference into it would no longer be valid.
    const Sheet open = *sheet;
    root = gui::Div(std::move(root).child(views::render_sheet(*this, open, window, cx)));
  }
  // The palette covers any sheet.
  if (palette.open) root = gui::Div(std::move(root).child(views::palette::render(*this, window, cx)));
  // The pill is told whether a toast is showing, as both can be present in the same frame. The
  // toast is added after it and so lies on top.
  if (auto pill = views::outbox::undo_pill(*this, toast.has_value(), window, cx))
    root = gui::Div(std::move(root).child(std::move(*pill)));
  if (toast)
    root = gui::Div(std::move(root).child(toast_element(*toast, theme, sidebar, handle, window, cx.app)));
  return gui::into_any(std::move(root));
}

}  // namespace corvenzo::app
