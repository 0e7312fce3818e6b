// The writing assistant's conversation and jobs: opening and closing beside the message, routing what the
// user sends, the brief's questions, the requests to the local model and their answers, and putting the
// result into the body.
//
// The operations run outside the composer's update and change it through `self`: the assistant's field, the
// subject and the body are entities whose events come back to the composer, and a model that is not ready
// answers at once, on the caller's stack. The result handlers run inside the main window's update, so what
// they start next (a question, a draft) is queued as a main-thread task.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/unicode.hpp"
#include "corvenzo/access/access.hpp"
#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/rich/conversions.hpp"
#include "corvenzo/views/composer/composer.hpp"
#include "corvenzo/views/recipients/addresses.hpp"
#include "corvenzo/views/sheets.hpp"
#include "gui/desktop.hpp"
#include "gui/platform.hpp"
#include "gui/window.hpp"
#include "mail_core/text.hpp"

namespace corvenzo::views::composer {

namespace compose = mail_ai::compose;
using assistant::Brief;
using assistant::Message;
using assistant::Slot;
using input::TextInput;
using Kind = assistant::Message::Kind;

namespace assistant {

// Adds a line from the assistant and asks the view to scroll down to it.
void Assistant::say(std::string text) {
  messages.push_back({Kind::Assistant, std::move(text)});
  scroll_to_end = true;
}

// Searches from the newest message back and skips blank drafts. `run_job` adds an empty one as a
// placeholder, so while a job runs this still finds the previous finished draft. The pointer leads
// into `messages`, so copy the text before anything is added there.
const Message* Assistant::latest_draft() const {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it)
    if (it->kind == Kind::Draft && !base::unicode::trim(it->text).empty()) return &*it;
  return nullptr;
}

// Gives the short name of a slot for the sentence about what is already known, as in "il prezzo"
// for the key "price". A key not in the table falls back to the slot's question. The result is
// source text, which the caller translates.
std::string_view noun(const Slot& slot) {
  static constexpr std::pair<std::string_view, std::string_view> kNouns[] = {
      {"items", "i prodotti"},     {"price", "il prezzo"},      {"validity", "la validità"},
      {"delivery", "la consegna"}, {"payment", "il pagamento"}, {"invoice", "la fattura"},
      {"amount", "l'importo"},     {"due_date", "la scadenza"}, {"tone", "il tono"},
      {"purpose", "il motivo"},    {"slots", "le date"},        {"place", "il luogo"},
  };
  for (const auto& [key, text] : kNouns)
    if (key == slot.key) return text;
  return slot.question;
}

// Turns the model's Markdown into what the user reads: the subject if there is one, a blank line,
// then the plain body. The streamed text and the clipboard both use it, so they look alike.
std::string preview(std::string_view text) {
  auto split = compose::split_subject(text);
  std::string plain = rich::from_markdown(split.body).text;
  if (split.subject) return *split.subject + "\n\n" + plain;
  return plain;
}

// The first draft has no number; the second reads "Bozza · versione 2".
std::string draft_title(int64_t number, const gui::App& cx) {
  return number == 1 ? i18n::tr(cx, "Bozza") : i18n::trf(cx, "Bozza · versione %lld", {number});
}

// For a success it gives the length and not the text, so the content of a message stays out of the
// log; an error is written out in full.
std::string log_line(const base::expected<mail_ai::engine::Generation, std::string>& outcome) {
  if (!outcome) return "corvenzo-ai: assistant received error " + outcome.error() + "\n";
  return "corvenzo-ai: assistant received " + std::to_string(outcome->text.size()) + " chars\n";
}

// Finds which bytes of the body a rewrite replaces. The remembered range is used if it still holds
// the passage, then a single match elsewhere, then the current selection or caret. Take the
// passage "ciao" at 0 to 4 and a body edited to "x ciao ciao": the old range now holds "x ci", and
// the word occurs at 2 and at 7, so the caret decides.
input::ByteRange rewrite_target(std::string_view body, const std::optional<Passage>& passage,
                                input::ByteRange caret) {
  // True where a character starts or the text ends. UTF-8 continuation bytes have the form
  // 10xxxxxx, so masking with 0xC0 gives 0x80 for them; cutting there would split a character such
  // as "è", which takes two bytes.
  const auto boundary = [&](size_t at) {
    return at == 0 || at == body.size() ||
           (at < body.size() && (static_cast<unsigned char>(body[at]) & 0xC0) != 0x80);
  };
  if (passage && !passage->text.empty()) {
    const auto r = passage->range;
    // The order matters: the limits are checked before the text is compared, because `substr`
    // throws when its start lies beyond the end.
    if (r.start <= r.end && r.end <= body.size() && boundary(r.start) && boundary(r.end) &&
        body.substr(r.start, r.len()) == passage->text)
      return r;
    // The passage may have moved because text was typed before it. The second search starts one
    // byte after the first match, so overlapping matches count as ambiguous too.
    const size_t first = body.find(passage->text);
    if (first != std::string_view::npos && body.find(passage->text, first + 1) == std::string_view::npos)
      return {first, first + passage->text.size()};
  }
  // A selection made backwards has its start after its end, and the body may have become shorter.
  // A caret of 9 to 4 in a body of 6 bytes becomes 4 to 6. Equal ends mean a plain insertion.
  const size_t start = std::min({caret.start, caret.end, body.size()});
  const size_t end = std::min(std::max(caret.start, caret.end), body.size());
  return {start, end};
}

}  // namespace assistant

