// The command palette: its rows in both modes, the cached message search, the highlight, the activation
// of a row and the overlay that draws them.
#include "corvenzo/views/palette/palette.hpp"

#include <chrono>

#include "base/unicode.hpp"
#include "corvenzo/app/fold.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/dropdown.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/ui/identity.hpp"
#include "corvenzo/ui/motion.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "corvenzo/views/accounts/state.hpp"
#include "corvenzo/views/composer/open_window.hpp"
#include "corvenzo/views/mailbox/dates.hpp"

namespace corvenzo::views::palette {

using app::MailApp;
using app::MailboxView;
using app::Selection;
using app::SettingsSection;
using i18n::source;
using i18n::tr;
using i18n::trf;
using mail_core::models::FolderRole;
using namespace std::chrono_literals;

namespace {

// Joins several lambdas into one visitor for std::visit by inheriting all their call operators.
// Overload resolution then picks the lambda for the alternative held; an alternative that no
// lambda accepts is a compile error, so a new kind of Item shows where it must be handled.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets Overloaded{...} deduce its bases from the lambdas, whose types cannot be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

using S = SettingsSection;

// Only `text` is folded here, so the query must arrive already folded; items does that once for
// all its comparisons. An empty query would match every text, which is why items deals with it
// before filtering.
bool contains(std::string_view text, const std::string& folded_query) {
  return app::fold(text).find(folded_query) != std::string::npos;
}

// The heading a row stands under.
std::string_view group_of(const Item& item) {
  // Message and AllResults share a heading, so the row for all results continues the message
  // group. The generic lambda takes the remaining kinds, Go, Compose and Label; the exact
  // overloads win over it.
  return std::visit(
      Overloaded{[](const Item::Message&) { return source("Messaggi"); },
                 [](const Item::AllResults&) { return source("Messaggi"); },
                 [](const Item::Setting& s) { return s.option ? source("Opzioni") : source("Sezioni"); },
                 [](const auto&) { return source("Vai a"); }},
      item.value);
}

// Translucent white lightens a dark theme; on a light one the shadow colour darkens the surface.
gui::Hsla tint(const theme::Theme& t, float alpha) {
  return t.dark ? gui::white().alpha(alpha) : t.shadow.multiply_alpha(alpha);
}

// Keeps the result of one search, valid for one query at one revision of the app. Rendering, the
// arrow keys and Submit all call items, so without it a single key press would search the store
// more than once. If "fattura" was searched at revision 7, moving the highlight reuses the result,
// while revision 8 or another query searches again. The messages are returned as a copy, which the
// caller may move from without emptying the cache.
std::vector<mail_core::models::MailMessage> found_messages(MailApp& app, const std::string& q) {
  auto& cached = app.palette.results;
  if (cached && cached->query == q && cached->revision == app.revision) return cached->messages;
  auto found = app.store->search(q, std::nullopt, kMessageLimit);
  // A failed search shows no message rows for this query and revision, and is not tried again.
  cached =
      Results{q, app.revision, found ? std::move(*found) : std::vector<mail_core::models::MailMessage>{}};
  return cached->messages;
}

// Keeps the highlighted row inside the results; the first row brings its heading along.
void reveal_selected(MailApp& app) {
  // These ids must match the ones results_column gives to its headings and rows, or there is
  // nothing to scroll to.
  app.palette.scroll.scroll_to_reveal(app.palette.selected == 0
                                          ? gui::ElementId("palette-heading", 0)
                                          : gui::ElementId("palette-item", app.palette.selected));
}

// The fixed width of 28 equals the size of the sender icon in message rows, so the texts of all
// kinds of row start at the same place.
gui::Div slot(std::string_view icon, float size, gui::Hsla colour) {
  return gui::div().flex_none().w(28).flex_row().justify_center().child(
      ui::Icon(std::string(icon), size).with_color(colour).render());
}

gui::Div one_line(std::string text) {
  return gui::div().min_w(0).whitespace_nowrap().truncate().child(gui::text(std::move(text)));
}

// Draws the inside of a row; results_column adds the padding, the highlight and the click. Titles
// of commands and settings are source texts translated here, while label names and subjects are
// shown as they are.
gui::AnyElement row_content(const MailApp& app, const Item& item, const std::string& q, gui::App& cx) {
  const theme::Theme& t = cx.global<theme::Theme>();
  return std::visit(
      Overloaded{
          [&](const Item::Message& m) {
            const auto from = m.message.from();
            // Falls back to the part of the address before the @ when the sender has no name or an
            // empty one. Without an @, find returns npos and substr keeps the whole address.
            const std::string name = from.name && !from.name->empty()
                                         ? *from.name
                                         : from.address.substr(0, from.address.find('@'));
            const auto domain = from.brand_domain();
            // The name takes the free width and gets truncated, while the date keeps its size, so
            // a long name cannot push the date out.
            auto line = gui::div()
                            .flex_row()
                            .items_center()
                            .gap(8)
                            .min_w(0)
                            .child(one_line(name).flex_1().font_weight(480))
                            .child(gui::div()
                                       .flex_none()
                                       .text_size(12)
                                       .text_color(t.text_muted)
                                       .child(mailbox::short_date(m.message.date, cx)));
            return gui::into_any(
                gui::div()
                    .flex_row()
                    .items_center()
                    .gap(12)
                    .flex_1()
                    .min_w(0)
                    .child(ui::identity::domain_icon(
                               domain ? std::optional<std::string_view>(*domain) : std::nullopt, name,
                               std::nullopt, cx, 28)
                               .flex_none())
                    .child(
                        gui::div()
                            .flex_col()
                            .flex_1()
                            .min_w(0)
                            .child(std::move(line))
                            .child(one_line(m.message.subject).text_size(13).text_color(t.text_secondary))));
          },
          [&](const Item::AllResults&) {
            return gui::into_any(gui::div()
                                     .flex_row()
                                     .items_center()
                                     .gap(12)
                                     .flex_1()
                                     .min_w(0)
                                     .child(slot("magnifyingglass", 15, t.accent))
                                     .child(one_line(trf(cx, "Mostra tutti i risultati per «%@»", {q}))
                                                .flex_1()
                                                .font_weight(480)
                                                .text_color(t.accent)));
          },
          [&](const Item::Go& g) {
            auto row = gui::div()
                           .flex_row()
                           .items_center()
                           .gap(12)
                           .flex_1()
                           .min_w(0)
                           .child(slot(g.icon, 15, t.text_secondary))
                           .child(one_line(tr(cx, g.title)).flex_1());
            // Only entries with a shortcut get a keycap; the others end with the title.
            if (g.key)
              row =
                  gui::Div(std::move(row).child(ui::surfaces::keycap(ui::field::shortcut_label(*g.key), cx)));
            return gui::into_any(std::move(row));
          },
          [&](const Item::Compose&) {
            return gui::into_any(gui::div()
                                     .flex_row()
                                     .items_center()
                                     .gap(12)
                                     .flex_1()
                                     .min_w(0)
                                     .child(slot("square.and.pencil", 15, t.text_secondary))
                                     .child(one_line(tr(cx, "Nuovo messaggio")).flex_1())
                                     .child(ui::surfaces::keycap(ui::field::shortcut_label("cmd-n"), cx)));
          },
          [&](const Item::Label& l) {
            return gui::into_any(gui::div()
                                     .flex_row()
                                     .items_center()
                                     .gap(12)
                                     .flex_1()
                                     .min_w(0)
                                     .child(slot("tag", 15, l.colour))
                                     .child(one_line(l.name).flex_1())
                                     .child(gui::div()
                                                .flex_none()
                                                .text_size(12)
                                                .text_color(t.text_muted)
                                                .child(tr(cx, "Etichetta"))));
          },
          [&](const Item::Setting& s) {
            const std::string title = tr(cx, app::section_title(s.section));
            // The two lines trade places by kind of row: an option stands above the title of its
            // section, a section above its own description.
            std::string main = s.option ? tr(cx, *s.option) : title;
            std::string second = s.option ? title : tr(cx, app::section_description(s.section));
            return gui::into_any(
                gui::div()
                    .flex_row()
                    .items_center()
                    .gap(12)
                    .flex_1()
                    .min_w(0)
                    .child(slot(app::section_icon(s.section), 15, t.text_secondary))
                    .child(gui::div()
                               .flex_col()
                               .flex_1()
                               .min_w(0)
                               .child(one_line(std::move(main)))
                               .child(one_line(std::move(second)).text_size(13).text_color(t.text_muted))));
          }},
      item.value);
  (void)app;
}

// Draws the rows in the order items returned them and adds the headings between them. A row's
// index is also its element id and what `selected` counts; headings have a numbering of their own.
gui::AnyElement results_column(MailApp& app, const std::vector<Item>& rows, const std::string& q,
                               gui::App& cx) {
  const theme::Theme& t = cx.global<theme::Theme>();
  auto column = gui::div().flex_col().p(8).gap(2);
  // Only a settings search can end up here: in mail mode an empty query lists the commands and any
  // other query has at least the row for all results. That is why the text speaks of settings.
  if (rows.empty())
    return gui::into_any(std::move(column).child(gui::div()
                                                     .p(12)
                                                     .text_size(13)
                                                     .text_color(t.text_muted)
                                                     .child(trf(cx, "Nessuna impostazione per «%@»", {q}))));
  // The list can become shorter while `selected` stays, for instance when a reload changes the
  // results. With 3 rows and `selected` at 7, the last row, index 2, is highlighted. The
  // subtraction cannot wrap because the empty case has already returned.
  const size_t highlighted = std::min(app.palette.selected, rows.size() - 1);
  std::string_view heading;
  uint64_t headings = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Item& item = rows[i];
    // A heading is added whenever the group differs from that of the row before. Rows of one group
    // must therefore be next to each other in items, or their heading would appear twice. The
    // first heading gets number 0, the one reveal_selected scrolls to.
    if (const std::string_view group = group_of(item); group != heading) {
      heading = group;
      column = gui::Div(std::move(column).child(
          ui::dropdown::dropdown_label(tr(cx, group), cx).id(gui::ElementId("palette-heading", headings++))));
    }
    const bool message = std::holds_alternative<Item::Message>(item.value);
    // The click handler keeps a copy of the item, since `rows` is rebuilt for each render and does
    // not live until the click.
    auto row = gui::div()
                   .id(gui::ElementId("palette-item", i))
                   .flex_row()
                   .items_center()
                   .gap(12)
                   .p_x(12)
                   .p_y(message ? 8 : 9)
                   .rounded(12)
                   .flex_shrink_0()
                   .cursor_pointer()
                   .on_click([weak = app.handle, item](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                     weak.update(a, [&](MailApp& m, Cx& c) { activate(m, item, c); });
                   })
                   .child(row_content(app, item, q, cx));
    // The highlighted row keeps a stronger fill of its own, and the hover tint is given only to
    // the others.
    if (i == highlighted)
      row = gui::Div(std::move(row).bg(tint(t, 0.06f)));
    else
      row = gui::Div(std::move(row).hover([c = tint(t, 0.04f)](gui::Style& s) { s.background = c; }));
    column = gui::Div(std::move(column).child(std::move(row)));
  }
  return gui::into_any(std::move(column));
}

}  // namespace

