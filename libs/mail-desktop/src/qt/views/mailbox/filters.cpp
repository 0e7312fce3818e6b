// The live filter, the saved filter being edited, and the criteria chips.
#include "corvenzo/views/mailbox/filters.hpp"

#include <algorithm>
#include <set>

#include "base/unicode.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/chips.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/ui/identity.hpp"
#include "corvenzo/views/sheets.hpp"

namespace corvenzo::views::mailbox {

using app::MailApp;
using i18n::tr;
using i18n::trf;
using mail_core::filter::Period;
using mail_core::filter::ReadState;
using mail_core::filter::SavedFilter;

namespace {

// The longest value a chip shows, counted in Unicode scalars with the ellipsis included;
// chip_value applies it.
constexpr size_t kChipChars = 22;

// The pointer leads into the application's own list, so adding or erasing a filter can invalidate
// it. Null means that no filter has this id.
SavedFilter* find_saved(MailApp& app, const std::string& id) {
  auto& list = app.edited_saved_filters();
  auto it = std::find_if(list.begin(), list.end(), [&](const SavedFilter& f) { return f.id == id; });
  return it == list.end() ? nullptr : &*it;
}

// The write-back every change shares: a copy changed, compared, and only a real change kept (and, for a
// saved filter, stored).
void write_back(MailApp& app, Cx& cx, const std::function<void(SavedFilter&)>& saved,
                const std::function<void(MailboxState&)>& live) {
  // Exactly one of the two callbacks can run: saved when a saved filter is being edited, live
  // otherwise.
  if (const auto id = editing_saved(app, cx.app)) {
    SavedFilter* stored = find_saved(app, *id);
    // A selected id without a filter drops the change. It must not fall through to the live
    // filter, which the user isn't editing.
    if (!stored) return;
    SavedFilter copy = *stored;
    saved(copy);
    // An equal copy means no write to the store and no redraw. This is where the echo of a field
    // filled by sync_filter_inputs ends.
    if (copy == *stored) return;
    *stored = std::move(copy);
    // persist_saved_filters notifies by itself, so this branch returns without a notify of its
    // own.
    persist_saved_filters(app, cx);
    return;
  }
  MailboxState& state = app.mailbox;
  // The live state is changed in place, so its two parts that a callback may touch are copied
  // first for the comparison. A callback that changed some other member of the state would go
  // unnoticed.
  const MessageFilter filter_before = state.filter;
  const std::set<std::string> accounts_before = state.accounts;
  live(state);
  if (state.filter == filter_before && state.accounts == accounts_before) return;
  refresh_shown(app, cx);
  cx.notify();
}

// The result points into f and lives no longer than it does. Name gives null because the name
// belongs to the SavedFilter around the criteria, so callers have to deal with Name before they
// dereference.
std::string* text_of(MessageFilter& f, FilterField field) {
  switch (field) {
    case FilterField::From:
      return &f.from;
    case FilterField::To:
      return &f.to;
    case FilterField::Subject:
      return &f.subject;
    case FilterField::Words:
      return &f.words;
    case FilterField::Without:
      return &f.without;
    case FilterField::Name:
      break;
  }
  return nullptr;
}

// Gives the untranslated source text, which callers pass to tr when they draw. The switch has no
// default, so a compiler that warns about unhandled enumerators can point out a new period; Any
// shares the final return.
std::string_view period_text(Period p) {
  using i18n::source;
  switch (p) {
    case Period::Today:
      return source("Oggi");
    case Period::Week:
      return source("Ultimi 7 giorni");
    case Period::Month:
      return source("Ultimi 30 giorni");
    case Period::Quarter:
      return source("Ultimi 3 mesi");
    case Period::Year:
      return source("Ultimo anno");
    case Period::OlderThanMonth:
      return source("Più di un mese fa");
    case Period::OlderThanYear:
      return source("Più di un anno fa");
    case Period::Any:
      break;
  }
  return source("Sempre");
}

}  // namespace

// The enumerator's value is the index, so the names must stay in the order in which Criterion is
// declared. A new criterion needs its name at the same position, or the lookup is wrong or runs
// past the end.
std::string_view criterion_name(Criterion c) {
  static constexpr std::string_view names[] = {"from",   "to",   "subject", "words",      "without",
                                               "period", "read", "flagged", "unanswered", "label"};
  return names[static_cast<size_t>(c)];
}

namespace change {
// Like its neighbours, this only builds the change. Nothing happens until update_filter runs it,
// on a copy of the saved filter or on the live one.
FilterChange period(Period p) {
  return [p](MessageFilter& f) { f.period = p; };
}
FilterChange read(ReadState r) {
  return [r](MessageFilter& f) { f.read = r; };
}
FilterChange toggle_unread() {
  // Anything but Unread becomes Unread, so starting from Read the first toggle gives Unread and
  // the second gives Any.
  return [](MessageFilter& f) { f.read = f.read == ReadState::Unread ? ReadState::Any : ReadState::Unread; };
}
FilterChange toggle_flagged() {
  return [](MessageFilter& f) { f.flagged = !f.flagged; };
}
FilterChange toggle_attachments() {
  return [](MessageFilter& f) { f.attachments = !f.attachments; };
}
FilterChange toggle_unanswered() {
  return [](MessageFilter& f) { f.unanswered = !f.unanswered; };
}
// Passing std::nullopt removes the label criterion. The closure keeps the id and assigns a copy,
// so it can be run more than once, as a click handler needs.
FilterChange label(std::optional<std::string> id) {
  return [id = std::move(id)](MessageFilter& f) { f.label = id; };
}
// Puts one criterion back to its neutral value and leaves the others alone. clear_criterion uses
// it for the cross on a chip.
FilterChange clear(Criterion c) {
  return [c](MessageFilter& f) {
    switch (c) {
      case Criterion::From:
        f.from.clear();
        break;
      case Criterion::To:
        f.to.clear();
        break;
      case Criterion::Subject:
        f.subject.clear();
        break;
      case Criterion::Words:
        f.words.clear();
        break;
      case Criterion::Without:
        f.without.clear();
        break;
      case Criterion::Period:
        f.period = Period::Any;
        break;
      case Criterion::Read:
        f.read = ReadState::Any;
        break;
      case Criterion::Flagged:
        f.flagged = false;
        break;
      case Criterion::Unanswered:
        f.unanswered = false;
        break;
      case Criterion::Label:
        f.label.reset();
        break;
    }
  };
}
}  // namespace change

// Decides where edits go. The id comes back only if a filter is selected and the search text is
// empty; while a search is typed, changes go to the live filter even though a saved one is
// selected.
std::optional<std::string> editing_saved(const MailApp& app, const gui::App& cx) {
  const auto* filter = std::get_if<app::Selection::Filter>(&app.selection.value);
  if (!filter || !app.search_query(cx).empty()) return std::nullopt;
  return filter->id;
}

// The same change serves both targets because a SavedFilter holds a MessageFilter of the kind the
// mailbox state has.
void update_filter(MailApp& app, Cx& cx, const FilterChange& change) {
  write_back(
      app, cx, [&](SavedFilter& f) { change(f.filter); }, [&](MailboxState& s) { change(s.filter); });
}

// Called for each change of a panel field. The lambdas can hold text by reference because
// write_back runs them before it returns.
void set_filter_text(MailApp& app, FilterField field, std::string text, Cx& cx) {
  // A name exists only on saved filters, so without one the text is dropped; the live callback
  // below is empty for the same reason.
  if (field == FilterField::Name) {
    if (!editing_saved(app, cx.app)) return;
    write_back(
        app, cx, [&](SavedFilter& f) { f.name = text; }, [](MailboxState&) {});
    return;
  }
  // Name has already returned above, and text_of gives a string for the other fields, so both
  // lambdas may dereference its result.
  write_back(
      app, cx, [&](SavedFilter& f) { *text_of(f.filter, field) = text; },
      [&](MailboxState& s) { *text_of(s.filter, field) = text; });
}

// Fills the input fields from the filter being edited, but only when that filter is not the one
// filled in last. The remembered key holds the target and not its contents, so code that changes
// criteria other than by typing must reset synced_inputs first, as reset_filters and
// clear_criterion do.
void sync_filter_inputs(MailApp& app, Cx& cx) {
  const auto target = editing_saved(app, cx.app);
  const SyncedInputs wanted{target};
  if (app.mailbox.synced_inputs == wanted) return;
  app.mailbox.synced_inputs = wanted;
  std::array<std::string, kFilterFieldCount> texts;
  // The live filter is the starting point and also the fallback when the saved one can't be found;
  // in both cases the name text stays empty.
  MessageFilter source = app.mailbox.filter;
  if (target) {
    if (const SavedFilter* saved = find_saved(app, *target)) {
      texts[0] = saved->name;
      source = saved->filter;
    }
  }
  // Counting from 1 relies on Name having the value 0: its text was set above, and text_of would
  // return null for it.
  for (size_t i = 1; i < kFilterFieldCount; ++i)
    texts[i] = *text_of(source, static_cast<FilterField>(i));
  for (size_t i = 0; i < kFilterFieldCount; ++i) {
    const auto& field = app.mailbox.inputs.fields[i];
    // A field that already shows the right text is left alone, which spares it a needless change
    // event.
    if (*field.read(cx.app).text == texts[i]) continue;
    field.update(cx.app, [&](input::TextInput& t, input::Cx& fc) { t.set_value(fc, texts[i]); });
  }
}

// Criteria and accounts are cleared in two steps, so a saved filter that had both is stored twice.
// Its name and its folder stay as they are.
void reset_filters(MailApp& app, Cx& cx) {
  update_filter(app, cx, [](MessageFilter& f) { f = MessageFilter{}; });
  if (editing_saved(app, cx.app)) {
    write_back(
        app, cx, [](SavedFilter& f) { f.accounts.clear(); }, [](MailboxState&) {});
  } else {
    app.mailbox.accounts.clear();
    cx.notify();
  }
  // The target hasn't changed, only its contents. Without dropping the key, the sync below would
  // return early and the fields would keep the old text.
  app.mailbox.synced_inputs.reset();
  sync_filter_inputs(app, cx);
}

// A text criterion is also shown in its input field, so after the change the key is dropped and
// the fields are filled again; otherwise the removed text would still stand in the panel.
void clear_criterion(MailApp& app, Criterion criterion, Cx& cx) {
  update_filter(app, cx, change::clear(criterion));
  app.mailbox.synced_inputs.reset();
  sync_filter_inputs(app, cx);
}

// Switches one account on or off, or clears the choice when toggle is empty; an empty choice
// stands for all accounts. With a and b chosen, toggling b leaves a, and toggling c gives a, b and
// c.
void update_accounts(MailApp& app, Cx& cx, std::optional<std::string> toggle) {
  write_back(
      app, cx,
      [&](SavedFilter& f) {
        // Going through a set removes duplicates and puts the list in sorted order, whatever order
        // it was stored in.
        std::set<std::string> ids(f.accounts.begin(), f.accounts.end());
        if (!toggle) {
          ids.clear();
        } else if (!ids.erase(*toggle)) {
          ids.insert(*toggle);
        }
        f.accounts.assign(ids.begin(), ids.end());
      },
      [&](MailboxState& s) {
        if (!toggle) {
          s.accounts.clear();
        } else if (!s.accounts.erase(*toggle)) {
          s.accounts.insert(*toggle);
        }
      });
}

// Stores the whole list, not just the filter that changed. On failure the change stays in memory
// and an error toast appears; the result lets delete_saved_filter hold back its success message.
bool persist_saved_filters(MailApp& app, Cx& cx) {
  // The counter goes up before the store is tried, so it counts failed attempts too.
  ++app.saved_filter_changes;
  auto stored = app.store->set_saved_filters(app.data().saved_filters);
  if (!stored)
    app.push_toast(tr(cx.app, "Salvataggio del filtro non riuscito") + ": " + stored.error().message(), true,
                   cx);
  cx.notify();
  return stored.has_value();
}

// Placeholders are kept in the inputs as finished text, so they must be translated again when the
// language changes. Typed text is not touched.
void on_language_changed(MailApp& app, Cx& cx) {
  for (size_t i = 0; i < kFilterFieldCount; ++i) {
    auto placeholder =
        std::make_shared<const std::string>(tr(cx.app, placeholder_source(static_cast<FilterField>(i))));
    app.mailbox.inputs.fields[i].update(cx.app, [&](input::TextInput& t, input::Cx& fc) {
      t.placeholder = placeholder;
      fc.notify();
    });
  }
}

void subscribe_filter_inputs(MailApp& app, Cx& cx) {
  const auto weak = app.handle;
  for (size_t i = 0; i < kFilterFieldCount; ++i) {
    const auto field = static_cast<FilterField>(i);
    // The handler holds its own field weakly, so the subscription does not keep the input alive.
    const gui::WeakEntity<input::TextInput> input = app.mailbox.inputs.fields[i].downgrade();
    // The fields change inside MailApp's own updates too (sync_filter_inputs), so their events reach MailApp
    // as a later main-thread task; the echo of such a change then finds nothing to change.
    app.mailbox.subscriptions.push_back(cx.app.subscribe<input::InputEvent>(
        app.mailbox.inputs.fields[i], [weak, field, input](gui::App& a, const input::InputEvent& event) {
          // Other events end here, before a task is started for them.
          if (event != input::InputEvent::Changed && event != input::InputEvent::Submit &&
              event != input::InputEvent::Escape)
            return;
          a.spawn([weak, field, input, event](gui::App& b) {
             weak.update(b, [&](MailApp& m, Cx& c) {
               if (event == input::InputEvent::Changed) {
                 auto entity = input.upgrade();
                 if (!entity) return;
                 // The text is read when the task runs, not when the event was raised. After two
                 // quick changes the first task may already apply the latest text, and the second
                 // then finds no difference and stores nothing.
                 set_filter_text(m, field, *entity->read(c.app).text, c);
               } else {
                 // Submit and Escape both just close the panel. There is nothing to apply or take
                 // back, since each Changed event has already passed its text on.
                 m.mailbox.panel_open = false;
                 c.notify();
               }
             });
           }).detach();
        }));
  }
}

// Text without a single letter or digit, such as "--" or a lone comma, gets no chip.
std::optional<std::string> chip_value(std::string_view text) {
  bool meaningful = false;
  // The loop has no step of its own: decode_next moves pos past the scalar it read. It stops at
  // the first letter or digit.
  for (size_t pos = 0; pos < text.size() && !meaningful;)
    meaningful = base::unicode::is_alphanumeric(base::unicode::decode_next(text, pos));
  if (!meaningful) return std::nullopt;
  const std::string_view shown = base::unicode::trim(text);
  if (base::unicode::scalar_count(shown) <= kChipChars) return std::string(shown);
  // One place is kept for the ellipsis. A text of 30 scalars is cut to 21, trimmed again in case
  // the cut fell after a space, and then gets the ellipsis, so the result has at most 22.
  return std::string(base::unicode::trim(base::unicode::prefix_scalars(shown, kChipChars - 1))) + "…";
}

// The order of the additions is the order of the chips on screen. An empty result makes
// filter_summary leave out the row.
std::vector<std::pair<Criterion, std::string>> chip_texts(
    const MessageFilter& f, const std::vector<mail_core::labels::MailLabel>& labels, const gui::App& cx) {
  std::vector<std::pair<Criterion, std::string>> out;
  // The pointers lead into f, so this table must not outlive the call.
  const std::pair<Criterion, std::pair<const std::string*, std::string_view>> texts[] = {
      {Criterion::From, {&f.from, i18n::source("Da: %@")}},
      {Criterion::To, {&f.to, i18n::source("A: %@")}},
      {Criterion::Subject, {&f.subject, i18n::source("Oggetto: %@")}},
      {Criterion::Words, {&f.words, i18n::source("Con: %@")}},
      {Criterion::Without, {&f.without, i18n::source("Senza: %@")}},
  };
  for (const auto& [criterion, text] : texts)
    if (auto value = chip_value(*text.first)) out.emplace_back(criterion, trf(cx, text.second, {*value}));
  if (f.period != Period::Any) out.emplace_back(Criterion::Period, tr(cx, period_text(f.period)));
  // Only Read gets a chip here; Unread adds none.
  if (f.read == ReadState::Read) out.emplace_back(Criterion::Read, tr(cx, "Lette"));
  if (f.flagged) out.emplace_back(Criterion::Flagged, tr(cx, "Contrassegnati"));
  if (f.unanswered) out.emplace_back(Criterion::Unanswered, tr(cx, "Senza risposta"));
  // A label id that matches none of the labels adds no chip, although the criterion stays in the
  // filter.
  if (f.label)
    for (const auto& l : labels)
      if (l.id == *f.label) out.emplace_back(Criterion::Label, trf(cx, "Etichetta: %@", {l.name}));
  return out;
}

// Follows the same rule as write_back, so the chips show the filter that an edit would change. The
// reference leads into the application's data and should not be held across a change to it. An
// unknown id falls back to the live filter.
const MessageFilter& filter_in_effect(const MailApp& app, const gui::App& cx) {
  if (const auto id = editing_saved(app, cx))
    for (const auto& f : app.data().saved_filters)
      if (f.id == *id) return f.filter;
  return app.mailbox.filter;
}

std::optional<gui::Div> filter_summary(MailApp& app, gui::Window&, Cx& cx) {
  const auto chips = chip_texts(filter_in_effect(app, cx.app), app.data().labels, cx.app);
  if (chips.empty()) return std::nullopt;
  auto row = gui::div().flex_row().flex_wrap().gap(6);
  // Each handler copies its criterion, because the chips are gone by the time of a click.
  for (const auto& [criterion, text] : chips) {
    row = std::move(row).child(
        ui::chips::FilterPill(gui::ElementId("filter-chip-" + std::string(criterion_name(criterion))), text)
            .trailing_icon("xmark")
            .selected(true)
            .on_click([weak = app.handle, c = criterion](const gui::ClickEvent&, gui::Window&, gui::App& a) {
              weak.update(a, [&](MailApp& m, Cx& x) { clear_criterion(m, c, x); });
            })
            .render(cx.app));
  }
  return row;
}

// ---- Saved filters

void create_saved_filter(MailApp& app, SavedFilter saved, gui::Window* window, Cx& cx) {
  // The id is copied first because saved is moved away on the next line and the selection still
  // needs it.
  const std::string id = saved.id;
  app.edited_saved_filters().push_back(std::move(saved));
  // The filter has to be in the list before it is selected, since the selection carries only its
  // id. A failed store does not stop the rest: the filter stays in memory and the toast reports
  // the failure.
  persist_saved_filters(app, cx);
  app.select({app::Selection::Filter{id}}, cx);
  app.mailbox.panel_open = true;
  const auto& name = app.mailbox.inputs[FilterField::Name];
  // With the whole name selected, the first key typed replaces the proposed name.
  name.update(cx.app, [](input::TextInput& t, input::Cx& fc) { t.select_everything(fc); });
  // The window may be null; the filter is then created and selected without moving the focus.
  if (window) window->focus(name.read(cx.app).focus_handle);
  cx.notify();
}

void new_saved_filter(MailApp& app, gui::Window* window, Cx& cx) {
  create_saved_filter(app, SavedFilter::create(tr(cx.app, "Nuovo filtro"), MessageFilter{}), window, cx);
}

namespace {
// The first part of a comma- or semicolon-separated text that is not blank.
std::optional<std::string> first_part(std::string_view text) {
  // Walks from separator to separator. For " ; x, y" the first part is blank, so start moves past
  // the semicolon and "x" is returned. Without a separator, std::min turns npos into the text's
  // length; start then ends up one past it, which also ends the loop for empty text.
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find_first_of(",;", start), text.size());
    const std::string_view part = base::unicode::trim(text.substr(start, end - start));
    if (!part.empty()) return std::string(part);
    start = end + 1;
  }
  return std::nullopt;
}
}  // namespace

