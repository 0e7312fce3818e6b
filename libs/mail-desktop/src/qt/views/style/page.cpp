/*
 * Draws the writing-style page and turns the profile and the analysis status into the texts it
 * shows. render builds the header with the analyse button and the status line, then either the
 * profile's sections or, when idle without a profile, an empty card. Everything is rebuilt from
 * the app's data on each call; the lasting state here is the StyleState with its search field,
 * status and progress. Typing in the field only asks for a new frame, and shown_contacts applies
 * the query when the table is drawn. The button calls analyze, whose status changes come back
 * through the same render.
 */
#include "corvenzo/views/style/page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "base/unicode.hpp"
#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/ui/identity.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "corvenzo/views/home/dates.hpp"

namespace corvenzo::views::style {

using i18n::tr;
using i18n::trf;
using input::InputEvent;
using input::TextInput;
using mail_core::style::ContactStyle;
using mail_core::style::PhraseCount;
using mail_core::style::Register;
using mail_core::style::WritingStyleProfile;
using Cx = gui::Context<app::MailApp>;

namespace {

// Marked as a source text here and translated where it is used, so that a language change can
// translate it again.
constexpr std::string_view kSearchPlaceholder = i18n::source("Cerca contatto");
constexpr std::string_view kDash = "—";  // an unknown register and a missing greeting or closing
constexpr float kSectionGap = 24;

const theme::Theme& theme_of(const gui::App& cx) {
  return cx.global<theme::Theme>();
}

gui::Div label(std::string text) {
  return gui::div().child(gui::text(std::move(text)));
}

// ---- Header and status line

gui::Div analyze_button_element(app::MailApp& app, gui::Window& window, Cx& cx) {
  // The label and the disabled flag come from analyze_button, so the rule for when a run may start
  // is kept apart from the drawing. A disabled button gets no click handler at all.
  const AnalyzeButton state = analyze_button(app, cx.app);
  ui::button::Button button(gui::ElementId("style-analyze"), state.label);
  button.variant = ui::button::Variant::Primary;
  button.size = ui::button::Size::Medium;
  button.disabled = state.disabled;
  if (!state.disabled)
    button.on_click_handler = ui::button::ClickHandler(
        [weak = cx.weak_entity()](const gui::ClickEvent&, gui::Window&, gui::App& a) {
          weak.update(a, [&](app::MailApp& m, Cx& c) {
            // The host pointer may be empty, in which case a click does nothing.
            if (m.style_host) analyze(*m.style_host, c.app);
          });
        });
  return std::move(button).render(window, cx.app);
}

std::optional<gui::AnyElement> status_line(const app::MailApp& app, const gui::App& cx) {
  const auto& t = theme_of(cx);
  const auto& profile = app.data().style_profile;
  const AnalysisStatus& status = app.style_view.status;
  // The status decides what the line says, and the profile matters only in the idle case. During a
  // run or after a failure the date of the last analysis is therefore not shown.
  if (std::holds_alternative<Idle>(status)) {
    // Idle without a profile has no line at all; render shows the empty card for that state
    // instead.
    if (!profile) return std::nullopt;
    const std::string when = relative_time(profile->analyzedAt, cx);
    return gui::into_any(label(trf(cx, "Ultima analisi %@ su %lld email", {when, profile->analyzedCount}))
                             .id("style-status")
                             .text_size(13)
                             .text_color(t.text_muted));
  }
  if (const auto* fetching = std::get_if<Fetching>(&status)) {
    // 3 of 12 messages give 0.25 and a fill 25 percent wide. At the start of a run, with 0 of 0,
    // the bar is empty.
    const float filled = fetch_fraction(fetching->done, fetching->total);
    return gui::into_any(
        gui::div()
            .id("style-status")
            .flex_col()
            .w_full()
            .max_w(360)
            .gap(6)
            .child(label(trf(cx, "Scarico le email inviate… %lld/%lld", {fetching->done, fetching->total}))
                       .text_size(13))
            .child(gui::div()
                       .id("style-fetch-track")
                       .w_full()
                       .h(4)
                       .rounded_full()
                       .bg(gui::solid(t.fill))
                       .child(gui::div()
                                  .id("style-fetch-fill")
                                  .h_full()
                                  .w(gui::pct(filled * 100))
                                  .rounded_full()
                                  .bg(gui::solid(t.accent)))));
  }
  if (std::holds_alternative<Analyzing>(status))
    return gui::into_any(label(tr(cx, "Analizzo saluti, chiusure e registro…"))
                             .id("style-status")
                             .text_size(13)
                             .text_color(t.text_secondary));
  // The other three alternatives have returned by now, so this get cannot throw. A new status
  // alternative needs its own branch above this line.
  const auto& notice = std::get<Notice>(status);
  return gui::into_any(gui::div()
                           .id("style-status")
                           .flex_row()
                           .items_center()
                           .gap(6)
                           .text_size(13)
                           .text_color(t.danger)
                           .child(ui::Icon("exclamationmark.triangle.fill", 12).with_color(t.danger).render())
                           .child(label(notice.text)));
}

// ---- Profile sections

gui::Div figures_card(const WritingStyleProfile& profile, gui::App& cx) {
  const auto& t = theme_of(cx);
  const auto cells = figures(profile, cx);
  auto row = gui::div().flex_row().items_stretch().w_full();
  for (size_t i = 0; i < cells.size(); ++i) {
    // A one-pixel divider precedes each cell but the first, so four figures have three dividers.
    // The row stretches its items, which gives the divider its height.
    if (i) row = std::move(row).child(gui::div().flex_none().w(1).bg(gui::solid(t.border)));
    row = std::move(row).child(stats(i, cells[i], cx));
  }
  return ui::surfaces::card_with(cx, 0, 16).id("style-figures").child(std::move(row));
}

std::optional<gui::Div> summary_section(const WritingStyleProfile& profile, gui::App& cx) {
  // A summary of blanks alone counts as missing, and the sign-off name disappears with it because
  // it sits in this section's header. Trimming serves only this test; the text is shown as stored.
  if (!profile.aiSummary || base::unicode::trim(*profile.aiSummary).empty()) return std::nullopt;
  const auto& t = theme_of(cx);
  std::optional<gui::AnyElement> sign_off;
  if (profile.signOffName)
    sign_off = gui::into_any(label(trf(cx, "Firmi come «%@»", {*profile.signOffName}))
                                 .id("style-sign-off")
                                 .text_size(13)
                                 .text_color(t.text_muted));
  return gui::div()
      .id("style-summary")
      .flex_col()
      .gap(12)
      .child(ui::surfaces::section_header(tr(cx, "In breve"), std::nullopt, std::move(sign_off), cx))
      .child(
          ui::surfaces::card_with(cx, 16, 16)
              .child(gui::div()
                         .flex_row()
                         .items_stretch()
                         .gap(12)
                         .child(gui::div().flex_none().w(2).rounded(1).bg(gui::solid(t.accent)))
                         .child(label(*profile.aiSummary).flex_1().min_w(0).text_size(14).line_height(21))));
}

gui::Div phrase_chips(const std::vector<PhraseCount>& phrases, gui::App& cx) {
  const auto& t = theme_of(cx);
  auto wrap = gui::div().flex_row().flex_wrap().gap(6);
  // The chips keep the order of the profile's list and wrap onto further lines. Their ids come
  // from the position, not from the phrase.
  for (size_t i = 0; i < phrases.size(); ++i)
    wrap = std::move(wrap).child(
        gui::div()
            .id(gui::ElementId("style-chip", i))
            .flex_row()
            .items_center()
            .gap(6)
            .h(26)
            .rounded(12)
            .p_x(10)
            .text_size(13)
            .bg(gui::solid(t.fill))
            .child(label("«" + phrases[i].text + "»").whitespace_nowrap())
            .child(label(fmt::format("{}", phrases[i].count)).text_color(t.text_muted)));
  return ui::surfaces::card_with(cx, 24, 16)
      .id("style-phrases")
      .child(gui::div()
                 .flex_col()
                 .gap(16)
                 .child(ui::surfaces::section_header(tr(cx, "Espressioni ricorrenti"),
                                                     tr(cx, "Frasi che usi spesso"), std::nullopt, cx))
                 .child(std::move(wrap)));
}

gui::Div search_box(app::MailApp& app, gui::Window& window, gui::App& cx) {
  const auto& t = theme_of(cx);
  const gui::Entity<TextInput>& field = app.style_view.search;
  // Focus is read again on each draw, which is how the border colour follows it.
  const bool focused = field.read(cx).focus_handle.is_focused(window);
  return gui::div()
      .id("style-contact-search")
      .flex_none()
      .flex_row()
      .items_center()
      .gap(6)
      .w(220)
      .h(30)
      .p_x(10)
      .rounded(12)
      .border(1)
      .border_color(focused ? t.accent.multiply_alpha(0.8f) : t.border)
      .bg(gui::solid(t.surface))
      .cursor(gui::CursorStyle::IBeam)
      .child(ui::Icon("magnifyingglass", 13).with_color(t.text_muted).render())
      .child(gui::div().flex_1().min_w(0).text_size(13).child(gui::view(field)))
      .on_click([field](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
        // The handler sits on the whole box, so a click on the magnifying glass or the padding
        // also puts the cursor in the field.
        w.focus(field.read(a).focus_handle);
      });
}

// The columns after the contact's own: width, left padding, right-aligned.
struct Column {
  std::string_view header;
  float width;
  float pad_left;
  bool right;
};
// The order matters: contact_table fills its rows by index, 0 for the message count up to 3 for
// the register. Moving an entry here means moving the matching cell there. The widths add up to
// 500, and the contact's own column takes the rest.
constexpr std::array<Column, 4> kColumns{{{i18n::source("Email"), 60, 0, true},
                                          {i18n::source("Saluto"), 190, 16, false},
                                          {i18n::source("Chiusura"), 160, 0, false},
                                          {i18n::source("Registro"), 90, 0, false}}};

// The header and the rows both build their cells here, which keeps the columns aligned. The zero
// minimum width lets a long text be truncated instead of widening its cell.
gui::Div cell(const Column& c) {
  auto d = gui::div().flex_none().w(c.width).min_w(0).p_l(c.pad_left).flex_row().items_center();
  return c.right ? std::move(d).justify_end() : std::move(d);
}

// The header and the contact rows share this padding, so their cells start at the same place.
gui::Div table_row() {
  return gui::div().flex_row().items_center().w_full().p_x(16).p_y(8);
}

gui::Div contact_table(const app::MailApp& app, gui::App& cx) {
  const auto& t = theme_of(cx);
  // The profile is dereferenced without a test, here and in contacts_section. Both may be called
  // only when there is one, as render does inside its profile branch.
  const auto& contacts = app.data().style_profile->contacts;
  auto header = table_row().id("style-contact-header").text_size(12).text_color(t.text_secondary);
  header = std::move(header).child(label(tr(cx, "Contatto")).flex_1().min_w(0).truncate());
  for (const Column& c : kColumns)
    header = std::move(header).child(cell(c).child(label(tr(cx, c.header)).truncate()));
  auto table = gui::div()
                   .id("style-contacts")
                   .flex_col()
                   .w_full()
                   .border(1)
                   .border_color(t.border)
                   .rounded(12)
                   .overflow_hidden()
                   .child(std::move(header))
                   .child(gui::div().w_full().h(1).bg(gui::solid(t.border)));
  // These are indices into contacts, in display order. If the search leaves {2, 5}, row 0 shows
  // contacts[2] and row 1 shows contacts[5], while the element ids count 0 and 1.
  const std::vector<size_t> shown = shown_contacts(app, cx);
  for (size_t i = 0; i < shown.size(); ++i) {
    // The first row needs no line of its own because the table already has one under the header.
    if (i) table = std::move(table).child(gui::div().w_full().h(1).bg(gui::solid(t.border)));
    ContactTexts c = contact_texts(contacts[shown[i]], cx);
    auto who = gui::div().flex_col().flex_1().min_w(0).child(label(c.display).truncate());
    // The second line appears only for a contact with a name, since otherwise the address is
    // already the main text.
    if (c.detail)
      who = std::move(who).child(label(*c.detail).text_size(12).text_color(t.text_muted).truncate());
    table = std::move(table).child(
        table_row()
            .id(gui::ElementId("style-contact", i))
            .child(gui::div()
                       .flex_row()
                       .items_center()
                       .gap(8)
                       .flex_1()
                       .min_w(0)
                       .child(ui::identity::avatar(c.display, std::nullopt, cx, 26))
                       .child(std::move(who)))
            .child(cell(kColumns[0]).child(label(c.messages)))
            .child(cell(kColumns[1]).child(label(c.greeting).truncate()))
            .child(cell(kColumns[2]).child(label(c.closing).truncate()))
            .child(cell(kColumns[3]).child(ui::chips::badge(c.badge.text, c.badge.tone, std::nullopt, cx))));
  }
  return table;
}

gui::Div contacts_section(app::MailApp& app, gui::Window& window, gui::App& cx) {
  // The number in the section header counts all contacts in the profile. With 40 contacts and 3
  // matches it still says 40.
  const auto& contacts = app.data().style_profile->contacts;
  return ui::surfaces::card_with(cx, 24, 16)
      .id("style-contacts-card")
      .child(gui::div()
                 .flex_col()
                 .gap(16)
                 .child(ui::surfaces::section_header(tr(cx, "Come ti rivolgi ai contatti"),
                                                     trf(cx, "%lld destinatari", {contacts.size()}),
                                                     gui::into_any(search_box(app, window, cx)), cx))
                 .child(contact_table(app, cx)));
}

gui::Div empty_card(gui::App& cx) {
  return ui::surfaces::card_with(cx, 0, 16)
      .id("style-empty")
      .h(260)
      .flex_col()
      .child(ui::surfaces::empty_state(
          "text.quote", tr(cx, "Nessuna analisi ancora"),
          tr(cx,
             "Corvenzo legge le email inviate e impara come scrivi e come ti rivolgi a ciascun contatto."),
          {}, cx));
}

}  // namespace

// ---- State

StyleState StyleState::create(gui::App& cx) {
  StyleState state;
  state.search = cx.new_entity<TextInput>(TextInput(tr(cx, kSearchPlaceholder), /*multiline=*/false));
  // The pointer is never null after create, even before the first run. analyze replaces it with a
  // new object for each run.
  state.progress = std::make_shared<Progress>();
  // The callback is kept by a subscription on this same field, so it holds the field weakly and
  // does not prolong its life.
  const gui::WeakEntity<TextInput> field = state.search.downgrade();
  state.search_events = cx.subscribe<InputEvent>(state.search, [field](gui::App& a, const InputEvent& event) {
    switch (event) {
      case InputEvent::Changed:
        // The filter is worked out while drawing, so a change needs only a new frame. The event
        // does not say which window shows the page, so each window is asked for one.
        for (gui::Window* window : a.windows())
          window->request_frame();
        break;
      case InputEvent::Escape:
        // The field's own change event then redraws.
        field.update(a, [](TextInput& f, input::Cx& fc) { f.set_value(fc, ""); });
        break;
      default:
        break;
    }
  });
  return state;
}

// The placeholder was translated when the field was created and would stay in the old language.
// The typed query is left alone.
void on_language_changed(StyleState& state, gui::App& cx) {
  // The field does not exist until StyleState::create has run.
  if (!state.search) return;
  auto placeholder = std::make_shared<const std::string>(tr(cx, kSearchPlaceholder));
  state.search.update(cx, [&](TextInput& field, input::Cx& fc) {
    field.placeholder = placeholder;
    // The placeholder is assigned directly, so the field has to be told that it changed.
    fc.notify();
  });
}

// ---- Texts

std::string relative_time(base::UtcInstant when, const gui::App& cx) {
  // The wording is chosen from the current date and the local time zone. A result with a count has
  // the number put into its text, while one without is translated as it stands.
  const RelativeText r = relative_text(when, home::date_now(cx), base::local_zone());
  return r.count ? trf(cx, r.source, {*r.count}) : tr(cx, r.source);
}

std::string short_date_time(base::UtcInstant when) {
  return short_date_time(when, base::local_zone());
}

// The label depends on whether a profile exists, the disabled flag on a running analysis or a lack
// of accounts. The two are independent, so an update in progress keeps the update label.
AnalyzeButton analyze_button(const app::MailApp& app, const gui::App& cx) {
  const AnalysisStatus& status = app.style_view.status;
  // These are the same two states in which analyze returns without starting anything.
  const bool running = std::holds_alternative<Fetching>(status) || std::holds_alternative<Analyzing>(status);
  return {app.data().style_profile ? tr(cx, "Aggiorna analisi") : tr(cx, "Analizza le email inviate"),
          running || app.data().accounts.empty()};
}

float fetch_fraction(uint64_t done, uint64_t total) {
  // Counting a total of 0 as 1 avoids a division by zero, so 0 of 0 gives 0 rather than a value
  // that is not a number.
  const double whole = static_cast<double>(std::max<uint64_t>(total, 1));
  // The fraction is capped at 1, so 7 of 5 would fill the bar and not overrun it.
  return static_cast<float>(std::min(1.0, static_cast<double>(done) / whole));
}

// The captions are returned as source texts and translated later in stats, while the values and
// details are already in their final form. A new caption must therefore be marked as a source text
// and not translated here.
std::array<Figure, 4> figures(const WritingStyleProfile& p, const gui::App& cx) {
  const std::string prevailing = tr(cx, register_label(p.overallRegister));
  return {{
      {fmt::format("{}", p.analyzedCount), i18n::source("Email analizzate"),
       tr(cx, "dalle cartelle Inviata")},
      {fmt::format("{}", p.medianWords), i18n::source("Parole per email"), tr(cx, "valore tipico")},
      {percent_text(p.leiShare), i18n::source("Registro formale"), trf(cx, "Prevalente: %@", {prevailing})},
      {percent_text(p.exclamationRate), i18n::source("Con punto esclamativo"),
       trf(cx, "Frasi da %lld parole", {round_half_away(p.averageSentenceWords)})},
  }};
}

RegisterBadge register_badge(Register form, const gui::App& cx) {
  using ui::chips::BadgeTone;
  // With no default branch, the compiler can warn when a register is added without a case.
  // Unknown, and any value outside the list, ends at the dash below.
  switch (form) {
    case Register::tu:
      return {tr(cx, "Tu"), BadgeTone::Success};
    case Register::lei:
      return {tr(cx, "Lei"), BadgeTone::Info};
    case Register::mixed:
      return {tr(cx, "Misto"), BadgeTone::Warning};
    case Register::unknown:
      break;
  }
  return {std::string(kDash), BadgeTone::Neutral};
}

ContactTexts contact_texts(const ContactStyle& c, const gui::App& cx) {
  ContactTexts out;
  // Without a name the address moves up to the main text and the detail stays empty, so the
  // address is not shown twice.
  out.display = c.name ? *c.name : c.address;
  if (c.name) out.detail = c.address;
  out.messages = fmt::format("{}", c.messageCount);
  // The dash stands for a missing greeting, not for an empty one, which would be shown as it is.
  // The closing follows the same rule.
  out.greeting = c.greeting ? *c.greeting : std::string(kDash);
  out.closing = c.closing ? *c.closing : std::string(kDash);
  out.badge = register_badge(c.contactRegister, cx);
  return out;
}

std::vector<size_t> shown_contacts(const app::MailApp& app, const gui::App& cx) {
  const auto& profile = app.data().style_profile;
  if (!profile) return {};
  // Before the search field exists the query is empty. The text is copied, so matching does not
  // depend on the field's own string.
  const std::string query = app.style_view.search ? *app.style_view.search.read(cx).text : std::string();
  return matching_contacts(profile->contacts, query);
}

// ---- Building blocks

gui::Div stats(size_t index, const Figure& figure, gui::App& cx) {
  // Growing from a zero minimum width lets the figures share the row instead of being pushed apart
  // by a long text.
  return gui::div()
      .id(gui::ElementId("style-figure", index))
      .flex_1()
      .min_w(0)
      .p(16)
      .child(ui::surfaces::stat_tile(figure.value, tr(cx, figure.caption), figure.detail, cx));
}

gui::Div phrase_card(std::string_view id, std::string title, std::string subtitle,
                     const std::vector<PhraseCount>& phrases, gui::App& cx) {
  const auto& t = theme_of(cx);
  // The given id is the stem for the inner ones: style-greetings leads to style-greetings-empty
  // and style-greetings-bar. Two cards on one page therefore need different ids.
  const std::string base(id);
  // This text is the default content and is replaced below as soon as there is at least one
  // phrase.
  gui::AnyElement list = gui::into_any(
      label(tr(cx, "Nessun dato")).id(gui::ElementId(base + "-empty")).text_color(t.text_muted));
  if (!phrases.empty()) {
    // Starting at 1 keeps the division below valid even if all counts are 0.
    uint64_t scale = 1;
    // The whole list is searched for the largest count, so the bars do not rely on the list being
    // sorted. Counts of 8, 4 and 2 give bars of 100, 50 and 25 percent.
    for (const auto& p : phrases)
      scale = std::max(scale, p.count);
    auto column = gui::div().flex_col().gap(12);
    for (size_t i = 0; i < phrases.size(); ++i) {
      const float share =
          static_cast<float>(static_cast<double>(phrases[i].count) / static_cast<double>(scale));
      column = std::move(column).child(
          gui::div()
              .flex_col()
              .gap(4)
              .child(gui::div()
                         .flex_row()
                         .items_center()
                         .gap(8)
                         .child(label(phrases[i].text).flex_1().min_w(0).truncate())
                         .child(label(fmt::format("{}", phrases[i].count))
                                    .text_size(13)
                                    .text_color(t.text_secondary)))
              .child(gui::div().w_full().h(4).child(gui::div()
                                                        .id(gui::ElementId(base + "-bar", i))
                                                        .h_full()
                                                        .w(gui::pct(share * 100))
                                                        .rounded_full()
                                                        .bg(gui::solid(t.accent.multiply_alpha(0.8f))))));
    }
    list = gui::into_any(std::move(column));
  }
  // Both phrase cards stand in one row, and growing from a zero minimum width lets them share it
  // whatever the length of their phrases.
  return ui::surfaces::card_with(cx, 24, 16)
      .id(gui::ElementId(base))
      .flex_1()
      .min_w(0)
      .child(gui::div()
                 .flex_col()
                 .gap(16)
                 .child(ui::surfaces::section_header(std::move(title), std::move(subtitle), std::nullopt, cx))
                 .child(std::move(list)));
}

// ---- The page

gui::AnyElement render(app::MailApp& app, gui::Window& window, Cx& cx) {
  gui::App& a = cx.app;
  // The profile and the status together choose the body. With a profile its sections stay visible
  // during a new run and after a failed one. Without one, a first run or a notice leaves just the
  // header and its status line, because the empty card requires the idle state.
  const auto& profile = app.data().style_profile;
  ui::surfaces::Page page = ui::surfaces::page("style-page", a, kPageWidth);
  // Each builder call consumes the column, so its result has to be assigned back before the next
  // part is added.
  page.column = std::move(page.column).gap(kSectionGap);

  // 2. The header block.
  auto header = gui::div().flex_col().gap(12).child(ui::surfaces::page_header(
      tr(a, "Stile di scrittura"),
      tr(a, "Saluti, chiusure e registro (tu o Lei) imparati dalle email inviate. L'analisi resta sul Mac."),
      gui::into_any(analyze_button_element(app, window, cx)), a));
  if (auto line = status_line(app, a)) header = std::move(header).child(std::move(*line));
  page.column = std::move(page.column).child(std::move(header));

  // 3. The profile.
  if (profile) {
    page.column = std::move(page.column).child(figures_card(*profile, a));
    if (auto summary = summary_section(*profile, a))
      page.column = std::move(page.column).child(std::move(*summary));
    // The cards are aligned at the top and keep their own heights, so a short list of closings is
    // not stretched to match a long list of greetings.
    page.column =
        std::move(page.column)
            .child(gui::div()
                       .flex_row()
                       .items_start()
                       .gap(16)
                       .w_full()
                       .child(phrase_card("style-greetings", tr(a, "Come apri"),
                                          tr(a, "Saluti iniziali più usati"), profile->topGreetings, a))
                       .child(phrase_card("style-closings", tr(a, "Come chiudi"), tr(a, "Chiusure più usate"),
                                          profile->topClosings, a)));
    // An empty list leaves this section out altogether, unlike the two cards above, which stay and
    // say that there is no data.
    if (!profile->commonPhrases.empty())
      page.column = std::move(page.column).child(phrase_chips(profile->commonPhrases, a));
    // The contacts come last and are drawn even when the list is empty or the search matches
    // nothing, so the search field stays within reach for clearing the query.
    page.column = std::move(page.column).child(contacts_section(app, window, a));
  } else if (std::holds_alternative<Idle>(app.style_view.status)) {
    // 4. Nothing analysed yet.
    page.column = std::move(page.column).child(empty_card(a));
  }
  return gui::into_any(ui::surfaces::page_finish(std::move(page)));
}

}  // namespace corvenzo::views::style