// The options a settings search can find, each with the section that contains it. Choosing one
// opens the section, not the option itself. The array's size is written out: an extra row without
// a larger number does not compile, while a missing one compiles and leaves a value-initialised
// entry at the end.
const std::array<OptionRow, 43> OPTIONS{{
    {S::General, source("Lingua dell'app")},
    {S::General, source("Apri Corvenzo all'accesso")},
    {S::General, source("Icona nella barra dei menu")},
    {S::General, source("All'apertura mostra")},
    {S::General, source("Controlla nuova posta")},
    {S::General, source("Sincronizza adesso")},
    {S::General, source("Scorciatoie da tastiera")},
    {S::Notifications, source("Avvisami quando arriva un messaggio")},
    {S::Notifications, source("Suono")},
    {S::Notifications, source("Mostra mittente e oggetto")},
    {S::Notifications, source("Mostra codici di verifica e link di accesso")},
    {S::Notifications, source("Numero di non lette sull'icona")},
    {S::Notifications, source("Notifica di prova")},
    {S::Reading, source("Segna come letto")},
    {S::Reading, source("Immagini da internet")},
    {S::Reading, source("Dimensione del testo")},
    {S::Reading, source("Righe di anteprima")},
    {S::Reading, source("Icone dei mittenti")},
    {S::Reading, source("Considera le email degli ultimi")},
    {S::Composing, source("Invia da")},
    {S::Composing, source("Cita il messaggio originale nelle risposte")},
    {S::Composing, source("Avvisa se manca l'allegato")},
    {S::Composing, source("Avvisa se manca l'oggetto")},
    {S::Labels, source("Le tue etichette")},
    {S::Labels, source("Cataloga adesso")},
    {S::Labels, source("Cataloga la posta nuova")},
    {S::Labels, source("Etichette messe dall'AI locale")},
    {S::Labels, source("Gestire le etichette")},
    {S::Ai, source("Usa le funzioni AI")},
    {S::Ai, source("Riassunti")},
    {S::Ai, source("Bozze e riscrittura")},
    {S::Ai, source("Domande sulla posta")},
    {S::Ai, source("To-do automatici")},
    {S::Ai, source("Imita il mio stile")},
    {S::Ai, source("Lunghezza dei testi")},
    {S::Ai, source("Lingua delle risposte")},
    {S::Ai, source("Creatività")},
    {S::Assistants, source("Preparare bozze")},
    {S::Assistants, source("Gestire i to-do")},
    {S::Updates, source("Controlla automaticamente")},
    {S::Updates, source("Canale")},
    {S::Support, source("Archivio della posta")},
    {S::Support, source("Icone dei siti")},
}};

