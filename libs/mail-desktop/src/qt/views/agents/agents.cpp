/*
 * Builds the page where the user reviews mail drafts prepared by assistants and sees their latest
 * access requests. render() puts the page together from top to bottom on each pass, reading the
 * app's data and the settings state, and the buttons act later through a weak handle to MailApp.
 * Two steps of rendering also change state: the card inviting the user to connect an assistant can
 * start the connector check, and the request list refills a cache tied to the app's revision.
 * Drafts leave the page either by being discarded or through the composer.
 */
#include "corvenzo/views/agents/agents.hpp"

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/chips.hpp"
#include "corvenzo/ui/identity.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "corvenzo/views/composer/composer.hpp"
#include "corvenzo/views/settings/ai.hpp"
#include "corvenzo/views/style/page.hpp"

namespace corvenzo::views::agents {

using app::MailApp;
using app::Selection;
using app::SettingsSection;
using i18n::tr;
using i18n::trf;
using mail_core::models::AgentAuditEntry;
using mail_core::models::AgentDraft;
using mail_core::models::DraftStatus;
namespace button = ui::button;
namespace surfaces = ui::surfaces;

namespace {

// clang-format off
constexpr std::string_view kSubtitle = i18n::source("Claude, ChatGPT e altri assistenti leggono la posta e preparano bozze. Inviare spetta sempre a te.");
// Kept as source text and translated at each render, so the page follows the current language.
constexpr std::string_view kNoDraftsText = i18n::source("Quando un assistente prepara una mail, la trovi qui: la rivedi, la correggi e la invii tu.");
constexpr std::string_view kConnectText = i18n::source("Collega Claude o ChatGPT su questo computer: un clic, senza terminale.");
constexpr std::string_view kRequestsText = i18n::source("Le ultime richieste ricevute. Quelle negate arrivano mentre l'accesso è spento.");
// clang-format on

const theme::Theme& theme_of(const gui::App& cx) {
  return cx.global<theme::Theme>();
}

// Wraps the text in a div so that callers can chain size, colour and truncation onto it.
gui::Div text_div(std::string text) {
  return gui::div().child(gui::text(std::move(text)));
}

// Shared by the page header and the connect card, so both buttons lead to the same settings
// section. The handler runs after rendering has ended, hence the weak handle instead of a
// reference to the app.
button::ClickHandler to_assistants(gui::WeakEntity<MailApp> weak) {
  return [weak](const gui::ClickEvent&, gui::Window&, gui::App& a) {
    weak.update(a,
                [](MailApp& m, Cx& c) { m.select({Selection::Settings{SettingsSection::Assistants}}, c); });
  };
}

// Invitation to connect an assistant. It doesn't check whether one is linked; render() asks
// show_connect_card first.
gui::AnyElement connect_card(MailApp& app, gui::Window& window, Cx& cx) {
  gui::App& a = cx.app;
  const auto& t = theme_of(a);
  button::Button link = button::Button(gui::ElementId("agents-link"), tr(a, "Collega")).icon("link");
  link.variant = button::Variant::Primary;
  link.on_click_handler = to_assistants(app.handle);
  return gui::into_any(
      surfaces::card_with(a, 24, 16)
          .id("agents-connect-card")
          .flex_row()
          .items_center()
          .gap(16)
          .child(button::icon_tile("link", std::nullopt, 30, a))
          .child(gui::div()
                     .flex_col()
                     .flex_1()
                     .min_w(0)
                     .gap(2)
                     .child(text_div(tr(a, "Nessuna app collegata")).font_weight(480).text_color(t.text))
                     .child(text_div(tr(a, kConnectText)).text_size(13).text_color(t.text_secondary)))
          .child(std::move(link).render(window, a)));
}

// One draft with its recipient, agent, age and two actions. The element ids include the draft id,
// so they stay with the draft when others are removed and the rows move up.
gui::AnyElement draft_row(MailApp& app, const AgentDraft& draft, bool last, gui::Window& window, Cx& cx) {
  gui::App& a = cx.app;
  const auto& t = theme_of(a);
  const std::string subject = draft.subject.empty() ? tr(a, "(nessun oggetto)") : draft.subject;
  auto row =
      gui::div()
          .id(gui::ElementId("agents-draft-" + draft.id))
          .flex_row()
          .items_center()
          .gap(12)
          .p(16)
          .child(button::icon_tile("point.3.connected.trianglepath.dotted", std::nullopt, 30, a))
          .child(
              gui::div()
                  .flex_col()
                  .flex_1()
                  .min_w(0)
                  .gap(2)
                  .child(text_div(subject).font_weight(480).text_color(t.text).truncate())
                  .child(text_div(trf(a, "A %@ · da %@ · %@",
                                      {draft.to, draft.agentName, style::relative_time(draft.createdAt, a)}))
                             .text_size(13)
                             .text_color(t.text_secondary)
                             .truncate()));
  // The tag appears only if the draft's account is still loaded; otherwise the row is shown
  // without it.
  if (const auto* account = app.account(draft.accountId))
    row = std::move(row).child(gui::div().flex_none().child(ui::chips::account_tag(
        account->displayName, ui::identity::account_color(app.data().accounts, account->id, a), a)));

  button::Button discard_button(gui::ElementId("agents-discard-" + draft.id), tr(a, "Scarta"));
  discard_button.variant = button::Variant::Ghost;
  // The draft is captured by value because the click comes later, when the list this reference
  // points into may have been replaced.
  discard_button.on_click_handler = [weak = app.handle, draft](const gui::ClickEvent&, gui::Window&,
                                                               gui::App& ca) {
    weak.update(ca, [&](MailApp& m, Cx& c) { discard(m, draft, c); });
  };
  button::Button review(gui::ElementId("agents-review-" + draft.id), tr(a, "Rivedi e invia"));
  review.variant = button::Variant::Primary;
  // Only opens the draft in the composer; nothing is sent from this page.
  review.on_click_handler = [weak = app.handle, draft](const gui::ClickEvent&, gui::Window&, gui::App& ca) {
    weak.update(ca, [&](MailApp& m, Cx& c) { composer::open_agent_draft(m, draft, c); });
  };
  row = std::move(row)
            .child(gui::div().flex_none().child(std::move(discard_button).render(window, a)))
            .child(gui::div().flex_none().child(std::move(review).render(window, a)));

  auto entry = gui::div().flex_col().child(std::move(row));
  // A line under every row but the last: three drafts get two lines.
  if (!last)
    entry = std::move(entry).child(
        gui::div().id(gui::ElementId("agents-divider-" + draft.id)).w_full().h(1).bg(gui::solid(t.border)));
  return gui::into_any(std::move(entry));
}

// One logged request: outcome, tool, summary and time. Its element id is the position in the list,
// so it names a place and not a particular request.
gui::AnyElement request_row(const AgentAuditEntry& entry, size_t index, gui::App& a) {
  const auto& t = theme_of(a);
  return gui::into_any(
      gui::div()
          .id(gui::ElementId("agents-request", index))
          .flex_row()
          .items_center()
          .gap(12)
          .p_t(10)
          .p_b(10)
          .p_l(16)
          .p_r(16)
          .child(gui::div().w(60).flex_none().flex_row().child(
              entry.allowed
                  ? ui::chips::badge(tr(a, "OK"), ui::chips::BadgeTone::Success, std::nullopt, a)
                  : ui::chips::badge(tr(a, "Negato"), ui::chips::BadgeTone::Danger, std::nullopt, a)))
          .child(text_div(entry.tool).flex_none().font_family("Menlo").text_size(12).text_color(t.text))
          .child(
              text_div(entry.summary).flex_1().min_w(0).text_size(13).text_color(t.text_secondary).truncate())
          .child(
              text_div(style::short_date_time(entry.at)).flex_none().text_size(12).text_color(t.text_muted)));
}

// The access log, in the order audit_entries returns it. The heading and explanation stay visible
// even when the list is empty.
gui::AnyElement requests_block(MailApp& app, Cx& cx) {
  gui::App& a = cx.app;
  const auto& t = theme_of(a);
  const auto& entries = audit_entries(app);
  auto list = surfaces::card_with(a, 0, 16).id("agents-requests").flex_col();
  if (entries.empty()) {
    list = std::move(list).child(
        text_div(tr(a, "Nessuna richiesta finora")).id("agents-requests-empty").p(16).text_color(t.text));
  } else {
    for (size_t i = 0; i < entries.size(); ++i) {
      // The line goes before each row except the first, so n entries get n - 1 lines and none at
      // the edges.
      if (i > 0)
        list = std::move(list).child(
            gui::div().flex_row().w_full().child(gui::div().m_l(16).flex_1().h(1).bg(gui::solid(t.border))));
      list = std::move(list).child(request_row(entries[i], i, a));
    }
  }
  return gui::into_any(
      gui::div()
          .flex_col()
          .gap(8)
          .child(text_div(tr(a, "Registro accessi"))
                     .text_size(13)
                     .font_weight(480)
                     .text_color(t.text_secondary)
                     .p_l(4))
          .child(text_div(tr(a, kRequestsText)).text_size(13).text_color(t.text_muted).p_l(4).p_r(4))
          .child(std::move(list)));
}

}  // namespace

// Returns up to kAuditRows log entries from a cache, so that repeated renders don't query the
// store again. The reference is valid until the cache is next refilled, so use it within the
// current render.
const std::vector<AgentAuditEntry>& audit_entries(MailApp& app) {
  auto& audit = app.agents_view.audit;
  // The cache is keyed by revision: entries read at revision 7 are reused until the app reaches 8,
  // then read again. A log entry that doesn't change the revision won't show up before that.
  if (!audit || audit->first != app.revision) {
    // A read function set in the view state takes the place of the store's log.
    auto read = app.agents_view.read ? app.agents_view.read(*app.store, kAuditRows)
                                     : app.store->audit_log(kAuditRows);
    // A failed read is cached as an empty list too, so it looks like an empty log and isn't tried
    // again until the revision changes.
    audit.emplace(app.revision, read ? std::move(*read) : std::vector<AgentAuditEntry>{});
  }
  return audit->second;
}

// Tells whether to invite the user to connect an assistant, and starts the connector check if it
// hasn't been made. Calling it is therefore more than a query.
bool show_connect_card(MailApp& app, Cx& cx) {
  auto& s = app.settings_view;
  // The busy test keeps each render from starting another check while one is running.
  if (!s.check_completed && !s.busy) settings::ai::refresh_connectors(app, cx);
  // Until the check is complete the answer is unknown, so the card stays hidden instead of
  // appearing briefly to users who already have a linked assistant.
  if (!s.check_completed) return false;
  // One linked connector is enough to hide the card. If the completed check found no connectors at
  // all, the loop finds nothing and the card is shown.
  for (const auto& status : s.statuses)
    if (status.linked) return false;
  return true;
}

// Marks the draft as discarded through MailApp; the toast appears only if that call reports
// success.
void discard(MailApp& app, const AgentDraft& draft, Cx& cx) {
  if (app.set_agent_draft_status(draft, DraftStatus::discarded, cx))
    app.push_toast(tr(cx.app, "Bozza eliminata"), false, cx);
}

// The list of drafts waiting for review, or a placeholder when there are none. Both forms use the
// same element id, so the card keeps its identity when the last draft goes.
gui::AnyElement drafts_card(MailApp& app, gui::Window& window, Cx& cx) {
  gui::App& a = cx.app;
  const auto& drafts = app.data().agent_drafts;
  // The empty card has a fixed height, as there are no rows to give it one.
  if (drafts.empty())
    return gui::into_any(surfaces::card_with(a, 0, 16)
                             .id("agents-drafts")
                             .h(260)
                             .flex_col()
                             .child(surfaces::empty_state("tray", tr(a, "Nessuna bozza da rivedere"),
                                                          tr(a, kNoDraftsText), {}, a)));
  auto rows = surfaces::card_with(a, 0, 16).flex_col();
  // The last argument tells draft_row to leave out the dividing line: with three drafts it is true
  // only for i = 2.
  for (size_t i = 0; i < drafts.size(); ++i)
    rows = std::move(rows).child(draft_row(app, drafts[i], i + 1 == drafts.size(), window, cx));
  return gui::into_any(surfaces::card_with(a, 24, 16)
                           .id("agents-drafts")
                           .flex_col()
                           .gap(16)
                           .child(surfaces::section_header(
                               tr(a, "Bozze proposte"),
                               tr(a, "Scritte dagli agenti, in attesa della tua revisione"), std::nullopt, a))
                           .child(std::move(rows)));
}

// Puts the page together in a fixed order: header, optional connect card, access settings, drafts,
// request log.
gui::AnyElement render(MailApp& app, gui::Window& window, Cx& cx) {
  gui::App& a = cx.app;
  surfaces::Page page = surfaces::page("agents-page", a, kPageWidth);
  button::Button connect(gui::ElementId("agents-connect"), tr(a, "Collega e permessi"));
  connect.variant = button::Variant::Secondary;
  connect.on_click_handler = to_assistants(app.handle);
  // Each builder step consumes the column and returns it, so the result has to be assigned back
  // before the next step uses it.
  page.column = std::move(page.column)
                    .gap(32)
                    .child(surfaces::page_header(tr(a, "Agenti"), tr(a, kSubtitle),
                                                 gui::into_any(std::move(connect).render(window, a)), a));
  // Evaluated at every render, so the card disappears by itself once the check finds a linked
  // assistant.
  if (show_connect_card(app, cx)) page.column = std::move(page.column).child(connect_card(app, window, cx));
  page.column = std::move(page.column)
                    .child(settings::ai::access_card(app, window, cx))
                    .child(drafts_card(app, window, cx))
                    .child(requests_block(app, cx));
  return gui::into_any(surfaces::page_finish(std::move(page)));
}

}  // namespace corvenzo::views::agents
