// The Assistants page: the assistant applications' link status and actions, the access card, what agents
// may do and see, the terminal commands with the tool list, and the access log.
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <array>
#include <utility>

#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/services/blocking.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/chips.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/ui/identity.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "corvenzo/views/settings/ai.hpp"
#include "corvenzo/views/settings/components.hpp"
#include "corvenzo/views/settings/settings.hpp"

namespace corvenzo::views::settings::ai {

namespace {

using app::MailApp;
using Cx = MailApp::Cx;
using connector::ConnectorApp;
using connector::ConnectorStatus;
using i18n::tr;
using i18n::trf;
using namespace components;

// clang-format off
constexpr std::string_view kStepLink = i18n::source("**Collega** Claude o ChatGPT qui sotto, poi chiudi e riapri l’app.");
// These constants hold source text only. Translation happens where they are drawn, through tr or
// trf, so a change of language takes effect at the next render.
constexpr std::string_view kStepAccess = i18n::source("**Accendi l’accesso** alla posta, per il tempo che preferisci.");
constexpr std::string_view kThen = i18n::source("Poi chiedi all’assistente, per esempio: «Quali email aspettano una mia risposta?». Le bozze che prepara arrivano in Agenti e le invii tu.");
constexpr std::string_view kAppsNote = i18n::source("Corvenzo aggiunge una voce alle impostazioni dell’app su questo computer e ne conserva una copia di sicurezza. Non servono account, indirizzi o terminale.");
constexpr std::string_view kDemoNote = i18n::source("Nella demo i collegamenti alle app sono disabilitati.");
constexpr std::string_view kClaudeDescription = i18n::source("L’app Claude per computer (Claude Desktop).");
constexpr std::string_view kChatGptDescription = i18n::source("L’app ChatGPT per computer, tramite Codex. Non vale per ChatGPT nel browser.");
// The %@ in this text and the next is filled with the application's display name when app_row
// draws the notice.
constexpr std::string_view kLinked = i18n::source("Fatto. Chiudi e riapri %@ per iniziare.");
constexpr std::string_view kUnlinked = i18n::source("Scollegato. Riapri %@ per completare.");
// This text and the next are for jobs that delivered no result at all; an action that ran and
// failed shows its own message instead.
constexpr std::string_view kCheckLost = i18n::source("Impossibile leggere le impostazioni. Riprova.");
constexpr std::string_view kActionLost = i18n::source("Impossibile aggiornare il collegamento. Riprova.");
constexpr std::string_view kLogNote = i18n::source("Le ultime richieste ricevute. Quelle negate arrivano mentre l'accesso è spento.");
constexpr std::string_view kTerminalNote = i18n::source("Per Claude Code e Codex CLI, che usano il server sul Mac.");
// clang-format on

constexpr SwitchBinding kAllowDrafts{"agent-allow-drafts", &allow_drafts};
// A binding joins a switch's element id to the function that its change calls. That function goes
// through set_policy and save, so outside the demo the switch's value changes only once the write
// has succeeded.
constexpr SwitchBinding kAllowTasks{"agent-allow-tasks", &allow_tasks};
constexpr SwitchBinding kAllowLabels{"agent-allow-labels", &allow_labels};

// Claude's tile colour is its own; ChatGPT's takes the theme's text colour, as its mark is drawn in black.
constexpr gui::Hsla kClaudeTile = gui::hsla(14.77f / 360.0f, 0.631f, 0.596f, 1.0f);

// The application's mark in its own colours, rendered once large enough for a scale of 4 (an svg element
// would draw it as a one-colour mask).
std::shared_ptr<const QImage> logo_image(bool claude) {
  const auto render = [](std::string_view path) {
    // 72 is the drawn size of 18 in app_row times 4. The image starts out transparent and stays so
    // when the embedded file is not found, so callers get an empty picture and never a null
    // pointer.
    auto out = std::make_shared<QImage>(72, 72, QImage::Format_ARGB32_Premultiplied);
    out->fill(Qt::transparent);
    if (auto bytes = embedded::embedded(path)) {
      QSvgRenderer renderer(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
      // The painter lives only inside this block, so it has finished with the image before the
      // image is handed out as read-only.
      QPainter painter(out.get());
      painter.setRenderHint(QPainter::Antialiasing);
      renderer.render(&painter);
    }
    return std::shared_ptr<const QImage>(std::move(out));
  };
  // Both marks are rendered at the first call, whichever one is asked for, and are then shared by
  // later renders. The two branches at the end only pick one.
  static const std::shared_ptr<const QImage> claude_logo = render("sf/logo.claude.svg");
  static const std::shared_ptr<const QImage> openai_logo = render("sf/logo.openai.svg");
  return claude ? claude_logo : openai_logo;
}

template <class F>
ui::button::ClickHandler on_app(const Cx& cx, F f) {
  // The action is copied into the handler and MailApp is held weakly, since the handler outlives
  // the render that made it. The action receives the context of the click, not the one captured at
  // render time.
  return [weak = cx.weak_entity(), f](const gui::ClickEvent&, gui::Window&, gui::App& a) {
    weak.update(a, [&](MailApp& m, Cx& c) { f(m, c); });
  };
}

// The button is returned before rendering so that the caller can still add an icon and a click
// handler. Only then does it call render.
ui::button::Button button(std::string id, std::string label, ui::button::Variant variant,
                          ui::button::Size size, bool disabled) {
  ui::button::Button b{gui::ElementId(std::move(id)), std::move(label)};
  b.variant = variant;
  b.size = size;
  b.disabled = disabled;
  return b;
}

gui::Div how_it_works(MailApp& app, Cx& cx) {
  const auto& t = cx.app.global<theme::Theme>();
  const auto& statuses = app.settings_view.statuses;
  // One application with an up-to-date link is enough to tick the first step; the others may stay
  // unlinked.
  const bool linked =
      std::any_of(statuses.begin(), statuses.end(), [](const ConnectorStatus& s) { return s.up_to_date; });
  // Access is judged against the current time, so a period that has run out leaves the second step
  // unticked at the next render.
  const bool on = access_on(app.data().agent_policy, app.now());
  return ui::surfaces::card_with(cx.app, 24, 16)
      .flex_col()
      .gap(12)
      .child(gui::div().text_size(15).font_weight(560).child(tr(cx.app, "Come funziona")))
      .child(steps({{tr(cx.app, kStepLink), linked}, {tr(cx.app, kStepAccess), on}}, cx))
      .child(gui::div().p_t(8).text_size(13).text_color(t.text_secondary).child(tr(cx.app, kThen)));
}

gui::Div linked_apps(MailApp& app, gui::Window& window, Cx& cx) {
  const auto& t = cx.app.global<theme::Theme>();
  const SettingsState& s = app.settings_view;
  // A check is offered only when refresh_connectors would act on it: it ignores calls while busy,
  // and the demo has nothing to check.
  auto refresh = button("connector-refresh", tr(cx.app, "Ricontrolla"), ui::button::Variant::Ghost,
                        ui::button::Size::Small, app.demo || s.busy)
                     .on_click(on_app(cx, [](MailApp& m, Cx& c) { refresh_connectors(m, c); }))
                     .render(window, cx.app);
  std::vector<gui::AnyElement> rows;
  // The index is the link between the parts: app_row uses it for both kConnectorApps and the
  // status list, and its buttons pass it on to configure_connector.
  for (size_t i = 0; i < connector::kConnectorApps.size(); ++i)
    rows.push_back(app_row(app, i, window, cx));
  auto block = gui::div()
                   .flex_col()
                   .gap(8)
                   .child(gui::div()
                              .flex_row()
                              .items_center()
                              .justify_between()
                              .child(group_title(tr(cx.app, "App collegate"), cx))
                              .child(std::move(refresh)))
                   .child(group(std::nullopt, tr(cx.app, kAppsNote), std::move(rows), cx));
  if (app.demo) std::move(block).child(footnote("info.circle", tr(cx.app, kDemoNote), cx));
  // The warning waits until no job is running. On the first render assistants() has already
  // started a check, so busy is set and the initial value of executable_found is not reported as a
  // missing program.
  if (!s.busy && !s.executable_found && !app.demo)
    std::move(block).child(
        status_line("exclamationmark.triangle.fill", tr(cx.app, connector::kNoExecutableMessage), t.warning)
            .id(gui::ElementId("connector-missing-apps")));
  return block;
}

gui::Div permissions(MailApp& app, Cx& cx) {
  const auto& policy = app.data().agent_policy;
  const bool saving = app.settings_view.policy_saving;
  std::vector<gui::AnyElement> rows;
  // Reading has a fixed badge in place of a switch, because no flag in the policy governs it here;
  // access as a whole is turned on and off in the access card.
  rows.push_back(
      gui::into_any(row(tr(cx.app, "Leggere la posta"),
                        tr(cx.app, "Cercare e aprire i messaggi delle caselle consentite."), "envelope.open",
                        gui::into_any(ui::chips::badge(tr(cx.app, "Incluso"), ui::chips::BadgeTone::Neutral,
                                                       std::nullopt, cx.app)),
                        cx)));
  rows.push_back(gui::into_any(
      row(tr(cx.app, "Preparare bozze"),
          tr(cx.app, "Le trovi in Agenti: le rivedi e le invii tu. Inviare da soli non possono mai."),
          "square.and.pencil", gui::into_any(switch_(kAllowDrafts, policy.allowDrafts, saving, cx)), cx)));
  rows.push_back(gui::into_any(
      row(tr(cx.app, "Gestire i to-do"), tr(cx.app, "Creare to-do dalle email e spostarli nella bacheca."),
          "checklist", gui::into_any(switch_(kAllowTasks, policy.allowTasks, saving, cx)), cx)));
  rows.push_back(gui::into_any(
      row(tr(cx.app, "Gestire le etichette"), tr(cx.app, "Creare etichette e assegnarle alle email."), "tag",
          gui::into_any(switch_(kAllowLabels, policy.allowLabels, saving, cx)), cx)));
  const auto& accounts = app.data().accounts;
  // With a single account there is nothing to choose between, so the row is left out.
  if (accounts.size() > 1) {
    auto chips = gui::div().flex_row().flex_wrap().gap(6);
    for (const auto& account : accounts) {
      // A missing id set means that every account is visible, while an empty one means that none
      // is. With accounts A and B, no set selects both chips, {A} selects only the first and {}
      // selects neither.
      const bool selected = !policy.allowedAccountIds || policy.allowedAccountIds->count(account.id) > 0;
      const std::string domain = account.favicon_domain();
      const gui::Hsla colour = ui::identity::account_color(accounts, account.id, cx.app);
      auto icon = ui::identity::domain_icon(domain, account.displayName, colour, cx.app, 14);
      // The chips are not disabled during a save; toggle_account drops the click instead. The
      // handler keeps a copy of the id, since the account list may have been reloaded by the time
      // of the click.
      std::move(chips).child(
          ui::chips::FilterPill(gui::ElementId("agent-account-" + account.id), account.displayName)
              .leading(gui::into_any(std::move(icon)))
              .selected(selected)
              .on_click(on_app(cx, [id = account.id](MailApp& m, Cx& c) { toggle_account(m, id, c); }))
              .render(cx.app));
    }
    rows.push_back(gui::into_any(gui::div()
                                     .flex_col()
                                     .gap(8)
                                     .p(16)
                                     .child(gui::div().font_weight(480).child(tr(cx.app, "Caselle visibili")))
                                     .child(std::move(chips))));
  }
  return group(tr(cx.app, "Cosa possono fare"), std::nullopt, std::move(rows), cx);
}

gui::Div advanced(MailApp& app, gui::Window& window, Cx& cx) {
  const auto& t = cx.app.global<theme::Theme>();
  const SettingsState& s = app.settings_view;
  // The header is built whether or not the section is open, since it is also the way to open it.
  // The hover colour is copied into its handler, which runs after this function has returned.
  auto header = gui::div()
                    .id(gui::ElementId("assistants-advanced"))
                    .flex_row()
                    .items_center()
                    .gap(6)
                    .p_x(6)
                    .p_y(4)
                    .rounded(6)
                    .cursor_pointer()
                    .hover([c = t.fill](gui::Style& style) { style.background = gui::solid(c); })
                    .on_click([weak = cx.weak_entity()](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                      weak.update(a, [](MailApp& m, Cx& c) {
                        // The open state is kept in settings_view because the elements are rebuilt
                        // at each render and cannot hold it. The notify call brings about the
                        // render that shows the change.
                        m.settings_view.advanced_open = !m.settings_view.advanced_open;
                        c.notify();
                      });
                    })
                    .child(ui::Icon(s.advanced_open ? "chevron.down" : "chevron.right", 9).render())
                    .child(gui::div().text_size(13).font_weight(480).child(
                        tr(cx.app, "Avanzate: terminale e strumenti")));
  auto block = gui::div().flex_col().gap(8).child(gui::div().flex_row().child(std::move(header)));
  // When closed, the function ends here, so neither the commands nor the tool list are built.
  if (!s.advanced_open) return block;

  // Both commands below use this one text, so they name the same program. The demo flag goes along
  // so that executable_text can treat the demo differently.
  const std::string executable = executable_text(app.demo, connector::mcp_executable());
  auto terminal =
      gui::div()
          .flex_col()
          .gap(8)
          .child(gui::div().font_weight(480).child(tr(cx.app, "Da terminale")))
          .child(gui::div().text_size(13).text_color(t.text_secondary).child(tr(cx.app, kTerminalNote)))
          .child(ui::field::code_block(gui::ElementId("mcp-claude-code"), claude_code_command(executable),
                                       window, cx.app))
          .child(
              ui::field::code_block(gui::ElementId("mcp-codex"), codex_command(executable), window, cx.app));
  auto tags = gui::div().flex_row().flex_wrap().gap(6);
  // The result of child() is dropped in this loop, as it is in several places in this file; that
  // works because it changes the element in place.
  for (std::string_view name : kToolNames)
    std::move(tags).child(gui::div()
                              .flex_row()
                              .items_center()
                              .h(20)
                              .p_x(6)
                              .rounded(6)
                              .bg(gui::solid(t.fill))
                              .font_family("Menlo")
                              .text_size(12)
                              .child(std::string(name)));
  auto card = ui::surfaces::card_with(cx.app, 16, 16)
                  .id(gui::ElementId("assistants-advanced-card"))
                  .flex_col()
                  .gap(24)
                  .child(std::move(terminal))
                  .child(gui::div()
                             .flex_col()
                             .gap(8)
                             .child(gui::div().font_weight(480).child(tr(cx.app, "Strumenti offerti")))
                             .child(std::move(tags)));
  // This warning can be on the page together with the one in linked_apps, so it has an id of its
  // own.
  if (!s.executable_found && !app.demo)
    std::move(card).child(
        status_line("exclamationmark.triangle.fill", tr(cx.app, connector::kNoExecutableMessage), t.warning)
            .id(gui::ElementId("connector-missing-advanced")));
  return std::move(block).child(std::move(card));
}

gui::Div access_log(MailApp& app, Cx& cx) {
  const auto& t = cx.app.global<theme::Theme>();
  // The time zone is read once, so all rows of one render are formatted alike.
  const base::LocalZone zone = base::local_zone();
  std::vector<gui::AnyElement> rows;
  for (const auto& entry : audit_log(app)) {
    // The number of rows so far is this entry's position, starting at 0. It makes the row id
    // unique even when two entries have the same tool, time and summary.
    const size_t n = rows.size();
    auto badge =
        entry.allowed
            ? ui::chips::badge(tr(cx.app, "OK"), ui::chips::BadgeTone::Success, std::nullopt, cx.app)
            : ui::chips::badge(tr(cx.app, "Negato"), ui::chips::BadgeTone::Danger, std::nullopt, cx.app);
    // Badge, tool name and time keep their width, and the badge column is fixed at 60 so that the
    // tool names line up. Only the summary gives way: min_w(0) lets it become narrower than its
    // text, which is then truncated.
    rows.push_back(
        gui::into_any(gui::div()
                          .id(gui::ElementId::hashed("access-log-row", n))
                          .flex_row()
                          .items_center()
                          .gap(12)
                          .p_x(16)
                          .min_h(kRowHeight)
                          .child(gui::div().flex_none().flex_row().w(60).child(std::move(badge)))
                          .child(gui::div().flex_none().font_family("Menlo").text_size(12).child(entry.tool))
                          .child(gui::div()
                                     .flex_grow()
                                     .flex_shrink()
                                     .min_w(0)
                                     .text_size(13)
                                     .overflow_hidden()
                                     .truncate()
                                     .child(entry.summary))
                          .child(gui::div()
                                     .flex_none()
                                     .text_size(12)
                                     .text_color(t.text_secondary)
                                     .child(audit_time(entry.at, zone)))));
  }
  // An empty log still gets one row, so the group does not appear as a bare frame.
  if (rows.empty())
    rows.push_back(gui::into_any(
        row(tr(cx.app, "Nessuna richiesta finora"), std::nullopt, std::nullopt, std::nullopt, cx)));
  return group(tr(cx.app, "Registro accessi"), tr(cx.app, kLogNote), std::move(rows), cx);
}

// The completion of a check or an action: the statuses it found, when it found any.
void store_inspection(SettingsState& s, const connector::Inspection& found) {
  // The whole status list is replaced, including any error text in it. A message that has to
  // survive must therefore be set after this call, as configure_connector does.
  s.executable_found = found.executable_found;
  s.statuses = found.statuses;
}

}  // namespace

// Runs at the first display of the page and on the refresh button. The result reaches the page
// through settings_view, which the rows read at the next render.
void refresh_connectors(MailApp& app, Cx& cx) {
  SettingsState& s = app.settings_view;
  // Checks and link actions share this flag, so a check cannot read the settings while an action
  // is changing them, and two jobs cannot overwrite each other's statuses.
  if (s.busy) return;
  if (app.demo) {
    // The demo finishes at once and starts no job. Only the first application gets a sample
    // status; the others keep the one they have.
    s.check_completed = true;
    s.executable_found = true;
    s.statuses[0] = ConnectorStatus{std::nullopt, true, true};
    cx.notify();
    return;
  }
  s.busy = true;
  // The path is copied so that the worker does not read MailApp from its own thread.
  const std::string archive = app.paths.database_path;
  gui::App* ui = &cx.app;
  services::blocking("corvenzo-connector-check", [archive] {
    return connector::inspect(archive);
  }).then(cx.app, [weak = cx.weak_entity(), ui](std::optional<connector::Inspection> found) {
    weak.update(*ui, [&](MailApp& m, Cx& c) {
      SettingsState& state = m.settings_view;
      // This is set even when the result was lost. Otherwise assistants() would see an unfinished
      // check at each render and start another one, without end.
      state.check_completed = true;
      state.busy = false;
      if (found) {
        store_inspection(state, *found);
      } else {
        // Without a result the earlier statuses stay, and each row shows the error beside what was
        // last known.
        for (auto& status : state.statuses)
          status.error = tr(c.app, kCheckLost);
      }
      c.notify();
    });
  });
  // This render shows the busy state; the one requested in the completion shows the outcome.
  cx.notify();
}

// Links or unlinks one application on a worker thread and inspects all of them again in the same
// job, so one completion updates the whole list.
void configure_connector(MailApp& app, size_t index, bool link, Cx& cx) {
  SettingsState& s = app.settings_view;
  // The bounds test has to come before index is used for kConnectorApps below and for the status
  // list in the completion.
  if (app.demo || s.busy || index >= connector::kConnectorApps.size()) return;
  s.busy = true;
  // The previous notice goes away at the start, so that it does not stand beside the outcome of a
  // new action, even one for another application.
  s.notice.reset();
  const std::string archive = app.paths.database_path;
  const ConnectorApp which = connector::kConnectorApps[index];
  using Outcome = std::pair<base::Result<void>, connector::Inspection>;
  gui::App* ui = &cx.app;
  services::blocking("corvenzo-connector-apply", [archive, which, link]() -> Outcome {
    base::Result<void> done;
    // Without a settings path there is nothing to apply, so the action fails with a message of its
    // own. The inspection below still runs.
    if (auto path = connector::config_path(which); !path)
      done = base::fail(std::string(connector::kNoFolderMessage));
    else
      done = connector::apply(which, *path, connector::mcp_executable(), archive,
                              link ? connector::ConnectorMode::Link : connector::ConnectorMode::Unlink);
    // The inspection comes after the change and also follows a failed one, so the rows show what
    // is really in the settings and not what was intended.
    return {std::move(done), connector::inspect(archive)};
  }).then(cx.app, [weak = cx.weak_entity(), ui, index, which, link](std::optional<Outcome> outcome) {
    weak.update(*ui, [&](MailApp& m, Cx& c) {
      SettingsState& state = m.settings_view;
      state.busy = false;
      // With no outcome there is no new inspection either, so the old statuses stay and only this
      // row gets an error.
      if (!outcome) {
        state.statuses[index].error = tr(c.app, kActionLost);
      } else {
        // This must come before the error is set, because it replaces every status and would erase
        // the message.
        store_inspection(state, outcome->second);
        if (!outcome->first)
          state.statuses[index].error = outcome->first.error().message();
        else
          state.notice = std::make_pair(which, std::string(link ? kLinked : kUnlinked));
      }
      c.notify();
    });
  });
  cx.notify();
}

// The index is not tested here, so the caller must pass one below the size of kConnectorApps, as
// the loop in linked_apps does.
gui::AnyElement app_row(MailApp& app, size_t index, gui::Window& window, Cx& cx) {
  const auto& t = cx.app.global<theme::Theme>();
  const SettingsState& s = app.settings_view;
  const ConnectorApp which = connector::kConnectorApps[index];
  const ConnectorStatus& status = s.statuses[index];
  const bool claude = which == ConnectorApp::Claude;
  const std::string name(connector::display_name(which));
  const std::string slug(connector::slug(which));
  // The lock covers the demo, a running job and the time before the first check has completed,
  // when the statuses are not yet known.
  const bool locked = actions_locked(app.demo, s.busy, s.check_completed);
  // row_buttons decides which actions appear and which are enabled; the code below only draws
  // them. The demo counts as having the program.
  const RowButtons buttons = row_buttons(status, s.executable_found || app.demo, locked);

  auto logo = gui::div()
                  .flex_row()
                  .flex_none()
                  .items_center()
                  .justify_center()
                  .size(36)
                  .rounded(10.8f)
                  .bg(gui::solid(claude ? kClaudeTile : t.text))
                  .shadow({gui::BoxShadow{t.shadow.multiply_alpha(0.14f), {0, 2}, 6, 0, false}})
                  .child(gui::img(logo_image(claude)).size(18).object_fit(gui::ObjectFit::Contain));

  auto text = gui::div()
                  .flex_col()
                  .flex_grow()
                  .flex_shrink()
                  .min_w(0)
                  .gap(3)
                  .child(gui::div()
                             .flex_row()
                             .items_center()
                             .gap(8)
                             .child(gui::div().child(name))
                             .child(badge_element(row_badge(status, s.check_completed, s.busy), std::nullopt,
                                                  cx.app)))
                  .child(gui::div()
                             .text_size(13)
                             .text_color(t.text_secondary)
                             .child(tr(cx.app, claude ? kClaudeDescription : kChatGptDescription)));
  // The error and the notice are separate lines and are tested separately. A notice belongs to the
  // last action, so only one row can have it.
  if (status.error)
    std::move(text).child(gui::div().text_size(13).text_color(t.danger).child(tr(cx.app, *status.error)));
  if (s.notice && s.notice->first == which)
    std::move(text).child(
        gui::div().text_size(13).text_color(t.success).child(trf(cx.app, s.notice->second, {name})));

  auto actions = gui::div().flex_row().flex_none().items_center().gap(8);
  // Linking and unlinking call the same function and differ only in the flag they pass, false here
  // and true for the link button.
  if (buttons.unlink)
    std::move(actions).child(
        button("connector-unlink-" + slug, tr(cx.app, "Scollega"), ui::button::Variant::Ghost,
               ui::button::Size::Medium, !buttons.unlink_enabled)
            .on_click(on_app(cx, [index](MailApp& m, Cx& c) { configure_connector(m, index, false, c); }))
            .render(window, cx.app));
  // This one is never disabled, since it only opens a web page and changes neither the settings
  // nor the state of the page.
  if (buttons.download)
    std::move(actions).child(
        button("connector-download-" + slug, tr(cx.app, "Scarica l’app"), ui::button::Variant::Ghost,
               ui::button::Size::Medium, false)
            .on_click([page = std::string(download_page(which))](const gui::ClickEvent&, gui::Window&,
                                                                 gui::App& a) { (void)a.open_url(page); })
            .render(window, cx.app));
  // "Aggiorna" and "Collega" are the same action: an outdated link is renewed by applying the link
  // again.
  if (buttons.link)
    std::move(actions).child(
        button("connector-link-" + slug, tr(cx.app, buttons.link_is_update ? "Aggiorna" : "Collega"),
               ui::button::Variant::Primary, ui::button::Size::Medium, !buttons.link_enabled)
            .icon("link")
            .on_click(on_app(cx, [index](MailApp& m, Cx& c) { configure_connector(m, index, true, c); }))
            .render(window, cx.app));

  return gui::into_any(gui::div()
                           .id(gui::ElementId("connector-" + slug))
                           .flex_row()
                           .items_center()
                           .gap(12)
                           .p(16)
                           .child(std::move(logo))
                           .child(std::move(text))
                           .child(std::move(actions)));
}

std::vector<gui::AnyElement> assistants(MailApp& app, gui::Window& window, Cx& cx) {
  // The check is started before any block is built, so the blocks already show it as running.
  // Testing both flags limits it to one automatic check: busy covers the renders while it runs,
  // check_completed those that follow.
  if (!app.settings_view.check_completed && !app.settings_view.busy) refresh_connectors(app, cx);
  std::vector<gui::AnyElement> out;
  out.push_back(gui::into_any(how_it_works(app, cx)));
  out.push_back(gui::into_any(linked_apps(app, window, cx)));
  // access_card already returns a type-erased element, so unlike its neighbours it needs no
  // into_any.
  out.push_back(access_card(app, window, cx));
  out.push_back(gui::into_any(permissions(app, cx)));
  out.push_back(gui::into_any(advanced(app, window, cx)));
  out.push_back(gui::into_any(access_log(app, cx)));
  return out;
}

}  // namespace corvenzo::views::settings::ai
