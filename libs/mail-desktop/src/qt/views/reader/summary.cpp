// The reader's requests to the local model: the summary streamed into the card's panel, and the to-do
// turned into a draft task. A request's events apply only while its panel, found by the very cancel flag it
// was started with, is still the one shown.
#include <utility>

#include "corvenzo/ai/generate.hpp"
#include "corvenzo/i18n/catalog.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/views/reader/reader.hpp"
#include "corvenzo/views/reader/todo.hpp"
#include "corvenzo/views/sheets.hpp"
#include "mail_ai/prompt.hpp"

namespace corvenzo::views::reader {

using i18n::tr;

namespace {

// Returns the interface language for the prompts, or Italian when no catalogue has been registered
// as a global.
std::string language_code(const gui::App& cx) {
  const auto* catalog = cx.try_global<i18n::Catalog>();
  return catalog ? catalog->code() : std::string("it");
}

// Loading counts as ready, so a click during the load starts a request instead of opening the
// setup sheet.
bool model_ready(const MailApp& app) {
  return std::holds_alternative<ai::status::Installed>(app.ai.status) ||
         std::holds_alternative<ai::status::Loading>(app.ai.status);
}

void show_model_setup(MailApp& app, MailApp::Cx& cx) {
  views::open_sheet(app, app::Sheet{app::Sheet::AiSetup{}}, nullptr, cx);
}

// Gives nothing for a message listed in app.pending, a failed read or an absent row. found has two
// layers, and both must be checked before the double dereference.
std::optional<MailMessage> stored(MailApp& app, const std::string& id) {
  if (app.pending.contains(id)) return std::nullopt;
  auto found = app.store->message(id);
  if (!found || !*found) return std::nullopt;
  return std::move(**found);
}

void deliver_summary(MailApp& app, const std::string& id, const ai::CancelFlag& flag, ai::Stream event,
                     MailApp::Cx& cx) {
  auto& panel = app.reader.summary;
  // The flags are compared as shared pointers, not by the value they hold. Summarizing the same
  // message twice gives equal ids but two flags, so late pieces of the first run can't reach the
  // second panel.
  if (!panel || panel->message_id != id || panel->cancel != flag) return;
  if (auto* piece = std::get_if<ai::Piece>(&event)) {
    panel->text += piece->text;
    // A piece may end in the middle of some markup, so the whole text so far is tidied again, not
    // just the new piece. panel->text stays raw for the next append.
    panel->reveal.set(mail_ai::prompt::tidy(panel->text));
  } else {
    auto& done = std::get<ai::Done>(event);
    panel->working = false;
    if (done.outcome) {
      // The final text replaces the pieces gathered so far instead of being added to them. On an
      // error the partial text stays in the panel beside the message.
      panel->text = done.outcome->text;
      panel->reveal.set(mail_ai::prompt::tidy(panel->text));
    } else {
      panel->error = done.outcome.error();
    }
  }
  cx.notify();
}

void deliver_todo(MailApp& app, const MailMessage& message, ai::Stream event, MailApp::Cx& cx) {
  auto* done = std::get_if<ai::Done>(&event);
  // Pieces are ignored, since a to-do can be parsed only from the complete answer.
  if (!done) return;
  // Released before the outcome is looked at, so a failed request also lets the next to-do start.
  app.reader.todo_id.reset();
  if (!done->outcome) {
    app.push_toast(tr(cx.app, "Impossibile creare il to-do") + ": " + done->outcome.error(), true, cx);
    cx.notify();
    return;
  }
  auto draft = mail_ai::prompt::parse_todo(done->outcome->text);
  if (!draft)
    app.push_toast(tr(cx.app, "L'AI non ha trovato azioni in questa email: completa tu il to-do."), false,
                   cx);
  reader_work(cx.app).todo_draft =
      todo_task(message, draft, app.now(), base::local_zone(), tr(cx.app, "(nessun oggetto)"));
  // The sheet opens once the update under way is over: after the dispatch, or as the next main-thread task
  // when the answer arrived outside one.
  // The board's pending draft is what the new-task sheet takes in.
  auto open = [weak = cx.weak_entity(), task = reader_work(cx.app).todo_draft](gui::App& a) {
    weak.update(a, [&](MailApp& m, MailApp::Cx& c) {
      m.tasks_view.pending_draft = task;
      views::open_sheet(m, app::Sheet{app::Sheet::NewTask{}}, nullptr, c);
    });
  };
  if (cx.app.is_dispatching())
    cx.app.defer(std::move(open));
  else
    cx.app.spawn(std::move(open)).detach();
  cx.notify();
}

}  // namespace

// A second click on the same message closes its panel, even if the model has gone since. With no
// model, the id is kept in pending_summary while the setup sheet is shown.
void toggle_summary(MailApp& app, const MailMessage& message, MailApp::Cx& cx) {
  if (app.reader.summary && app.reader.summary->message_id == message.id) {
    app.reader.take_summary();
  } else if (model_ready(app)) {
    summarize(app, message, cx);
  } else {
    app.ai.pending_summary = message.id;
    show_model_setup(app, cx);
  }
  cx.notify();
}

void summarize(MailApp& app, const MailMessage& message, MailApp::Cx& cx) {
  app.reader.take_summary();
  const auto prompt = summary_prompt(message, language_code(cx.app));
  auto flag = std::make_shared<std::atomic<bool>>(false);
  SummaryPanel panel;
  panel.message_id = message.id;
  panel.cancel = flag;
  panel.working = true;
  // The panel is in place before generate is called, so even an event delivered at once would find
  // it. Panel, request and callback share the one flag.
  app.reader.summary = std::move(panel);
  cx.notify();
  ai::generate(
      app, prompt, flag,
      [id = message.id, flag](MailApp& m, ai::Stream event, MailApp::Cx& c) {
        deliver_summary(m, id, flag, std::move(event), c);
      },
      cx);
}

void summarize_if_open(MailApp& app, const std::string& message_id, MailApp::Cx& cx) {
  // The user may have moved to another message since the summary was asked for; in that case
  // nothing is started.
  if (app.reader.open_id != message_id) return;
  if (auto message = stored(app, message_id)) summarize(app, *message, cx);
}

void create_todo(MailApp& app, const MailMessage& message, MailApp::Cx& cx) {
  if (app.reader.todo_id) return;
  const std::string today = today_text(base::local_zone().to_local(app.now()));
  const auto prompt = mail_ai::prompt::todo(sender_text(message), message.subject, authored_body(message),
                                            language_code(cx.app), today);
  app.reader.todo_id = message.id;
  app.push_toast(tr(cx.app, "Preparo il to-do…"), false, cx);
  cx.notify();
  ai::generate(
      app, prompt, std::make_shared<std::atomic<bool>>(false),
      [message](MailApp& m, ai::Stream event, MailApp::Cx& c) {
        deliver_todo(m, message, std::move(event), c);
      },
      cx);
}

void create_todo_for(MailApp& app, const std::string& message_id, MailApp::Cx& cx) {
  if (auto message = stored(app, message_id)) create_todo(app, *message, cx);
}

void todo_button(MailApp& app, const MailMessage& message, MailApp::Cx& cx) {
  // Checked before the model, so a click while a to-do is being prepared neither opens the setup
  // sheet nor replaces pending_todo.
  if (app.reader.todo_id) return;
  if (!model_ready(app)) {
    app.ai.pending_todo = message.id;
    show_model_setup(app, cx);
    cx.notify();
    return;
  }
  create_todo(app, message, cx);
}

void summary_button(MailApp& app, const MailMessage& message, MailApp::Cx& cx) {
  toggle_summary(app, message, cx);
}

}  // namespace corvenzo::views::reader
