// The list pane: the title, count and filter controls, the chips or the filter panel, then the message list
// or an empty state; and the mailbox's own handling of Escape.
#include <algorithm>
#include <string>
#include <utility>

#include "base/unicode.hpp"
#include "corvenzo/actions/actions.hpp"
#include "corvenzo/app/render.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/chips.hpp"
#include "corvenzo/ui/dropdown.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "corvenzo/views/mailbox/filters.hpp"
#include "corvenzo/views/mailbox/page.hpp"
#include "corvenzo/views/mailbox/rows.hpp"
#include "corvenzo/views/mailbox/state.hpp"
#include "gui/list.hpp"

namespace corvenzo::views::mailbox {

namespace {

using app::MailApp;
using i18n::tr;
using i18n::trf;
using mail_core::filter::MessageFilter;
using mail_core::filter::ReadState;
using mail_core::filter::SavedFilter;
using mail_core::models::FolderRole;
using theme::Theme;
using Kind = MailboxSource::Kind;

// clang-format off
constexpr std::string_view kEmptyLabel = i18n::source("Nessuna email ha ancora questa etichetta. Assegnala dal menu «Etichette» di un messaggio, o fai catalogare la posta in Impostazioni › Etichette.");
// clang-format on

const SavedFilter* saved_of(const MailApp& app, const MailboxSource& source) {
  // Only a Filter source keeps a saved filter's id in `text`, so other kinds leave at once with
  // null. That null is the signal for effective_filter and restricted to fall back to the live
  // mailbox state.
  if (source.kind != Kind::Filter) return nullptr;
  for (const auto& f : app.data().saved_filters)
    if (f.id == source.text) return &f;
  // A Filter source whose id matches no saved filter also ends in null, so callers must handle it
  // even when the kind is Filter. A pointer that is returned aims into the app's saved_filters and
  // must not be kept past a change to that list.
  return nullptr;
}

// The page's filter and account restriction: a shown saved filter's own, else the live ones.
const MessageFilter& effective_filter(const MailApp& app, const MailboxSource& source) {
  // Either branch returns a reference into the app's state, not a copy: use it within the current
  // render and fetch it again after any change to the filters.
  if (const auto* saved = saved_of(app, source)) return saved->filter;
  return app.mailbox.filter;
}
// An empty account set means no restriction, so this is true only when at least one account has
// been picked. On a saved filter's page the live selection is ignored entirely.
bool restricted(const MailApp& app, const MailboxSource& source) {
  if (const auto* saved = saved_of(app, source)) return !saved->accounts.empty();
  return !app.mailbox.accounts.empty();
}

// Yields the Italian source strings, not display text: callers must pass the result through tr, as
// list_title does.
std::string_view role_title(FolderRole role) {
  switch (role) {
    case FolderRole::inbox:
      return i18n::source("In arrivo");
    case FolderRole::sent:
      return i18n::source("Inviata");
    case FolderRole::drafts:
      return i18n::source("Bozze");
    case FolderRole::archive:
      return i18n::source("Archivio");
    case FolderRole::trash:
      return i18n::source("Cestino");
    case FolderRole::junk:
      return i18n::source("Spam");
    case FolderRole::other:
      return i18n::source("Cartella");
  }
  // Reached only by a value outside the enumerators, which a cast can produce; it shares the
  // generic folder title.
  return i18n::source("Cartella");
}

// Both pills, and the toggle in its two looks.
gui::Div controls(MailApp& app, const MailboxSource& source, gui::Window& window, Cx& cx) {
  const Theme& t = cx.app.global<Theme>();
  const auto weak = app.handle;
  // The pills and the badge read the effective filter, so on a saved filter's page they show that
  // filter's settings instead of the live ones.
  const MessageFilter& filter = effective_filter(app, source);
  auto row = gui::div().flex_row().items_center().gap(6);
  // An Account or Folder page is already tied to its source, and with a single account there is
  // nothing to choose between, so the account dropdown appears only on the other kinds and from
  // two accounts up.
  if (source.kind != Kind::Account && source.kind != Kind::Folder && app.data().accounts.size() >= 2)
    row = std::move(row).child(
        ui::dropdown::Dropdown::styled("mailbox-accounts", accounts_trigger_text(app, source, cx.app),
                                       std::nullopt, ui::button::Variant::Secondary, ui::button::Size::Small,
                                       restricted(app, source))
            .menu([weak, source](const ui::dropdown::MenuHandle& menu, gui::Window& w, gui::App& a) {
              // The items are built when the menu asks for them, against the app's state at that
              // moment. If the app entity is already gone the upgrade fails and the menu is simply
              // empty.
              std::vector<gui::AnyElement> items;
              if (auto e = weak.upgrade())
                e->update(a, [&](MailApp& m, Cx& c) { items = filters(m, source, menu, w, c); });
              return items;
            })
            .width(280)
            .render(window, cx.app));
  // The builder methods consume the element, so the row has to be moved in and assigned back at
  // each stage. The flexible spacer at the end of this chain pushes the panel toggle to the right
  // edge.
  row = std::move(row)
            .child(ui::chips::FilterPill("filter-unread", tr(cx.app, "Non lette"))
                       .selected(filter.read == ReadState::Unread)
                       .on_click([weak](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                         weak.update(a,
                                     [](MailApp& m, Cx& c) { update_filter(m, c, change::toggle_unread()); });
                       })
                       .render(cx.app))
            .child(ui::chips::FilterPill("filter-attachments", tr(cx.app, "Allegati"))
                       .icon("paperclip")
                       .selected(filter.attachments)
                       .on_click([weak](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                         weak.update(
                             a, [](MailApp& m, Cx& c) { update_filter(m, c, change::toggle_attachments()); });
                       })
                       .render(cx.app))
            .child(gui::div().flex_1());

  // Counts only what the two pills don't already show. With just unread and attachments set this
  // is 0 and the toggle stays neutral; one further criterion makes it 1, which brings up the
  // accent look and the number.
  const size_t e = toggle_count(filter);
  const bool open = app.mailbox.panel_open;
  // The neutral look needs both conditions: an open panel is accented even with no criteria, and a
  // closed one is accented while hidden criteria are active.
  const bool plain = !open && e == 0;
  auto toggle = gui::div()
                    .id("filter-panel-toggle")
                    .flex_row()
                    .items_center()
                    .flex_shrink_0()
                    .h(26)
                    .p_x(8)
                    .gap(5)
                    .rounded(12)
                    .border(1)
                    .text_size(13)
                    .font_weight(480)
                    .cursor_pointer()
                    .text_color(plain ? t.text_secondary : t.accent)
                    .bg(gui::solid(plain ? t.surface : t.accent_soft))
                    .border_color(plain ? t.border : t.accent_border)
                    .child(ui::Icon("line.3.horizontal.decrease", 12)
                               .with_color(plain ? t.text_secondary : t.accent)
                               .render());
  // The hover fill is given to the neutral look only, since it would replace the accent background
  // that marks the toggle as active.
  if (plain)
    toggle =
        std::move(toggle).hover([fill = t.surface_alt](gui::Style& s) { s.background = gui::solid(fill); });
  if (e > 0) toggle = std::move(toggle).child(gui::div().child(std::to_string(e)));
  toggle = std::move(toggle)
               .tooltip(ui::tooltip(open ? tr(cx.app, "Nascondi filtri") : tr(cx.app, "Filtri avanzati")))
               .on_click([weak](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                 weak.update(a, [](MailApp& m, Cx& c) {
                   // The flag is flipped inside the update, from its current value rather than the
                   // `open` captured at render time, so a click on an element drawn earlier still
                   // toggles correctly. The inputs are synced after the flip and the redraw is
                   // requested last.
                   m.mailbox.panel_open = !m.mailbox.panel_open;
                   sync_filter_inputs(m, c);
                   c.notify();
                 });
               });
  return std::move(row).child(std::move(toggle));
}

// Turns the decision made by empty_list into elements: its action selects at most one button, and
// Action::None leaves the vector empty so only icon, title and text are shown.
gui::Div empty_body(MailApp& app, const MailboxSource& source, gui::Window& window, Cx& cx) {
  const EmptyList empty = empty_list(app, source, cx.app);
  const auto weak = app.handle;
  std::vector<gui::AnyElement> actions;
  using Action = EmptyList::Action;
  if (empty.action == Action::AddAccount) {
    ui::button::Button b("empty-add-account", tr(cx.app, "Aggiungi casella"));
    b.variant = ui::button::Variant::Primary;
    actions.push_back(gui::into_any(std::move(b)
                                        .on_click(app::open_sheet_callback(weak, {app::Sheet::AddAccount{}}))
                                        .render(window, cx.app)));
  } else if (empty.action == Action::EditFilter) {
    ui::button::Button b("empty-edit-filter", tr(cx.app, "Modifica filtro"));
    actions.push_back(gui::into_any(std::move(b)
                                        .icon("line.3.horizontal.decrease")
                                        .on_click([weak](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                                          weak.update(a, [](MailApp& m, Cx& c) {
                                            // Sets the flag instead of toggling it: with the panel
                                            // already open, this button must not close it.
                                            m.mailbox.panel_open = true;
                                            sync_filter_inputs(m, c);
                                            c.notify();
                                          });
                                        })
                                        .render(window, cx.app)));
  } else if (empty.action == Action::ResetFilters) {
    ui::button::Button b("empty-reset-filters", tr(cx.app, "Azzera filtri"));
    actions.push_back(gui::into_any(std::move(b)
                                        .on_click([weak](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                                          weak.update(a, [](MailApp& m, Cx& c) { reset_filters(m, c); });
                                        })
                                        .render(window, cx.app)));
  }
  // Takes the height left under the header; the zero minimum lets it shrink in a short window
  // instead of pushing the pane past its bounds.
  return gui::div()
      .id("mailbox-empty")
      .flex_col()
      .flex_1()
      .min_h(0)
      .child(ui::surfaces::empty_state(empty.icon, empty.title, empty.text, std::move(actions), cx.app));
}

}  // namespace

// Number of active criteria not covered by a pill. With unread, attachments and two others set,
// active_count gives 4 and this returns 2. It depends on active_count counting each pill's
// criterion as one: the type is unsigned, so subtracting something that was never counted would
// wrap to a huge number.
size_t toggle_count(const MessageFilter& filter) {
  size_t e = filter.active_count();
  // Only Unread is taken off, because that is the one read state the pill stands for; any other
  // state that active_count includes stays in the toggle's number.
  if (filter.read == ReadState::Unread) --e;
  if (filter.attachments) --e;
  return e;
}

// Names that come from accounts, folders, filters and labels are shown as stored, while the fixed
// titles go through tr. Each lookup by id has a generic title behind it, so a source whose item no
// longer exists still gets a heading.
std::string list_title(const MailApp& app, const MailboxSource& source, const gui::App& cx) {
  switch (source.kind) {
    case Kind::Search:
      return trf(cx, "Risultati per «%@»", {source.text});
    case Kind::Mailbox:
      // Views 7 and 8 are not folder roles and must be handled before the cast below.
      if (source.view == 7) return tr(cx, "Da rispondere");
      if (source.view == 8) return tr(cx, "Contrassegnati");
      // The view number is used directly as a FolderRole, so the enum's order and the view numbers
      // have to stay in step. Clamping caps larger values: 9 becomes 6, while 2 stays 2.
      return tr(cx, role_title(static_cast<FolderRole>(std::min<uint8_t>(source.view, 6))));
    case Kind::Account:
      if (const auto* a = app.account(source.text)) return a->displayName;
      return tr(cx, "Account");
    case Kind::Folder:
      // A folder with a known role gets the translated role title whatever its stored name is;
      // only FolderRole::other shows its own name.
      for (const auto& f : app.data().folders)
        if (f.id == source.text) return f.role == FolderRole::other ? f.name : tr(cx, role_title(f.role));
      return tr(cx, "Cartella");
    case Kind::Filter:
      // A name made only of spaces counts as missing and falls through to the untitled text, as
      // does a filter that can't be found. Trimming serves the test alone: the name is returned as
      // stored.
      if (const auto* saved = saved_of(app, source); saved && !base::unicode::trim(saved->name).empty())
        return saved->name;
      return tr(cx, "Filtro senza nome");
    case Kind::Label:
      for (const auto& l : app.data().labels)
        if (l.id == source.text) return l.name;
      return tr(cx, "Etichetta");
  }
  // All the enumerators handled above return, so this only covers a kind outside them.
  return {};
}

// Decides what an empty list says and which action it offers, without building any element;
// empty_body does the drawing. It doesn't check that the list is empty, so call it only when there
// are no rows.
EmptyList empty_list(const MailApp& app, const MailboxSource& source, const gui::App& cx) {
  using Action = EmptyList::Action;
  const bool search = source.kind == Kind::Search, label = source.kind == Kind::Label,
             saved_page = source.kind == Kind::Filter, none = app.data().accounts.empty();
  // Criteria and account choice both count: a page narrowed to one account with no other criterion
  // is still filtered, and gets the matching text and reset action.
  const bool filtered = effective_filter(app, source).active_count() > 0 || restricted(app, source);
  EmptyList out;
  // The first match wins, so a search or label page keeps its own icon whether or not filters are
  // active or accounts exist.
  out.icon = search                   ? "magnifyingglass"
             : label                  ? "tag"
             : none                   ? "person.crop.circle.badge.plus"
             : saved_page || filtered ? "line.3.horizontal.decrease"
                                      : "tray";
  // Having no account outranks every other reason: no change of filter or search could bring
  // messages up, so the only offer is to add one.
  if (none) {
    out.title = tr(cx, "Nessuna casella collegata");
    out.text = tr(cx, "Collega una casella Gmail, iCloud, Yahoo, Aruba o IMAP per iniziare.");
    out.action = Action::AddAccount;
    return out;
  }
  out.title = search ? tr(cx, "Nessun risultato") : tr(cx, "Nessun messaggio");
  // The order matters. The label hint explains how to assign the label, which would mislead when a
  // filter may be what hides the messages, so it needs an unfiltered page; a filtered label page
  // gets the filter text instead.
  if (search)
    out.text = tr(cx, "Prova con altre parole o rimuovi i filtri.");
  else if (label && !filtered)
    out.text = tr(cx, kEmptyLabel);
  else if (filtered)
    out.text = tr(cx, "Nessun messaggio corrisponde ai filtri.");
  else
    out.text = tr(cx, "Qui non c'è niente, per ora.");
  // A saved filter's page offers editing, whatever its criteria, because the filter is the page
  // itself. Elsewhere reset appears only if there is something to reset: a search with the unread
  // pill on gets ResetFilters, a bare search gets no button.
  out.action = saved_page ? Action::EditFilter : filtered ? Action::ResetFilters : Action::None;
  return out;
}

// Builds the whole column for one render: title row, controls, then panel or chips, a divider, and
// the rows or the empty state. `listing` is dereferenced without a check, so it must not be null.
gui::Div list_pane(MailApp& app, const MailboxSource& source, const std::shared_ptr<const Listing>& listing,
                   gui::Window& window, Cx& cx, float width) {
  const Theme& t = cx.app.global<Theme>();
  const auto weak = app.handle;
  auto& state = app.mailbox;

  // The title may shrink below its text width and is cut off, while the count never shrinks, so a
  // long name can't push the number out of view. The count is the number of rows in the listing.
  auto title_row = gui::div()
                       .flex_row()
                       .items_baseline()
                       .gap(8)
                       .child(gui::div()
                                  .id("mailbox-title")
                                  .flex_grow(1)
                                  .flex_shrink(1)
                                  .min_w(0)
                                  .whitespace_nowrap()
                                  .truncate()
                                  .overflow_hidden()
                                  .text_size(19)
                                  .font_weight(560)
                                  .text_color(t.text)
                                  .child(list_title(app, source, cx.app)))
                       .child(gui::div()
                                  .id("mailbox-count")
                                  .flex_shrink_0()
                                  .text_size(13)
                                  .text_color(t.text_muted)
                                  .child(std::to_string(listing->rows.size())));
  if (source.kind == Kind::Search)
    title_row = std::move(title_row).child(ui::button::IconButton{
        .on_click_handler =
            [weak](const gui::ClickEvent&, gui::Window&, gui::App& a) {
              weak.update(a, [&](MailApp& m, Cx& c) {
                // Clears the text field itself; the source is not touched here.
                m.search.update(c.app,
                                [](input::TextInput& field, input::Cx& fc) { field.set_value(fc, ""); });
                c.notify();
              });
            },
        .tooltip = tr(cx.app, "Cancella ricerca"),
        .icon = "xmark",
        .id = "clear-search",
        .side = 24,
        .icon_size = 12}
                                               .render(cx.app));

  auto header = gui::div()
                    .flex_col()
                    .flex_shrink_0()
                    .gap(12)
                    .p_t(56)
                    .p_r(16)
                    .p_b(12)
                    .p_l(16)
                    .child(std::move(title_row))
                    .child(controls(app, source, window, cx));
  // The panel and the chips share one place: while the panel is open the summary is not even
  // built, and when it is closed the chips appear only if filter_summary returns something.
  if (state.panel_open)
    header = std::move(header).child(filter_panel(app, source, window, cx));
  else if (auto chips = filter_summary(app, window, cx))
    header = std::move(header).child(std::move(*chips));

  auto pane = gui::div()
                  .id("mailbox-list")
                  .track_focus(state.focus)
                  .flex_col()
                  .flex_shrink_0()
                  .w(width)
                  .h_full()
                  .bg(gui::solid(t.surface))
                  .child(std::move(header))
                  .child(gui::div().h(1).w_full().flex_shrink_0().bg(gui::solid(t.border)));
  if (listing->rows.empty()) {
    pane = std::move(pane).child(empty_body(app, source, window, cx));
  } else {
    // Rows are built on request, by index. The callback receives the app and the index but not
    // `listing`, so what it draws follows the app's state at the time of the call and not the
    // snapshot counted in the title.
    pane = std::move(pane).child(gui::list(state.list_state,
                                           [weak](size_t ix, gui::Window& w, gui::App& a) {
                                             auto entity = weak.upgrade();
                                             // The list can ask for a row after the app entity is
                                             // gone; an empty element stands in for it.
                                             if (!entity) return gui::into_any(gui::div());
                                             return entity->update(
                                                 a, [&](MailApp& m, Cx& c) { return list_row(m, ix, w, c); });
                                           })
                                     .flex_grow(1)
                                     .min_h(0)
                                     .w_full());
  }
  return std::move(pane).on_action<app::CloseOverlay>(
      [weak](const app::CloseOverlay&, gui::Window& w, gui::App& a) {
        // Written through a reference inside the update and read right after it. If the app entity
        // is gone the update body doesn't run, the flag stays false and the action is passed on.
        bool handled = false;
        weak.update(a, [&](MailApp& m, Cx& c) {
          auto& s = m.mailbox;
          // Each press closes one layer, in this order: context target, filter panel, multiple
          // selection. With the panel open and three messages selected, the first press closes the
          // panel, the second clears the selection and the third goes on to the window.
          if (s.context_target) {
            s.context_target.reset();
          } else if (s.panel_open) {
            // Closing the panel leaves the filter itself alone, so its criteria stay active and
            // the toggle keeps showing their number.
            s.panel_open = false;
          } else if (s.picker.selected.size() >= 2) {
            // A single selected message is not something to close, hence the threshold of two. The
            // whole Picker is replaced, which resets any other state it holds along with the
            // selection.
            s.picker = Picker{};
          } else {
            // Leaves only the inner lambda, with `handled` still false and no redraw requested, so
            // the action propagates below.
            return;
          }
          handled = true;
          c.notify();
        });
        // Nothing of the list's to close: the window's own handling goes on.
        if (!handled) w.propagate();
      });
}

}  // namespace corvenzo::views::mailbox