// The entries shown for an empty query, in display order; items filters the same list once
// something is typed. Titles stay source texts, so that they can be translated both for matching
// and for drawing.
std::vector<Item> commands() {
  // `key` is the shortcut that row_content draws as a keycap; nothing is bound to it here.
  const auto go = [](Selection s, std::string_view title, std::string_view icon,
                     std::optional<std::string_view> key) {
    return Item{Item::Go{std::move(s), title, icon, key}};
  };
  const auto mailbox = [](MailboxView v) { return Selection{Selection::Mailbox{v}}; };
  // Compose is the only entry that is not a Go. items relies on this when it reads titles, because
  // std::get<Item::Go> throws for any other kind.
  return {Item{Item::Compose{}},
          go({Selection::Home{}}, source("Home"), "house", "cmd-0"),
          go(Selection::unified_inbox(), source("In arrivo"), "tray", "cmd-1"),
          go(mailbox({MailboxView::AwaitingReply{}}), source("Da rispondere"), "arrowshape.turn.up.left",
             "cmd-2"),
          go(mailbox({MailboxView::Unified{FolderRole::sent}}), source("Inviata"), "paperplane", "cmd-3"),
          go({Selection::Tasks{}}, source("To-do"), "checklist", "cmd-4"),
          go(mailbox({MailboxView::Flagged{}}), source("Contrassegnati"), "flag", std::nullopt),
          go({Selection::Style{}}, source("Stile di scrittura"), "text.quote", std::nullopt),
          go({Selection::Agents{}}, source("Agenti"), "point.3.connected.trianglepath.dotted", std::nullopt),
          go({Selection::Settings{S::General}}, source("Impostazioni"), "gearshape", "cmd-,")};
}

