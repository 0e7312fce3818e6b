/*
 * Fills the address rows, subject and body of a message from a request, a stored draft or a
 * restored state, and turns them back into a draft record. Creation prepares the fields, takes a
 * baseline of them and only then connects events, the close hook and the autosave timer. Autosave,
 * explicit saving and closing go through save_draft, which compares a snapshot with the baseline
 * and with the last save to decide whether to write. The flags for sending, sent and closed hold
 * back late saves, and the main window is told of changes after the running update.
 */
#include "corvenzo/views/composer/composer.hpp"

#include <algorithm>
#include <set>

#include "base/unicode.hpp"
#include "corvenzo/actions/actions.hpp"
#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/rich/conversions.hpp"
#include "corvenzo/rich/runs.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/views/composer/prepare.hpp"
#include "gui/desktop.hpp"
#include "gui/window.hpp"

namespace corvenzo::views::composer {

namespace {

using input::TextInput;

constexpr auto kAutosaveInterval = std::chrono::seconds(4);

// Messages to the main window run once the current update is over: a composer is often made or closed
// inside an update of the main window's own state.
void after_update(gui::App& cx, std::function<void(gui::App&)> fn) {
  // Inside a dispatch the call can wait for its end. Outside there is no end to wait for, so it
  // becomes a task of its own, detached because nobody keeps its handle.
  if (cx.is_dispatching())
    cx.defer(std::move(fn));
  else
    cx.spawn(std::move(fn)).detach();
}

// Every 4 seconds while the composer exists; a tick that finds it gone ends the loop.
void schedule_autosave(gui::WeakEntity<Composer> weak, gui::App& cx) {
  // The timer fires once and is set again after the save has returned, so two saves of the same
  // composer cannot overlap. Holding the composer weakly keeps the loop from prolonging its life.
  cx.timer(kAutosaveInterval, [weak](gui::App& a) {
      if (!weak.update(a, [](Composer& k, gui::Context<Composer>& kcx) { k.autosave(kcx.app); })) return;
      schedule_autosave(weak, a);
    }).detach();
}
using recipients::RecipientField;

// Without a catalog among the globals, an Italian one is made on first use and kept for the rest
// of the run, so the returned reference stays valid in that case too.
const i18n::Catalog& catalog(const gui::App& cx) {
  if (const auto* c = cx.try_global<i18n::Catalog>()) return *c;
  static const i18n::Catalog italian = i18n::Catalog::create("it");
  return italian;
}

void set_field_text(const gui::Entity<RecipientField>& field, std::string_view text, gui::App& cx) {
  field.update(cx, [&](RecipientField& r, recipients::FieldCx& fcx) { r.set_text(text, fcx); });
}

// Reply recipients go in as addresses, not as text: a display name holding a comma stays one recipient.
void set_field_addresses(const gui::Entity<RecipientField>& field, std::vector<recipients::MailAddress> list,
                         gui::App& cx) {
  field.update(cx,
               [&](RecipientField& r, recipients::FieldCx& fcx) { r.set_addresses(std::move(list), fcx); });
}

void set_input(const gui::Entity<TextInput>& input, std::string_view text, gui::App& cx) {
  input.update(cx, [&](TextInput& t, input::Cx& icx) { t.set_value(icx, text); });
}

}  // namespace

std::string join_all(const gui::Entity<RecipientField>& field, const gui::App& cx) {
  return recipients::join(field.read(cx).all_addresses(cx));
}

// Creates the input entities but fills none of them and leaves self unset. A usable composer comes
// from create, which does both and connects the events.
Composer::Composer(Env env, ComposeKind compose_kind, gui::Window& composer_window, gui::App& cx)
    : prefs(std::move(env.prefs)),
      accounts(std::move(env.accounts)),
      store(std::move(env.store)),
      app(std::move(env.app)),
      demo(env.demo),
      window(&composer_window),
      kind(compose_kind) {
  // The user's own addresses in lower case, so that comparison does not depend on how they were
  // typed. All three address rows receive the same set.
  std::set<std::string> own;
  for (const Account& a : accounts)
    own.insert(base::unicode::to_lower(a.email));
  to = RecipientField::create(store, own, i18n::tr(cx, "Nome o indirizzo"), composer_window, cx);
  cc = RecipientField::create(store, own, "", composer_window, cx);
  bcc = RecipientField::create(store, own, "", composer_window, cx);
  TextInput subject_input(i18n::tr(cx, "Di cosa si tratta?"), false);
  subject_input.text_size = 15;
  subject_input.line_height = 20;
  subject = cx.new_entity<TextInput>(std::move(subject_input));
  TextInput rich_body(i18n::tr(cx, "Scrivi il messaggio…"), true);
  // An empty set of runs, as opposed to none, makes this input carry formatting. body_format takes
  // a missing value as plain text.
  rich_body.runs = rich::Runs{};
  rich_body.rows = 10;
  rich_body.text_size = 15;
  rich_body.line_height = 23;
  body = cx.new_entity<TextInput>(std::move(rich_body));
  TextInput link("https://…", false);
  link.text_size = 13;
  link.line_height = 18;
  link_input = cx.new_entity<TextInput>(std::move(link));
}

// The order matters here: prepare, baseline, move into the entity, self, subscriptions and focus,
// then the hooks and the timer. Steps that use self or the weak handle cannot come before the
// entity exists.
gui::Entity<Composer> Composer::create(Env env, const ComposeRequest& request, gui::Window& window,
                                       gui::App& cx) {
  Composer c(std::move(env), request.kind, window, cx);
  c.prepare(request, cx);
  // Taken after prepare, so what was filled in for the user does not count as an edit. A reply
  // closed untouched, with its subject already set, leaves no draft behind.
  c.baseline = c.snapshot(cx);
  c.baseline_files = c.attachment_paths();
  // A draft that was just loaded already matches the store. Recording it as saved lets the first
  // autosave return without writing.
  if (c.draft) {
    c.last_saved = c.baseline;
    c.saved_files = c.baseline_files;
  }
  // A request to open the assistant is honoured only if both AI preferences are on. It is
  // evaluated before the composer is moved away on the next line.
  const bool open_assistant = request.open_assistant && c.prefs.aiEnabled && c.prefs.aiWriting;
  auto entity = cx.new_entity<Composer>(std::move(c));
  const auto weak = entity.downgrade();
  entity.update(cx, [&](Composer& k, gui::Context<Composer>&) { k.self = weak; });
  // The subscriptions are stored in the composer itself, so their callbacks hold it weakly. A
  // strong handle would form a cycle and keep it alive for good.
  const auto redraw = [weak](gui::App& a) {
    if (auto e = weak.upgrade()) a.notify(e->id());
  };
  entity.update(cx, [&](Composer& k, gui::Context<Composer>&) {
    for (const auto* row : {&k.to, &k.cc, &k.bcc}) {
      k.subscriptions.push_back(cx.subscribe<recipients::RecipientsChanged>(
          *row, [redraw](gui::App& a, const recipients::RecipientsChanged&) { redraw(a); }));
      k.subscriptions.push_back(cx.observe(*row, [redraw](gui::App& a) { redraw(a); }));
    }
    k.subscriptions.push_back(cx.subscribe<input::InputEvent>(
        k.subject, [weak, redraw, w = &window](gui::App& a, const input::InputEvent& ev) {
          // Submitting the subject moves on to the body instead of redrawing; other events of the
          // subject just redraw.
          if (ev != input::InputEvent::Submit) return redraw(a);
          if (auto e = weak.upgrade()) w->focus(e->read(a).body.read(a).focus_handle);
        }));
    k.subscriptions.push_back(
        cx.subscribe<input::InputEvent>(k.body, [weak, redraw](gui::App& a, const input::InputEvent& ev) {
          // Other events of the body are left to the observer below, which redraws on any
          // notification. The flag is set when an edit leaves the cursor at the end of the text;
          // edits further up do not touch it.
          if (ev != input::InputEvent::Changed) return;
          redraw(a);
          if (auto e = weak.upgrade()) {
            const TextInput& b = e->read(a).body.read(a);
            if (b.cursor() >= b.text->size())
              e->update(a, [](Composer& m, gui::Context<Composer>&) { m.keep_body_end = true; });
          }
        }));
    k.subscriptions.push_back(cx.observe(k.body, [redraw](gui::App& a) { redraw(a); }));
    k.subscriptions.push_back(cx.subscribe<input::InputEvent>(
        k.link_input, [weak, redraw, w = &window](gui::App& a, const input::InputEvent& ev) {
          if (ev == input::InputEvent::Submit) {
            // Called with the entity and not from inside an update, since apply_link updates both
            // the body and the composer on its own.
            if (auto e = weak.upgrade()) apply_link(*e, true, *w, a);
            return;
          }
          // Escape closes the link row without changing the body and gives the focus back to it,
          // then goes on to the redraw.
          if (ev == input::InputEvent::Escape) {
            if (auto e = weak.upgrade()) {
              e->update(a, [](Composer& m, gui::Context<Composer>&) { m.link_open = false; });
              w->focus(e->read(a).body.read(a).focus_handle);
            }
          }
          redraw(a);
        }));
    // First focus: an empty address row of a new message or a forward, else the start of the body.
    if ((k.kind == ComposeKind::New || k.kind == ComposeKind::Forward) && k.to.read(cx).chips.empty()) {
      k.to.read(cx).focus(window);
    } else {
      // The cursor goes to the very start with nothing selected, so typing in a reply begins above
      // any text already there.
      k.body.update(cx, [](TextInput& t, input::Cx&) {
        t.selected_range = {0, 0};
        t.selection_reversed = false;
      });
      window.focus(k.body.read(cx).focus_handle);
    }
  });
  // When the application quits there is no time for a question, so on_close saves directly,
  // without the dialog that request_close may show.
  gui::on_quit(cx, [weak](gui::App& a) {
    if (auto e = weak.upgrade())
      e->update(a, [](Composer& k, gui::Context<Composer>& kcx) { k.on_close(kcx.app); });
  });
  // The answer decides whether the window closes now. A composer that is gone cannot object;
  // otherwise request_close decides, and false keeps the window open for its dialog.
  window.should_close = [weak](gui::Window&, gui::App& a) {
    auto e = weak.upgrade();
    if (!e) return true;
    bool close = true;
    e->update(a, [&](Composer& k, gui::Context<Composer>& kcx) { close = k.request_close(kcx.app); });
    return close;
  };
  // The assistant opens once the update that made the composer is over, with the request's text if any.
  if (open_assistant)
    cx.spawn([weak, ask = request.ask](gui::App& a) {
        // By the time this runs the composer may have gone, lost its window or had its assistant
        // opened already, in which case toggling would close it again. The question is asked after
        // the toggle, as it needs the assistant.
        auto e = weak.upgrade();
        if (!e || !e->read(a).window || e->read(a).assistant) return;
        gui::Window& w = *e->read(a).window;
        e->read(a).toggle_assistant(w, a);
        if (ask && !ask->empty()) e->read(a).ask_assistant(*ask, w, a);
      }).detach();
  schedule_autosave(weak, cx);
  return entity;
}

namespace {

using mail_core::models::DraftStatus;

// Spaces and line breaks count as empty. Account and formatting are not considered, and
// attachments are not part of a snapshot, so callers check those separately.
bool blank(const Snapshot& s) {
  const auto empty = [](const std::string& t) { return base::unicode::trim(t).empty(); };
  return empty(s.to) && empty(s.cc) && empty(s.bcc) && empty(s.subject) && empty(s.body);
}

std::vector<outbox::QueuedFile> queued(const std::vector<FileAttachment>& files) {
  std::vector<outbox::QueuedFile> out;
  for (const auto& f : files)
    out.push_back(outbox::QueuedFile{f.path, f.name, f.size});
  return out;
}

// The files first, so that a record is never stored without the list it goes with.
base::Result<void> write_record(const mail_core::store::MailStore& store, const AgentDraft& record,
                                const std::vector<FileAttachment>& files) {
  // An empty list removes the setting instead of storing an empty one. If this write fails the
  // record is not touched, and the caller receives the error.
  const std::string key = outbox::draft_files_key(record.id);
  auto listed =
      files.empty() ? store.set_setting(key, std::nullopt) : store.set_codable_setting(key, queued(files));
  if (!listed) return listed;
  return store.save_agent_draft(record);
}

// A discarded record keeps no files: its copies may go at the next start.
base::Result<void> write_discarded(const mail_core::store::MailStore& store, AgentDraft record) {
  // The order is the reverse of write_record: the record is marked first, so if that fails, a
  // draft that is still live keeps its file list.
  record.status = DraftStatus::discarded;
  if (auto r = store.save_agent_draft(record); !r) return r;
  return store.set_setting(outbox::draft_files_key(record.id), std::nullopt);
}

std::vector<FileAttachment> stored_files(const mail_core::store::MailStore& store,
                                         std::string_view draft_id) {
  // A missing list and one that cannot be read both give an empty result, so opening a draft does
  // not fail because of its attachments.
  std::vector<FileAttachment> out;
  auto listed = store.codable_setting<std::vector<outbox::QueuedFile>>(outbox::draft_files_key(draft_id));
  if (listed && *listed)
    for (auto& f : **listed)
      out.push_back(FileAttachment{std::move(f.path), std::move(f.name), f.size});
  return out;
}

constexpr auto kSavedNotice = std::chrono::seconds(2);

}  // namespace

// The paths keep the order of the attachments, and they are compared as a list. The same files in
// another order therefore count as a change.
std::vector<std::string> Composer::attachment_paths() const {
  std::vector<std::string> out;
  for (const auto& f : attachments)
    out.push_back(f.path);
  return out;
}

// Returns true if a draft is stored afterwards, false if there was nothing to keep, or the error
// of the store. An explicit save differs from an automatic one in a single point: it also writes
// content that still equals the baseline.
base::Result<bool> Composer::save_draft(bool explicit_save, gui::App& cx) {
  Snapshot s = snapshot(cx);
  std::vector<std::string> files = attachment_paths();
  // A message emptied of text and files is not kept, and a draft stored earlier is marked
  // discarded. The saved copies are cleared too, so text typed later is compared afresh and stored
  // again.
  if (blank(s) && files.empty()) {
    if (draft) {
      AgentDraft gone = std::move(*draft);
      draft.reset();
      if (auto r = write_discarded(*store, std::move(gone)); !r) return base::fail(std::move(r.error()));
      refresh_main(cx);
    }
    last_saved.reset();
    saved_files.reset();
    return false;
  }
  // Nothing has changed since the last save, so the store and the main window are left alone. Most
  // autosave ticks of an idle composer end here or on the next check.
  if (last_saved && *last_saved == s && saved_files == files) return draft.has_value();
  // Content that was filled in but not edited does not become a draft by itself. Once a draft
  // exists this no longer applies, so going back to the original text is saved too.
  if (!explicit_save && !draft && s == baseline && files == baseline_files) return false;

  std::string stored_body = s.body;
  size_t appended = 0;
  // The draft record has no field for the quoted message, so a forward stores it at the end of the
  // body. With a quote of 100 bytes, 102 are appended, counting the two line breaks.
  if (kind == ComposeKind::Forward && !quoted.empty()) {
    stored_body += "\n\n";
    stored_body += quoted;
    appended = 2 + quoted.size();
  }
  std::optional<std::string> reply_to;
  // A forward starts a new conversation, so it records no message that it answers.
  if (kind != ComposeKind::Forward && original && original->messageId) reply_to = original->messageId;
  // The snapshot already holds the runs JSON; only appended text needs them written again.
  std::optional<std::string> format;
  if (!s.format.empty()) {
    if (appended == 0) {
      format = s.format;
    } else {
      // Works on a copy, so the body on screen is not changed. One plain run as long as the
      // appended text keeps the runs in step with the stored body; normalize then tidies them
      // before writing.
      rich::Runs runs = *body.read(cx).runs;
      runs.push_back(appended, rich::Attrs{});
      runs.normalize();
      format = rich::write_json(runs);
    }
  }
  AgentDraft record;
  if (draft) {
    // Starting from the stored record preserves what this form does not edit, such as its id,
    // agent name and creation time.
    record = *draft;
  } else {
    record.id = mail_core::models::new_id();
    // This name marks a draft as the user's own. prepare compares against it, so that such drafts
    // are not marked as opened like an agent's proposal.
    record.agentName = "Tu";
    record.createdAt = base::system_clock().now();
    record.status = DraftStatus::pending;
  }
  record.accountId = s.account_id;
  record.to = s.to;
  record.cc = s.cc;
  record.subject = s.subject;
  record.body = std::move(stored_body);
  record.bodyFormat = std::move(format);
  // A link to the answered message that is already in the record wins over the one derived here.
  if (!record.inReplyToMessageId) record.inReplyToMessageId = std::move(reply_to);
  // Saving a record again brings it back to life: one marked discarded or sent returns to pending.
  if (record.status == DraftStatus::discarded || record.status == DraftStatus::sent)
    record.status = DraftStatus::pending;
  // The list beside the record is written when it differs from the one stored with it.
  const bool list_changed = files != saved_files.value_or(std::vector<std::string>());
  // With no saved list yet, the comparison is against an empty one. A first save without
  // attachments therefore writes the record alone.
  if (auto r = list_changed ? write_record(*store, record, attachments) : store->save_agent_draft(record); !r)
    return base::fail(std::move(r.error()));
  // The members change only after the write has succeeded. After a failure last_saved still holds
  // the old content, so the next autosave sees a difference and tries again.
  draft = std::move(record);
  last_saved = std::move(s);
  saved_files = std::move(files);
  refresh_main(cx);
  return true;
}

// Does nothing once the message is being sent, has been sent or the composer is closed, since a
// late tick could otherwise write the draft again.
void Composer::autosave(gui::App& cx) {
  if (sending || sent || closed) return;
  auto r = save_draft(false, cx);
  if (r) {
    save_error_shown = false;
    return;
  }
  // With a tick every 4 seconds a lasting failure would repeat the same toast without end. It is
  // shown once, and a successful save arms it again.
  if (save_error_shown) return;
  save_error_shown = true;
  toast_main(i18n::trf(cx, "Bozza non salvata: %@", {r.error().to_string()}), 1, cx);
}

// The user asked for this save, so a failure opens a dialog in the composer, unlike autosave,
// which reports to the main window.
void Composer::save_explicitly(gui::App& cx) {
  auto r = save_draft(true, cx);
  if (!r) {
    dialog =
        Error{r.error().to_string(), std::make_shared<const std::string>(i18n::tr(cx, "Bozza non salvata"))};
    redraw(cx);
    return;
  }
  // False means that nothing was kept, as with an empty message, so no confirmation is shown.
  if (!*r) return;
  // The number ties the timer to its own save. After saves at 0 and 1 second, the first timer
  // fires at 2, finds the number changed and leaves the notice up; the second clears it at 3.
  const uint64_t generation = ++save_generation;
  just_saved = true;
  redraw(cx);
  cx.timer(kSavedNotice, [weak = self, generation](gui::App& a) {
      weak.update(a, [&](Composer& k, gui::Context<Composer>& kcx) {
        if (k.save_generation != generation) return;
        k.just_saved = false;
        kcx.notify();
      });
    }).detach();
}

// Tells whether the window may close at once. While sending it may not; if the composer is already
// closed or sent it may, and on_close then has nothing left to do.
bool Composer::request_close(gui::App& cx) {
  if (sending) return false;
  if (closed || sent) {
    on_close(cx);
    return true;
  }
  const Snapshot s = snapshot(cx);
  const std::vector<std::string> files = attachment_paths();
  // Compared with the baseline and not with the last save: edits that autosave has already stored
  // still lead to the question, so the user can go back on them.
  if ((blank(s) && files.empty()) || (s == baseline && files == baseline_files)) {
    on_close(cx);
    return true;
  }
  dialog = ConfirmClose{};
  redraw(cx);
  return false;
}

// On failure the window stays open with the error and closed stays false, so the text is not lost
// and autosave goes on trying.
void Composer::save_and_close(gui::App& cx) {
  dialog.reset();
  auto r = save_draft(true, cx);
  if (!r) {
    dialog =
        Error{r.error().to_string(), std::make_shared<const std::string>(i18n::tr(cx, "Bozza non salvata"))};
    redraw(cx);
    return;
  }
  // Set before the window goes, so that on_close, if it runs during closing or quitting, does not
  // save a second time.
  closed = true;
  if (*r) toast_main(i18n::tr(cx, "Bozza salvata"), 0, cx);
  remove_window(cx);
}

// Marks the composer closed before touching the store, so no autosave can bring back what is being
// discarded. A failed write is reported in the main window, as this one is going away.
void Composer::discard_and_close(gui::App& cx) {
  dialog.reset();
  closed = true;
  // Starts out as success, so with neither an opened draft nor a stored one, nothing is written
  // and no error is shown.
  base::Result<void> written;
  if (opened_draft) {
    // Every change this composer saved into the record is undone, its files included.
    written = write_record(*store, *opened_draft, opened_files);
    // Without a record from before, the draft was first stored by this composer, so it is marked
    // discarded as a whole.
    draft.reset();
  } else if (draft) {
    AgentDraft gone = std::move(*draft);
    draft.reset();
    written = write_discarded(*store, std::move(gone));
  }
  if (!written) toast_main(written.error().to_string(), 1, cx);
  refresh_main(cx);
  remove_window(cx);
}

// Differs from discarding changes: a draft that existed before this composer is marked discarded
// too, not put back as it was when opened.
void Composer::delete_and_close(gui::App& cx) {
  if (sending) return;
  closed = true;
  if (draft) {
    AgentDraft gone = std::move(*draft);
    draft.reset();
    if (auto r = write_discarded(*store, std::move(gone)); !r)
      toast_main(r.error().to_string(), 1, cx);
    else
      toast_main(i18n::tr(cx, "Bozza eliminata"), 0, cx);
    refresh_main(cx);
  }
  remove_window(cx);
}

// The last save when the window or the application closes without a question. Setting closed first
// makes it run once, and the save is not explicit, so untouched content leaves no draft.
void Composer::on_close(gui::App& cx) {
  if (closed || sent) return;
  closed = true;
  auto r = save_draft(false, cx);
  if (!r)
    toast_main(i18n::trf(cx, "Bozza non salvata: %@", {r.error().to_string()}), 1, cx);
  else if (*r)
    toast_main(i18n::tr(cx, "Bozza salvata"), 0, cx);
}

// The inputs are locked along with the flag, so the text cannot change while it is being sent, and
// unlocked when the flag is cleared.
void Composer::set_sending(bool flag, gui::App& cx) {
  sending = flag;
  set_inputs_read_only(flag, cx);
  redraw(cx);
}

void Composer::toast_main(std::string text, int toast_kind, gui::App& cx) const {
  // The handle to the main window is copied into the callback, because the composer may no longer
  // exist when it runs. Kind 1 sets the error flag of the toast; 0 leaves it off.
  auto main = app;
  after_update(cx, [main, text = std::move(text), toast_kind](gui::App& c) {
    main.update(c, [&](app::MailApp& m, app::MailApp::Cx& mcx) { m.push_toast(text, toast_kind == 1, mcx); });
  });
}

void Composer::remove_window(gui::App& cx) const {
  if (!window) return;
  // A handle is kept instead of the pointer, because the window may be gone when the deferred call
  // runs; the lookup then gives null and nothing is closed.
  const gui::WindowHandle handle(*window);
  cx.defer([handle](gui::App& a) {
    if (gui::Window* w = handle.get(a)) gui::close_window(a, *w);
  });
}

// Opens the draft in a composer and makes sure that it no longer counts as pending. If no window
// opens, its status is left as it was.
void open_agent_draft(app::MailApp& app, const AgentDraft& record, gui::Context<app::MailApp>& cx) {
  ComposeRequest request;
  request.kind = ComposeKind::Draft;
  request.draft_id = record.id;
  if (!open_window(app, request, cx)) return;
  if (record.status != DraftStatus::pending) return;
  // Opening an agent's proposal already marked it; what is still pending is marked here, once.
  auto stored = app.store->agent_drafts();
  // The record passed in is a copy from before the composer opened, so its status can be out of
  // date. The stored one is looked up, and if it is no longer pending there is nothing to do.
  if (stored)
    for (const auto& d : *stored)
      if (d.id == record.id && d.status != DraftStatus::pending) return;
  app.set_agent_draft_status(record, DraftStatus::opened, cx);
}

// Replaces part of the body with formatted text by selecting it and inserting over the selection.
// It works through the body's entity, which is why the composer itself can stay const.
void Composer::replace_body_range(input::ByteRange range, std::string_view text, const rich::Runs& runs,
                                  gui::App& cx) const {
  body.update(cx, [&](TextInput& t, input::Cx& icx) {
    // The range may be given backwards: 9 to 4 becomes 4 to 9. Both ends pass through
    // valid_offset, as the text may have changed since the range was taken.
    const size_t start = t.valid_offset(std::min(range.start, range.end));
    const size_t end = t.valid_offset(std::max(range.start, range.end));
    t.selected_range = {start, end};
    t.selection_reversed = false;
    // A leftover marked range is cleared, so the selection is the one range left for the insertion
    // to act on.
    t.marked_range.reset();
    t.insert_formatted(icx, text, runs);
    icx.notify();
  });
}

// The address is left selected, so the user can accept it or type over it straight away.
void Composer::prefill_link(std::string_view address, gui::App& cx) const {
  link_input.update(cx, [&](TextInput& t, input::Cx& icx) {
    t.set_value(icx, address);
    t.select_everything(icx);
    icx.notify();
  });
}

void Composer::set_inputs_read_only(bool read_only, gui::App& cx) const {
  const auto set = [&](const gui::Entity<TextInput>& input) {
    input.update(cx, [&](TextInput& t, input::Cx& icx) {
      t.read_only = read_only;
      icx.notify();
    });
  };
  // An address row is reached through the text input inside it. The link input is not among those
  // locked here.
  for (const auto* row : {&to, &cc, &bcc})
    set(row->read(cx).input);
  set(subject);
  set(body);
}

// Applies the typed address to the body's selection, or passes no address at all when apply is
// false or the row is blank. Must be called outside an update of the composer, as it starts one
// itself.
void apply_link(const gui::Entity<Composer>& composer, bool apply, gui::Window& w, gui::App& cx) {
  const Composer& k = composer.read(cx);
  // Copied out of the input because target is a view of it, and the view has to stay valid through
  // the updates that follow.
  const std::string typed = *k.link_input.read(cx).text;
  std::optional<std::string_view> target;
  if (apply && !base::unicode::trim(typed).empty()) target = typed;
  bool linked = false;
  k.body.update(cx, [&](TextInput& t, input::Cx& icx) { linked = t.set_link(icx, target); });
  composer.update(cx, [&](Composer& c, gui::Context<Composer>& ccx) {
    // Without a target there is nothing to reject, so the row closes. If an address was given and
    // the body refused it, the row stays open behind the error and the text can be corrected.
    if (!target || linked) {
      c.link_open = false;
      w.focus(c.body.read(cx).focus_handle);
    } else {
      c.dialog = Error{i18n::tr(cx, "Usa un indirizzo web (https://…) o un indirizzo email."),
                       std::make_shared<const std::string>(i18n::tr(cx, "Link non valido"))};
    }
    ccx.notify();
  });
}

void Composer::redraw(gui::App& cx) const {
  if (auto e = self.upgrade()) cx.notify(e->id());
}

// Collects what is needed to rebuild the composer elsewhere. Each field set here is read back in
// the restore branch of prepare, so a new one has to be added in both places.
ComposerState Composer::state(const gui::App& cx) const {
  ComposerState s;
  s.kind = kind;
  s.account_id = account_id;
  s.to = join_all(to, cx);
  s.cc = join_all(cc, cx);
  s.bcc = join_all(bcc, cx);
  s.subject = *subject.read(cx).text;
  s.body = *body.read(cx).text;
  s.body_format = body_format(cx);
  s.quoted = quoted;
  s.show_quoted = show_quoted;
  s.include_signature = include_signature;
  s.show_cc = show_cc;
  s.in_reply_to = in_reply_to;
  s.references = references;
  // The original message is carried by its id alone and read from the store again on restoring.
  if (original) s.original_id = original->id;
  s.draft = draft;
  s.opened_draft = opened_draft;
  return s;
}

// The unit of comparison for unsaved changes. Missing formatting becomes an empty string, and
// attachments are left out and compared through their paths.
Snapshot Composer::snapshot(const gui::App& cx) const {
  return Snapshot{account_id,
                  join_all(to, cx),
                  join_all(cc, cx),
                  join_all(bcc, cx),
                  *subject.read(cx).text,
                  *body.read(cx).text,
                  body_format(cx).value_or(std::string())};
}

std::optional<std::string> Composer::body_format(const gui::App& cx) const {
  const TextInput& b = body.read(cx);
  if (!b.runs || b.runs->empty()) return std::nullopt;
  const auto& items = b.runs->items();
  // Runs that are all plain count as no formatting. Text made bold and then plain again is
  // therefore equal to text that was never formatted, and stays out of the JSON.
  if (std::all_of(items.begin(), items.end(), [](const rich::Run& r) { return r.attrs.is_plain(); }))
    return std::nullopt;
  return rich::write_json(*b.runs);
}

// Gives null if the current id matches no account, as when there are none. The pointer leads into
// the account list and is valid only as long as that list is unchanged.
const Account* Composer::account() const {
  auto it =
      std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.id == account_id; });
  return it == accounts.end() ? nullptr : &*it;
}

