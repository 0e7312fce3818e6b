/*
 * Binds named actions to operations on MailApp. Small factories build Operation values, which
 * add_main_window_handlers attaches to a Div and install_app_actions registers on the application.
 * The window handlers run an operation at once through the weak entity, while the
 * application-level ones defer it and enter the main window first. Both routes share the same
 * operation bodies, except that SearchMail toggles the palette in the window and opens it from the
 * application.
 */
#include "corvenzo/actions/actions.hpp"
#include "corvenzo/views/sheets.hpp"

#include <functional>
#include <utility>

#include "corvenzo/menubar/status_item.hpp"
#include "corvenzo/services/check_for_updates.hpp"
#include "corvenzo/views/composer/open_window.hpp"
#include "corvenzo/views/mailbox/state.hpp"
#include "corvenzo/views/palette/palette.hpp"
#include "corvenzo/views/reader/reader.hpp"

namespace corvenzo::app {

// The list is built on the first call and then shared by reference. It holds views, not copies, so
// the kName text has to stay alive as long as the list is used.
const std::vector<std::string_view>& action_names() {
  static const std::vector<std::string_view> names = {
      Quit::kName,
      HideApp::kName,
      HideOthers::kName,
      ShowAll::kName,
      Minimize::kName,
      Zoom::kName,
      CloseWindow::kName,
      ComposeMail::kName,
      SearchMail::kName,
      SyncNow::kName,
      ShowHome::kName,
      ShowInbox::kName,
      ShowAwaiting::kName,
      ShowSent::kName,
      ShowTasks::kName,
      OpenSettings::kName,
      ShowSupport::kName,
      CheckForUpdates::kName,
      CloseOverlay::kName,
      NextMessage::kName,
      PreviousMessage::kName,
      ExtendNext::kName,
      ExtendPrevious::kName,
      SelectAllMessages::kName,
      DeleteSelection::kName,
      ArchiveSelection::kName,
      ToggleFlagSelection::kName,
      ToggleReadSelection::kName,
      ReplyMessage::kName,
      ReplyAllMessage::kName,
      ForwardMessage::kName,
      SendMail::kName,
      SaveDraft::kName,
      NextField::kName,
      PreviousField::kName,
  };
  return names;
}

bool shows_message_list(const MailApp& app, const gui::App& cx) {
  return views::mailbox::shows_message_list(app, cx);
}

namespace {

using Operation = std::function<void(MailApp&, gui::Window&, MailApp::Cx&)>;

// The operations that the main window's handlers and the application-level handlers share.
Operation select_op(Selection selection) {
  // The selection is copied into the closure, so callers may pass a temporary and the operation
  // can run long after the factory returned.
  return [selection](MailApp& m, gui::Window&, MailApp::Cx& c) { m.select(selection, c); };
}
Operation compose_op() {
  return [](MailApp& m, gui::Window&, MailApp::Cx& c) { (void)views::composer::open_window(m, {}, c); };
}
Operation sync_op() {
  return [](MailApp& m, gui::Window&, MailApp::Cx& c) { m.sync_now(c); };
}
Operation updates_op() {
  return [](MailApp& m, gui::Window&, MailApp::Cx& c) { services::check_for_updates(m, true, c); };
}
Selection inbox() {
  return Selection::unified_inbox();
}
Selection sent() {
  return {Selection::Mailbox{MailboxView{MailboxView::Unified{FolderRole::sent}}}};
}
Selection awaiting() {
  return {Selection::Mailbox{MailboxView{MailboxView::AwaitingReply{}}}};
}
Selection settings(SettingsSection section) {
  return {Selection::Settings{section}};
}

// Gives all targets one common value instead of flipping each. If at least one target lacks the
// flag, it is set on all of them; it is cleared only when all have it. Flags of on, off, on give
// true for the three messages, and on, on gives false.
void toggle(MailApp& m, transport::MessageFlag flag, MailApp::Cx& c) {
  const auto targets = views::mailbox::target_messages(m, c.app);
  if (targets.empty()) return;
  bool value = false;
  std::vector<std::string> ids;
  for (const auto& t : targets) {
    // Anything other than flagged is read from isSeen, so a further MessageFlag value would need
    // its own case here.
    const bool has = flag == transport::MessageFlag::flagged ? t.isFlagged : t.isSeen;
    if (!has) value = true;
    ids.push_back(t.id);
  }
  m.set_flag(ids, flag, value, c);
}

// Moves through a new value: a Div assigned from itself would lose what it held.
template <class A>
void handle(gui::Div& root, const gui::WeakEntity<MailApp>& app, Operation op) {
  gui::Div next =
      std::move(root).on_action<A>([app, op = std::move(op)](const A&, gui::Window& w, gui::App& cx) {
        // The handler holds the app weakly, so a Div that stays around does not keep MailApp
        // alive.
        app.update(cx, [&](MailApp& m, MailApp::Cx& c) { op(m, w, c); });
      });
  root = std::move(next);
}

// A selection move acts only while a list is shown.
Operation move_op(int step, bool extend) {
  return [step, extend](MailApp& m, gui::Window&, MailApp::Cx& c) {
    views::mailbox::move_selection(m, step, extend, c);
  };
}

}  // namespace

// Closes one layer per call, in a fixed order: palette, sheet, settings, and with none of these it
// takes the focus away. With the palette open over a sheet, the first call closes the palette and
// the second one the sheet.
void close_overlay(MailApp& app, gui::Window& window, MailApp::Cx& cx) {
  if (app.palette.open)
    views::palette::close(app, cx);
  else if (app.sheet)
    views::close_sheet(app, cx);
  else if (app.selection.is_settings())
    app.close_settings(cx);
  else
    window.blur();
  // Reached from each branch, so a redraw is requested even when only the focus changed.
  cx.notify();
}

// Each handle call consumes root and stores the extended Div back in it, so the returned value
// carries the whole chain and the caller must use it in place of the one passed in.
gui::Div add_main_window_handlers(gui::Div root, gui::WeakEntity<MailApp> app) {
  handle<ComposeMail>(root, app, compose_op());
  handle<SearchMail>(root, app,
                     [](MailApp& m, gui::Window& w, MailApp::Cx& c) { views::palette::toggle(m, w, c); });
  handle<SyncNow>(root, app, sync_op());
  handle<ShowHome>(root, app, select_op({Selection::Home{}}));
  handle<ShowInbox>(root, app, select_op(inbox()));
  handle<ShowAwaiting>(root, app, select_op(awaiting()));
  handle<ShowSent>(root, app, select_op(sent()));
  handle<ShowTasks>(root, app, select_op({Selection::Tasks{}}));
  handle<OpenSettings>(root, app, select_op(settings(SettingsSection::General)));
  handle<ShowSupport>(root, app, select_op(settings(SettingsSection::Support)));
  handle<CheckForUpdates>(root, app, updates_op());
  // close_overlay already has the signature of an Operation, so it is passed directly and stays
  // callable from elsewhere.
  handle<CloseOverlay>(root, app, close_overlay);
  handle<NextMessage>(root, app, move_op(+1, false));
  handle<PreviousMessage>(root, app, move_op(-1, false));
  handle<ExtendNext>(root, app, move_op(+1, true));
  handle<ExtendPrevious>(root, app, move_op(-1, true));
  handle<SelectAllMessages>(
      root, app, [](MailApp& m, gui::Window&, MailApp::Cx& c) { views::mailbox::select_all(m, c); });
  handle<DeleteSelection>(root, app, [](MailApp& m, gui::Window&, MailApp::Cx& c) {
    // The targets are looked up when the action fires, not when the handler is installed. With
    // none, nothing is called.
    if (auto targets = views::mailbox::action_targets(m, c.app); !targets.empty())
      m.trash_or_delete(targets, c);
  });
  handle<ArchiveSelection>(root, app, [](MailApp& m, gui::Window&, MailApp::Cx& c) {
    if (auto targets = views::mailbox::action_targets(m, c.app); !targets.empty())
      m.move_messages(targets, FolderRole::archive, c);
  });
  handle<ToggleFlagSelection>(root, app, [](MailApp& m, gui::Window&, MailApp::Cx& c) {
    toggle(m, transport::MessageFlag::flagged, c);
  });
  handle<ToggleReadSelection>(root, app, [](MailApp& m, gui::Window&, MailApp::Cx& c) {
    toggle(m, transport::MessageFlag::seen, c);
  });
  // The reply, reply-all and forward actions take the same route through reply_current and differ
  // only in the ComposeKind.
  handle<ReplyMessage>(root, app, [](MailApp& m, gui::Window&, MailApp::Cx& c) {
    views::reader::reply_current(m, views::composer::ComposeKind::Reply, c);
  });
  handle<ReplyAllMessage>(root, app, [](MailApp& m, gui::Window&, MailApp::Cx& c) {
    views::reader::reply_current(m, views::composer::ComposeKind::ReplyAll, c);
  });
  handle<ForwardMessage>(root, app, [](MailApp& m, gui::Window&, MailApp::Cx& c) {
    views::reader::reply_current(m, views::composer::ComposeKind::Forward, c);
  });
  return root;
}

}  // namespace corvenzo::app