// The first criterion in this order that is set gives the name, and later ones are ignored:
// senders "x, y" with a subject give "Da x". The period and the excluded words never count, so a
// filter with only those gets the generic name.
std::string saved_filter_name(const MessageFilter& f, const std::vector<mail_core::labels::MailLabel>& labels,
                              const gui::App& cx) {
  if (auto p = first_part(f.from)) return trf(cx, "Da %@", {*p});
  if (auto p = first_part(f.to)) return trf(cx, "A %@", {*p});
  if (auto s = base::unicode::trim(f.subject); !s.empty()) return "«" + std::string(s) + "»";
  if (auto w = base::unicode::trim(f.words); !w.empty()) return "«" + std::string(w) + "»";
  // A label that can't be found doesn't end the search; the criteria below still get their turn.
  if (f.label)
    for (const auto& l : labels)
      if (l.id == *f.label) return l.name;
  if (f.flagged) return tr(cx, "Contrassegnati");
  if (f.unanswered) return tr(cx, "Senza risposta");
  if (f.attachments) return tr(cx, "Con allegati");
  if (f.read == ReadState::Unread) return tr(cx, "Non lette");
  return tr(cx, "Nuovo filtro");
}

// A saved filter has to work without the page it was made on, so whatever the page implies is
// added as criteria, folder or accounts. All of it happens on copies, and the live filter stays as
// it was.
void save_current_filter(MailApp& app, const MailboxSource& source, gui::Window* window, Cx& cx) {
  using Kind = MailboxSource::Kind;
  using mail_core::models::FolderRole;
  MessageFilter f = app.mailbox.filter;
  std::vector<std::string> accounts(app.mailbox.accounts.begin(), app.mailbox.accounts.end());
  std::optional<FolderRole> folder;
  switch (source.kind) {
    case Kind::Search:
      // The search text goes in front of any words already set. Trimming removes the joining space
      // when there are none: "rent" with no words gives "rent".
      f.words = std::string(base::unicode::trim(source.text + " " + f.words));
      break;
    case Kind::Mailbox:
      // Views up to 6 are cast straight to a FolderRole, so those numbers and the enumerators must
      // stay aligned. View 7 stands for unanswered messages in the inbox, and higher ones for
      // flagged messages.
      if (source.view <= 6) {
        folder = static_cast<FolderRole>(source.view);
      } else if (source.view == 7) {
        folder = FolderRole::inbox;
        f.unanswered = true;
      } else {
        f.flagged = true;
      }
      break;
    case Kind::Account:
      // The account of the page replaces whatever was chosen in the account menu.
      accounts = {source.text};
      folder = FolderRole::inbox;
      break;
    case Kind::Folder:
      for (const auto& found : app.data().folders) {
        if (found.id != source.text) continue;
        // A folder with the role other can't be expressed as a role, so only its account is kept
        // and the saved filter covers all of that account's mail. If the folder isn't found,
        // accounts and folder stay as they were.
        if (found.role != FolderRole::other) folder = found.role;
        accounts = {found.accountId};
        break;
      }
      break;
    case Kind::Filter:
      // This page already shows a saved filter, so no second one is made.
      return;
    case Kind::Label:
      f.label = source.text;
      break;
  }
  // The name is derived after the switch so that criteria added by the page count: on a label page
  // with nothing else set, the filter takes the label's name.
  SavedFilter saved = SavedFilter::create(saved_filter_name(f, app.data().labels, cx.app), f);
  saved.folder = folder;
  saved.accounts = std::move(accounts);
  create_saved_filter(app, std::move(saved), window, cx);
}