namespace {

void write_log(const ai::Done& done) {
  // Logging is off unless the variable is set; its value does not matter.
  if (std::getenv("CORVENZO_AI_LOG") == nullptr) return;
  const std::string line = assistant::log_line(done.outcome);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// A model that is still loading counts as usable, so requests are accepted before it is fully
// ready.
bool model_usable(const ai::ModelStatus& status) {
  return std::holds_alternative<ai::status::Installed>(status) ||
         std::holds_alternative<ai::status::Loading>(status);
}

// Prefers the display name. Otherwise it takes the address up to the at sign, or the whole address
// if it has none, since `substr` then runs to the end.
std::string sender_of(const MailMessage& m) {
  if (m.fromName && !m.fromName->empty()) return *m.fromName;
  return m.fromAddress.substr(0, m.fromAddress.find('@'));
}

// Runs fn inside the composer's update with its open assistant; false when either is gone.
template <class F>
bool with_assistant(const gui::WeakEntity<Composer>& weak, gui::App& cx, F&& fn) {
  // Set inside the callback, so it stays false both when the update does not run and when the
  // panel is closed. Callers use the result to stop early.
  bool open = false;
  weak.update(cx, [&](Composer& k, gui::Context<Composer>& kcx) {
    if (!k.assistant) return;
    open = true;
    fn(*k.assistant, k, kcx);
    kcx.notify();
  });
  return open;
}

// The next step of a handler, on the main thread once the update under way is over.
void later(const gui::WeakEntity<Composer>& weak, gui::App& cx,
           std::function<void(const Composer&, gui::Window&, gui::App&)> fn) {
  cx.spawn([weak, fn = std::move(fn)](gui::App& a) {
      auto e = weak.upgrade();
      // Checked again here because the window or the panel may have closed between queueing the
      // task and running it.
      if (!e || !e->read(a).window || !e->read(a).assistant) return;
      fn(e->read(a), *e->read(a).window, a);
    }).detach();
}

}  // namespace

// Opens the panel, or closes it if it is open. Opening widens the window and closing takes the
// same width off again, so the message keeps its size. The method is const because its changes go
// through `self`.
void Composer::toggle_assistant(gui::Window& w, gui::App& cx) const {
  if (assistant) {
    float extra = 0;
    self.update(cx, [&](Composer& k, gui::Context<Composer>& kcx) {
      // Setting the flag before dropping the assistant tells a running generation to stop; its
      // later events find no assistant and are ignored.
      if (k.assistant->cancel) k.assistant->cancel->store(true);
      extra = k.assistant->extra_width;
      k.assistant.reset();
      kcx.notify();
    });
    if (extra > 0) {
      auto b = w.bounds();
      b.size.width -= extra;
      w.set_bounds(b);
    }
    if (auto e = self.upgrade()) e->read(cx).focus_body(w, cx);
    return;
  }

  // The new state is filled in as a local and handed to the composer in one step at the end, so no
  // redraw sees a half-built panel.
  Assistant a;
  const TextInput& b = body.read(cx);
  // The selected text is remembered twice: `selection` tells `insert_draft` where a new draft
  // goes, and `passage` is the text that rewrites work on. The ends are put in order first, as a
  // selection can run backwards.
  if (!b.selected_range.empty()) {
    const size_t start = b.valid_offset(std::min(b.selected_range.start, b.selected_range.end));
    const size_t end = b.valid_offset(std::max(b.selected_range.start, b.selected_range.end));
    if (end > start) {
      a.selection = b.text->substr(start, end - start);
      a.selection_range = {start, end};
      a.passage = assistant::Passage{*a.selection, a.selection_range};
    }
  }
  TextInput field(i18n::tr(cx, "Scrivi all'assistente…"), true);
  field.rows = 1;
  field.text_size = 13;
  field.line_height = 18;
  a.input = cx.new_entity<TextInput>(std::move(field));
  a.input_events = cx.subscribe<input::InputEvent>(
      a.input, [weak = self, win = &w](gui::App& ax, const input::InputEvent& ev) {
        auto e = weak.upgrade();
        if (!e || !e->read(ax).assistant) return;
        if (ev == input::InputEvent::Escape) return e->read(ax).toggle_assistant(*win, ax);
        if (ev != input::InputEvent::Changed) return;
        const auto& in = e->read(ax).assistant->input;
        std::string text = *in.read(ax).text;
        // A line break in the field is the signal to send. Without one this was ordinary typing
        // and a redraw is enough. With one, breaks become spaces and the ends are trimmed, so
        // pasting "a", a break and "b" sends "a b".
        if (text.find('\n') == std::string::npos) return e->read(ax).redraw(ax);
        std::replace(text.begin(), text.end(), '\n', ' ');
        const std::string trimmed(base::unicode::trim(text));
        // The break is gone from the new value, so if setting it raises another change event, that
        // one ends in the redraw above and does not send twice.
        in.update(ax, [&](TextInput& t, input::Cx& icx) { t.set_value(icx, trimmed); });
        e->read(ax).send_to_assistant(*win, ax);
      });
  auto bounds = w.bounds();
  bounds.size.width += assistant::kPanelWidth;
  w.set_bounds(bounds);
  // Remembered so that closing removes exactly what was added here.
  a.extra_width = assistant::kPanelWidth;

  // A selection matters more than the email being answered: with text selected, the first request
  // is taken as a change to it.
  if (a.selection)
    a.say(i18n::tr(cx, "Come vuoi cambiare il testo selezionato?"));
  else if (original)
    a.say(i18n::trf(cx, "Ho letto l'email di %@. Cosa vuoi rispondere?", {sender_of(*original)}));
  else
    a.say(i18n::tr(cx, "Ciao! Cosa vuoi scrivere? Dimmelo con parole tue o scegli un tipo di email."));
  a.brief = original ? Brief::Reply : Brief::Free;
  const auto main = app.upgrade();
  // Needs the main window, the user's preference and a learned style profile, all three.
  a.in_style = main && prefs.aiUseStyle && main->read(cx).data().style_profile.has_value();
  // A closed main window counts as a missing model, since requests run through it.
  a.needs_model = !main || !model_usable(main->read(cx).ai.status);
  a.cancel = std::make_shared<std::atomic<bool>>(false);
  // Taken before `a` is moved into the composer, because `a` must not be read after that.
  const gui::FocusHandle focus_to = a.input.read(cx).focus_handle;
  self.update(cx, [&](Composer& k, gui::Context<Composer>& kcx) {
    k.assistant = std::move(a);
    kcx.notify();
  });
  w.focus(focus_to);
}

// Sends a text as if the user had typed it. The special text "#offer" starts the offer brief
// directly and shows a readable label in its place. Nothing happens while the panel is closed.
void Composer::ask_assistant(std::string_view text, gui::Window& w, gui::App& cx) const {
  if (text == "#offer" && assistant) {
    with_assistant(self, cx, [&](Assistant& a, Composer&, auto&) {
      a.messages.push_back({Kind::User, i18n::tr(cx, "Offerta commerciale")});
      a.scroll_to_end = true;
    });
    return start_brief(Brief::Offer, "", w, cx);
  }
  if (!assistant) return;
  // Going through the field means the checks in `send_to_assistant` apply, and a text that cannot
  // be sent yet stays visible there.
  assistant->input.update(cx, [&](TextInput& t, input::Cx& icx) { t.set_value(icx, text); });
  send_to_assistant(w, cx);
}

void Composer::send_to_assistant(gui::Window& w, gui::App& cx) const {
  if (!assistant) return;
  const Assistant& a = *assistant;
  const std::string text(base::unicode::trim(*a.input.read(cx).text));
  // Nothing is sent while a job runs, while a request is being read or while the model is missing.
  // The field is cleared after this test, so the user keeps what was typed.
  if (text.empty() || a.busy || a.status || a.needs_model) return;
  a.input.update(cx, [](TextInput& t, input::Cx& icx) { t.set_value(icx, ""); });
  reply(text, w, cx);
}

// Decides what a message from the user means. The route is picked inside the update and followed
// after it, because the next steps update the composer themselves.
void Composer::reply(std::string text, gui::Window& w, gui::App& cx) const {
  enum class Route { None, Answer, Rewrite, Refine, Brief };
  Route route = Route::None;
  std::string latest_text;
  with_assistant(self, cx, [&](Assistant& a, Composer&, auto&) {
    a.messages.push_back({Kind::User, text});
    a.scroll_to_end = true;
    a.error.reset();
    // The order sets the meaning: an open question takes the text as its answer, then an existing
    // draft takes it as a change. With neither, a selection makes it a rewrite, and otherwise it
    // opens a brief.
    if (a.question) {
      a.answers.emplace_back(std::string(a.question->key), text);
      a.question.reset();
      route = Route::Answer;
    } else if (const Message* latest = a.latest_draft()) {
      // Copied because the pointer from `latest_draft` becomes invalid once `run_job` adds a
      // message.
      latest_text = latest->text;
      // A draft made by rewriting is changed by another rewrite of the passage; other drafts are
      // refined from their own text.
      route = std::holds_alternative<assistant::job::Rewrite>(a.job) ? Route::Rewrite : Route::Refine;
    } else if (!a.selection) {
      route = Route::Brief;
    } else {
      route = Route::Rewrite;
    }
  });
  switch (route) {
    case Route::None:
      return;
    case Route::Answer:
      return ask_next(w, cx);
    case Route::Rewrite:
      return run_job(assistant::job::Rewrite{text}, w, cx);
    case Route::Refine:
      return run_job(assistant::job::Refine{latest_text, text}, w, cx);
    case Route::Brief: {
      // If no brief is recognised in the text, the composer falls back to a reply when there is an
      // original email and to free writing when there is none.
      auto brief = Brief::detect(text);
      if (!brief) brief = original ? Brief::Reply : Brief::Free;
      return start_brief(*brief, text, w, cx);
    }
  }
}

// Starts a kind of email. Depending on the brief and on whether there is a request, it drafts at
// once, asks the brief's questions or lets the model read the request for answers first.
void Composer::start_brief(Brief brief, std::string request, gui::Window& w, gui::App& cx) const {
  enum class Next { None, Draft, Ask, Extract };
  Next next = Next::None;
  assistant::job::Draft job{request, ""};
  with_assistant(self, cx, [&](Assistant& a, Composer&, auto&) {
    a.brief = brief;
    a.request = request;
    // Answers from an earlier brief would otherwise end up in the details of this one.
    a.answers.clear();
    const auto slots = brief.slots();
    switch (brief) {
      case Brief::Free:
        next = Next::Draft;
        break;
      case Brief::Reply:
        // What the user asked for already answers the reply's question, so it is passed on under
        // "answer" and no question follows.
        if (!request.empty()) {
          const std::pair<std::string, std::string> answer[] = {{"answer", request}};
          job.details = compose::details(brief, answer);
          next = Next::Draft;
        } else {
          a.pending.assign(slots.begin(), slots.end());
          next = Next::Ask;
        }
        break;
      case Brief::Offer:
      case Brief::Reminder:
      case Brief::Meeting:
        if (request.empty()) {
          a.pending.assign(slots.begin(), slots.end());
          // Without a usable model or the main window, `next` stays at None and the request goes
          // no further.
          next = Next::Ask;
        } else if (!a.needs_model && app.upgrade()) {
          // The status text also blocks `send_to_assistant` until `on_extraction` clears it.
          a.status = i18n::tr(cx, "Leggo la richiesta…");
          next = Next::Extract;
        }
        break;
    }
  });
  switch (next) {
    case Next::None:
      return;
    case Next::Draft:
      return run_job(std::move(job), w, cx);
    case Next::Ask:
      return ask_next(w, cx);
    case Next::Extract:
      return generate(compose::extract(writer_context(cx), brief, request), true, cx);
  }
}

// Asks the first waiting question, or starts the draft when none is left. With two slots waiting,
// the first call asks one, the answer leads back here for the other, and the third call writes the
// draft from the request and both answers.
void Composer::ask_next(gui::Window& w, gui::App& cx) const {
  std::optional<assistant::job::Draft> job;
  std::optional<gui::FocusHandle> focus_to;
  with_assistant(self, cx, [&](Assistant& a, Composer&, auto&) {
    if (a.pending.empty()) {
      a.question.reset();
      job = assistant::job::Draft{a.request, compose::details(a.brief, a.answers)};
      return;
    }
    // A copy, because the slot is erased from the queue on the next line and is still needed after
    // that.
    const Slot slot = a.pending.front();
    a.pending.erase(a.pending.begin());
    a.say(i18n::tr(cx, slot.question));
    a.question = slot;
    focus_to = a.input.read(cx).focus_handle;
  });
  // Focus and the job wait until the update is over, since `run_job` opens updates of its own.
  if (focus_to) w.focus(*focus_to);
  if (job) run_job(std::move(*job), w, cx);
}

// Ends the questions early and drafts from the answers given so far.
void Composer::write_draft(gui::Window& w, gui::App& cx) const {
  std::optional<assistant::job::Draft> job;
  with_assistant(self, cx, [&](Assistant& a, Composer&, auto&) {
    a.question.reset();
    a.pending.clear();
    job = assistant::job::Draft{a.request, compose::details(a.brief, a.answers)};
  });
  if (job) run_job(std::move(*job), w, cx);
}

// Records no answer for the slot, so the draft is simply written without that detail.
void Composer::skip_question(gui::Window& w, gui::App& cx) const {
  if (!with_assistant(self, cx, [](Assistant& a, Composer&, auto&) { a.question.reset(); })) return;
  ask_next(w, cx);
}

// Handles a suggested answer. Most simply, it is sent as the reply; a question with
// `append_choice` instead puts it after the typed text, so "30" and a label "giorni" become "30
// giorni", and waits for the user to send it.
void Composer::choose(std::string_view choice, gui::Window& w, gui::App& cx) const {
  if (!assistant || !assistant->question) return;
  const std::string label = i18n::tr(cx, choice);
  if (!assistant->question->append_choice) return reply(label, w, cx);
  const auto& in = assistant->input;
  const std::string typed(base::unicode::trim(*in.read(cx).text));
  const std::string text = typed.empty() ? label : typed + " " + label;
  in.update(cx, [&](TextInput& t, input::Cx& icx) { t.set_value(icx, text); });
  w.focus(in.read(cx).focus_handle);
}

// Shows the chip's label as the user's message, then starts the brief with an empty request, so a
// brief with slots goes straight to its questions.
void Composer::brief_chip(Brief brief, gui::Window& w, gui::App& cx) const {
  if (!with_assistant(self, cx, [&](Assistant& a, Composer&, auto&) {
        a.messages.push_back({Kind::User, i18n::tr(cx, brief.label())});
        a.scroll_to_end = true;
      }))
    return;
  start_brief(brief, "", w, cx);
}

// The conversation shows the short label, while the model gets the longer instruction behind it.
void Composer::rewrite_chip(compose::Rewrite rewrite, gui::Window& w, gui::App& cx) const {
  if (!with_assistant(self, cx, [&](Assistant& a, Composer&, auto&) {
        a.messages.push_back({Kind::User, i18n::tr(cx, rewrite.label())});
        a.scroll_to_end = true;
      }))
    return;
  run_job(assistant::job::Rewrite{std::string(rewrite.instruction())}, w, cx);
}

// Builds the prompt for a job, marks the panel busy and starts the model. It does nothing without
// the panel, a usable model or the main window.
void Composer::run_job(assistant::Job job, gui::Window&, gui::App& cx) const {
  if (!assistant || assistant->needs_model || !app.upgrade()) return;
  if (std::holds_alternative<assistant::job::Idle>(job)) return;
  const compose::Context context = writer_context(cx);
  const Assistant& a = *assistant;
  // Built before the update below, which moves `job` into the assistant. A rewrite uses the
  // remembered passage, or empty text if there is none. The last branch is there for Idle, which
  // has already returned above.
  const mail_ai::prompt::Prompt prompt = std::visit(
      [&](const auto& j) -> mail_ai::prompt::Prompt {
        using J = std::decay_t<decltype(j)>;
        if constexpr (std::is_same_v<J, assistant::job::Draft>)
          return compose::draft(context, a.brief, j.request, j.details);
        else if constexpr (std::is_same_v<J, assistant::job::Refine>)
          return compose::refine(context, j.draft, j.change);
        else if constexpr (std::is_same_v<J, assistant::job::Rewrite>)
          return compose::rewrite(context, a.passage ? a.passage->text : std::string(), j.instruction);
        else
          return {};
      },
      job);
  with_assistant(self, cx, [&](Assistant& s, Composer&, auto&) {
    s.job = std::move(job);
    s.output.clear();
    s.reveal = ui::intelligence::Reveal{};
    s.busy = true;
    // An empty draft that `on_job_event` fills at the end, or removes again if the job fails.
    s.messages.push_back({Kind::Draft, ""});
    s.scroll_to_end = true;
  });
  generate(prompt, false, cx);
}

// Starts one request and makes it the current one. `extraction` decides which handler gets its
// events.
void Composer::generate(const mail_ai::prompt::Prompt& prompt, bool extraction, gui::App& cx) const {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  if (!with_assistant(self, cx, [&](Assistant& a, Composer&, auto&) {
        // The previous request is told to stop, and the new flag takes its place. The handlers
        // compare flags, so a late event from the old request cannot touch the new one's state.
        if (a.cancel) a.cancel->store(true);
        a.cancel = flag;
      }))
    return;
  app.update(cx, [&](app::MailApp& m, app::MailApp::Cx& mcx) {
    ai::generate(
        m, prompt, flag,
        [weak = self, flag, extraction](app::MailApp&, ai::Stream event, app::MailApp::Cx& c) {
          // The composer may have closed while the model was working, so events reach it through
          // the weak handle.
          weak.update(c.app, [&](Composer& k, gui::Context<Composer>& kcx) {
            if (extraction)
              k.on_extraction(flag, event, kcx);
            else
              k.on_job_event(flag, event, kcx);
          });
        },
        mcx);
  });
}

// Takes the facts the model found in the request and queues a question for each one it did not
// find.
void Composer::on_extraction(const ai::CancelFlag& flag, const ai::Stream& event,
                             gui::Context<Composer>& cx) {
  // Drops events from a request that was replaced or cancelled, or whose panel was closed.
  if (!assistant || assistant->cancel != flag || flag->load()) return;
  const auto* done = std::get_if<ai::Done>(&event);
  // Partial text cannot be parsed reliably, so the pieces are ignored until the result is
  // complete.
  if (!done) return;
  write_log(*done);
  Assistant& a = *assistant;
  a.status.reset();
  // A failed extraction is treated as one that found nothing: the user is asked every question and
  // sees no error.
  a.answers = done->outcome ? compose::parse_extracted(a.brief, done->outcome->text) : compose::Facts{};
  a.pending.clear();
  // Keeps the brief's own order. If it has five slots and two were found, the other three are
  // asked.
  for (const Slot& slot : a.brief.slots())
    if (std::none_of(a.answers.begin(), a.answers.end(), [&](const auto& p) { return p.first == slot.key; }))
      a.pending.push_back(slot);
  const std::string label = i18n::tr(cx.app, a.brief.label());
  if (a.answers.empty()) {
    a.say(i18n::trf(cx.app, "Ok: %@.", {label}));
  } else {
    std::string known;
    // Lists the known facts by name, separated by commas, in the order of the answers; a key that
    // matches no slot is left out.
    for (const auto& [key, value] : a.answers)
      for (const Slot& slot : a.brief.slots())
        if (slot.key == key) known += (known.empty() ? "" : ", ") + i18n::tr(cx.app, assistant::noun(slot));
    a.say(i18n::trf(cx.app, "Ok: %@. Ho già %@.", {label, known}));
  }
  cx.notify();
  // This code runs inside the composer's update and `ask_next` opens another, so it has to wait.
  later(self, cx.app, [](const Composer& k, gui::Window& w, gui::App& ax) { k.ask_next(w, ax); });
}

// Shows a draft while it is being written and stores it once it is complete.
void Composer::on_job_event(const ai::CancelFlag& flag, const ai::Stream& event, gui::Context<Composer>& cx) {
  if (!assistant || assistant->cancel != flag || flag->load()) return;
  Assistant& a = *assistant;
  if (const auto* piece = std::get_if<ai::Piece>(&event)) {
    // A piece that arrives after the end must not be added to the finished text.
    if (!a.busy) return;
    a.output += piece->text;
    // The whole output is converted again for each piece, because a subject line or Markdown mark
    // can be split between two pieces.
    a.reveal.set(assistant::preview(a.output));
  } else {
    const auto& done = std::get<ai::Done>(event);
    write_log(done);
    a.busy = false;
    if (done.outcome) {
      // The final text replaces the collected pieces, so the stored draft does not depend on how
      // they arrived.
      a.output = done.outcome->text;
      a.reveal.set(assistant::preview(a.output));
      if (!a.messages.empty() && a.messages.back().kind == Kind::Draft) a.messages.back().text = a.output;
    } else {
      // Removes the empty placeholder, so no blank draft is left in the conversation and the last
      // good one can still be inserted. The error stays until the user's next message.
      if (!a.messages.empty() && a.messages.back().kind == Kind::Draft && a.messages.back().text.empty())
        a.messages.pop_back();
      a.error = done.outcome.error();
    }
  }
  a.scroll_to_end = true;
  cx.notify();
}

// Puts the latest draft into the message. A rewrite replaces its passage; a new draft replaces the
// text selected when the panel opened, or else the whole body.
void Composer::insert_draft(gui::Window& w, gui::App& cx) const {
  if (!assistant) return;
  const Message* latest = assistant->latest_draft();
  if (!latest) return;
  const std::string chosen = latest->text;
  const bool rewriting = std::holds_alternative<assistant::job::Rewrite>(assistant->job);
  std::optional<std::string> selection;
  input::ByteRange selection_range;
  std::optional<assistant::Passage> passage;
  // The remembered places are used up here. A second insertion of a normal draft therefore finds
  // no selection and replaces the whole body.
  with_assistant(self, cx, [&](Assistant& a, Composer&, auto&) {
    selection = std::exchange(a.selection, std::nullopt);
    selection_range = std::exchange(a.selection_range, {});
    passage = std::exchange(a.passage, std::nullopt);
  });

  std::string text;
  // A rewrite is a piece of the body, so its first line is not examined for a subject.
  if (rewriting) {
    text = std::string(base::unicode::trim(chosen));
  } else {
    auto split = compose::split_subject(chosen);
    // A subject from the model fills an empty field but does not overwrite one the user has typed.
    if (split.subject && base::unicode::trim(*subject.read(cx).text).empty())
      subject.update(cx, [&](TextInput& t, input::Cx& icx) { t.set_value(icx, *split.subject); });
    text = std::move(split.body);
  }
  const rich::RichText formatted = rich::from_markdown(text);

  const TextInput& b = body.read(cx);
  const std::string& current = *b.text;
  input::ByteRange range;
  if (rewriting) {
    range = assistant::rewrite_target(current, passage, b.selected_range);
  } else {
    const auto r = selection_range;
    // The selection counts only if the same text is still at the same place. The length is checked
    // before `substr`, and the offsets must not fall inside a character.
    const bool still_there = selection && r.end <= current.size() && b.valid_offset(r.start) == r.start &&
                             b.valid_offset(r.end) == r.end && current.substr(r.start, r.len()) == *selection;
    range = still_there ? r : input::ByteRange{0, current.size()};
  }
  // Worked out before the body changes, because the new passage is recorded from this position.
  const size_t start = b.valid_offset(range.start);
  replace_body_range(range, formatted.text, formatted.runs, cx);
  if (rewriting)
    with_assistant(self, cx, [&](Assistant& a, Composer&, auto&) {
      // The inserted text becomes the next passage, so asking for another change works on the
      // result and replaces it in place. The length is that of the plain text, without Markdown
      // marks.
      a.passage = assistant::Passage{formatted.text, {start, start + formatted.text.size()}};
    });
  with_assistant(self, cx, [&](Assistant& a, Composer&, auto&) {
    a.say(i18n::tr(cx, "Fatto: è nel messaggio. Puoi modificarla lì o chiedermi altri cambiamenti."));
  });
  focus_body(w, cx);
  redraw(cx);
}

// Copies the readable form, with the subject on top and without Markdown marks.
void Composer::copy_draft(gui::App& cx) const {
  if (!assistant) return;
  if (const Message* latest = assistant->latest_draft())
    cx.clipboard().write(gui::ClipboardItem{assistant::preview(latest->text), std::nullopt});
}

// The setup sheet belongs to the main window, so that window is brought to the front first.
// Nothing happens if it is closed.
void Composer::open_model_setup(gui::App& cx) const {
  const auto main = app.upgrade();
  if (!main || !cx.has_global<access::MainWindow>()) return;
  gui::Window* window_of_main = cx.global<access::MainWindow>().window.get(cx);
  if (!window_of_main) return;
  window_of_main->show();
  window_of_main->activate();
  main->update(cx, [&](app::MailApp& m, app::MailApp::Cx& mcx) {
    views::open_sheet(m, app::Sheet{app::Sheet::AiSetup{}}, window_of_main, mcx);
  });
}

// Gathers what a prompt needs to know about the message: recipients, style, original email, sender
// and preferences. It is read anew for each job, so changes to the message count in the next one.
compose::Context Composer::writer_context(const gui::App& cx) const {
  compose::Context c;
  const auto addresses = to.read(cx).all_addresses(cx);
  c.recipient = recipients::join(addresses);
  const auto main = app.upgrade();
  if (main && prefs.aiUseStyle) {
    if (const auto& profile = main->read(cx).data().style_profile) {
      std::optional<std::string> first;
      // The first recipient is passed along so that the style guide can take the addressee into
      // account.
      if (!addresses.empty()) first = addresses.front().address;
      c.style_guide = profile->prompt_guide(first);
    }
  }
  if (original) {
    compose::Original o;
    const std::string name = original->fromName.value_or("");
    o.from = name.empty() ? original->fromAddress : name + " <" + original->fromAddress + ">";
    o.subject = original->subject;
    const std::string plain = original->textBody.value_or("");
    std::string authored = mail_core::text::authored_text(plain);
    // Uses what the sender wrote; if nothing is left of it, as with a message that is all quoted
    // text, the full text is used.
    o.body = base::unicode::trim(authored).empty() ? plain : std::move(authored);
    c.original = std::move(o);
  }
  if (const Account* acc = account()) c.sender = acc->senderName;
  c.subject = *subject.read(cx).text;
  c.instructions = prefs.aiCustomInstructions;
  // An empty preference leaves the language unset in the context.
  if (!prefs.aiLanguage.empty()) c.language = prefs.aiLanguage;
  // The cast goes by number, so the preference's values and the writer's must stay in the same
  // order. The same holds for creativity.
  c.length = static_cast<compose::Length>(static_cast<int>(prefs.aiLength));
  c.creativity = static_cast<compose::Creativity>(static_cast<int>(prefs.aiCreativity));
  c.interface_language = i18n::language(cx);
  return c;
}

}  // namespace corvenzo::views::composer
