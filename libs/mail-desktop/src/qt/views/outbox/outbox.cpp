/*
 * Draws the page of messages that have not left yet, and the floating pill that lets the user take
 * back a send. The page makes one row for each entry in app.outbox.items; the entry's status
 * decides its icon, its status line and its buttons. The pill depends on app.outbox.undo instead
 * and counts down to its deadline. Buttons in both places go through the same click wrapper, which
 * passes the message id to an operation of corvenzo::outbox, so the views only read the outbox
 * state and leave changes to those operations.
 */
#include "corvenzo/views/outbox/outbox.hpp"

#include <cmath>

#include "base/unicode.hpp"
#include "corvenzo/app/render.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/outbox/app.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/chips.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/ui/identity.hpp"
#include "corvenzo/ui/motion.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "corvenzo/views/sheets.hpp"

namespace corvenzo::views::outbox {

using namespace std::chrono_literals;
using app::MailApp;
using i18n::tr;
using i18n::trf;
using mail_core::outbox::OutboxStatus;
namespace button = ui::button;
namespace surfaces = ui::surfaces;

namespace {

// clang-format off
constexpr std::string_view kSubtitle = i18n::source("I messaggi che devono ancora partire: programmati, appena inviati o non riusciti.");
constexpr std::string_view kEmptyText = i18n::source("Con «Invia più tardi» un messaggio aspetta qui l'orario scelto.");
// clang-format on

const theme::Theme& theme_of(const gui::App& cx) {
  return cx.global<theme::Theme>();
}

gui::Div text_div(std::string text) {
  return gui::div().child(gui::text(std::move(text)));
}

// Secondary leaves the switch and shares the final return. Without a default case, the compiler
// can warn when a new colour is not handled.
gui::Hsla colour_of(StatusLook::Colour colour, const theme::Theme& t) {
  switch (colour) {
    case StatusLook::Colour::Accent:
      return t.accent;
    case StatusLook::Colour::Warning:
      return t.warning;
    case StatusLook::Colour::Secondary:
      break;
  }
  return t.text_secondary;
}

using Operation = void (*)(MailApp&, const std::string&, corvenzo::outbox::AppCx&);

// The handler keeps its own copy of the id and a weak handle to the app. It therefore does not
// depend on the OutboxItem it was built from, which may be gone by the time of the click.
button::ClickHandler operation_click(gui::WeakEntity<MailApp> weak, Operation operation, std::string id) {
  return [weak, operation, id](const gui::ClickEvent&, gui::Window&, gui::App& a) {
    weak.update(a, [&](MailApp& m, Cx& c) { operation(m, id, c); });
  };
}

gui::Div small_button(std::string id, std::string label, button::Variant variant, button::ClickHandler click,
                      gui::Window& window, gui::App& a) {
  button::Button b(gui::ElementId(std::move(id)), std::move(label));
  b.variant = variant;
  b.size = button::Size::Small;
  b.on_click_handler = std::move(click);
  return std::move(b).render(window, a);
}

gui::AnyElement item_row(MailApp& app, const OutboxItem& item, gui::Window& window, Cx& cx) {
  gui::App& a = cx.app;
  const auto& t = theme_of(a);
  const StatusLook look = status_look(app, item, cx);
  const gui::Hsla colour = colour_of(look.colour, t);
  // Trimming only decides whether the subject counts as empty. A subject of three spaces shows the
  // substitute text, while one with a leading space and words is shown exactly as stored.
  const std::string subject =
      base::unicode::trim(item.subject).empty() ? tr(a, "(nessun oggetto)") : item.subject;
  // The text column may shrink to nothing (min_w(0)), so a long subject or recipient list is
  // truncated instead of pushing the account tag and the buttons out of the row.
  auto row = gui::div()
                 .id(gui::ElementId("outbox-row-" + item.id))
                 .flex_row()
                 .items_center()
                 .p(16)
                 .gap(12)
                 .child(button::icon_tile(look.icon, colour, 30, a))
                 .child(gui::div()
                            .flex_col()
                            .flex_grow()
                            .flex_shrink()
                            .min_w(0)
                            .gap(2)
                            .child(text_div(subject).font_weight(480).text_color(t.text).truncate())
                            .child(text_div(trf(a, "A %@", {item.recipients}))
                                       .text_size(13)
                                       .text_color(t.text_secondary)
                                       .truncate())
                            .child(text_div(look.text)
                                       .id(gui::ElementId("outbox-status-" + item.id))
                                       .text_size(13)
                                       .text_color(colour)));
  // The tag is simply left out when the item's account is not found.
  if (const auto* account = app.account(item.accountId))
    row = std::move(row).child(gui::div().flex_none().child(ui::chips::account_tag(
        account->displayName, ui::identity::account_color(app.data().accounts, account->id, a), a)));
  auto buttons = gui::div().flex_none().flex_row().items_center().gap(8);
  // Any word other than "discard" and "edit" becomes the send button. A new word in actions
  // therefore needs its own branch here, or its button would send the message.
  for (const std::string_view word : actions(item)) {
    // The word and the item id together keep the ids distinct between buttons and rows: "edit" on
    // item 42 gives "outbox-edit-42".
    const std::string id = "outbox-" + std::string(word) + "-" + item.id;
    if (word == "discard")
      buttons = std::move(buttons).child(
          small_button(id, tr(a, "Elimina"), button::Variant::Ghost,
                       operation_click(app.handle, corvenzo::outbox::discard, item.id), window, a));
    else if (word == "edit")
      buttons = std::move(buttons).child(
          small_button(id, tr(a, "Modifica"), button::Variant::Secondary,
                       operation_click(app.handle, corvenzo::outbox::reopen, item.id), window, a));
    else
      buttons = std::move(buttons).child(
          small_button(id, tr(a, send_label(item)), button::Variant::Primary,
                       operation_click(app.handle, corvenzo::outbox::send_now, item.id), window, a));
  }
  return gui::into_any(std::move(row).child(std::move(buttons)));
}

}  // namespace

// Supplies the icon, text and colour of a row. Only a scheduled message shows its departure time;
// a queued one without a schedule is described as about to leave.
StatusLook status_look(MailApp& app, const OutboxItem& item, Cx& cx) {
  gui::App& a = cx.app;
  switch (item.status) {
    case OutboxStatus::queued:
      if (item.scheduled)
        return {trf(a, "Partirà %@", {corvenzo::outbox::when(app, item.sendAt, cx)}), "clock",
                StatusLook::Colour::Accent};
      return {tr(a, "Sta per partire"), "paperplane", StatusLook::Colour::Secondary};
    // An item already sent but still in the list reads the same as one being sent.
    case OutboxStatus::sending:
    case OutboxStatus::sent:
      return {tr(a, "Invio in corso…"), "paperplane", StatusLook::Colour::Secondary};
    case OutboxStatus::failed:
      break;
  }
  // Only failed items get here. The stored error is shown as it is, and the generic text stands in
  // when there is none.
  return {item.error ? *item.error : tr(a, "Non inviato"), "exclamationmark.triangle",
          StatusLook::Colour::Warning};
}

// Once sending has begun there is nothing to offer, so the row has no buttons. Otherwise the order
// here is their order from left to right. The views refer to string literals and stay valid after
// the return.
std::vector<std::string_view> actions(const OutboxItem& item) {
  if (item.status == OutboxStatus::sending || item.status == OutboxStatus::sent) return {};
  return {"discard", "edit", "send"};
}

// Only the wording depends on the status; both labels lead to the same send_now. The text returned
// is a source text that item_row translates.
std::string_view send_label(const OutboxItem& item) {
  return item.status == OutboxStatus::failed ? i18n::source("Riprova") : i18n::source("Invia ora");
}

std::string pill_text(int64_t seconds, const gui::App& cx) {
  return seconds > 0 ? trf(cx, "Invio tra %lld s", {seconds}) : tr(cx, "Invio in corso…");
}

// Rounds up, so the countdown does not reach 0 while time remains: 4.2 s gives 5, exactly 4 s
// gives 4 and 0.1 s gives 1. Zero or negative time gives 0, which pill_text turns into the sending
// text.
int64_t seconds_left(std::chrono::nanoseconds remaining) {
  if (remaining <= 0ns) return 0;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(remaining);
  // Whole seconds and the rest are converted separately and added as floats. A remainder too small
  // for a float is lost, so 4 s plus 1 ns gives 4, not 5.
  const float seconds =
      static_cast<float>(whole.count()) + static_cast<float>((remaining - whole).count()) / 1e9f;
  return static_cast<int64_t>(std::ceil(seconds));
}

gui::AnyElement render(MailApp& app, gui::Window& window, Cx& cx) {
  gui::App& a = cx.app;
  const auto& t = theme_of(a);
  surfaces::Page page = surfaces::page("outbox-page", a, kPageWidth);
  page.column = std::move(page.column)
                    .gap(32)
                    .child(surfaces::page_header(tr(a, "In uscita"), tr(a, kSubtitle), std::nullopt, a));
  const auto& items = app.outbox.items;
  if (items.empty()) {
    page.column = std::move(page.column)
                      .child(surfaces::card_with(a, 0, 16)
                                 .id("outbox-empty")
                                 .h(260)
                                 .flex_col()
                                 .child(surfaces::empty_state("tray.and.arrow.up", tr(a, "Niente in uscita"),
                                                              tr(a, kEmptyText), {}, a)));
  } else {
    auto list = surfaces::card_with(a, 0, 16).id("outbox-list").flex_col();
    // The dividing line follows every entry except the last: three messages have two lines between
    // them, and a single message has none.
    for (size_t i = 0; i < items.size(); ++i) {
      auto entry = gui::div().flex_col().child(item_row(app, items[i], window, cx));
      if (i + 1 < items.size())
        entry = std::move(entry).child(
            gui::div().id(gui::ElementId("outbox-rule", i)).w_full().h(1).bg(gui::solid(t.border)));
      list = std::move(list).child(std::move(entry));
    }
    page.column = std::move(page.column).child(std::move(list));
  }
  return gui::into_any(surfaces::page_finish(std::move(page)));
}

// Returns nothing when there is no send to undo. `toast_shown` only selects the distance from the
// bottom, so that the pill and a toast can be on screen together.
std::optional<gui::AnyElement> undo_pill(MailApp& app, bool toast_shown, gui::Window& window, Cx& cx) {
  if (!app.outbox.undo) return std::nullopt;
  gui::App& a = cx.app;
  const auto& t = theme_of(a);
  const corvenzo::outbox::Undo undo = *app.outbox.undo;
  // A deadline already past is clamped to zero, so the pill does not see a negative time.
  const auto remaining =
      std::max(std::chrono::nanoseconds(0),
               std::chrono::duration_cast<std::chrono::nanoseconds>(undo.deadline - a.now()));
  const int64_t seconds = seconds_left(remaining);
  // Each frame asks for the next one while time remains, which is what keeps the number moving
  // without any other event. At zero the requests stop.
  if (remaining > 0ns) window.request_animation_frame();
  const std::string text = pill_text(seconds, a);
  const gui::Hsla shadow = t.shadow;
  auto pill = gui::div()
                  .id("undo-send")
                  .flex_row()
                  .items_center()
                  .gap(10)
                  .p_t(6)
                  .p_r(6)
                  .p_b(6)
                  .p_l(14)
                  .rounded(14)
                  .bg(gui::solid(t.surface))
                  .border(1)
                  .border_color(sheet_border(t))
                  .shadow({{shadow.multiply_alpha(0.08f), {0, 3}, 6, 0, false},
                           {shadow.multiply_alpha(0.07f), {0, 11}, 11, 0, false},
                           {shadow.multiply_alpha(0.04f), {0, 26}, 15, 0, false}})
                  .child(ui::Icon("paperplane.fill", 13).with_color(t.accent).render())
                  .child(text_div(text).id("undo-send-text").min_w(110).text_size(13).text_color(t.text));
  // At zero both buttons disappear. The pill itself stays, with the sending text, for as long as
  // app.outbox.undo is set.
  if (seconds > 0)
    pill =
        std::move(pill)
            .child(small_button("undo-send-button", tr(a, "Annulla"), button::Variant::Ghost,
                                operation_click(app.handle, corvenzo::outbox::reopen, undo.id), window, a))
            .child(small_button("undo-send-now", tr(a, "Invia ora"), button::Variant::Ghost,
                                operation_click(app.handle, corvenzo::outbox::send_now, undo.id), window, a));
  // The row starts at the sidebar's edge, so the pill is centred over the content and not over the
  // whole window.
  const float left = app::sidebar_width(app.prefs.sidebarWidth);
  // The animation key is made of the message id and the deadline. It stays the same through the
  // countdown's redraws and changes for another message or a new deadline.
  return gui::into_any(
      gui::div()
          .id("undo-send-row")
          .absolute()
          .left(left)
          .right(0)
          .bottom(toast_shown ? kPillOverToast : kPillAlone)
          .flex_row()
          .justify_center()
          .child(ui::motion::rise_in(
              std::move(pill),
              ui::motion::key("undo-send", undo.id,
                              static_cast<int64_t>(undo.deadline.time_since_epoch().count())),
              230ms, 10)));
}

}  // namespace corvenzo::views::outbox
