#pragma once
// Labels: the entries of the label menus, the label sheet (new and edit), and the labels page of the
// settings. Every function runs on the main thread; handlers hold MailApp weakly and do nothing once it is
// gone.
//
//   auto items = labels::menu_items(app.handle, app.data().labels, targets,
//                                   mailbox::labels_of(app, ids), handle, cx.app);
//   labels::open_new(app, targets, &window, cx);

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/ui/dropdown.hpp"
#include "corvenzo/views/labels/state.hpp"
#include "corvenzo/views/sheets.hpp"
#include "gui/elements.hpp"

namespace corvenzo::views::labels {

using Cx = app::MailApp::Cx;
using mail_core::labels::MailLabel;
using mail_core::models::MailMessage;

inline constexpr float kSheetWidth = 460;
inline constexpr size_t kMaxDescription = 500;
inline constexpr int64_t kCatalogueDays = 30;

// ---- Menus

// One toggle per label (selected when every target carries it, an en dash when only some do), a divider,
// "Nuova etichetta…", and "Gestisci etichette" when there are labels. `counts`: label id to the number of
// targets carrying it. With a handle, choosing an entry closes the drop-down first.
std::vector<gui::AnyElement> menu_items(gui::WeakEntity<app::MailApp> app,
                                        const std::vector<MailLabel>& labels,
                                        const std::vector<MailMessage>& targets,
                                        const std::map<std::string, size_t>& counts,
                                        std::optional<ui::dropdown::MenuHandle> handle, gui::App& cx);

// ---- The label sheet

// Opens the sheet for a new label that goes on `targets` once saved.
void open_new(app::MailApp& app, std::vector<MailMessage> targets, gui::Window* window, Cx& cx);
// Fills the state for the sheet about to open: the label's values, or a new label's.
void prepare_sheet(app::MailApp& app, const std::optional<std::string>& label_id, gui::Window* window,
                   Cx& cx);
SheetContent render_sheet(app::MailApp& app, gui::Window& window, Cx& cx);
// Checks and stores the label; on success closes the sheet, reloads and labels the targets.
void save_sheet(app::MailApp& app, Cx& cx);
// The fields' placeholders in the new language.
void on_language_changed(app::MailApp& app, Cx& cx);

// ---- The labels page of the settings

gui::AnyElement settings_header_action(gui::Window& window, Cx& cx);
// "Le tue etichette", "AI locale" and "Claude e ChatGPT".
std::vector<gui::AnyElement> settings(app::MailApp& app, gui::Window& window, Cx& cx);
// A label row's description: the stored one, or "Nessuna descrizione" when it is blank.
std::string row_description(const MailLabel& label, const gui::App& cx);
// Whether agents may work now: always, or timed with an end still ahead.
bool agent_access_active(const mail_core::agents::AgentAccessPolicy& policy, base::UtcInstant now);

}  // namespace corvenzo::views::labels
