// Mail mode's navigation: the compose button and the scrolling list of places under their captions.
#include <algorithm>

#include "base/unicode.hpp"
#include "corvenzo/app/render.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/ui/identity.hpp"
#include "corvenzo/views/composer/open_window.hpp"
#include "corvenzo/views/labels/labels.hpp"
#include "corvenzo/views/mailbox/filters.hpp"
#include "corvenzo/views/sheets.hpp"
#include "corvenzo/views/sidebar/sidebar.hpp"

namespace corvenzo::views::sidebar {

namespace {

using app::MailApp;
using app::MailboxView;
using app::Selection;
using i18n::tr;
using mail_core::models::FolderRole;

// Fills the sidebar in mail mode. mail_navigation creates a Builder with the app, window, theme
// and search state, then calls it section by section; each call appends rows to one list, so the
// order of the calls is the order on screen. Rows for places ask selected() for their highlight
// and use selects() for their click, while rows that create something run an operation instead.
// The finished list is moved into the scroll area last, so rows must be added before that.
Selection mailbox(MailboxView::Unified unified) {
  return {Selection::Mailbox{MailboxView{unified}}};
}

// The title is source text, so it has to go through tr before it is shown; folder_title does that.
struct FolderLook {
  std::string_view title;  // empty for other: the folder's own name
  const char* icon;
};

FolderLook folder_look(FolderRole role) {
  switch (role) {
    case FolderRole::inbox:
      return {i18n::source("In arrivo"), "tray"};
    case FolderRole::sent:
      return {i18n::source("Inviata"), "paperplane"};
    case FolderRole::drafts:
      return {i18n::source("Bozze"), "doc"};
    case FolderRole::archive:
      return {i18n::source("Archivio"), "archivebox"};
    case FolderRole::trash:
      return {i18n::source("Cestino"), "trash"};
    case FolderRole::junk:
      return {i18n::source("Spam"), "xmark.bin"};
    // Leaves the switch for the return below, which also catches a role value that no case names.
    case FolderRole::other:
      break;
  }
  return {{}, "folder"};
}

// A click that runs one of MailApp's operations with the window it came from.
template <class F>
gui::Div::ClickHandler on_app(gui::WeakEntity<MailApp> weak, F f) {
  // The handler holds the app weakly, so a row on screen does not keep it alive. It calls f again
  // on each click, so f must not use itself up.
  return [weak, f = std::move(f)](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
    weak.update(a, [&](MailApp& m, MailApp::Cx& c) { f(m, w, c); });
  };
}

// Builds the selection callback once, when the row is made; the click only runs it. The selection
// is therefore the one the row was drawn for, whatever has changed since.
gui::Div::ClickHandler selects(gui::WeakEntity<MailApp> weak, Selection selection) {
  return [select = app::select_callback(std::move(weak), std::move(selection))](
             const gui::ClickEvent&, gui::Window&, gui::App& a) { select(a); };
}

// Collects the rows of one render. It holds references to the app, window, context and theme, so
// it must not outlive the call that made it. mail_navigation fills it by position in braces, so
// the order of the fields up to searching matters.
struct Builder {
  MailApp& app;
  gui::Window& window;
  Cx& cx;
  const theme::Theme& t;
  bool searching;
  gui::Div list = gui::div().flex_col().gap(2).p_l(8).p_r(8).p_b(16);

  // While a search is running no row is highlighted, although app.selection keeps its value and
  // the highlight returns when the query is emptied.
  bool selected(const Selection& s) const { return !searching && app.selection == s; }

  void place(const char* id, std::string_view title, const char* icon, uint64_t count, Selection s,
             std::optional<gui::Hsla> dot = std::nullopt) {
    // Worked out before s is moved into the click handler below; afterwards s could no longer be
    // compared.
    const bool on = selected(s);
    list.child(row_with_dot(id, tr(cx.app, title), icon, count, on, dot, window, cx.app)
                   .on_click(selects(app.handle, std::move(s))));
  }

  // Rows that create or open something: never selected, their text in the accent.
  void action(const char* id, std::string_view title, gui::Div::ClickHandler click) {
    // A count of 0 makes row_with_dot leave the counter out.
    list.child(row_with_dot(id, tr(cx.app, title), "plus", 0, false, std::nullopt, window, cx.app)
                   .text_color(t.accent)
                   .on_click(std::move(click)));
  }

