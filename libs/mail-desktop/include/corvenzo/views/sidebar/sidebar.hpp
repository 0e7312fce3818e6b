#pragma once
// The main window's left column: in mail mode the navigation (compose, places, filters, labels, accounts
// with their folders, tools) with the Inbox row's sync control; on a settings page the settings menu; below
// either the update card and the footer. Built on every draw from MailApp's state; clicks go through
// MailApp's operations.
//
//   root.child(gui::div().id("sidebar").w(width).child(views::sidebar::render(app, window, cx)));
//
// Rows share one shell: 38 high, a hover layer and a selection layer under the content, both animated from
// the row's keyed `Hover` state (the row id + "-motion"), which the sync control reads too.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/ui/motion.hpp"
#include "corvenzo/views/sidebar/motion.hpp"
#include "gui/elements.hpp"

namespace corvenzo::views::sidebar {

using Cx = app::MailApp::Cx;

// ---- Row primitives

// The row's hover and selection state, kept under the row id + "-motion" while the row is drawn.
gui::Entity<ui::motion::Hover> row_motion(const gui::ElementId& row_id, gui::Window& window);

struct BaseRow {
  gui::Div row;
  gui::Entity<ui::motion::Hover> motion;
  ui::motion::Hover state;  // as recorded for this frame
};
// The empty row shell with its two layers; callers add the children. The first draw only records
// `selected`, so a row drawn selected at once does not animate.
BaseRow base_row(const gui::ElementId& row_id, bool selected, gui::Window& window, gui::App& cx);
// Icon, title, dot and counter (0: none) after the shell's layers.
gui::Div row_with_dot(const gui::ElementId& row_id, std::string title, std::optional<std::string_view> icon,
                      uint64_t count, bool selected, std::optional<gui::Hsla> dot, gui::Window& window,
                      gui::App& cx);
// One line that shrinks to nothing before anything beside it does, cut with an ellipsis.
gui::Div title_text(std::string text, bool selected);
gui::Div count_text(uint64_t count, bool selected, gui::App& cx);
// A caption over a group of rows; the caller translates it.
gui::Div group(std::string caption, gui::App& cx);

// ---- Sync control

// The motion of the next frame, stored under "sync-motion": the Inbox row's hover (or the demo's) counts
// only while some account is loaded.
SyncMotion update_sync_motion(const app::MailApp& app, bool inbox_hovered, gui::Window& window, gui::App& cx);
// "Ultimo aggiornamento 5 minuti fa" from the latest account synchronisation, else MailApp's last one;
// "Mai sincronizzato" without either.
std::string last_update_text(const app::MailApp& app, gui::App& cx);
std::string sync_tooltip(const app::MailApp& app, gui::App& cx);
// The control drawn at the end of the Inbox row from this frame's motion.
gui::AnyElement sync_button(const app::MailApp& app, const SyncMotion& motion, bool inbox_selected,
                            gui::Window& window, gui::App& cx);

// ---- Mail navigation and the whole column

// A saved filter's row title: its name as stored, "Filtro senza nome" when it is only white space.
std::string filter_title(const mail_core::filter::SavedFilter& filter, const gui::App& cx);
// A folder row's title: the role's name in the current language, the folder's own for role other.
std::string folder_title(const mail_core::models::Folder& folder, const gui::App& cx);
// Inbox and other folders count their unread messages (never below 0); the rest show none.
uint64_t folder_count(const mail_core::models::Folder& folder);
// The account row's tooltip: its last error, else its address.
std::string account_tooltip(const mail_core::models::Account& account);
// The footer's warning text: the last synchronisation's errors, one a line.
std::string sync_errors_text(const std::vector<std::string>& errors);

gui::Div mail_navigation(app::MailApp& app, gui::Window& window, Cx& cx);
// Whether the update card shows: a known release, outside the demo, not dismissed for its version.
bool update_card_shown(const app::MailApp& app);
// The dismissal's entry in the preferences' notices.
std::string update_notice(const services::Release& release);
gui::AnyElement render(app::MailApp& app, gui::Window& window, Cx& cx);

}  // namespace corvenzo::views::sidebar