namespace corvenzo {

using namespace corvenzo::app;

// True only for the main window, with MailApp still alive, a menu_sender present, the icon
// preference on and the status item really shown. The preference alone is not enough: if it is on
// but no item is shown, the window takes the normal closing path.
bool hides_instead_of_closing(const gui::Window& active, const gui::WindowHandle& main_window,
                              const gui::WeakEntity<MailApp>& app, gui::App& cx) {
  if (!main_window.is(active)) return false;
  auto entity = app.upgrade();
  if (!entity) return false;
  const MailApp& m = entity->read(cx);
  return m.access.menu_sender && m.prefs.menuBarIcon && menubar::status_item_shown(cx);
}

namespace {

// Runs after the current dispatch, through the main window and its state; nothing once either is gone.
template <class A>
void deferred(gui::App& cx, gui::WindowHandle main_window, gui::WeakEntity<MailApp> app, Operation op) {
  cx.on_action<A>([main_window, app, op = std::move(op)](const A&, gui::App& a) {
    // op is copied into the deferred closure, not moved, because the registered handler can fire
    // again and needs its own copy intact.
    a.defer([main_window, app, op](gui::App& d) {
      main_window.update(d, [&](gui::Window& w, gui::App& wa) {
        app.update(wa, [&](MailApp& m, MailApp::Cx& c) { op(m, w, c); });
      });
    });
  });
}

template <class A>
void on_active_window(gui::App& cx, void (*op)(gui::Window&)) {
  cx.on_action<A>([op](const A&, gui::App& a) {
    // Without an active window the action does nothing.
    if (gui::Window* w = gui::active_window(a)) op(*w);
  });
}

}  // namespace

void install_app_actions(gui::WindowHandle main_window, gui::WeakEntity<MailApp> app, gui::App& cx) {
  cx.on_action<Quit>([](const Quit&, gui::App& a) { gui::quit(a); });
  cx.on_action<HideApp>([](const HideApp&, gui::App& a) {
    // The desktop pointer can be null, in which case this action and the two after it are ignored.
    if (auto* d = gui::desktop(a)) d->hide_app();
  });
  cx.on_action<HideOthers>([](const HideOthers&, gui::App& a) {
    if (auto* d = gui::desktop(a)) d->hide_other_apps();
  });
  cx.on_action<ShowAll>([](const ShowAll&, gui::App& a) {
    if (auto* d = gui::desktop(a)) d->unhide_other_apps();
  });
  on_active_window<Minimize>(cx, &gui::minimize);
  on_active_window<Zoom>(cx, &gui::zoom);
  cx.on_action<CloseWindow>([main_window, app](const CloseWindow&, gui::App& a) {
    gui::Window* active = gui::active_window(a);
    if (!active) return;
    // Hiding is decided first, so should_close is not asked about a window that only gets hidden.
    // Otherwise a window without should_close closes at once, and one whose should_close returns
    // false stays open.
    if (hides_instead_of_closing(*active, main_window, app, a))
      menubar::mac::hide_window(*active);
    else if (!active->should_close || active->should_close(*active, a))
      gui::close_window(a, *active);
  });
  // From here on the factories used for the main window are reused, so a change to one of them
  // alters both the window's behaviour and the application's.
  deferred<ComposeMail>(cx, main_window, app, compose_op());
  deferred<OpenSettings>(cx, main_window, app, select_op(settings(SettingsSection::General)));
  deferred<ShowSupport>(cx, main_window, app, select_op(settings(SettingsSection::Support)));
  deferred<CheckForUpdates>(cx, main_window, app, updates_op());
  deferred<SyncNow>(cx, main_window, app, sync_op());
  deferred<ShowHome>(cx, main_window, app, select_op({Selection::Home{}}));
  deferred<ShowInbox>(cx, main_window, app, select_op(inbox()));
  deferred<ShowAwaiting>(cx, main_window, app, select_op(awaiting()));
  deferred<ShowSent>(cx, main_window, app, select_op(sent()));
  deferred<ShowTasks>(cx, main_window, app, select_op({Selection::Tasks{}}));
  deferred<SearchMail>(cx, main_window, app,
                       [](MailApp& m, gui::Window& w, MailApp::Cx& c) { views::palette::open(m, w, c); });
}

}  // namespace corvenzo