// An empty folder means all mail. The live callback is empty because the live filter has no
// folder.
void update_saved(MailApp& app, Cx& cx, std::optional<mail_core::models::FolderRole> folder) {
  if (!editing_saved(app, cx.app)) return;
  write_back(
      app, cx, [&](SavedFilter& f) { f.folder = folder; }, [](MailboxState&) {});
}

void delete_saved_filter(MailApp& app, const std::string& id, Cx& cx) {
  std::erase_if(app.edited_saved_filters(), [&](const SavedFilter& f) { return f.id == id; });
  const bool stored = persist_saved_filters(app, cx);
  // A selection left on the erased id would lead nowhere, and write_back would drop every edit
  // made under it, so the view returns to the unified inbox.
  if (app.selection == app::Selection{app::Selection::Filter{id}})
    app.select(app::Selection::unified_inbox(), cx);
  // A failed store keeps its error toast: the next reload brings the filter back, so nothing was deleted.
  if (stored) app.push_toast(tr(cx.app, "Filtro eliminato"), false, cx);
}

void demo_filters(MailApp& app, bool create, gui::Window* window, Cx& cx) {
  MessageFilter f;
  f.period = Period::Month;
  f.from = std::string(kDemoSenders);
  if (create) {
    create_saved_filter(app, SavedFilter::create(tr(cx.app, "Clienti"), f), window, cx);
    // create_saved_filter has just opened the panel, so it can only be closed after that call.
    app.mailbox.panel_open = false;
  } else {
    app.mailbox.filter = f;
    app.mailbox.panel_open = true;
    // The filter was assigned directly and the target may be the same as before, so the key is
    // dropped to make the fields show the new sender text.
    app.mailbox.synced_inputs.reset();
    sync_filter_inputs(app, cx);
  }
  cx.notify();
}