// Resets what the last use left behind: the highlight, the text and the scroll position. Whether
// it searches settings or mail is decided here from the current selection and then kept in
// `settings` while the palette is open.
void open(MailApp& app, gui::Window& window, Cx& cx) {
  // When the accounts view takes the focus for its own provider search, the palette does not open.
  if (accounts::focus_provider_search(app, window, cx)) return;
  auto& p = app.palette;
  p.open = true;
  // The count is part of the animation keys in render, so each opening has new keys and plays its
  // entry again.
  ++p.openings;
  p.settings = app.selection.is_settings();
  p.selected = 0;
  const std::string placeholder =
      p.settings ? tr(cx.app, "Cerca impostazioni") : tr(cx.app, "Cerca nella posta");
  // The same input entity serves every opening, so its placeholder is replaced for the current
  // mode and the old text cleared.
  p.input.update(cx.app, [&](input::TextInput& field, input::Cx& c) {
    field.placeholder = std::make_shared<const std::string>(placeholder);
    field.set_value(c, "");
  });
  window.focus(p.input.read(cx.app).focus_handle);
  reveal_selected(app);
  cx.notify();
}

// Dropping the results frees the messages and makes the next opening search afresh. The typed text
// stays in the input until open clears it.
void close(MailApp& app, Cx& cx) {
  app.palette.open = false;
  app.palette.results.reset();
  cx.notify();
}

