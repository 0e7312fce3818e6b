#pragma once
// The two resizable boundaries of the main window: the sidebar's right edge (pane 0, placed by the root) and
// the message list's right edge (pane 1, placed by the mailbox page). A handle straddles each boundary;
// dragging it moves the width within its bounds and saves the preferences once the dragging pauses; a double
// click puts the default width back and saves at once.
//
//   root.child(panes::handle(panes::kSidebar, cx, sidebar_width))
//       .on_drag_move<panes::Resize>([weak](const auto& e, gui::Window& w, gui::App& a) {
//         weak.update(a, [&](MailApp& m, MailApp::Cx& c) { panes::drag_move(m, panes::kSidebar, e, w, c); });
//       });

#include <chrono>
#include <cstdint>

#include "corvenzo/app/mail_app.hpp"
#include "gui/elements.hpp"

namespace corvenzo::views::panes {

inline constexpr uint8_t kSidebar = 0;
inline constexpr uint8_t kList = 1;

// What a handle's drag carries: the pane whose width it moves.
struct Resize {
  uint8_t pane = kSidebar;
};

inline constexpr float kListMin = 300, kListMax = 640;
// The room the reader keeps beside the list before the list gives way.
inline constexpr float kReaderRoom = 420;
// The save waits this long after the last move of a drag.
inline constexpr std::chrono::milliseconds kSaveDelay{300};

// The widest the list may be: the content width less the drawn sidebar and the reader's room, within
// [300, 640].
float list_upper_bound(float content_width, float sidebar_preference);
// The list as drawn: the stored width within [300, list_upper_bound].
float list_width(float stored, float content_width, float sidebar_preference);

// The handle of a pane whose drawn width (the boundary's x inside the parent) is `x`.
gui::Div handle(uint8_t pane, app::MailApp::Cx& cx, float x);
// One pointer move of a drag: only a Resize of this pane moves it, measured from the left edge of the element
// that registered the handler; the save is put off until kSaveDelay after the last move.
void drag_move(app::MailApp& app, uint8_t pane, const gui::Div::DragMoveEvent<Resize>& event,
               gui::Window& window, app::MailApp::Cx& cx);
// The preferences file written now; a failure is an error toast and the widths stay as they are.
void save(app::MailApp& app, app::MailApp::Cx& cx);

}  // namespace corvenzo::views::panes
