// The mailbox listing's state: its key, the background read and how a result is installed.
#include "corvenzo/views/mailbox/state.hpp"

#include <algorithm>
#include <utility>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/i18n/tr.hpp"

namespace corvenzo::views::mailbox {

namespace models = mail_core::models;
using app::MailApp;

namespace {

// placeholder_source casts a FilterField to its integer value to index this table, and create
// fills the input fields by the same index, so the entries must stay in the enum's order. They
// hold source texts; translation happens when an input is built.
constexpr std::array<std::string_view, kFilterFieldCount> kPlaceholders{
    i18n::source("Nome del filtro"),
    i18n::source("Nomi o indirizzi, separati da virgola"),
    i18n::source("Destinatari, anche in copia"),
    i18n::source("L'oggetto contiene…"),
    i18n::source("Nel testo, nell'oggetto o nel mittente"),
    i18n::source("Esclude i messaggi che le contengono"),
};

// The result points into app.data().saved_filters, so it is good only while that vector stays
// unchanged; refresh_source copies the filter before handing it to the background. Null means
// either another kind of source or an id that no saved filter has.
const mail_core::filter::SavedFilter* saved_filter(const MailApp& app, const MailboxSource& source) {
  if (source.kind != MailboxSource::Kind::Filter) return nullptr;
  for (const auto& f : app.data().saved_filters)
    if (f.id == source.text) return &f;
  return nullptr;
}

}  // namespace

std::string_view placeholder_source(FilterField field) {
  return kPlaceholders[static_cast<size_t>(field)];
}

MailboxState MailboxState::create(gui::App& cx) {
  MailboxState state;
  for (size_t i = 0; i < kFilterFieldCount; ++i)
    state.inputs.fields[i] = cx.new_entity<input::TextInput>(
        input::TextInput(i18n::tr(cx, kPlaceholders[i]), /*multiline=*/false));
  state.focus = gui::FocusHandle::create();
  return state;
}

// Copy on write: a listing that someone else also holds is cloned and the clone installed, so the
// other holder goes on reading the old rows unchanged.
Listing& MailboxState::writable_listing() {
  // Only this state holds it: nothing reads it while it changes. The object was made non-const.
  if (listing.use_count() == 1) return const_cast<Listing&>(*listing);
  auto copy = std::make_shared<Listing>(*listing);
  Listing& out = *copy;
  listing = std::move(copy);
  return out;
}

// Patches loaded rows without a new read. Ids that are not listed and messages that already have
// the value are skipped. Messages are shared pointers as well, so a changed one is cloned and its
// slot replaced instead of being edited in place.
void MailboxState::set_cached_flag(const std::vector<std::string>& ids, transport::MessageFlag flag,
                                   bool value) {
  const std::set<std::string> wanted(ids.begin(), ids.end());
  const auto has = [&](const models::MailMessage& m) {
    switch (flag) {
      case transport::MessageFlag::seen:
        return m.isSeen;
      case transport::MessageFlag::flagged:
        return m.isFlagged;
      case transport::MessageFlag::answered:
        return m.isAnswered;
    }
    return m.isSeen;
  };
  // The copy is taken only when a listed message really changes.
  Listing* target = nullptr;
  for (size_t i = 0; i < listing->messages.size(); ++i) {
    const auto& record = listing->messages[i];
    if (!wanted.contains(record->id) || has(*record) == value) continue;
    // Taken once, at the first real change. From then on `listing` is the writable object itself,
    // so index i means the same message in both.
    if (!target) target = &writable_listing();
    auto patched = std::make_shared<models::MailMessage>(*target->messages[i]);
    switch (flag) {
      case transport::MessageFlag::seen:
        patched->isSeen = value;
        break;
      case transport::MessageFlag::flagged:
        patched->isFlagged = value;
        break;
      case transport::MessageFlag::answered:
        patched->isAnswered = value;
        break;
    }
    target->messages[i] = std::move(patched);
  }
  // The number of rows has not changed, so remeasuring is enough.
  if (target) list_state.remeasure();
}

// Leaves the filter, its panel and pending_select alone; on_selection_changed clears those too.
void MailboxState::reset_view() {
  picker = Picker{};
  accounts.clear();
  context_target.reset();
}

void MailboxState::on_selection_changed() {
  reset_view();
  // A message asked for on the page before belongs to that page; whoever wants one on the new page sets it
  // after the selection.
  pending_select.reset();
  filter = {};
  panel_open = false;
  synced_inputs.reset();
}

// Must run while listing->ids still contains the removed ids, because their position decides the
// new selection. With ids a, b, c, d and b selected, removing b and c selects d; with c selected,
// removing c and d finds nothing after them and selects b. A selection that the removal does not
// touch stays as it is.
void MailboxState::forget_selection(const std::vector<std::string>& removed) {
  const std::set<std::string> gone(removed.begin(), removed.end());
  if (std::none_of(picker.selected.begin(), picker.selected.end(),
                   [&](const std::string& id) { return gone.contains(id); }))
    return;
  const auto& ids = listing->ids;
  const auto first =
      std::find_if(ids.begin(), ids.end(), [&](const std::string& id) { return gone.contains(id); });
  if (first == ids.end()) {
    picker = Picker{};
    return;
  }
  for (auto it = first; it != ids.end(); ++it)
    if (!gone.contains(*it)) {
      picker.select(*it);
      return;
    }
  // `it` starts on a removed id, so it steps back before testing; the loop ends once the first id
  // has been tested.
  for (auto it = first; it != ids.begin();) {
    --it;
    if (!gone.contains(*it)) {
      picker.select(*it);
      return;
    }
  }
  picker = Picker{};
}

// Two equal keys mean the same listing. A saved filter brings its own accounts, conditions and
// folder; other sources, and a filter id that is not found, use what is set on the page. The
// revision is part of the key, so a new revision makes the shown key differ.
CacheKey current_key(const MailApp& app, const MailboxSource& source) {
  CacheKey key;
  key.source = source;
  key.generation = app.revision;
  key.days = app.prefs.awaitingReplyDays;
  if (const auto* saved = saved_filter(app, source)) {
    key.accounts = std::set<std::string>(saved->accounts.begin(), saved->accounts.end());
    key.filter = saved->filter;
    key.role = saved->folder;
  } else {
    key.accounts = app.mailbox.accounts;
    key.filter = app.mailbox.filter;
  }
  return key;
}

namespace {
void refresh_source(MailApp& app, const MailboxSource& source, Cx& cx);
}  // namespace

void refresh(MailApp& app, const MailboxSource& source, gui::Window&, Cx& cx) {
  refresh_source(app, source, cx);
}

void refresh_shown(MailApp& app, Cx& cx) {
  if (!app.mailbox.shown) return;
  // Copied because refresh_source overwrites `shown`, which holds the original.
  const MailboxSource source = app.mailbox.shown->source;
  refresh_source(app, source, cx);
}

namespace {
void refresh_source(MailApp& app, const MailboxSource& source, Cx& cx) {
  auto& state = app.mailbox;
  CacheKey key = current_key(app, source);
  // `shown` is set below before the result arrives, so repeated calls with the same key do not
  // start a second read.
  if (state.shown == key) return;
  const bool same_view = state.shown && state.shown->same_view(key);
  std::optional<mail_core::filter::SavedFilter> saved;
  if (const auto* found = saved_filter(app, source)) saved = *found;
  // The filter and the drafts are copied so that the background task reads its own values and not
  // the app's.
  std::vector<models::AgentDraft> drafts = app.data().own_drafts;
  const bool labels_wanted = !app.data().labels.empty();
  state.shown = key;

  if (app.demo) {
    apply_listing(app, load(*app.store, key, saved, drafts, labels_wanted), same_view);
    return;
  }
  // A new view shows nothing rather than the old view's rows; a reload keeps them until the new ones come.
  if (!same_view) apply_listing(app, Listing{}, false);
  state.pending = key;
  cx.app
      .background_spawn<Listing>(
          app::kBackgroundPriority,
          [store = app.store, key, saved = std::move(saved), drafts = std::move(drafts), labels_wanted]() {
            return load(*store, key, saved, drafts, labels_wanted);
          },
          [weak = cx.weak_entity(), key, same_view](gui::App& a, Listing result) mutable {
            weak.update(a, [&](MailApp& m, Cx& c) {
              // Stale: a newer load owns `pending`, or a reload since makes the next render load again.
              if (m.mailbox.pending != key || m.revision != key.generation) return;
              m.mailbox.pending.reset();
              apply_listing(m, std::move(result), same_view);
              c.notify();
            });
          })
      .detach();
}
}  // namespace

// Pending rows are hidden before the rows are counted and the picker is trimmed, so the list, the
// selection and the installed listing agree. Both steps must come before the listing is moved
// away.
void apply_listing(MailApp& app, Listing listing, bool keep_scroll) {
  auto& state = app.mailbox;
  listing.hide_pending(app.pending);
  const size_t rows = listing.rows.size();
  if (!keep_scroll) {
    state.list_state.reset(rows);
  } else if (state.list_state.item_count() == rows) {
    state.list_state.remeasure();
  } else {
    state.list_state.set_item_count(rows);
  }
  state.picker.retain(listing.ids);
  state.listing = std::make_shared<Listing>(std::move(listing));
}

// For callers that changed the rows of the installed listing: the list's item count has to follow
// them.
void rows_replaced(MailboxState& state) {
  state.list_state.set_item_count(state.listing->rows.size());
}

std::map<std::string, size_t> labels_of(const app::MailApp& app, const std::vector<std::string>& ids) {
  return labels_of(*app.mailbox.listing, ids);
}

}  // namespace corvenzo::views::mailbox