// ---- The filter panel and the account menu

namespace {

using mail_core::models::FolderRole;
using ui::dropdown::DropdownItem;

// Goes by the page's source, while edits go where editing_saved points; the panel shows what it
// changes only as long as both name the same filter. The pointer leads into the application's list
// and is null on other pages or for an unknown id.
const SavedFilter* shown_saved(const MailApp& app, const MailboxSource& source) {
  if (source.kind != MailboxSource::Kind::Filter) return nullptr;
  for (const auto& f : app.data().saved_filters)
    if (f.id == source.text) return &f;
  return nullptr;
}

// This is the order of the menu. The dividers in filter_panel are placed before Today and before
// OlderThanMonth, so moving entries changes the groups.
constexpr Period kPeriods[] = {Period::Any,     Period::Today, Period::Week,           Period::Month,
                               Period::Quarter, Period::Year,  Period::OlderThanMonth, Period::OlderThanYear};

// Element ids are built from these and not from the translated text, so they stay the same in
// every language.
std::string_view period_id(Period p) {
  switch (p) {
    case Period::Today:
      return "today";
    case Period::Week:
      return "week";
    case Period::Month:
      return "month";
    case Period::Quarter:
      return "quarter";
    case Period::Year:
      return "year";
    case Period::OlderThanMonth:
      return "olderthanmonth";
    case Period::OlderThanYear:
      return "olderthanyear";
    case Period::Any:
      break;
  }
  return "any";
}

// The text is an untranslated source string that callers pass to tr. The views point at string
// literals, so a Scope can be copied and kept freely.
struct Scope {
  std::string_view text, icon, id;
};
// Without a role the scope is all mail, which is a choice of its own and differs from the role
// other.
Scope scope_of(std::optional<FolderRole> role) {
  using i18n::source;
  if (!role) return {source("Tutta la posta"), "tray.2", "none"};
  switch (*role) {
    case FolderRole::inbox:
      return {source("In arrivo"), "tray", "some(inbox)"};
    case FolderRole::sent:
      return {source("Inviata"), "paperplane", "some(sent)"};
    case FolderRole::drafts:
      return {source("Bozze"), "doc", "some(drafts)"};
    case FolderRole::archive:
      return {source("Archivio"), "archivebox", "some(archive)"};
    case FolderRole::trash:
      return {source("Cestino"), "trash", "some(trash)"};
    case FolderRole::junk:
      return {source("Spam"), "xmark.bin", "some(junk)"};
    case FolderRole::other:
      break;
  }
  return {source("Cartella"), "folder", "some(other)"};
}

// The handler owns its change and runs it on the filter as it is at the click, not as it was when
// the menu was drawn.
ui::dropdown::ItemClick update_click(gui::WeakEntity<MailApp> weak, FilterChange change) {
  return [weak, change = std::move(change)](const gui::ClickEvent&, gui::Window&, gui::App& a) {
    weak.update(a, [&](MailApp& m, Cx& x) { update_filter(m, x, change); });
  };
}

gui::Div styled_dropdown(std::string id, std::string value, std::string icon, bool active,
                         ui::dropdown::MenuBuilder menu, gui::Window& window, Cx& cx) {
  // In a row of its own, so that the trigger keeps the width of its text instead of the cell's.
  return gui::div().flex_row().child(
      ui::dropdown::Dropdown::styled(gui::ElementId(std::move(id)), std::move(value), std::move(icon),
                                     ui::button::Variant::Secondary, ui::button::Size::Small, active)
          .menu(std::move(menu))
          .width(240)
          .render(window, cx.app));
}

}  // namespace