  void caption(std::string_view text) { list.child(group(tr(cx.app, text), cx.app)); }

  // The inbox row is built apart from place() because its right end is shared: it shows either the
  // sync button or the unread counter, never both.
  void inbox() {
    const gui::ElementId id("nav-inbox");
    // Reads the pointer state kept under the row's id before the row exists. base_row looks up the
    // same id, so this name must match the one given to the row below.
    const bool hovered = row_motion(id, window).read(cx.app).hovered;
    // Has to run before motion.shown is tested, since it brings the button's state up to date with
    // the hover.
    const SyncMotion motion = update_sync_motion(app, hovered, window, cx.app);
    const Selection s = mailbox({FolderRole::inbox});
    const bool on = selected(s);
    // Passes a count of 0 so that the row draws no counter of its own; the branches below add the
    // counter or the button.
    gui::Div row = row_with_dot(id, tr(cx.app, "In arrivo"), "tray", 0, on, std::nullopt, window, cx.app);
    const uint64_t unread = app.data().total_unread;
    const gui::Instant now = cx.app.now();
    // The button takes precedence over the number. With no button and nothing unread, the right
    // end stays empty.
    if (motion.shown) {
      row.child(sync_button(app, motion, on, window, cx.app));
    } else if (unread > 0) {
      gui::Div counter = count_text(unread, on, cx.app);
      // The counter fades in only when it has just taken the button's place and motion is allowed.
      // The time of hiding is part of the key, so each hiding gets its own fade.
      if (motion.just_hidden(now) && !ui::motion::still())
        row.child(ui::motion::fade_in(std::move(counter), ui::motion::key("inbox-count", *motion.hidden_at),
                                      kShowAnimation));
      else
        row.child(std::move(counter));
    }
    list.child(std::move(row).on_click(selects(app.handle, s)));
  }

  // Builds its rows from base_row rather than row_with_dot, because the icon takes the label's own
  // colour, with the muted text colour as the fallback.
  void labels() {
    for (const auto& label : app.data().labels) {
      const Selection s{Selection::Label{label.id}};
      const bool on = selected(s);
      BaseRow base = base_row(gui::ElementId("nav-label-" + label.id), on, window, cx.app);
      const auto found = app.data().label_unread.find(label.id);
      // A label missing from the map has no unread messages and counts as 0.
      const int64_t unread = found == app.data().label_unread.end() ? 0 : found->second;
      gui::Div row =
          std::move(base.row)
              .text_color(t.text)
              .child(gui::div().w(20).flex_shrink_0().flex_row().items_center().justify_center().child(
                  ui::motion::gesture_icon(
                      ui::Icon("tag", 16).with_color(theme::hex_or(label.colorHex, t.text_muted)), base.state,
                      cx.app.now())))
              .child(title_text(label.name, on))
              .child(gui::div().flex_1());
      // The test comes before the cast to unsigned: a count of -1 would otherwise turn into
      // 18446744073709551615.
      if (unread > 0) row.child(count_text(static_cast<uint64_t>(unread), on, cx.app));
      list.child(std::move(row).on_click(selects(app.handle, s)));
    }
  }

