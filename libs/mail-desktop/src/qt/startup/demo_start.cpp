/*
 * Turns the start-up options into the state the window opens in: a view, a message, a sheet, an
 * outbox with sample rows or an open composer. demo_summary works on the archive alone and can run
 * before there is a window; its result is handed to apply_demo_start, which sets up the selection
 * and the sheets. apply_demo_after_open then adds what sits on top of that, such as the palette's
 * query and the selected rows. The numbered steps run in order across both functions, and later
 * ones build on or replace what earlier ones selected.
 */
#include "corvenzo/startup/demo_start.hpp"
#include "corvenzo/views/composer/open_window.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/unicode.hpp"
#include "corvenzo/access/access.hpp"
#include "corvenzo/ai/generate.hpp"
#include "corvenzo/demo/demo.hpp"
#include "corvenzo/outbox/app.hpp"
#include "corvenzo/services/language.hpp"
#include "corvenzo/views/accounts/accounts.hpp"
#include "corvenzo/views/mailbox/filters.hpp"
#include "corvenzo/views/palette/palette.hpp"
#include "corvenzo/views/sheets.hpp"
#include "mail_ai/prompt.hpp"

namespace corvenzo::startup {

namespace {

namespace models = mail_core::models;
using app::MailApp;
using app::Selection;
using app::Sheet;

// The limit bounds find_message too: a subject that matches only beyond the 300 messages returned
// is not found.
mail_core::store::MessageQuery default_query() {
  mail_core::store::MessageQuery query;
  query.limit = 300;
  return query;
}

// Case is ignored by lowering both sides. An empty fragment is found in every text, so
// find_message then returns the first message listed.
bool contains_folded(std::string_view text, std::string_view fragment) {
  return base::unicode::to_lower(text).find(base::unicode::to_lower(fragment)) != std::string::npos;
}

// The first message of the default query whose subject holds the fragment; none on a query error.
std::optional<models::MailMessage> find_message(const mail_core::store::MailStore& store,
                                                std::string_view fragment) {
  auto messages = store.messages(default_query());
  if (!messages) return std::nullopt;
  for (auto& m : *messages)
    if (contains_folded(m.subject, fragment)) return std::move(m);
  return std::nullopt;
}

}  // namespace

// Maps the option to a selection without looking at the archive. A label therefore comes back
// without its id, which apply_demo_start fills in from the loaded data.
Selection selection_of(const DemoView& view) {
  using Kind = DemoView::Kind;
  switch (view.kind) {
    case Kind::home:
      return {Selection::Home{}};
    case Kind::tasks:
      return {Selection::Tasks{}};
    case Kind::inbox:
      return Selection::unified_inbox();
    case Kind::sent:
      return {Selection::Mailbox{{app::MailboxView::Unified{models::FolderRole::sent}}}};
    case Kind::awaiting_reply:
      return {Selection::Mailbox{{app::MailboxView::AwaitingReply{}}}};
    case Kind::label:
      return {Selection::Label{}};
    case Kind::style:
      return {Selection::Style{}};
    case Kind::agents:
      return {Selection::Agents{}};
    case Kind::outbox:
      return {Selection::Outbox{}};
    case Kind::settings:
      // The section is cast as it stands, so it must already be one of the SettingsSection values.
      return {Selection::Settings{static_cast<app::SettingsSection>(view.settings_section)}};
  }
  return {Selection::Home{}};
}

Sheet sheet_of(const DemoSheet& sheet) {
  using Kind = DemoSheet::Kind;
  switch (sheet.kind) {
    case Kind::add_account:
      return {Sheet::AddAccount{}};
    case Kind::changelog:
      return {Sheet::Changelog{}};
    case Kind::new_task:
      return {Sheet::NewTask{}};
    case Kind::ai_setup:
      return {Sheet::AiSetup{}};
    case Kind::new_label:
      return {Sheet::Label{}};
    case Kind::signature:
      return {Sheet::Signature{sheet.account_id}};
  }
  return {Sheet::AddAccount{}};
}

// Nothing is returned when no summary was asked for, no message was named or none matches. A
// failure of the model is different: it returns a summary that carries the message's id and the
// error text, so the reader can tell it from a summary never requested. make_ai, when given,
// supplies the AI state in place of AiState::create.
std::optional<DemoSummary> demo_summary(const StartupOptions& options,
                                        const mail_core::store::MailStore& store,
                                        const mail_platform::Preferences& prefs,
                                        const mail_platform::AppPaths& paths, const AiStateMaker& make_ai) {
  if (!options.summary || !options.message) return std::nullopt;
  auto message = find_message(store, *options.message);
  if (!message) return std::nullopt;
  const std::string language = services::resolve_language(prefs.language);
  auto prompt = mail_ai::prompt::summary(message->from().formatted(), message->subject, message->plain_body(),
                                         language);
  ai::AiState state = make_ai ? make_ai(paths, options.demo) : ai::AiState::create(paths, options.demo);
  auto outcome = ai::generate_now(state, prompt);
  if (!outcome) return DemoSummary{message->id, base::unexpected<std::string>(outcome.error())};
  return DemoSummary{message->id, std::move(outcome->text)};
}

namespace {

// The outbox view's rows, one of each state the page tells apart, the last one just sent with its undo
// window running; only the demo's in-memory archive holds them.
void show_demo_outbox(MailApp& app, MailApp::Cx& cx) {
  // Read once, so the times of all rows count from the same instant: -3600 is an hour overdue and
  // 86'400 a day ahead.
  const base::UtcInstant now = app.now();
  const std::string account = app.data().accounts.empty() ? std::string() : app.data().accounts.front().id;
  auto row = [&](std::string id, int64_t in_seconds, bool scheduled, mail_core::outbox::OutboxStatus status,
                 std::optional<std::string> error, std::string subject, std::string recipients) {
    mail_core::outbox::OutboxItem item;
    item.id = std::move(id);
    item.accountId = account;
    item.sendAt = base::UtcInstant::from_unix(now.seconds + in_seconds);
    item.scheduled = scheduled;
    item.status = status;
    item.error = std::move(error);
    item.createdAt = now;
    item.subject = std::move(subject);
    item.recipients = std::move(recipients);
    return item;
  };
  using Status = mail_core::outbox::OutboxStatus;
  // The two failed rows differ in having an error text or not, the two queued ones in being
  // scheduled or not.
  const mail_core::outbox::OutboxItem rows[] = {
      row("demo-outbox-failed", -3600, false, Status::failed, "Connessione al server SMTP non riuscita",
          "Preventivo aggiornato", "Marco Bianchi"),
      row("demo-outbox-unsent", -600, false, Status::failed, std::nullopt, "Foto della gita", "Giulia"),
      row("demo-outbox-now", 5, false, Status::queued, std::nullopt, "Re: Riunione di lunedì",
          "Team progetto"),
      row("demo-outbox-later", 86'400, true, Status::queued, std::nullopt, "Auguri!", "Elena Rossi"),
  };
  // The rows go into the store before the page's list is replaced; if one cannot be saved, neither
  // the list nor the undo is set.
  for (const auto& item : rows)
    if (!app.store->save_outbox(item)) return;
  std::vector<mail_core::outbox::OutboxItem> applied(std::begin(rows), std::end(rows));
  outbox::apply(app, std::move(applied), cx);
  // The id must be that of the row sent in 5 seconds, and the undo window is given the same 5
  // seconds, so it runs out when the row falls due.
  app.outbox.undo = outbox::Undo{"demo-outbox-now", cx.app.now() + std::chrono::seconds(5)};
  cx.notify();
}

}  // namespace

void apply_demo_start(const StartupOptions& options, const std::optional<DemoSummary>& summary, MailApp& app,
                      gui::Window& window, MailApp::Cx& cx) {
  // 1. The reader shows it without running the model.
  if (summary) app.ai.prepared_summary = *summary;
  // 2.
  if (options.view) {
    Selection selection = selection_of(*options.view);
    // Without any label in the archive the id stays empty and the label view is still selected.
    if (auto* label = std::get_if<Selection::Label>(&selection.value))
      label->id = app.data().labels.empty() ? std::string() : app.data().labels.front().id;
    // Asked before the next line moves the selection away. Only a list view has a first message to
    // select.
    app.mailbox.select_first_when_listed = selection.is_list();
    app.select(std::move(selection), cx);
    if (options.view->kind == DemoView::Kind::outbox) show_demo_outbox(app, cx);
  }
  // 3.
  if (options.message) {
    // Comes after the view, so with both options given the message's folder is the selection that
    // remains. The id is left in pending_select for the folder's listing to pick up. A fragment
    // without a match leaves the view as it was.
    if (auto message = find_message(*app.store, *options.message)) {
      app.select({Selection::Folder{message->folderId}}, cx);
      app.mailbox.pending_select = message->id;
    }
  }
  // 4. Every start.
  window.focus(app.focus);
  // 5. An empty fragment means the first task made from a message.
  if (options.demo_task && !app.data().tasks.empty()) {
    const std::string& fragment = *options.demo_task;
    auto found = std::find_if(
        app.data().tasks.begin(), app.data().tasks.end(), [&](const mail_core::tasks::TaskItem& t) {
          return fragment.empty() ? t.sourceMessageId.has_value() : contains_folded(t.title, fragment);
        });
    // Without a matching task no sheet opens, and the start goes on with the next step.
    if (found != app.data().tasks.end()) views::open_sheet(app, {Sheet::TaskDetail{found->id}}, &window, cx);
  }
  // 6.
  if (options.sheet) views::open_sheet(app, sheet_of(*options.sheet), &window, cx);
  // 7.
  if (options.signature_tab) views::accounts::demo_signature_tab(app, *options.signature_tab, cx);
}

// The options act independently: the assistant can open over an empty message as well as over the
// rich sample, and a request for it is passed on even when compose_ai is off.
views::composer::ComposeRequest demo_compose_request(const StartupOptions& options) {
  views::composer::ComposeRequest request;
  if (options.compose_rich) {
    request.subject = std::string(demo::kRichComposeSubject);
    request.markdown = std::string(demo::kRichComposeBody);
  }
  request.open_assistant = options.compose_ai;
  request.ask = options.ai_request;
  return request;
}

void apply_demo_after_open(const StartupOptions& options, MailApp& app, gui::Window& window,
                           MailApp::Cx& cx) {
  // 8. The palette in the page's mode, with a query typed.
  if (options.search) {
    views::palette::open(app, window, cx);
    // The query suits what the palette searches in each mode: "segna" on the settings page,
    // "preventivo" elsewhere. It is set after the palette has been opened.
    const std::string_view text = app.selection.is_settings() ? "segna" : "preventivo";
    app.palette.input.update(cx.app,
                             [&](input::TextInput& field, input::Cx& c) { field.set_value(c, text); });
  }
  // 9. After the update that is running now, when the listing is there.
  if (options.bulk) {
    // The task holds only a weak handle, so if the state is gone by the time it runs, nothing is
    // selected. Otherwise the first three rows are.
    cx.app
        .spawn([weak = cx.weak_entity()](gui::App& a) {
          weak.update(a, [](MailApp& m, MailApp::Cx& c) { views::mailbox::select_first(m, 3, c); });
        })
        .detach();
  }
  // 10.
  if (options.filters) views::mailbox::demo_filters(app, *options.filters == DemoFilters::saved, &window, cx);
  // 11.
  if (options.hover) {
    app.demo_hover = true;
    cx.notify();
  }
  // 12.
  if (options.access_demo) {
    // The alert is optional: when demo_alert returns none for the given option, the start
    // continues without one.
    if (auto alert = access::demo_alert(*options.access_demo, app.now()))
      access::show_alert(app, std::move(*alert), cx);
  }
  // 13.
  if (options.compose) (void)views::composer::open_window(app, demo_compose_request(options), cx);
}

}  // namespace corvenzo::startup