// The fixed label width lines the rows up. A minimum width of 0 lets the content shrink below its
// natural size, where a flex item would otherwise push past the panel's edge.
gui::Div panel_row(std::string label, gui::AnyElement content, Cx& cx) {
  const theme::Theme& t = cx.app.global<theme::Theme>();
  return gui::div()
      .flex_row()
      .items_center()
      .gap(8)
      .min_h(32)
      .child(
          gui::div().w(92).flex_shrink_0().text_size(13).text_color(t.text_secondary).child(std::move(label)))
      .child(gui::div().flex_1().min_w(0).child(std::move(content)));
}

// Draws the saved filter when the page shows one, otherwise the live filter. Its controls do not
// change the drawn values: they send changes through the update functions, and the redraw that
// follows shows the result.
gui::Div filter_panel(MailApp& app, const MailboxSource& source, gui::Window& window, Cx& cx) {
  const theme::Theme& t = cx.app.global<theme::Theme>();
  const auto weak = app.handle;
  const SavedFilter* saved = shown_saved(app, source);
  const MessageFilter filter = saved ? saved->filter : app.mailbox.filter;
  const bool accounts_set = saved ? !saved->accounts.empty() : !app.mailbox.accounts.empty();
  // Decides whether there is anything to reset. A saved filter's name and folder don't count, as
  // reset_filters leaves them alone.
  const bool is_set = filter.active_count() != 0 || accounts_set;
  const auto field = [&](FilterField f) {
    return gui::into_any(ui::field::input_box(app.mailbox.inputs[f], std::nullopt, window, cx.app));
  };

  auto rows = gui::div().flex_col().gap(6);
  if (saved) rows = std::move(rows).child(panel_row(tr(cx.app, "Nome"), field(FilterField::Name), cx));
  rows = std::move(rows)
             .child(panel_row(tr(cx.app, "Da"), field(FilterField::From), cx))
             .child(panel_row(tr(cx.app, "A"), field(FilterField::To), cx))
             .child(panel_row(tr(cx.app, "Oggetto"), field(FilterField::Subject), cx))
             .child(panel_row(tr(cx.app, "Con le parole"), field(FilterField::Words), cx))
             .child(panel_row(tr(cx.app, "Senza le parole"), field(FilterField::Without), cx));

  const Period period = filter.period;
  rows = std::move(rows).child(panel_row(
      tr(cx.app, "Periodo"),
      gui::into_any(styled_dropdown(
          "filter-period", tr(cx.app, period_text(period)), "calendar", period != Period::Any,
          [weak, period](const ui::dropdown::MenuHandle& menu, gui::Window&, gui::App& a) {
            std::vector<gui::AnyElement> items;
            for (const Period p : kPeriods) {
              // Together with the order of kPeriods this gives three groups: no limit, the recent
              // periods, and the two older-than entries.
              if (p == Period::Today || p == Period::OlderThanMonth)
                items.push_back(gui::into_any(ui::dropdown::dropdown_divider(a)));
              items.push_back(
                  gui::into_any(menu.item(gui::ElementId("filter-period-" + std::string(period_id(p))),
                                          tr(a, period_text(p)))
                                    .selected(p == period)
                                    .on_click(update_click(weak, change::period(p)))));
            }
            return items;
          },
          window, cx)),
      cx));

  const auto& labels = app.data().labels;
  // On a label page the label is already fixed by the page, and without labels there is nothing to
  // choose, so the row is left out in both cases.
  if (source.kind != MailboxSource::Kind::Label && !labels.empty()) {
    // Stays null when no label is set or its id is not in the list; the trigger then shows the
    // text for all labels.
    const mail_core::labels::MailLabel* current = nullptr;
    if (filter.label)
      for (const auto& l : labels)
        if (l.id == *filter.label) current = &l;
    rows = std::move(rows).child(panel_row(
        tr(cx.app, "Etichetta"),
        gui::into_any(styled_dropdown(
            "filter-label", current ? current->name : tr(cx.app, "Tutte"), "tag", current != nullptr,
            [weak, chosen = filter.label](const ui::dropdown::MenuHandle& menu, gui::Window&, gui::App& a) {
              std::vector<gui::AnyElement> items;
              items.push_back(gui::into_any(menu.item("filter-label-any", tr(a, "Tutte"))
                                                .selected(!chosen)
                                                .on_click(update_click(weak, change::label(std::nullopt)))));
              items.push_back(gui::into_any(ui::dropdown::dropdown_divider(a)));
              const theme::Theme& th = a.global<theme::Theme>();
              std::vector<mail_core::labels::MailLabel> loaded;
              // Read again when the menu opens, so it also offers labels that arrived after the
              // panel was drawn.
              if (auto m = weak.upgrade()) loaded = m->read(a).data().labels;
              for (const auto& l : loaded) {
                auto swatch = gui::div().w(18).flex_row().justify_center().child(
                    gui::div().size(9).rounded(9999).bg(theme::hex_or(l.colorHex, th.text_muted)));
                items.push_back(gui::into_any(menu.item(gui::ElementId("filter-label-" + l.id), l.name)
                                                  .leading(std::move(swatch))
                                                  .selected(chosen && *chosen == l.id)
                                                  .on_click(update_click(weak, change::label(l.id)))));
              }
              return items;
            },
            window, cx)),
        cx));
  }

  if (saved) {
    const Scope scope = scope_of(saved->folder);
    rows = std::move(rows).child(panel_row(
        tr(cx.app, "Cerca in"),
        gui::into_any(styled_dropdown(
            "filter-folder", tr(cx.app, scope.text), std::string(scope.icon), false,
            [weak, current = saved->folder](const ui::dropdown::MenuHandle& menu, gui::Window&, gui::App& a) {
              std::vector<gui::AnyElement> items;
              // Only these scopes are offered, but a filter saved from the trash or junk page has
              // such a role. The trigger then shows it while no entry in the menu is marked.
              const std::optional<FolderRole> roles[] = {std::nullopt, FolderRole::inbox, FolderRole::sent,
                                                         FolderRole::archive, FolderRole::drafts};
              for (const auto& role : roles) {
                const Scope s = scope_of(role);
                items.push_back(gui::into_any(
                    menu.item(gui::ElementId("filter-folder-" + std::string(s.id)), tr(a, s.text))
                        .icon(std::string(s.icon))
                        .selected(role == current)
                        .on_click([weak, role](const gui::ClickEvent&, gui::Window&, gui::App& ap) {
                          weak.update(ap, [&](MailApp& m, Cx& x) { update_saved(m, x, role); });
                        })));
              }
              return items;
            },
            window, cx)),
        cx));
  }

  // The change sets a value instead of toggling it, so a click on the active segment leaves the
  // filter equal and write_back stops there.
  rows = std::move(rows).child(
      panel_row(tr(cx.app, "Stato"),
                gui::into_any(gui::div().flex_row().child(ui::chips::segmented<ReadState>(
                    "filter-read", filter.read,
                    {{ReadState::Any, tr(cx.app, "Tutte")},
                     {ReadState::Unread, tr(cx.app, "Non lette")},
                     {ReadState::Read, tr(cx.app, "Lette")}},
                    [weak](const ReadState& r, gui::Window&, gui::App& a) {
                      weak.update(a, [&](MailApp& m, Cx& x) { update_filter(m, x, change::read(r)); });
                    },
                    cx.app))),
                cx));

  // The drawn state only sets the look. The change flips the flag found in the filter at the
  // click, so two clicks before a redraw cancel out.
  const auto pill = [&](const char* id, std::string_view text, const char* icon, bool on, FilterChange c) {
    return ui::chips::FilterPill(gui::ElementId(id), tr(cx.app, text))
        .icon(icon)
        .selected(on)
        .on_click([weak, c = std::move(c)](const gui::ClickEvent&, gui::Window&, gui::App& a) {
          weak.update(a, [&](MailApp& m, Cx& x) { update_filter(m, x, c); });
        })
        .render(cx.app);
  };
  rows = std::move(rows).child(panel_row(
      tr(cx.app, "Solo"),
      gui::into_any(gui::div()
                        .flex_row()
                        .flex_wrap()
                        .gap(6)
                        .child(pill("filter-flagged", "Contrassegnati", "flag", filter.flagged,
                                    change::toggle_flagged()))
                        .child(pill("filter-attachments-panel", "Allegati", "paperclip", filter.attachments,
                                    change::toggle_attachments()))
                        .child(pill("filter-unanswered", "Senza risposta", "arrowshape.turn.up.left",
                                    filter.unanswered, change::toggle_unanswered()))),
      cx));

  auto reset = ui::button::Button("filter-reset", tr(cx.app, "Azzera"));
  reset.variant = ui::button::Variant::Ghost;
  reset.size = ui::button::Size::Small;
  reset.disabled = !is_set;
  auto actions = gui::div()
                     .flex_row()
                     .items_center()
                     .gap(6)
                     .child(std::move(reset)
                                .on_click([weak](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                                  weak.update(a, [](MailApp& m, Cx& x) { reset_filters(m, x); });
                                })
                                .render(window, cx.app))
                     .child(gui::div().flex_grow());
  if (saved) {
    auto remove = ui::button::Button("filter-delete", tr(cx.app, "Elimina filtro"));
    remove.variant = ui::button::Variant::Ghost;
    remove.size = ui::button::Size::Small;
    actions = std::move(actions).child(
        std::move(remove)
            .icon("trash")
            .on_click(open_sheet_click(weak, app::Sheet{app::Sheet::Confirm{app::Confirmation{
                                                 app::Confirmation::DeleteFilter{saved->id}}}}))
            .render(window, cx.app));
  } else {
    auto save = ui::button::Button("filter-save", tr(cx.app, "Salva filtro"));
    save.variant = ui::button::Variant::Secondary;
    save.size = ui::button::Size::Small;
    // A search page brings its words and view 8 brings the flagged criterion, as
    // save_current_filter shows, so saving makes sense there even with nothing set in the panel.
    const bool always = source.kind == MailboxSource::Kind::Search ||
                        (source.kind == MailboxSource::Kind::Mailbox && source.view == 8);
    save.disabled = !is_set && !always;
    actions = std::move(actions).child(
        std::move(save)
            .icon("plus")
            .tooltip(tr(cx.app, "Aggiunge il filtro alla barra laterale"))
            .on_click([weak, src = source](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
              weak.update(a, [&](MailApp& m, Cx& x) { save_current_filter(m, src, &w, x); });
            })
            .render(window, cx.app));
  }

  return gui::div()
      .id("filter-panel")
      .flex_col()
      .p(12)
      .gap(10)
      .rounded(16)
      .bg(t.surface_alt)
      .text_color(t.text)
      .border(1)
      .border_color(t.border)
      .child(std::move(rows))
      .child(std::move(actions));
}