void Composer::set_formatted_body(std::string_view text, std::optional<std::string_view> runs_json,
                                  gui::App& cx) {
  // Formatting that cannot be read is dropped and the text is still set, so a damaged format does
  // not cost the user the message.
  std::optional<rich::Runs> runs;
  if (runs_json)
    if (auto r = rich::read_json(*runs_json)) runs = std::move(*r);
  body.update(cx, [&](TextInput& t, input::Cx& icx) { t.set_formatted(icx, text, std::move(runs)); });
}

// Runs before the composer is an entity, so self is not set yet. Everything filled in here becomes
// part of the baseline that create takes next.
void Composer::prepare(const ComposeRequest& request, gui::App& cx) {
  const auto known = [&](std::string_view id) {
    return std::any_of(accounts.begin(), accounts.end(), [&](const Account& a) { return a.id == id; });
  };
  // The sender is the requested account, else the default one, else the first. Ids that match no
  // known account are passed over, and without accounts the id is empty.
  if (request.account_id && known(*request.account_id))
    account_id = *request.account_id;
  else if (prefs.defaultAccount && known(*prefs.defaultAccount))
    account_id = *prefs.defaultAccount;
  else if (!accounts.empty())
    account_id = accounts.front().id;
  else
    account_id.clear();

  // A readable state replaces the rest of the request and returns early. One that cannot be read
  // is ignored, and the composer is filled from the request as usual.
  if (request.state)
    if (auto restored = read_state(*request.state)) {
      ComposerState& st = *restored;
      kind = st.kind;
      if (known(st.account_id)) account_id = st.account_id;
      set_field_text(to, st.to, cx);
      set_field_text(cc, st.cc, cx);
      set_field_text(bcc, st.bcc, cx);
      set_input(subject, st.subject, cx);
      set_formatted_body(st.body, st.body_format, cx);
      quoted = std::move(st.quoted);
      show_quoted = st.show_quoted;
      include_signature = st.include_signature;
      show_cc = st.show_cc;
      in_reply_to = std::move(st.in_reply_to);
      references = std::move(st.references);
      original.reset();
      if (st.original_id)
        if (auto m = store->message(*st.original_id); m && *m) original = std::move(**m);
      attachments.clear();
      for (const auto& f : st.attachments)
        attachments.push_back(FileAttachment{f.path, f.name, f.size});
      opened_draft = std::move(st.opened_draft);
      // Read before the write below, which replaces the list stored with the draft. These files
      // are what discarding puts back.
      if (opened_draft) opened_files = stored_files(*store, opened_draft->id);
      // The restored draft goes back into the store with its files, so the attachments have to be
      // filled in before this point.
      if (st.draft && write_record(*store, *st.draft, attachments)) refresh_main(cx);
      draft = std::move(st.draft);
      return;
    }

  const auto plain_body = [&] { set_input(body, request.body.value_or(std::string()), cx); };
  switch (kind) {
    case ComposeKind::New: {
      // Markdown takes precedence over a plain body if the request has both.
      if (request.markdown) {
        rich::RichText rt = rich::from_markdown(*request.markdown);
        body.update(cx,
                    [&](TextInput& t, input::Cx& icx) { t.set_formatted(icx, rt.text, std::move(rt.runs)); });
      } else {
        plain_body();
      }
      set_field_text(to, request.to.value_or(std::string()), cx);
      set_input(subject, request.subject.value_or(std::string()), cx);
      break;
    }
    case ComposeKind::Reply:
    case ComposeKind::ReplyAll:
    case ComposeKind::Forward: {
      std::optional<MailMessage> message;
      if (request.message_id)
        if (auto m = store->message(*request.message_id); m && *m) message = std::move(**m);
      // If the message is not found, the recipients, subject and body stay empty, and just the
      // signature setting below is applied.
      if (message) {
        if (kind == ComposeKind::Forward) {
          if (known(message->accountId)) account_id = message->accountId;
          set_input(subject, prefixed("Fwd: ", message->subject), cx);
          plain_body();
          quoted = forward_block(*message, catalog(cx));
          show_quoted = true;
          original = std::move(message);
        } else {
          setup_reply(*message, kind == ComposeKind::ReplyAll, false, cx);
          plain_body();
        }
      }
      const Account* a = account();
      // Follows the sending account, which the steps above may have changed, so it is read after
      // them. With no account the signature is included.
      include_signature = a ? a->effective_signature().includeInReplies : true;
      break;
    }
    case ComposeKind::Draft: {
      if (!request.draft_id) break;
      auto drafts = store->agent_drafts();
      if (!drafts) break;
      auto it = std::find_if(drafts->begin(), drafts->end(),
                             [&](const AgentDraft& d) { return d.id == *request.draft_id; });
      if (it == drafts->end()) break;
      AgentDraft d = std::move(*it);
      if (known(d.accountId)) account_id = d.accountId;
      set_field_text(to, d.to, cx);
      set_field_text(cc, d.cc, cx);
      set_input(subject, d.subject, cx);
      set_formatted_body(d.body, d.bodyFormat, cx);
      // Recovers the answered message for a stored reply. The call keeps the recipients and
      // subject just loaded and sets the account, the threading data and the quote.
      if (d.inReplyToMessageId)
        if (auto m = store->message_by_message_id_in_account(d.accountId, *d.inReplyToMessageId); m && *m)
          setup_reply(**m, false, true, cx);
      // Opening an agent's pending proposal marks it as opened in the store. The main window is
      // refreshed only if that write succeeds.
      if (d.agentName != "Tu" && d.status == mail_core::models::DraftStatus::pending) {
        d.status = mail_core::models::DraftStatus::opened;
        if (store->save_agent_draft(d)) refresh_main(cx);
      }
      attachments = stored_files(*store, d.id);
      opened_files = attachments;
      // Copied after the status change, so discarding edits restores the record as opened and does
      // not turn it back into a pending proposal.
      opened_draft = d;
      draft = std::move(d);
      break;
    }
  }
  // The extra rows are shown if either of them holds a recipient. A restored state has returned
  // before this and keeps its own setting.
  show_cc = !cc.read(cx).chips.empty() || !bcc.read(cx).chips.empty();
}

