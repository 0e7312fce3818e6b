#pragma once
// The application's 35 commands, the handlers that serve them when no window element did, and the main
// window's handlers that act on the mailbox selection.
//
// Each command is a data-less action registered as "corvenzo::" + its name when the program loads. The keys
// that yield them are bound by `corvenzo::menus::bind`, the menus that show them by `menus::install`.

#include <string_view>
#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "gui/actions.hpp"
#include "gui/desktop.hpp"
#include "gui/elements.hpp"

namespace corvenzo::app {

GUI_ACTION(Quit, "corvenzo::Quit");
GUI_ACTION(HideApp, "corvenzo::HideApp");
GUI_ACTION(HideOthers, "corvenzo::HideOthers");
GUI_ACTION(ShowAll, "corvenzo::ShowAll");
GUI_ACTION(Minimize, "corvenzo::Minimize");
GUI_ACTION(Zoom, "corvenzo::Zoom");
GUI_ACTION(CloseWindow, "corvenzo::CloseWindow");
GUI_ACTION(ComposeMail, "corvenzo::ComposeMail");
GUI_ACTION(SearchMail, "corvenzo::SearchMail");
GUI_ACTION(SyncNow, "corvenzo::SyncNow");
GUI_ACTION(ShowHome, "corvenzo::ShowHome");
GUI_ACTION(ShowInbox, "corvenzo::ShowInbox");
GUI_ACTION(ShowAwaiting, "corvenzo::ShowAwaiting");
GUI_ACTION(ShowSent, "corvenzo::ShowSent");
GUI_ACTION(ShowTasks, "corvenzo::ShowTasks");
GUI_ACTION(OpenSettings, "corvenzo::OpenSettings");
GUI_ACTION(ShowSupport, "corvenzo::ShowSupport");
GUI_ACTION(CheckForUpdates, "corvenzo::CheckForUpdates");
GUI_ACTION(CloseOverlay, "corvenzo::CloseOverlay");
GUI_ACTION(NextMessage, "corvenzo::NextMessage");
GUI_ACTION(PreviousMessage, "corvenzo::PreviousMessage");
GUI_ACTION(ExtendNext, "corvenzo::ExtendNext");
GUI_ACTION(ExtendPrevious, "corvenzo::ExtendPrevious");
GUI_ACTION(SelectAllMessages, "corvenzo::SelectAllMessages");
GUI_ACTION(DeleteSelection, "corvenzo::DeleteSelection");
GUI_ACTION(ArchiveSelection, "corvenzo::ArchiveSelection");
GUI_ACTION(ToggleFlagSelection, "corvenzo::ToggleFlagSelection");
GUI_ACTION(ToggleReadSelection, "corvenzo::ToggleReadSelection");
GUI_ACTION(ReplyMessage, "corvenzo::ReplyMessage");
GUI_ACTION(ReplyAllMessage, "corvenzo::ReplyAllMessage");
GUI_ACTION(ForwardMessage, "corvenzo::ForwardMessage");
GUI_ACTION(SendMail, "corvenzo::SendMail");
GUI_ACTION(SaveDraft, "corvenzo::SaveDraft");
GUI_ACTION(NextField, "corvenzo::NextField");
GUI_ACTION(PreviousField, "corvenzo::PreviousField");

// The 35 registered names, in the order above.
const std::vector<std::string_view>& action_names();

// Whether the main window shows a message list: a list page, or search text (whose results show as a list
// on every page). The selection moves and the actions on the selection act only then.
bool shows_message_list(const MailApp& app, const gui::App& cx);

// The main window's 24 handlers, registered on its root (key context "MailApp") in their fixed order.
gui::Div add_main_window_handlers(gui::Div root, gui::WeakEntity<MailApp> app);

// Escape on the main window: the palette, else the sheet, else the settings page, else the keyboard focus.
void close_overlay(MailApp& app, gui::Window& window, MailApp::Cx& cx);

}  // namespace corvenzo::app

namespace corvenzo {

// The 18 application-level handlers, for actions that reached the application without a window element
// taking them. The main window's handle and its state are captured; once the window is gone the handlers
// that act through it do nothing.
void install_app_actions(gui::WindowHandle main_window, gui::WeakEntity<app::MailApp> app, gui::App& cx);

// Whether closing the active window hides it instead: it is the main window, the status item's commands are
// wired and the status item is on (and shown, where the desktop may have no place for it).
bool hides_instead_of_closing(const gui::Window& active, const gui::WindowHandle& main_window,
                              const gui::WeakEntity<app::MailApp>& app, gui::App& cx);

}  // namespace corvenzo