  // Adds a row for each account and, when that account is expanded, its folders right after it.
  // Expansion is kept in app.expanded_accounts apart from the selection, so an account can be open
  // without being selected.
  void accounts() {
    for (const auto& account : app.data().accounts) {
      const Selection s{Selection::Account{account.id}};
      const bool on = selected(s);
      const bool expanded = app.expanded_accounts.contains(account.id);
      BaseRow base = base_row(gui::ElementId("account-" + account.id), on, window, cx.app);
      auto chevron = gui::div()
                         .id("account-chevron-" + account.id)
                         .flex_row()
                         .items_center()
                         .justify_center()
                         .cursor_pointer()
                         .w(12)
                         .h(18)
                         .text_color(t.text_muted)
                         .tooltip(ui::tooltip(expanded ? tr(cx.app, "Nascondi cartelle")
                                                       : tr(cx.app, "Mostra cartelle")))
                         .child(ui::Icon(expanded ? "chevron.down" : "chevron.right", 10).render())
                         // The click goes on to the row, which selects the account.
                         .on_click([weak = app.handle, id = account.id](const gui::ClickEvent&,
                                                                        gui::Window& w, gui::App& a) {
                           weak.update(a, [&](MailApp& m, MailApp::Cx& c) {
                             // Toggles the account: erase returns the number of ids it removed, so
                             // 0 means it was collapsed and the id is inserted, while 1 means it
                             // was open and is now collapsed.
                             if (!m.expanded_accounts.erase(id)) m.expanded_accounts.insert(id);
                             c.notify();
                           });
                           w.propagate();
                         });
      gui::Div row = std::move(base.row)
                         .p_l(8)
                         .text_color(t.text)
                         .child(gui::div()
                                    .flex_row()
                                    .items_center()
                                    .gap(4)
                                    .child(std::move(chevron))
                                    .child(ui::identity::account_icon(account, cx.app, 20)))
                         .child(title_text(account.displayName, on));
      // Marks an account whose last error is set; account_tooltip shows the text of that error on
      // the same row.
      if (account.lastError) row.child(gui::div().size(6).rounded(9999).flex_shrink_0().bg(t.warning));
      // An empty stretching element takes the spare width and pushes the counter to the right
      // edge.
      row.child(gui::div().flex_1());
      const auto found = app.data().account_unread.find(account.id);
      if (found != app.data().account_unread.end() && found->second > 0)
        row.child(count_text(found->second, on, cx.app));
      list.child(
          std::move(row).tooltip(ui::tooltip(account_tooltip(account))).on_click(selects(app.handle, s)));
      // Must follow the account's own row in the list, or the folders would appear above the
      // account they belong to.
      if (expanded) folders(account.id);
    }
  }