// Connects the composer to the message it answers. With keep set, recipients and subject are left
// as they are, which a stored draft needs; the account, threading and quote are set either way.
void Composer::setup_reply(const MailMessage& message, bool reply_all, bool keep, gui::App& cx) {
  original = message;
  if (std::any_of(accounts.begin(), accounts.end(),
                  [&](const Account& a) { return a.id == message.accountId; }))
    account_id = message.accountId;
  const Account* own_account = account();
  const std::string own = own_account ? base::unicode::to_lower(own_account->email) : std::string();
  if (!keep) {
    std::vector<recipients::MailAddress> to_list;
    // A reply to a message sent from this account goes to the people it was sent to, not back to
    // the sender.
    if (base::unicode::to_lower(message.fromAddress) == own)
      to_list = message.toList;
    else
      to_list = {message.from()};
    if (reply_all) {
      // Leaves out all of the user's own addresses and whoever is already in the first row. For a
      // message from A to the user and B with C in copy, the reply goes to A, with B and C in
      // copy.
      std::set<std::string> left_out;
      for (const Account& a : accounts)
        left_out.insert(base::unicode::to_lower(a.email));
      left_out.insert(own);
      for (const auto& t : to_list)
        left_out.insert(base::unicode::to_lower(t.address));
      std::vector<recipients::MailAddress> cc_list;
      for (const auto* list : {&message.toList, &message.ccList})
        for (const auto& m : *list)
          if (!left_out.contains(base::unicode::to_lower(m.address))) cc_list.push_back(m);
      set_field_addresses(cc, std::move(cc_list), cx);
    }
    set_field_addresses(to, std::move(to_list), cx);
    set_input(subject, prefixed("Re: ", message.subject), cx);
  }
  in_reply_to = message.messageId ? normalized_message_id(*message.messageId) : std::nullopt;
  references.clear();
  // The thread comes first and the answered message second. Thread a and message b give a, b; if
  // both are the same id it is listed once.
  if (auto thread = normalized_message_id(message.threadKey)) references.push_back(std::move(*thread));
  if (message.messageId)
    if (auto id = normalized_message_id(*message.messageId);
        id && (references.empty() || references.front() != *id))
      references.push_back(std::move(*id));
  // Without the preference the quote stays as it was, which for a fresh composer means empty.
  if (prefs.quoteOriginal) quoted = reply_quote(message, catalog(cx));
}

std::string Composer::quoted_html(const gui::App& cx) const {
  return composer::quoted_html(original, quoted, kind, catalog(cx));
}

void Composer::refresh_main(gui::App& cx) const {
  // The handle is copied for the same reason as in toast_main: the reload may run after this
  // composer has gone.
  auto main = app;
  after_update(cx,
               [main](gui::App& c) { main.update(c, [](app::MailApp& m, auto& mcx) { m.reload(mcx); }); });
}

}  // namespace corvenzo::views::composer

namespace corvenzo::views::composer {

void Composer::close_dialog(gui::App& cx) {
  dialog.reset();
  redraw(cx);
}

}  // namespace corvenzo::views::composer