void toggle(MailApp& app, gui::Window& window, Cx& cx) {
  if (app.palette.open)
    close(app, cx);
  else
    open(app, window, cx);
}

// Trimmed, so a space typed before or after the words neither changes the results nor causes
// another search. Before the input exists the query is empty.
std::string query(const MailApp& app, const gui::App& cx) {
  if (!app.palette.input) return {};
  return std::string(base::unicode::trim(app.palette.input.read(cx).value()));
}

// Builds the rows for the current mode and text. render, move_index and the Submit event each call
// it, and all of them use `selected` as an index into its result, so the order must depend only on
// the app's state. In mail mode the order is messages, the row for all results, commands, labels;
// in settings mode options come before sections.
std::vector<Item> items(MailApp& app, gui::App& cx) {
  const std::string q = query(app, cx);
  const std::string folded = app::fold(q);
  std::vector<Item> out;
  if (app.palette.settings) {
    if (q.empty()) {
      // Turning the index into a section relies on the enum's values running from 0 without gaps.
      for (size_t i = 0; i < app::kSettingsSectionCount; ++i)
        out.push_back(Item{Item::Setting{std::nullopt, static_cast<S>(i)}});
      return out;
    }
    // The translated text is compared, so the user finds an option by the words seen on screen, in
    // whichever language the app is shown.
    for (const OptionRow& row : OPTIONS)
      if (contains(tr(cx, row.option), folded)) out.push_back(Item{Item::Setting{row.option, row.section}});
    for (size_t i = 0; i < app::kSettingsSectionCount; ++i)
      if (app::matches(static_cast<S>(i), q, cx))
        out.push_back(Item{Item::Setting{std::nullopt, static_cast<S>(i)}});
    return out;
  }
  if (q.empty()) return commands();
  // found_messages returns a copy, so moving the messages out leaves the cached ones whole.
  for (auto& message : found_messages(app, q))
    out.push_back(Item{Item::Message{std::move(message)}});
  // Added even when no message was found, so the full search in the mailbox can be reached from
  // any query.
  out.push_back(Item{Item::AllResults{q}});
  for (Item& command : commands()) {
    // Compose carries no title, so its text is given here; it has to stay the same as the one
    // row_content draws.
    const std::string_view title = std::holds_alternative<Item::Compose>(command.value)
                                       ? source("Nuovo messaggio")
                                       : std::get<Item::Go>(command.value).title;
    if (contains(tr(cx, title), folded)) out.push_back(std::move(command));
  }
  // Passed to hex_or as the colour to use in place of the label's own.
  const gui::Hsla muted = cx.global<theme::Theme>().text_muted;
  for (const auto& label : app.data().labels)
    if (contains(label.name, folded))
      out.push_back(Item{Item::Label{label.id, label.name, theme::hex_or(label.colorHex, muted)}});
  return out;
}

