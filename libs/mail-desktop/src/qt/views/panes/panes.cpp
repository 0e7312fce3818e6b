// The pane handles, their drags and double clicks, and the delayed save of the widths.
#include "corvenzo/views/panes/panes.hpp"

#include <algorithm>
#include <string>

#include "corvenzo/app/render.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"

namespace corvenzo::views::panes {

using app::MailApp;

// Gives the widest list that still leaves kReaderRoom beside the sidebar, held between kListMin
// and kListMax. In a narrow window the difference drops below kListMin and kListMin is returned,
// so the reader gets less than its room. The result is therefore at least kListMin, which the
// clamps in list_width and drag_move rely on: std::clamp is undefined when its low bound exceeds
// the high one.
float list_upper_bound(float content_width, float sidebar_preference) {
  return std::clamp(content_width - app::sidebar_width(sidebar_preference) - kReaderRoom, kListMin, kListMax);
}

// Clamps a copy and leaves the stored preference alone, so a list squeezed by a narrow window gets
// its width back when the window grows.
float list_width(float stored, float content_width, float sidebar_preference) {
  return std::clamp(stored, kListMin, list_upper_bound(content_width, sidebar_preference));
}

// Builds the strip that straddles a pane's edge at x. It is 7 wide and starts at x - 3, so an edge
// at 240 gives a grab area from 237 to 244 with the 2-wide line centred in it. The id doubles as
// the hover group, which lights the line from anywhere on the strip. Any pane other than kSidebar
// is treated as the list.
gui::Div handle(uint8_t pane, MailApp::Cx& cx, float x) {
  const std::string id = pane == kSidebar ? "sidebar-resize" : "list-resize";
  const gui::Hsla line = cx.app.global<theme::Theme>().accent_border;
  const gui::WeakEntity<MailApp> weak = cx.weak_entity();
  return gui::div()
      .id(id)
      .group(id)
      .absolute()
      .top(0)
      .bottom(0)
      .left(x - 3)
      .w(7)
      .flex_row()
      .justify_center()
      .cursor(gui::CursorStyle::ResizeLeftRight)
      .child(gui::div().w(2).h_full().group_hover(id,
                                                  [line](gui::Style& s) { s.background = gui::solid(line); }))
      .on_drag(Resize{pane})
      .on_mouse_down(gui::MouseButton::Left,
                     [weak, pane](const gui::MouseDownEvent& e, gui::Window&, gui::App& a) {
                       // Only the second press of a series resets the width; a single press or a
                       // third one changes nothing here.
                       if (e.click_count != 2) return;
                       weak.update(a, [&](MailApp& m, MailApp::Cx& c) {
                         const auto defaults = mail_platform::Preferences::defaults();
                         if (pane == kSidebar)
                           m.prefs.sidebarWidth = defaults.sidebarWidth;
                         else
                           m.prefs.listWidth = defaults.listWidth;
                         // Written at once, without the drag's delay. A timer still pending from
                         // an earlier drag does not bring the old width back, since it saves the
                         // preferences as they are when it fires.
                         save(m, c);
                         c.notify();
                       });
                     });
}

void drag_move(MailApp& app, uint8_t pane, const gui::Div::DragMoveEvent<Resize>& event, gui::Window& window,
               MailApp::Cx& cx) {
  // Both handles drag the same Resize type, so the payload's pane tells whether this move belongs
  // to the caller's pane.
  if (event.payload.pane != pane) return;
  // The pointer is measured from the left edge of the element that receives the event, and the
  // result is used directly as the width. With bounds starting at 240, a pointer at 600 gives 360,
  // so that element has to start where the pane starts.
  const float x = event.event.position.x - event.bounds.origin.x;
  if (pane == kSidebar) {
    app.prefs.sidebarWidth = app::sidebar_width(x);
  } else {
    const float upper = list_upper_bound(window.viewport_size().width, app.prefs.sidebarWidth);
    app.prefs.listWidth = std::clamp(x, kListMin, upper);
  }
  // Replacing the task drops the one before it, which cancels its timer.
  app.pane_save = cx.app.timer(kSaveDelay, [weak = cx.weak_entity()](gui::App& a) {
    weak.update(a, [](MailApp& m, MailApp::Cx& c) { save(m, c); });
  });
  cx.notify();
}

// Writes the preferences as they stand now. On failure the user gets a toast and the widths in
// memory stay as set.
void save(MailApp& app, MailApp::Cx& cx) {
  if (auto saved = app.prefs.save(app.paths.preferences_path); !saved)
    app.push_toast(i18n::tr(cx.app, "Impossibile salvare le preferenze") + ": " + saved.error().message(),
                   true, cx);
}

}  // namespace corvenzo::views::panes
