// The composer's modal dialog, the send-later menu and the schedule dialog's picker. Every answer runs as
// an update of the composer and redraws it.
#include <cstdio>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/outbox/app.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/views/composer/composer.hpp"
#include "corvenzo/views/composer/send_text.hpp"
#include "corvenzo/views/home/dates.hpp"
#include "corvenzo/views/mailbox/dates.hpp"
#include "gui/window.hpp"

namespace corvenzo::views::composer {

namespace {

using ui::button::Button;
using ui::button::Variant;
using ui::dropdown::MenuHandle;

// Width of the one card that holds each kind of question. The pickers inside wrap or scroll and
// never widen it.
constexpr float kCardWidth = 460;
// A share of the viewport height, not a length: in a window 600 high the card grows to 540 and
// then scrolls its content.
constexpr float kCardMaxHeight = 0.9f;
// Counts today, so the chips run from offset 0 to offset 13.
constexpr int64_t kScheduleDays = 14;
// Shared by a picker's closed button and its open menu, so the two line up.
constexpr float kPickerWidth = 120;
// The minutes on offer. A Schedule holding another minute would still show it on the button, but
// no row of the menu would be marked as selected.
constexpr uint32_t kMinutes[] = {0, 15, 30, 45};

using Op = std::function<void(Composer&, gui::App&)>;

// Wraps a change to the composer as a click handler. It holds the composer weakly, so a button or
// menu that is still around does not keep a closed composer alive. The op only has to change
// state, because the redraw is requested here after it has run.
ui::button::ClickHandler answer(gui::WeakEntity<Composer> weak, Op op) {
  return [weak = std::move(weak), op = std::move(op)](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
    // Comes before the update, so the click goes no further up whatever the op does to the
    // composer.
    w.stop_propagation();
    weak.update(a, [&](Composer& k, gui::Context<Composer>& kcx) {
      op(k, kcx.app);
      kcx.notify();
    });
  };
}

// Builds the dialog's buttons in one size. Without the last two arguments a button has no icon and
// is enabled.
gui::Div button(gui::ElementId id, std::string label, Variant variant, ui::button::ClickHandler click,
                gui::Window& window, gui::App& cx, std::optional<std::string> icon = std::nullopt,
                bool disabled = false) {
  Button b(std::move(id), std::move(label));
  b.variant = variant;
  b.size = ui::button::Size::Medium;
  b.leading_icon = std::move(icon);
  b.disabled = disabled;
  return std::move(b).on_click(std::move(click)).render(window, cx);
}

// Pads hours and minutes to two digits: 7 gives "07" and 30 gives "30". The buffer has room for
// seven digits and the terminator, far more than a clock value needs.
std::string two_digits(uint32_t n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02u", n);
  return text;
}

// Changes the schedule dialog's choice, only while that dialog is the one shown.
Op edit_schedule(std::function<void(Schedule&)> change) {
  return [change = std::move(change)](Composer& k, gui::App&) {
    // The dialog is read again at click time, since it may have been closed or replaced after the
    // row or chip was drawn. In that case the choice is dropped without touching the other
    // dialog's data.
    if (!k.dialog) return;
    if (auto* s = std::get_if<Schedule>(&*k.dialog)) change(*s);
  };
}

// The wording of a send time the outbox uses in its toasts ("domani alle 08:00").
std::string when_text(const Composer& c, base::UtcInstant at, gui::App& cx) {
  std::string text;
  // The lambda returns nothing, so this bool comes from the update itself and says nothing about
  // the wording. When it is false, text was not filled and the plain local time is used instead,
  // such as "08:05".
  const bool worded =
      c.app.update(cx, [&](app::MailApp& m, app::MailApp::Cx& mcx) { text = outbox::when(m, at, mcx); });
  if (worded) return text;
  const base::CivilTime local = base::local_zone().to_local(at);
  return two_digits(local.hour) + ":" + two_digits(local.minute);
}

// Draws the day chips and the hour and minute pickers from the given Schedule and keeps no state
// of its own. A click writes into the composer's dialog through edit_schedule, and the redraw that
// follows brings the new values back here.
gui::Div schedule_rows(const Composer& c, const Schedule& s, gui::Window& window, gui::App& cx) {
  const theme::Theme& t = cx.global<theme::Theme>();
  const base::LocalZone zone = base::local_zone();
  // Uses the composer's clock, the same one render_dialog passes to schedule_time, so the chips
  // and the computed send time agree on which day is today.
  const base::CivilTime today = zone.to_local(c.clock(cx)->now());
  const std::string language = home::language(cx);
  auto days = gui::div().flex_row().flex_wrap().gap(6);
  for (int64_t offset = 0; offset < kScheduleDays; ++offset) {
    std::string label;
    if (offset == 0) {
      label = i18n::tr(cx, "Oggi");
    } else if (offset == 1) {
      label = i18n::tr(cx, "Domani");
    } else {
      // The first two chips have words; from offset 2 on the label is a date. Adding the offset to
      // a day number, not to the day of the month, carries over month and year ends: 30 January
      // plus 3 becomes 2 February.
      base::CivilTime noon;
      base::civil_from_days(base::days_from_civil(today.year, today.month, today.day) + offset, noon.year,
                            noon.month, noon.day);
      // Only the date is shown, so the hour is set to midday, well away from either midnight.
      noon.hour = 12;
      label = mailbox::day_month(noon, language, false);
    }
    // The choice is stored as a distance from today and not as a date, so it is compared with the
    // offset directly.
    const bool current = offset == s.day;
    const gui::Hsla hover = t.dark ? gui::white().alpha(0.08f) : t.shadow.multiply_alpha(0.06f);
    // The offset is part of the id, which keeps the chips apart, and is captured by value because
    // the click comes long after the loop has ended. Picking a day leaves the chosen hour and
    // minute as they are.
    auto chip = gui::div()
                    .id(gui::ElementId("schedule-day", static_cast<uint64_t>(offset)))
                    .flex_none()
                    .p_x(10)
                    .p_y(5)
                    .rounded(999)
                    .text_size(12)
                    .font_weight(current ? 560 : 460)
                    .border(1)
                    .cursor_pointer()
                    .on_click(answer(c.self, edit_schedule([offset](Schedule& x) { x.day = offset; })))
                    .child(gui::text(std::move(label)));
    // The chosen chip gets the accent colours and no hover effect; the others react to the
    // pointer.
    if (current)
      std::move(chip).bg(t.accent_soft).border_color(t.accent_border).text_color(t.accent_strong);
    else
      std::move(chip).border_color(t.border).text_color(t.text).hover(
          [hover](gui::Style& st) { st.background = gui::solid(hover); });
    std::move(days).child(std::move(chip));
  }
  const Composer::SchedulePicker picker = c.schedule_picker();
  // Builds one picker and renders it at once, which is why it may capture window and cx by
  // reference. The inner lambda draws the button later, so it owns copies of its id and value.
  const auto dropdown = [&](const char* id, uint32_t value, ui::dropdown::MenuBuilder menu) {
    const std::string button_id = std::string(id) + "-button";
    return gui::div()
        .w(kPickerWidth)
        .child(ui::dropdown::Dropdown::custom(gui::ElementId(id),
                                              [button_id, value](bool open, gui::Window& w, gui::App& a) {
                                                // The value is the one from this render. Choosing
                                                // another row redraws the composer, and that builds
                                                // a new button with the new number.
                                                Button b(gui::ElementId(button_id), two_digits(value));
                                                b.trailing_icon = open ? "chevron.up" : "chevron.down";
                                                b.size = ui::button::Size::Medium;
                                                b.full_width = true;
                                                return gui::into_any(std::move(b).render(w, a));
                                              })
                   .menu(std::move(menu))
                   .width(kPickerWidth)
                   .render(window, cx));
  };
  auto time = gui::div()
                  .flex_row()
                  .items_center()
                  .gap(8)
                  .text_size(13)
                  .child(gui::div().text_color(t.text_secondary).child(i18n::tr(cx, "Alle")))
                  .child(dropdown("schedule-hour", s.hour, picker.hours))
                  .child(gui::div().text_color(t.text_secondary).child(":"))
                  .child(dropdown("schedule-minute", s.minute, picker.minutes));
  return gui::div().flex_col().gap(14).m_t(4).child(std::move(days)).child(std::move(time));
}

}  // namespace

// Picks the title, text and buttons by the kind of dialog, then puts them into one common card.
// Nothing is changed while drawing; the buttons act later through answer. A kind without a branch
// here would show an empty card with no button to close it.
gui::AnyElement Composer::render_dialog(const std::optional<mail_core::models::AgentDraft>& opened,
                                        const Dialog& shown, gui::Window& win, gui::App& cx) const {
  const theme::Theme& t = cx.global<theme::Theme>();
  const auto close = answer(self, [](Composer& k, gui::App&) { k.dialog.reset(); });
  const auto tr = [&](std::string_view text) { return i18n::tr(cx, text); };
  std::string title, text;
  std::optional<gui::Div> picker;
  auto buttons = gui::div().flex_row().items_center().justify_end().gap(8).m_t(8);
  // The builder methods consume the row, so it is moved out and assigned back. Buttons appear from
  // left to right in the order they are added.
  const auto add = [&](gui::Div b) { buttons = std::move(buttons).child(std::move(b)); };
  if (std::holds_alternative<MissingAttachment>(shown)) {
    title = tr("Manca l'allegato?");
    text = tr("Nel testo parli di un allegato, ma non hai aggiunto nessun file.");
    add(button("composer-dialog-attach", tr("Aggiungi allegato"), Variant::Secondary,
               answer(self,
                      [](Composer& k, gui::App& a) {
                        // The question is cleared before the attachments are picked, so it is no
                        // longer set when pick_attachments runs.
                        k.dialog.reset();
                        k.pick_attachments(a);
                      }),
               win, cx));
    add(button("composer-dialog-cancel", tr("Annulla"), Variant::Secondary, close, win, cx));
    add(button("composer-dialog-send", tr("Invia comunque"), Variant::Primary,
               answer(self, [](Composer& k, gui::App& a) { k.send_anyway(a); }), win, cx));
  } else if (std::holds_alternative<NoSubject>(shown)) {
    title = tr("Inviare senza oggetto?");
    text = tr("Il messaggio non ha un oggetto.");
    add(button("composer-dialog-cancel", tr("Annulla"), Variant::Secondary, close, win, cx));
    add(button("composer-dialog-send", tr("Invia comunque"), Variant::Primary,
               answer(self, [](Composer& k, gui::App& a) { k.send_anyway(a); }), win, cx));
  } else if (std::holds_alternative<DemoSend>(shown)) {
    title = tr("Invio non disponibile nella demo");
    text = tr("Demo offline: l'invio è disattivato. La bozza resta salvata nell'archivio locale.");
    add(button("composer-dialog-ok", tr("OK"), Variant::Primary, close, win, cx));
  } else if (std::holds_alternative<ConfirmClose>(shown)) {
    title = tr("Vuoi salvare la bozza?");
    // With an opened draft only the changes are at stake; without one the whole message is.
    text = opened ? tr("Se non salvi, le modifiche andranno perse.")
                  : tr("Se non la salvi, il messaggio andrà perso.");
    add(button("composer-dialog-discard", tr("Non salvare"), Variant::Secondary,
               answer(self, [](Composer& k, gui::App& a) { k.discard_and_close(a); }), win, cx));
    // An empty stretching element takes up the free width, which pushes "Non salvare" to the left
    // edge and keeps the other two on the right.
    add(gui::div().flex_1());
    add(button("composer-dialog-cancel", tr("Annulla"), Variant::Secondary, close, win, cx));
    add(button("composer-dialog-save", tr("Salva"), Variant::Primary,
               answer(self, [](Composer& k, gui::App& a) { k.save_and_close(a); }), win, cx));
  } else if (const auto* error = std::get_if<Error>(&shown)) {
    // An error may come without a title, which leaves the heading empty. The message is shown as
    // it is, without passing through tr.
    title = error->title ? *error->title : std::string();
    text = error->message;
    add(button("composer-dialog-ok", tr("OK"), Variant::Primary, close, win, cx));
  } else if (const auto* s = std::get_if<Schedule>(&shown)) {
    title = tr("Invia più tardi");
    const std::optional<base::UtcInstant> chosen = schedule_time(s->day, s->hour, s->minute, *clock(cx));
    // Needs both a valid time and one strictly later than now. At 10:10, today at 10:00 fails and
    // today at 10:15 passes. This one flag selects the text and enables the button, so they cannot
    // disagree.
    const bool ahead = chosen && *chosen > clock(cx)->now();
    text = ahead ? i18n::trf(cx, "Partirà %@.", {when_text(*this, *chosen, cx)})
                 : tr("Scegli un orario futuro.");
    picker = schedule_rows(*this, *s, win, cx);
    add(button("composer-dialog-cancel", tr("Annulla"), Variant::Secondary, close, win, cx));
    // The handler keeps the instant computed in this render, the same one the text above
    // describes. Each new choice redraws the dialog and so replaces the handler too.
    add(button("composer-dialog-schedule", tr("Programma invio"), Variant::Primary,
               answer(self, [chosen](Composer& k, gui::App& a) { k.schedule_send(chosen, a); }), win, cx,
               "clock", !ahead));
  }

  const gui::Hsla border = t.dark ? gui::white().alpha(0.14f) : t.shadow.multiply_alpha(0.14f);
  auto card = gui::div()
                  .id("composer-dialog")
                  .flex_none()
                  .flex_col()
                  .gap(8)
                  .w(kCardWidth)
                  .max_h(win.viewport_size().height * kCardMaxHeight)
                  .overflow_y_scroll()
                  .p(24)
                  .rounded(16)
                  .bg(gui::solid(t.surface))
                  .border(1)
                  .border_color(border)
                  .text_color(t.text)
                  .shadow({{t.shadow.multiply_alpha(0.08f), {0, 3}, 6, 0, false},
                           {t.shadow.multiply_alpha(0.07f), {0, 11}, 11, 0, false},
                           {t.shadow.multiply_alpha(0.04f), {0, 26}, 15, 0, false}})
                  .child(gui::div().font_weight(560).text_size(17).child(std::move(title)))
                  .child(gui::div().text_size(13).text_color(t.text_secondary).child(std::move(text)));
  // Only the schedule dialog fills the picker, which sits between the text and the buttons.
  if (picker) card = std::move(card).child(std::move(*picker));
  card = std::move(card).child(std::move(buttons));
  // Every press and click that gets this far stops here: nothing under the dialog is reached, and the
  // dialog itself stays open until one of its buttons or Escape closes it.
  return gui::into_any(
      gui::div()
          .id("composer-dialog-backdrop")
          .absolute()
          .inset(0)
          .flex_col()
          .items_center()
          .justify_center()
          .bg(gui::black().alpha(t.dark ? 0.45f : 0.22f))
          .occlude()
          .on_mouse_down(gui::MouseButton::Left,
                         [](const gui::MouseDownEvent&, gui::Window& w, gui::App&) { w.stop_propagation(); })
          .on_click([](const gui::ClickEvent&, gui::Window& w, gui::App&) { w.stop_propagation(); })
          .child(std::move(card)));
}

// Returns a builder, so the times are worked out when the menu is built and not when the composer
// was drawn.
ui::dropdown::MenuBuilder Composer::later_menu() const {
  return [weak = self](const MenuHandle& menu, gui::Window&, gui::App& a) {
    std::vector<gui::AnyElement> items;
    items.push_back(gui::into_any(ui::dropdown::dropdown_label(i18n::tr(a, "Invia più tardi"), a)));
    auto composer = weak.upgrade();
    // With the composer gone there is no clock to read and nothing to send, so the menu holds just
    // its heading.
    if (!composer) return items;
    const base::LocalZone zone = base::local_zone();
    const std::vector<LaterOption> options = later_options(zone.to_local(composer->read(a).clock(a)->now()));
    // Each row shows its time in the local zone and captures the instant itself. The click
    // therefore sends at exactly the time listed, even if the menu has been open for a while.
    for (size_t i = 0; i < options.size(); ++i) {
      const base::CivilTime local = zone.to_local(options[i].at);
      items.push_back(gui::into_any(
          menu.item(gui::ElementId("composer-later-option", i), i18n::tr(a, options[i].label))
              .trailing(two_digits(local.hour) + ":" + two_digits(local.minute))
              .on_click(
                  answer(weak, [at = options[i].at](Composer& k, gui::App& x) { k.send_later(at, x); }))));
    }
    items.push_back(gui::into_any(ui::dropdown::dropdown_divider(a)));
    // Opens the schedule dialog with the default values of Schedule; a choice made in an earlier
    // one is not carried over.
    items.push_back(
        gui::into_any(menu.item("composer-later-custom", i18n::tr(a, "Scegli data e ora…"))
                          .icon("calendar")
                          .on_click(answer(weak, [](Composer& k, gui::App&) { k.dialog = Schedule{}; }))));
    return items;
  };
}

// Supplies the two menus used by schedule_rows. Both read the dialog through the weak handle when
// they are built, so the marked row follows the current choice.
Composer::SchedulePicker Composer::schedule_picker() const {
  SchedulePicker p;
  p.hours = [weak = self](const MenuHandle& menu, gui::Window&, gui::App& a) {
    std::vector<gui::AnyElement> items;
    const auto composer = weak.upgrade();
    const Composer* k = composer ? &composer->read(a) : nullptr;
    // Null when the composer is gone, no dialog is shown or another kind is shown. The rows are
    // still listed then, but none is marked, and a click on one changes no schedule.
    const Schedule* s = k && k->dialog ? std::get_if<Schedule>(&*k->dialog) : nullptr;
    for (uint32_t hour = 0; hour < 24; ++hour)
      items.push_back(
          gui::into_any(menu.item(gui::ElementId("schedule-hour-option", hour), two_digits(hour))
                            .selected(s && s->hour == hour)
                            .on_click(answer(weak, edit_schedule([hour](Schedule& x) { x.hour = hour; })))));
    return items;
  };
  p.minutes = [weak = self](const MenuHandle& menu, gui::Window&, gui::App& a) {
    std::vector<gui::AnyElement> items;
    const auto composer = weak.upgrade();
    const Composer* k = composer ? &composer->read(a) : nullptr;
    const Schedule* s = k && k->dialog ? std::get_if<Schedule>(&*k->dialog) : nullptr;
    // Works as the hour menu does, but over the fixed quarter hours. The id uses the minute
    // itself, not its position in the list.
    for (uint32_t minute : kMinutes)
      items.push_back(gui::into_any(
          menu.item(gui::ElementId("schedule-minute-option", minute), two_digits(minute))
              .selected(s && s->minute == minute)
              .on_click(answer(weak, edit_schedule([minute](Schedule& x) { x.minute = minute; })))));
    return items;
  };
  return p;
}

}  // namespace corvenzo::views::composer