// Moves the highlight by `step` and wraps at both ends. Does nothing when there are no rows, which
// also avoids a division by zero.
void move_index(MailApp& app, int step, Cx& cx) {
  const size_t n = items(app, cx.app).size();
  if (n == 0) return;
  const auto signed_n = static_cast<int64_t>(n);
  // In C++ the remainder of a negative number is negative or zero, hence the added length and the
  // second remainder. With 5 rows, going up from 0 gives -1, then 4, and stays 4; going down from
  // 4 gives 5, then 0, and ends at 0. The work is done in signed numbers because `selected` is
  // unsigned and 0 - 1 would wrap.
  const int64_t next = ((static_cast<int64_t>(app.palette.selected) + step) % signed_n + signed_n) % signed_n;
  app.palette.selected = static_cast<size_t>(next);
  reveal_selected(app);
  cx.notify();
}

// Used by both a click and Submit. Closing first discards the cached results, so `item` must not
// refer into them: the click passes its own copy and Submit an element of its local rows.
void activate(MailApp& app, const Item& item, Cx& cx) {
  close(app, cx);
  std::visit(Overloaded{[&](const Item::Go& g) { app.select(g.selection, cx); },
                        [&](const Item::Message& m) {
                          // The folder is selected before the message is asked for, because a
                          // change of selection clears pending_select and the request would be
                          // lost in the other order.
                          app.select({Selection::Folder{m.message.folderId}}, cx);
                          app.mailbox.pending_select = m.message.id;
                        },
                        [&](const Item::AllResults& r) {
                          // Opens the unified inbox, then writes the query into the app's search
                          // field, so the search goes on there without the palette's limit on
                          // messages.
                          app.select(Selection::unified_inbox(), cx);
                          app.search.update(cx.app, [&](input::TextInput& field, input::Cx& c) {
                            field.set_value(c, r.query);
                          });
                        },
                        [&](const Item::Compose&) { (void)composer::open_window(app, {}, cx); },
                        [&](const Item::Label& l) { app.select({Selection::Label{l.id}}, cx); },
                        [&](const Item::Setting& s) { app.select({Selection::Settings{s.section}}, cx); }},
             item.value);
}

// Receives what happens in the palette's input field.
void on_event(MailApp& app, input::InputEvent event, Cx& cx) {
  using input::InputEvent;
  switch (event) {
    case InputEvent::Changed:
      // New text means new rows, so an old index would point at an unrelated one; the highlight
      // goes back to the top.
      app.palette.selected = 0;
      reveal_selected(app);
      break;
    case InputEvent::Submit:
      // A Submit that arrives when the palette is closed must not open a row.
      if (!app.palette.open) break;
      // An index beyond the current rows activates nothing. The rows are held in a local variable,
      // so the chosen item outlives the closing of the palette inside activate.
      if (auto rows = items(app, cx.app); app.palette.selected < rows.size()) {
        activate(app, rows[app.palette.selected], cx);
        // close, called by activate, has already asked for a redraw.
        return;
      }
      break;
    case InputEvent::Escape:
      if (app.palette.open) close(app, cx);
      break;
    case InputEvent::Up:
      move_index(app, -1, cx);
      break;
    case InputEvent::Down:
      move_index(app, +1, cx);
      break;
    default:
      break;
  }
  cx.notify();
}

