#include "corvenzo/views/home/home.hpp"

#include <algorithm>

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/chips.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/ui/identity.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "corvenzo/views/home/dates.hpp"
#include "corvenzo/views/sheets.hpp"

namespace corvenzo::views::home {

using app::MailApp;
using app::MailboxView;
using app::Selection;
using i18n::tr;
using i18n::trf;
using mail_core::models::MailMessage;
namespace button = ui::button;
namespace surfaces = ui::surfaces;

namespace {

// clang-format off
constexpr std::string_view kAccountsNoticeText = i18n::source("Aggiungi caselle Gmail, iCloud, Yahoo, Aruba o di qualsiasi servizio IMAP: le vedi insieme in un'unica posta in arrivo.");
constexpr std::string_view kStyleNoticeText = i18n::source("Analizzo le email inviate per imparare saluti, chiusure e quando dai del tu o del Lei. Tutto resta sul Mac.");
// clang-format on

const theme::Theme& theme_of(const gui::App& cx) {
  return cx.global<theme::Theme>();
}

gui::Div text_div(std::string text) {
  return gui::div().child(gui::text(std::move(text)));
}

Selection awaiting_selection() {
  return {Selection::Mailbox{MailboxView{MailboxView::AwaitingReply{}}}};
}

button::ClickHandler select_click(gui::WeakEntity<MailApp> weak, Selection selection) {
  return [weak, selection](const gui::ClickEvent&, gui::Window&, gui::App& a) {
    weak.update(a, [&](MailApp& m, Cx& c) { m.select(selection, c); });
  };
}

std::string count_text(uint64_t n) {
  return std::to_string(n);
}

gui::AnyElement header(MailApp& app, gui::Window& window, Cx& cx) {
  gui::App& a = cx.app;
  const base::CivilTime today = base::local_zone().to_local(app.now());
  button::Button open(gui::ElementId("home-open-inbox"), tr(a, "Apri posta in arrivo"));
  open.variant = button::Variant::Secondary;
  open.size = button::Size::Medium;
  open.disabled = app.data().accounts.empty();
  if (!open.disabled) open.on_click_handler = select_click(app.handle, Selection::unified_inbox());
  return gui::into_any(surfaces::page_header(tr(a, "Oggi"), long_day(today, a),
                                             gui::into_any(std::move(open).render(window, a)), a));
}

gui::AnyElement metrics(MailApp& app, Cx& cx) {
  gui::App& a = cx.app;
  const auto& t = theme_of(a);
  const auto& data = app.data();
  const auto open_tasks = static_cast<uint64_t>(
      std::count_if(data.tasks.begin(), data.tasks.end(), [](const mail_core::tasks::TaskItem& task) {
        return task.status != mail_core::tasks::TaskStatus::done;
      }));
  struct Tile {
    const char* id;
    std::string value, label, caption;
    Selection selection;
  };
  Tile tiles[] = {
      {"home-metric-unread", count_text(data.total_unread), tr(a, "Non lette"), tr(a, "in arrivo"),
       Selection::unified_inbox()},
      {"home-metric-today", std::to_string(app.home.received_today), tr(a, "Ricevute oggi"),
       tr(a, "tutte le caselle"), Selection::unified_inbox()},
      {"home-metric-awaiting", count_text(data.awaiting_count), tr(a, "Da rispondere"),
       awaiting_caption(app.prefs.awaitingReplyDays, a), awaiting_selection()},
      {"home-metric-tasks", count_text(open_tasks), tr(a, "To-do aperti"), tr(a, "nella bacheca"),
       Selection{Selection::Tasks{}}},
  };
  auto card = surfaces::card_with(a, 0, 16).flex_row().items_stretch().w_full();
  bool first = true;
  for (auto& tile : tiles) {
    if (!first) card = std::move(card).child(gui::div().w(1).m_y(16).bg(gui::solid(t.border)));
    first = false;
    card = std::move(card).child(gui::div()
                                     .id(tile.id)
                                     .flex_1()
                                     .min_w(0)
                                     .flex_row()
                                     .p(20)
                                     .cursor_pointer()
                                     .on_click(select_click(app.handle, tile.selection))
                                     .child(surfaces::stat_tile(std::move(tile.value), std::move(tile.label),
                                                                std::move(tile.caption), a)));
  }
  return gui::into_any(std::move(card));
}

gui::AnyElement awaiting_row(MailApp& app, const MailMessage& message, Cx& cx) {
  gui::App& a = cx.app;
  const auto& t = theme_of(a);
  const auto& prefs = app.prefs;
  const auto& accounts = app.data().accounts;
  const bool unread = !message.isSeen;
  const mail_core::models::MailAddress who = correspondent(message);
  const std::string name = who.display_name();

  auto row = surfaces::list_row("home-awaiting-" + message.id, a).items_start().gap(12);
  if (prefs.showSenderIcons) {
    const auto domain = who.brand_domain();
    auto avatar = gui::div().relative().flex_none().child(ui::identity::domain_icon(
        domain ? std::optional<std::string_view>(*domain) : std::nullopt, name, std::nullopt, a, 28));
    if (unread)
      avatar = std::move(avatar).child(
          gui::div().absolute().top(-3).right(-3).size(12).rounded(6).border(2).border_color(t.surface).bg(
              gui::solid(t.accent)));
    row = std::move(row).child(std::move(avatar));
  }

  auto first_line = gui::div().flex_row().items_center().gap(6).w_full();
  if (unread && !prefs.showSenderIcons)
    first_line =
        std::move(first_line).child(gui::div().flex_none().size(8).rounded(4).bg(gui::solid(t.accent)));
  first_line = std::move(first_line)
                   .child(text_div(name)
                              .flex_shrink()
                              .min_w(0)
                              .truncate()
                              .font_weight(unread ? 640 : 380)
                              .text_color(unread ? t.text : t.text_secondary));
  if (message.isFlagged)
    first_line = std::move(first_line).child(ui::Icon("flag.fill", 9).with_color(t.warning).render());
  if (message.isAnswered)
    first_line = std::move(first_line)
                     .child(ui::Icon("arrowshape.turn.up.left", 12).with_color(t.text_secondary).render());
  if (message.hasAttachments)
    first_line = std::move(first_line).child(ui::Icon("paperclip", 10).with_color(t.text_muted).render());
  const std::string date = row_date(message.date, app.now(), base::local_zone(), language(a), tr(a, "Ieri"));
  first_line = std::move(first_line)
                   .child(gui::div().flex_1())
                   .child(text_div(date)
                              .flex_none()
                              .text_size(12)
                              .font_weight(unread ? 480 : 380)
                              .text_color(unread ? t.accent : t.text_muted));

  const std::string subject = message.subject.empty() ? tr(a, "(nessun oggetto)") : message.subject;
  auto lines = gui::div()
                   .flex_col()
                   .flex_1()
                   .min_w(0)
                   .gap(2)
                   .child(std::move(first_line))
                   .child(text_div(subject)
                              .text_size(13)
                              .truncate()
                              .font_weight(unread ? 560 : 380)
                              .text_color(unread ? t.text : t.text_secondary));
  if (prefs.previewLines > 0) {
    std::string snippet = row_snippet(message);
    if (!snippet.empty())
      lines = std::move(lines).child(
          text_div(std::move(snippet)).text_size(13).text_color(t.text_muted).line_clamp(prefs.previewLines));
  }
  if (accounts.size() > 1)
    if (const auto* account = app.account(message.accountId))
      lines = std::move(lines).child(
          gui::div()
              .id(gui::ElementId("home-awaiting-tag-" + message.id))
              .flex_row()
              .p_t(4)
              .child(ui::chips::account_tag(account->displayName,
                                            theme::hex_or(account->colorHex, t.text_muted), a)));
  row = std::move(row).child(std::move(lines));
  return gui::into_any(std::move(row).on_click(
      [weak = app.handle, id = message.id](const gui::ClickEvent&, gui::Window&, gui::App& cx_app) {
        weak.update(cx_app, [&](MailApp& m, Cx& c) {
          m.select(awaiting_selection(), c);
          // After the selection, which drops any earlier pending one: the mailbox page selects and
          // reveals the message once its listing holds it.
          m.mailbox.pending_select = id;
          c.notify();
        });
      }));
}

gui::AnyElement awaiting_section(MailApp& app, gui::Window& window, Cx& cx) {
  gui::App& a = cx.app;
  button::Button all(gui::ElementId("home-awaiting-all"), tr(a, "Vedi tutti"));
  all.variant = button::Variant::Ghost;
  all.size = button::Size::Small;
  all.on_click_handler = select_click(app.handle, awaiting_selection());
  auto list = surfaces::list_card(a);
  for (const auto& message : app.home.awaiting)
    list = std::move(list).child(awaiting_row(app, message, cx));
  return gui::into_any(
      gui::div()
          .flex_col()
          .gap(12)
          .child(surfaces::section_header(tr(a, "In attesa di una tua risposta"), std::nullopt,
                                          gui::into_any(std::move(all).render(window, a)), a))
          .child(std::move(list)));
}

gui::AnyElement account_row(MailApp& app, const mail_core::models::Account& account, Cx& cx) {
  gui::App& a = cx.app;
  const auto& t = theme_of(a);
  auto row =
      surfaces::list_row("home-account-" + account.id, a)
          .items_center()
          .gap(12)
          .child(ui::identity::account_icon(account, a, 36))
          .child(gui::div()
                     .flex_col()
                     .flex_1()
                     .min_w(0)
                     .child(text_div(account.displayName).truncate().text_color(t.text))
                     .child(text_div(account.email).truncate().text_size(13).text_color(t.text_muted)));
  if (account.lastError) {
    row = std::move(row).child(gui::div()
                                   .id(gui::ElementId("home-account-error-" + account.id))
                                   .flex_none()
                                   .tooltip(ui::tooltip(*account.lastError))
                                   .child(ui::chips::badge(tr(a, "Errore di sincronizzazione"),
                                                           ui::chips::BadgeTone::Danger, std::nullopt, a)));
  } else if (account.lastSyncAt) {
    row = std::move(row).child(text_div(trf(a, "Aggiornata %@", {relative_time(*account.lastSyncAt, a)}))
                                   .id(gui::ElementId("home-account-sync-" + account.id))
                                   .flex_none()
                                   .text_size(13)
                                   .text_color(t.text_muted));
  }
  const auto unread = app.data().account_unread.find(account.id);
  if (unread != app.data().account_unread.end() && unread->second > 0)
    row = std::move(row).child(gui::div().flex_none().child(
        ui::chips::badge(trf(a, "%lld non lette", {static_cast<int64_t>(unread->second)}),
                         ui::chips::BadgeTone::Info, std::nullopt, a)));
  row = std::move(row).child(ui::Icon("chevron.right", 11).with_color(t.text_muted).render());
  return gui::into_any(
      std::move(row).on_click(select_click(app.handle, Selection{Selection::Account{account.id}})));
}

gui::AnyElement accounts_section(MailApp& app, Cx& cx) {
  gui::App& a = cx.app;
  auto list = surfaces::list_card(a);
  for (const auto& account : app.data().accounts)
    list = std::move(list).child(account_row(app, account, cx));
  return gui::into_any(gui::div()
                           .flex_col()
                           .gap(12)
                           .child(surfaces::section_header(tr(a, "Caselle"), std::nullopt, std::nullopt, a))
                           .child(std::move(list)));
}

}  // namespace

HomeRead read(const mail_core::store::MailStore& store, base::UtcInstant since, uint32_t days) {
  HomeRead out;
  if (auto count = store.received_count(std::nullopt, since)) out.received_today = *count;
  if (auto rows = store.awaiting_reply(awaiting_days(days), kAwaitingRows)) out.awaiting = std::move(*rows);
  return out;
}

HomeKey current_key(const MailApp& app, const base::LocalZone& zone) {
  const base::CivilTime today = zone.to_local(app.now());
  return {app.revision, today.year, today.month, today.day, app.prefs.awaitingReplyDays};
}

void refresh(MailApp& app, Cx& cx) {
  const base::LocalZone zone = base::local_zone();
  const HomeKey key = current_key(app, zone);
  HomeState& state = app.home;
  if (state.shown_key == key || state.pending_key == key) return;
  const base::UtcInstant since = since_midnight(app.now(), zone);
  if (app.demo) {
    HomeRead result = read(*app.store, since, key.awaiting_days);
    state.received_today = result.received_today;
    state.awaiting = std::move(result.awaiting);
    state.shown_key = key;
    return;
  }
  state.pending_key = key;
  cx.app
      .background_spawn<HomeRead>(
          gui::Priority::Low,
          [store = app.store, since, days = key.awaiting_days] { return read(*store, since, days); },
          [weak = cx.weak_entity(), key](gui::App& a, HomeRead result) {
            weak.update(a, [&](MailApp& m, Cx& c) {
              // Overtaken by a newer read, or by a reload applied meanwhile: the next draw reads again.
              if (m.home.pending_key != key || m.revision != key.generation) return;
              m.home.received_today = result.received_today;
              m.home.awaiting = std::move(result.awaiting);
              m.home.shown_key = key;
              m.home.pending_key.reset();
              c.notify();
            });
          })
      .detach();
}

std::optional<gui::AnyElement> notice(MailApp& app, gui::Window& window, Cx& cx) {
  gui::App& a = cx.app;
  if (app.data().accounts.empty()) {
    button::Button add(gui::ElementId("home-add-account"), tr(a, "Aggiungi casella"));
    add.variant = button::Variant::Primary;
    add.size = button::Size::Medium;
    add.on_click_handler = open_sheet_click(app.handle, app::Sheet{app::Sheet::AddAccount{}});
    std::vector<gui::AnyElement> actions;
    actions.push_back(gui::into_any(std::move(add).render(window, a)));
    return gui::into_any(surfaces::notice("home-notice-accounts", "tray.and.arrow.down",
                                          tr(a, "Collega le tue caselle"), tr(a, kAccountsNoticeText),
                                          std::move(actions), std::nullopt, a));
  }
  const auto& dismissed = app.prefs.dismissedNotices;
  if (app.data().style_profile ||
      std::find(dismissed.begin(), dismissed.end(), kHideStyleNotice) != dismissed.end())
    return std::nullopt;
  button::Button analyze(gui::ElementId("home-analyze-style"), tr(a, "Analizza le email inviate"));
  analyze.variant = button::Variant::Secondary;
  analyze.size = button::Size::Small;
  analyze.on_click_handler = select_click(app.handle, Selection{Selection::Style{}});
  std::vector<gui::AnyElement> actions;
  actions.push_back(gui::into_any(std::move(analyze).render(window, a)));
  surfaces::DismissHandler dismiss = [weak = app.handle](const gui::ClickEvent&, gui::Window&, gui::App& ca) {
    weak.update(ca, [&](MailApp& m, Cx& c) {
      m.update_prefs(
          [](mail_platform::Preferences& p) {
            if (std::find(p.dismissedNotices.begin(), p.dismissedNotices.end(), kHideStyleNotice) ==
                p.dismissedNotices.end())
              p.dismissedNotices.emplace_back(kHideStyleNotice);
          },
          c);
    });
  };
  return gui::into_any(surfaces::notice("home-notice-style", "text.quote",
                                        tr(a, "Fai imparare il tuo modo di scrivere"),
                                        tr(a, kStyleNoticeText), std::move(actions), std::move(dismiss), a));
}

std::string awaiting_caption(uint32_t days, const gui::App& cx) {
  if (days == 7) return tr(cx, "ultimi 7 giorni");
  return trf(cx, "ultimi %lld giorni", {static_cast<int64_t>(awaiting_days(days))});
}

gui::AnyElement render(MailApp& app, gui::Window& window, Cx& cx) {
  refresh(app, cx);
  gui::App& a = cx.app;
  surfaces::Page page = surfaces::page("home-page", a, kPageWidth);
  page.column = std::move(page.column).gap(32).child(header(app, window, cx));
  if (auto region = notice(app, window, cx)) page.column = std::move(page.column).child(std::move(*region));
  if (!app.data().accounts.empty()) {
    page.column = std::move(page.column).child(metrics(app, cx));
    if (!app.home.awaiting.empty())
      page.column = std::move(page.column).child(awaiting_section(app, window, cx));
    page.column = std::move(page.column).child(accounts_section(app, cx));
  }
  return gui::into_any(surfaces::page_finish(std::move(page)));
}

}  // namespace corvenzo::views::home