// An empty list means no restriction, that is, all accounts.
std::vector<std::string> accounts_in_effect(const MailApp& app, const MailboxSource& source) {
  if (const SavedFilter* saved = shown_saved(app, source)) return saved->accounts;
  return {app.mailbox.accounts.begin(), app.mailbox.accounts.end()};
}

std::vector<gui::AnyElement> filters(MailApp& app, const MailboxSource& source,
                                     const ui::dropdown::MenuHandle& menu, gui::Window&, Cx& cx) {
  const auto weak = app.handle;
  const auto chosen = accounts_in_effect(app, source);
  // Makes a separate handler for each entry. An empty id clears the choice, which is how the entry
  // for all mailboxes works.
  const auto toggle = [weak](std::optional<std::string> id) {
    return [weak, id = std::move(id)](const gui::ClickEvent&, gui::Window&, gui::App& a) {
      weak.update(a, [&](MailApp& m, Cx& x) { update_accounts(m, x, id); });
    };
  };
  std::vector<gui::AnyElement> items;
  items.push_back(gui::into_any(menu.item("filter-all", tr(cx.app, "Tutte le caselle"))
                                    .icon("tray.2")
                                    .selected(chosen.empty())
                                    .on_click(toggle(std::nullopt))));
  items.push_back(gui::into_any(ui::dropdown::dropdown_divider(cx.app)));
  for (const auto& account : app.data().accounts) {
    // Several accounts can be on at once. Switching off the last one empties the choice, which
    // marks the entry for all mailboxes again.
    const bool on = std::find(chosen.begin(), chosen.end(), account.id) != chosen.end();
    items.push_back(gui::into_any(menu.item(gui::ElementId("filter-" + account.id), account.displayName)
                                      .subtitle(account.email)
                                      .leading(ui::identity::account_icon(account, cx.app, 40))
                                      .selected(on)
                                      .on_click(toggle(account.id))));
  }
  return items;
}

// Text for none, one or several chosen accounts: the general name, the account's own name, or a
// count such as "3 caselle".
std::string accounts_trigger_text(const MailApp& app, const MailboxSource& source, const gui::App& cx) {
  const auto chosen = accounts_in_effect(app, source);
  if (chosen.empty()) return tr(cx, "Tutte le caselle");
  if (chosen.size() == 1) {
    for (const auto& account : app.data().accounts)
      if (account.id == chosen.front()) return account.displayName;
    // Reached when the single chosen id matches no loaded account, so there is no name to show.
    return tr(cx, "1 casella");
  }
  return trf(cx, "%lld caselle", {static_cast<long long>(chosen.size())});
}

}  // namespace corvenzo::views::mailbox