// Draws the overlay from the current state. The rows are computed anew for each render, with the
// message search answered from the cache as long as query and revision stay the same.
gui::AnyElement render(MailApp& app, gui::Window& window, Cx& cx) {
  const theme::Theme& t = cx.app.global<theme::Theme>();
  const std::vector<Item> rows = items(app, cx.app);
  const std::string q = query(app, cx.app);
  const gui::Hsla shadow = t.shadow;
  // A function and not a value, because the card needs two separate dividers and each one is
  // consumed when added.
  auto rule = [&] { return gui::div().h(1).flex_none().w_full().bg(t.border); };

  auto search_row = gui::div()
                        .flex_row()
                        .items_center()
                        .flex_none()
                        .h(60)
                        .p_x(20)
                        .gap(12)
                        .child(ui::Icon("magnifyingglass", 18).with_color(t.text_muted).render())
                        .child(gui::div().flex_1().min_w(0).child(gui::view(app.palette.input)))
                        .child(ui::surfaces::keycap("esc", cx.app));
  // Grows with its rows up to the maximum height, then scrolls. It is tied to the same scroll
  // handle that reveal_selected moves, which is how the arrow keys bring a hidden row into view.
  auto results = gui::div()
                     .id("palette-results")
                     .flex_col()
                     .max_h(kResultsMaxHeight)
                     .overflow_y_scroll()
                     .track_scroll(app.palette.scroll)
                     .child(results_column(app, rows, q, cx.app));
  auto footer = gui::div()
                    .flex_row()
                    .items_center()
                    .flex_none()
                    .p_y(10)
                    .p_x(20)
                    .gap(16)
                    .text_size(12)
                    .text_color(t.text_muted)
                    .child(tr(cx.app, "↑↓ per scegliere"))
                    .child(tr(cx.app, "↵ per aprire"));
  // The hint is shown only until something is typed; the empty stretching element before it pushes
  // it to the right edge.
  if (q.empty())
    footer =
        gui::Div(std::move(footer)
                     .child(gui::div().flex_1())
                     .child(app.palette.settings ? tr(cx.app, "Scrivi per cercare tra le impostazioni")
                                                 : tr(cx.app, "Scrivi per cercare in tutte le caselle")));

  // The card lies inside the backdrop, where a click closes the palette. Its occlude and its empty
  // click handler keep clicks on the card's own surface from counting as clicks outside.
  auto card = gui::div()
                  .id("palette")
                  .flex_none()
                  .w(kCardWidth)
                  .flex_col()
                  .rounded(20)
                  .bg(t.surface)
                  .border(1)
                  .border_color(tint(t, 0.14f))
                  .shadow({{shadow.multiply_alpha(0.08f), {0, 3}, 6, 0, false},
                           {shadow.multiply_alpha(0.07f), {0, 11}, 11, 0, false},
                           {shadow.multiply_alpha(0.04f), {0, 26}, 15, 0, false}})
                  .occlude()
                  .on_click([](const gui::ClickEvent&, gui::Window&, gui::App&) {})
                  .child(std::move(search_row))
                  .child(rule())
                  .child(std::move(results))
                  .child(rule())
                  .child(std::move(footer));
  // Covers the whole area, so a click beside the card closes the palette and does not reach the
  // page below. The dark theme uses a stronger dimming, 0.35 against 0.12, since black shows less
  // on a dark page.
  auto backdrop =
      gui::div()
          .id("palette-backdrop")
          .absolute()
          .inset(0)
          .bg(gui::black().alpha(t.dark ? 0.35f : 0.12f))
          .occlude()
          .on_click([weak = app.handle](const gui::ClickEvent&, gui::Window&, gui::App& a) {
            weak.update(a, [](MailApp& m, Cx& c) { close(m, c); });
          })
          .child(gui::div().absolute().top(kCardTop).left(0).right(0).flex_row().justify_center().child(
              ui::motion::rise_in(std::move(card), ui::motion::key("palette-card", app.palette.openings),
                                  230ms, -8)));
  (void)window;
  // Fades in the backdrop together with the card inside it, while the card also has its own rising
  // movement. Both keys contain the opening count, so redraws during typing keep the same key and
  // do not start the entry over.
  return gui::into_any(gui::with_animation(
      std::move(backdrop), ui::motion::key("palette-backdrop-in", app.palette.openings),
      gui::Animation(170ms), [](gui::Div d, float progress) { return std::move(d).opacity(progress); }));
}

}  // namespace corvenzo::views::palette