  // Adds one indented row per folder, with 32 of left padding against the account row's 8. A
  // folder is its own selection, so choosing one highlights its row and not the account's.
  void folders(const std::string& account_id) {
    for (const auto& folder : app.folders_for(account_id)) {
      const Selection s{Selection::Folder{folder.id}};
      list.child(row_with_dot(gui::ElementId("nav-folder-" + folder.id), folder_title(folder, cx.app),
                              folder_look(folder.role).icon, folder_count(folder), selected(s), std::nullopt,
                              window, cx.app)
                     .p_l(32)
                     .on_click(selects(app.handle, s)));
    }
  }
};

}  // namespace

// A name made only of white space counts as missing and gets the translated placeholder. Any other
// name is returned as it was typed, with its outer spaces.
std::string filter_title(const mail_core::filter::SavedFilter& filter, const gui::App& cx) {
  return base::unicode::trim(filter.name).empty() ? tr(cx, "Filtro senza nome") : filter.name;
}

// Folders with a known role get a translated title whatever their own name is; only the others
// show the name they carry.
std::string folder_title(const mail_core::models::Folder& folder, const gui::App& cx) {
  const FolderLook look = folder_look(folder.role);
  return look.title.empty() ? folder.name : tr(cx, look.title);
}

// Only inbox and ordinary folders show unread messages; for sent, drafts, archive, trash and junk
// the result is 0, which draws no counter.
uint64_t folder_count(const mail_core::models::Folder& folder) {
  if (folder.role != FolderRole::inbox && folder.role != FolderRole::other) return 0;
  // Negative counts are raised to 0 before the cast, so -3 gives 0 and not a huge unsigned number.
  return static_cast<uint64_t>(std::max<int64_t>(folder.unreadCount, 0));
}

// The last error, when there is one, takes the place of the address.
std::string account_tooltip(const mail_core::models::Account& account) {
  return account.lastError ? *account.lastError : account.email;
}

gui::Div mail_navigation(MailApp& app, gui::Window& window, Cx& cx) {
  const theme::Theme& t = cx.app.global<theme::Theme>();
  // A search counts as running when the query is not empty, which turns off the highlight for the
  // whole list.
  Builder b{app, window, cx, t, !app.search_query(cx.app).empty()};
  const auto& data = app.data();

  // Counts tasks in any state other than done, so three tasks with one done show 2.
  const auto open_tasks = std::count_if(data.tasks.begin(), data.tasks.end(), [](const auto& task) {
    return task.status != mail_core::tasks::TaskStatus::done;
  });
  b.place("nav-home", i18n::source("Home"), "house", 0, {Selection::Home{}});
  b.place("nav-tasks", i18n::source("To-do"), "checklist", static_cast<uint64_t>(open_tasks),
          {Selection::Tasks{}});
  b.caption(i18n::source("Posta"));
  b.inbox();
  b.place("nav-awaiting", i18n::source("Da rispondere"), "arrowshape.turn.up.left", data.awaiting_count,
          {Selection::Mailbox{MailboxView{MailboxView::AwaitingReply{}}}});
  b.place("nav-flagged", i18n::source("Contrassegnati"), "flag", 0,
          {Selection::Mailbox{MailboxView{MailboxView::Flagged{}}}});
  b.place("nav-sent", i18n::source("Inviata"), "paperplane", 0, mailbox({FolderRole::sent}));
  // This number is the size of own_drafts, not an unread count.
  b.place("nav-drafts", i18n::source("Bozze"), "doc", data.own_drafts.size(), mailbox({FolderRole::drafts}));
  b.place("nav-archive", i18n::source("Archivio"), "archivebox", 0, mailbox({FolderRole::archive}));
  const Selection outbox{Selection::Outbox{}};
  // The outbox row appears only when it has something to show, but it also stays while it is
  // selected, so the current place does not vanish from the list when the last item leaves.
  if (!app.outbox.items.empty() || app.selection == outbox)
    b.place("nav-outbox", i18n::source("In uscita"), "tray.and.arrow.up", app.outbox.items.size(), outbox);

  b.caption(i18n::source("Filtri"));
  // Filter rows carry no counter, and an unnamed filter still gets a readable title through
  // filter_title.
  for (const auto& filter : data.saved_filters) {
    const Selection s{Selection::Filter{filter.id}};
    const bool on = b.selected(s);
    b.list.child(row_with_dot(gui::ElementId("nav-filter-" + filter.id), filter_title(filter, cx.app),
                              "line.3.horizontal.decrease", 0, on, std::nullopt, window, cx.app)
                     .on_click(selects(app.handle, s)));
  }
  b.action(
      "nav-new-filter", i18n::source("Nuovo filtro"),
      on_app(app.handle, [](MailApp& m, gui::Window& w, Cx& c) { mailbox::new_saved_filter(m, &w, c); }));

  b.caption(i18n::source("Etichette"));
  b.labels();
  b.action("nav-new-label", i18n::source("Nuova etichetta"),
           on_app(app.handle, [](MailApp& m, gui::Window& w, Cx& c) { labels::open_new(m, {}, &w, c); }));

  b.caption(i18n::source("Caselle"));
  b.accounts();
  b.action("nav-add-account", i18n::source("Aggiungi casella"),
           views::open_sheet_click(app.handle, {app::Sheet::AddAccount{}}));

  b.caption(i18n::source("Strumenti"));
  b.place("nav-style", i18n::source("Stile di scrittura"), "text.quote", 0, {Selection::Style{}});
  std::optional<gui::Hsla> agents_dot;
  // The dot shows that the agent policy is in force at the app's current time. It is worked out on
  // each render, so it can change only when the sidebar is drawn again.
  if (data.agent_policy.is_in_force(app.now())) agents_dot = t.success;
  b.place("nav-agents", i18n::source("Agenti"), "point.3.connected.trianglepath.dotted",
          data.agent_drafts.size(), {Selection::Agents{}}, agents_dot);

  auto compose = ui::button::Button("compose", tr(cx.app, "Scrivi"))
                     .icon("square.and.pencil")
                     .tooltip(tr(cx.app, "Nuovo messaggio") + " (" + ui::field::shortcut_label("cmd-n") + ")")
                     .on_click(on_app(app.handle, [](MailApp& m, gui::Window&, Cx& c) {
                       // A failure is its own toast.
                       (void)composer::open_window(m, composer::ComposeRequest{}, c);
                     }));
  compose.variant = ui::button::Variant::Primary;
  compose.size = ui::button::Size::Large;
  compose.full_width = true;

  // The compose button sits outside the scroll area and stays in place while the list moves. The
  // zero minimum heights let the list become shorter than its content, which is what makes it
  // scroll.
  return gui::div()
      .flex_col()
      .flex_1()
      .min_h(0)
      .child(gui::div().flex_col().gap(8).p_l(12).p_r(12).p_b(12).child(
          std::move(compose).render(window, cx.app)))
      .child(gui::div().id("sidebar-scroll").flex_1().min_h(0).overflow_y_scroll().child(std::move(b.list)));
}

}  // namespace corvenzo::views::sidebar
