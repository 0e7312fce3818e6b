#pragma once
// The modal sheet over the main window: its frame (the dimmed backdrop and the rising card), the
// confirmation's content, the preparation of a sheet's state before it opens, and the one open and one close
// handler every control that opens or closes a sheet goes through.
//
//   views::open_sheet(app, app::Sheet{app::Sheet::Label{label.id}}, &window, cx);
//   if (app.sheet) root.child(views::render_sheet(app, *app.sheet, window, cx));

#include <functional>
#include <string>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/theme/theme.hpp"
#include "gui/elements.hpp"

namespace corvenzo::views {

using Cx = app::MailApp::Cx;

inline constexpr float kConfirmWidth = 420;
inline constexpr float kChangelogWidth = 560;
inline constexpr float kAiSetupWidth = 480;
// The card never takes more of the window's height than this; taller content scrolls inside it.
inline constexpr float kSheetMaxHeightFraction = 0.9f;

// What a content renderer gives the frame: the content and the card's width in points.
struct SheetContent {
  gui::AnyElement element;
  float width = 0;
};

// "Confirm(DeleteTask(t1))", "Label(none)": the variant with its payload. The card's and the backdrop's
// animations are keyed by it, so another sheet, or the same one with another payload, plays them again.
std::string sheet_text(const app::Sheet& sheet);

// The card's border: white at 14 % in the dark appearance, the shadow colour at 14 % of its opacity in the
// light one.
gui::Hsla sheet_border(const theme::Theme& theme);

// The backdrop over the whole window with the card centred in it, holding the sheet's content.
gui::AnyElement render_sheet(app::MailApp& app, const app::Sheet& sheet, gui::Window& window, Cx& cx);

// Fills the state of the sheet about to open. The window takes the focus a sheet asks for; without one
// (an operation started away from any window) nothing is focused.
void prepare_sheet(app::MailApp& app, const app::Sheet& sheet, gui::Window* window, Cx& cx);

// Prepares the sheet, makes it the open one (dropping any other) and redraws.
void open_sheet(app::MailApp& app, app::Sheet sheet, gui::Window* window, Cx& cx);
// Closes the open sheet, whichever it is, and redraws.
void close_sheet(app::MailApp& app, Cx& cx);

// The two as click handlers, holding MailApp weakly.
using SheetClick = std::function<void(const gui::ClickEvent&, gui::Window&, gui::App&)>;
SheetClick open_sheet_click(gui::WeakEntity<app::MailApp> app, app::Sheet sheet);
SheetClick close_sheet_click(gui::WeakEntity<app::MailApp> app);

// The confirmation card's content (its texts and its three buttons).
gui::AnyElement confirm_content(app::MailApp& app, const app::Confirmation& confirmation, gui::Window& window,
                                Cx& cx);

}  // namespace corvenzo::views

// The task sheets' own preparation and drawing (corvenzo/views/tasks/sheet.hpp).
namespace corvenzo::views::tasks {
void prepare_sheet(app::MailApp& app, const app::Sheet& sheet, gui::Window* window, app::MailApp::Cx& cx);
SheetContent render_sheet(app::MailApp& app, const app::Sheet& sheet, gui::Window& window,
                          app::MailApp::Cx& cx);
}  // namespace corvenzo::views::tasks
