// The writing assistant's column beside the message: header, the conversation with its draft cards, the
// command rows, the model notice and the input row. It keeps nothing of its own: every frame reads the
// composer's assistant, and every button goes to one of the composer's assistant operations.
#include <algorithm>
#include <chrono>

#include "base/unicode.hpp"
#include "corvenzo/i18n/catalog.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/views/composer/composer.hpp"
#include "gui/animation.hpp"
#include "gui/window.hpp"

namespace corvenzo::views::composer {

namespace {

using assistant::Message;
using Kind = assistant::Message::Kind;

// clang-format off
constexpr std::string_view kModelNotice = i18n::source("Per scrivere con l'AI serve il modello locale: si scarica una volta sola e poi funziona anche senza connessione. I testi non lasciano il computer.");
// clang-format on

using Step = std::function<void(const Composer&, gui::Window&, gui::App&)>;

// A click that runs a step on the composer, outside its update, while it is there.
gui::Div::ClickHandler on_composer(gui::WeakEntity<Composer> weak, Step step) {
  // The composer is held weakly, so a button outliving it does nothing. The strong handle from
  // upgrade lasts until the step returns, and the composer is read, not updated, so a step is free
  // to start an update of its own.
  return [weak, step = std::move(step)](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
    if (auto e = weak.upgrade()) step(e->read(a), w, a);
  };
}

// A tint that works on both themes: white at the given alpha on dark, the text colour scaled by
// alpha on light. Callers give small values such as 0.06, so the surface below shows through.
gui::Hsla faint(const theme::Theme& t, float alpha) {
  return t.dark ? gui::Hsla{0, 0, 1, alpha} : t.text.multiply_alpha(alpha);
}

// The waiting line, its opacity pulsing between 0.4 and 0.6.
gui::AnyElement reading(std::string text, const theme::Theme& t) {
  return gui::into_any(gui::with_animation(
      gui::div().id("assistant-reading").text_size(13).text_color(t.text_secondary).child(std::move(text)),
      "assistant-reading", gui::Animation(std::chrono::milliseconds(1800)).repeat(),
      [](gui::Div d, float progress) {
        // A triangle wave, so the repeat joins without a jump: progress 0 gives opacity 0.4, 0.25
        // gives 0.5, 0.5 gives the peak of 0.6, and 1 is back at 0.4.
        const float wave = progress < 0.5f ? progress * 2 : (1 - progress) * 2;
        return std::move(d).opacity(0.4f + 0.2f * wave);
      }));
}

// Choices, chips and the two command rows: the label, then an arrow.
gui::Div choice_row(gui::ElementId id, std::string label, bool command, gui::Div::ClickHandler click,
                    const theme::Theme& t) {
  // Command rows rest and hover on a weaker tint than choices, and below they take the secondary
  // text colour, so answers stand out from actions such as skipping.
  const gui::Hsla rest = command ? faint(t, 0.035f) : faint(t, 0.06f);
  const gui::Hsla over = command ? faint(t, 0.07f) : faint(t, 0.1f);
  return gui::div()
      .id(std::move(id))
      .flex_row()
      .items_center()
      .gap(6)
      .p_y(5)
      .p_x(8)
      .rounded(7)
      .cursor_pointer()
      .text_size(13)
      .text_color(command ? t.text_secondary : t.text)
      .bg(gui::solid(rest))
      .hover([over](gui::Style& s) { s.background = over; })
      .on_click(std::move(click))
      .child(gui::div().flex_1().min_w(0).child(std::move(label)))
      .child(ui::Icon("arrow.right", 12).with_color(t.text_muted).render());
}

// The text revealed so far, its newest characters in the assistant's colours fading into the text colour.
gui::AnyElement revealed(const ui::intelligence::RevealedText& shown, const theme::Theme& t) {
  // A run carries its own font, so it is named here once and shared by plain and coloured runs. A
  // different font in one of them would make the letters shift as their colour fades.
  const gui::Font font{"Google Sans Flex", 400, gui::FontStyle::Normal};
  std::vector<gui::TextRun> runs;
  size_t at = 0;
  // Turns the highlights into runs laid end to end that together cover the text. Lengths are in
  // bytes, and the ranges are expected in ascending order. With 10 bytes of text and highlights
  // 6–8 and 8–10, the runs are 6 plain, 2 coloured and 2 coloured.
  for (const auto& h : shown.highlights) {
    if (h.range.start > at) runs.push_back({.len = h.range.start - at, .font = font, .color = t.text});
    // An empty range adds no run, since a run of length zero would colour nothing.
    if (h.range.end > h.range.start)
      runs.push_back({.len = h.range.end - h.range.start, .font = font, .color = h.color});
    // Taking the larger end keeps the position from moving back when a range ends before an
    // earlier one did.
    at = std::max(at, h.range.end);
  }
  // Whatever follows the last highlight gets the plain colour. With no highlights at all this
  // single run covers the whole text.
  if (shown.text.size() > at) runs.push_back({.len = shown.text.size() - at, .font = font, .color = t.text});
  return gui::into_any(gui::styled_text(shown.text, std::move(runs)));
}

}  // namespace

// Builds the column from top to bottom for one frame. The assistant must exist, as it is
// dereferenced at once. Rendering also changes a little of its state: the reveal is advanced, the
// scroll request is consumed and the input's placeholder may be replaced.
gui::Div Composer::assistant_panel(gui::Window& w, gui::App& cx) {
  Assistant& a = *assistant;
  const auto& t = cx.global<theme::Theme>();
  const auto weak = self;
  // The reveal moves on by being drawn: while tick reports more to come, another animation frame
  // is requested. Without that the text would stand still until something else caused a redraw.
  if (a.reveal.tick(cx.now())) w.request_animation_frame();

  // Header.
  ui::button::IconButton close{.on_click_handler = nullptr,
                               .tooltip = i18n::tr(cx, "Chiudi"),
                               .icon = "xmark",
                               .id = "assistant-close",
                               .side = 28,
                               .icon_size = 13,
                               .color = t.text_secondary};
  // The button is made with no handler and gets it here, because the click has to pass through
  // on_composer to reach the composer weakly.
  std::move(close).on_click(on_composer(
      weak, [](const Composer& k, gui::Window& win, gui::App& ax) { k.toggle_assistant(win, ax); }));
  auto header = gui::div()
                    .flex_row()
                    .flex_shrink_0()
                    .items_center()
                    .gap(7)
                    .h(48)
                    .p_l(16)
                    .p_r(10)
                    .child(ui::Icon("sparkle", 14).with_color(t.accent).render())
                    .child(gui::div().text_size(13.5f).font_weight(560).child(i18n::tr(cx, "Assistente")));
  // The tag appears while in_style is set. The header is a value that is moved through each call,
  // so the result has to be assigned back.
  if (a.in_style)
    header = std::move(header).child(gui::div()
                                         .text_size(12)
                                         .p_x(7)
                                         .p_y(1)
                                         .rounded(6)
                                         .bg(gui::solid(t.accent_soft))
                                         .text_color(t.accent_strong)
                                         .child(i18n::tr(cx, "Nel tuo stile")));
  // The empty growing element takes up the free width and pushes the close button to the right
  // edge.
  header = std::move(header).child(gui::div().flex_1()).child(std::move(close).render(cx));

  // The conversation.
  size_t last_draft = a.messages.size();
  // Finds the index of the newest draft. The starting value, the size of the list, matches no
  // index and so stands for no draft. For user, draft, user, draft the result is 3.
  for (size_t i = 0; i < a.messages.size(); ++i)
    if (a.messages[i].kind == Kind::Draft) last_draft = i;
  // The list is the one part of the column that grows, and min_h(0) lets it shrink below its
  // content, so a long conversation scrolls here instead of pushing the input row out.
  auto list = gui::div()
                  .id("assistant-messages")
                  .flex_1()
                  .min_h(0)
                  .flex_col()
                  .overflow_y_scroll()
                  .track_scroll(a.scroll)
                  .p_x(16)
                  .p_y(12)
                  .gap(12);
  // Counts draft cards alone, apart from the message index, because their titles number the
  // drafts. A draft at index 3 can be the second one.
  int64_t drafts = 0;
  for (size_t i = 0; i < a.messages.size(); ++i) {
    const Message& m = a.messages[i];
    // Ids come from the index in the conversation, so an element keeps its identity between frames
    // as long as messages are added at the end.
    const gui::ElementId id("assistant-message", i);
    switch (m.kind) {
      // The user's words sit at the right: the growing element before the bubble fills the rest of
      // the row, and the bubble wraps at a width of 288.
      case Kind::User:
        list = std::move(list).child(gui::div()
                                         .id(id)
                                         .flex_row()
                                         .flex_shrink_0()
                                         .child(gui::div().flex_1())
                                         .child(gui::div()
                                                    .max_w(288)
                                                    .p_x(11)
                                                    .p_y(6)
                                                    .rounded(10)
                                                    .text_size(13)
                                                    .bg(gui::solid(faint(t, 0.06f)))
                                                    .child(m.text)));
        break;
      // Answers that are not drafts are shown as plain text, with no bubble and no buttons.
      case Kind::Assistant:
        list = std::move(list).child(gui::div().id(id).flex_shrink_0().text_size(13).child(m.text));
        break;
      case Kind::Draft: {
        // Incremented before the title is made, so the first card is number 1.
        ++drafts;
        const bool writing = a.busy && i == last_draft;
        const std::string title = assistant::draft_title(drafts, cx);
        // Only the newest draft can be in progress. Earlier cards keep their finished text and
        // full opacity while a new one is being written.
        const bool streaming = i == last_draft && a.busy;
        ui::intelligence::RevealedText streamed;
        if (streaming) streamed = a.reveal.styled(t, cx.now());
        // The draft in progress shows what the reveal has uncovered so far, not the message's own
        // text. Finished drafts go through preview, which also decides what the card displays for
        // them.
        std::string shown = streaming ? streamed.text : assistant::preview(m.text);
        auto card = gui::div()
                        .id(gui::ElementId("assistant-draft", i))
                        .flex_col()
                        .gap(8)
                        .p(12)
                        .rounded(10)
                        .border(1)
                        .border_color(t.border)
                        .bg(gui::solid(t.surface))
                        .child(gui::div()
                                   .flex_row()
                                   .items_center()
                                   .gap(6)
                                   .text_size(12)
                                   .text_color(t.text_muted)
                                   .child(ui::Icon("doc.text", 11).with_color(t.text_muted).render())
                                   .child(title));
        // The waiting line stands in until something visible has arrived. Text made of spaces or
        // line breaks counts as empty, so the card does not show a blank area first.
        if (base::unicode::trim(shown).empty())
          card = std::move(card).child(reading(i18n::tr(cx, "Sto scrivendo…"), t));
        else if (streaming)
          card =
              std::move(card).child(gui::div().text_size(13).line_height(1.4f).child(revealed(streamed, t)));
        else
          card = std::move(card).child(gui::div().text_size(13).line_height(1.4f).child(std::move(shown)));
        // The card is slightly dimmed as long as the draft is in progress, and returns to full
        // opacity on the first frame after busy is cleared.
        if (writing) card = std::move(card).opacity(0.85f);
        auto block = gui::div().id(id).flex_col().flex_shrink_0().gap(8).child(std::move(card));
        // The actions belong to the newest draft, once writing is over and it holds visible text.
        // As a single card has them, their fixed ids stay unique in the window.
        if (i == last_draft && !a.busy && !base::unicode::trim(m.text).empty()) {
          // The label tells what the click will act on: the selected text if the assistant holds a
          // selection, otherwise the message as a whole.
          ui::button::Button insert(
              "assistant-insert",
              i18n::tr(cx, a.selection ? "Sostituisci il testo selezionato" : "Inserisci nel messaggio"));
          insert.variant = ui::button::Variant::Primary;
          insert.size = ui::button::Size::Small;
          std::move(insert).on_click(on_composer(
              weak, [](const Composer& k, gui::Window& win, gui::App& ax) { k.insert_draft(win, ax); }));
          ui::button::Button again("assistant-again", i18n::tr(cx, "Rigenera"));
          again.variant = ui::button::Variant::Secondary;
          again.size = ui::button::Size::Small;
          again.leading_icon = "arrow.clockwise";
          // Runs the assistant's stored job again, as it is at the time of the click. The
          // assistant is checked first because it can be gone by then even though the composer is
          // still there.
          std::move(again).on_click(on_composer(weak, [](const Composer& k, gui::Window& win, gui::App& ax) {
            if (k.assistant) k.run_job(k.assistant->job, win, ax);
          }));
          ui::button::IconButton copy{.on_click_handler = nullptr,
                                      .tooltip = i18n::tr(cx, "Copia"),
                                      .icon = "doc.on.doc",
                                      .id = "assistant-copy",
                                      .side = 28,
                                      .icon_size = 13,
                                      .color = t.text_secondary};
          // Copying needs no window, so the step ignores it and passes on the application alone.
          std::move(copy).on_click(
              on_composer(weak, [](const Composer& k, gui::Window&, gui::App& ax) { k.copy_draft(ax); }));
          block = std::move(block).child(gui::div()
                                             .flex_row()
                                             .items_center()
                                             .gap(6)
                                             .child(std::move(insert).render(w, cx))
                                             .child(std::move(again).render(w, cx))
                                             .child(std::move(copy).render(cx)));
        }
        list = std::move(list).child(std::move(block));
        break;
      }
    }
  }
  // Progress and errors come after the messages, inside the scrolling list, so they move with the
  // conversation and the scroll to the end brings them into view.
  if (a.status) list = std::move(list).child(reading(*a.status, t));
  if (a.error)
    list = std::move(list).child(
        gui::div().id("assistant-error").flex_shrink_0().text_size(13).text_color(t.danger).child(*a.error));

  // The command rows.
  std::vector<gui::AnyElement> rows;
  // No commands are offered while a job runs, a status is showing or the model is missing.
  // Otherwise exactly one set applies: an open question first, then briefs for a fresh assistant
  // without a selection, then rewrites for a fresh one with a selection.
  if (!a.busy && !a.status && !a.needs_model) {
    if (a.question) {
      const assistant::Slot slot = *a.question;
      for (size_t i = 0; i < slot.choices.size(); ++i) {
        // The row shows the translated choice, but the click passes the source string to choose,
        // so the answer does not depend on the interface language.
        const std::string_view choice = slot.choices[i];
        rows.push_back(gui::into_any(
            choice_row(gui::ElementId("assistant-quick-" + std::to_string(i)), i18n::tr(cx, choice), false,
                       on_composer(weak, [choice](const Composer& k, gui::Window& win,
                                                  gui::App& ax) { k.choose(choice, win, ax); }),
                       t)));
      }
      // A required question cannot be skipped, though the row below still lets the user have the
      // draft written without answering.
      if (!slot.required)
        rows.push_back(
            gui::into_any(choice_row("assistant-skip", i18n::tr(cx, "Salta questa domanda"), true,
                                     on_composer(weak, [](const Composer& k, gui::Window& win,
                                                          gui::App& ax) { k.skip_question(win, ax); }),
                                     t)));
      rows.push_back(
          gui::into_any(choice_row("assistant-now", i18n::tr(cx, "Scrivi subito con quello che sai"), true,
                                   on_composer(weak, [](const Composer& k, gui::Window& win,
                                                        gui::App& ax) { k.write_draft(win, ax); }),
                                   t)));
    } else if (a.fresh() && !a.selection) {
      // One row for each kind of brief except Free. Reply is offered only when the composer has an
      // original message to answer.
      for (const auto each : assistant::Brief::all()) {
        const assistant::Brief brief = each;
        if (each == assistant::Brief::Free || (each == assistant::Brief::Reply && !original)) continue;
        // Indexed by the value of the brief, so names and values must keep the same order. A new
        // value needs its name here, or the lookup runs past the end of the array.
        static constexpr const char* kNames[] = {"Offer", "Reminder", "Meeting", "Reply", "Free"};
        rows.push_back(gui::into_any(
            choice_row(gui::ElementId(std::string("assistant-brief-") + kNames[brief.value()]),
                       i18n::tr(cx, brief.label()), false,
                       on_composer(weak, [brief](const Composer& k, gui::Window& win,
                                                 gui::App& ax) { k.brief_chip(brief, win, ax); }),
                       t)));
      }
    } else if (a.fresh()) {
      // As with the briefs, the order has to follow the values of Rewrite. These names go into
      // element ids alone; the visible text comes from label.
      static constexpr const char* kNames[] = {"Shorter", "Formal", "Friendly", "Fix", "English"};
      for (const auto each : mail_ai::compose::Rewrite::all()) {
        const mail_ai::compose::Rewrite rewrite = each;
        rows.push_back(gui::into_any(
            choice_row(gui::ElementId(std::string("assistant-rewrite-") + kNames[rewrite.value()]),
                       i18n::tr(cx, rewrite.label()), false,
                       on_composer(weak, [rewrite](const Composer& k, gui::Window& win,
                                                   gui::App& ax) { k.rewrite_chip(rewrite, win, ax); }),
                       t)));
      }
    }
  }
  // An empty container would still take up a gap in the list, so none is added without rows. The
  // margin of -6 cuts the list's gap of 12 to 6 above the commands.
  if (!rows.empty())
    list = std::move(list).child(gui::div()
                                     .id("assistant-commands")
                                     .flex_col()
                                     .flex_shrink_0()
                                     .gap(4)
                                     .m_t(-6)
                                     .children(std::move(rows)));
  // The list's last child, of no height (its gap taken back): revealing it shows the end of the list,
  // command rows and error included.
  list = std::move(list).child(gui::div().id("assistant-end").flex_shrink_0().h(0).m_t(-12));
  // A request to scroll counts once. If the flag stayed set, each frame would pull the reader back
  // to the end and ask for yet another frame, without pause.
  if (a.scroll_to_end) {
    a.scroll_to_end = false;
    a.scroll.scroll_to_reveal("assistant-end");
    w.request_frame();
  }

  // The model notice.
  std::optional<gui::Div> notice;
  // The notice stands between the list and the input row, outside the scrolling part, so it stays
  // in view however long the conversation is.
  if (a.needs_model) {
    ui::button::Button download("assistant-download", i18n::tr(cx, "Scarica il modello"));
    download.variant = ui::button::Variant::Primary;
    download.size = ui::button::Size::Small;
    download.leading_icon = "arrow.down.circle";
    std::move(download).on_click(
        on_composer(weak, [](const Composer& k, gui::Window&, gui::App& ax) { k.open_model_setup(ax); }));
    notice =
        gui::div()
            .id("assistant-model")
            .flex_col()
            .flex_shrink_0()
            .items_start()
            .gap(10)
            .m_x(16)
            .m_b(10)
            .p(12)
            .rounded(10)
            .bg(gui::solid(faint(t, 0.04f)))
            .child(gui::div().text_size(13).text_color(t.text_secondary).child(i18n::tr(cx, kModelNotice)))
            .child(std::move(download).render(w, cx));
  }

  // The input row.
  const bool has_draft = a.latest_draft() != nullptr;
  // An open question takes precedence over an existing draft: the hint then asks for an answer,
  // and after that for a change, and for a first request when there is neither.
  const char* placeholder = a.question  ? "Rispondi…"
                            : has_draft ? "Chiedi una modifica… Es. «più breve»"
                                        : "Scrivi all'assistente…";
  const std::string wanted = i18n::tr(cx, placeholder);
  // The input is updated only when the hint really differs. Updating it on every frame would have
  // rendering change an entity each time for nothing.
  if (*a.input.read(cx).placeholder != wanted)
    a.input.update(cx, [&](input::TextInput& f, input::Cx&) {
      f.placeholder = std::make_shared<const std::string>(wanted);
    });
  // This picks the colours of the send button. The click is attached in both cases and goes to
  // send_to_assistant, so changing the condition here changes the look, not what is sent.
  const bool ready =
      !base::unicode::trim(*a.input.read(cx).text).empty() && !a.busy && !a.status && !a.needs_model;
  auto send = gui::div()
                  .id("assistant-send")
                  .size(26)
                  .flex_shrink_0()
                  .flex_row()
                  .items_center()
                  .justify_center()
                  .rounded(13)
                  .cursor_pointer()
                  .bg(gui::solid(ready ? t.primary : faint(t, 0.08f)))
                  .on_click(on_composer(weak, [](const Composer& k, gui::Window& win,
                                                 gui::App& ax) { k.send_to_assistant(win, ax); }))
                  .child(ui::Icon("arrow.up", 13).with_color(ready ? t.on_primary : t.text_muted).render());
  // The whole box acts as the input: a click on its padding moves the focus to the text. Items are
  // aligned at the bottom, so the send button stays on the last line as the text grows.
  auto input_row =
      gui::div()
          .id("assistant-input")
          .flex_row()
          .flex_shrink_0()
          .items_end()
          .gap(8)
          .m_x(12)
          .m_b(12)
          .p_l(12)
          .p_r(6)
          .p_y(6)
          .rounded(12)
          .border(1)
          .border_color(t.border)
          .bg(gui::solid(t.surface))
          .on_click([handle = a.input.read(cx).focus_handle](const gui::ClickEvent&, gui::Window& win,
                                                             gui::App&) { win.focus(handle); })
          .child(gui::div().flex_1().min_w(0).p_y(3).child(gui::view(a.input)))
          .child(std::move(send));

  // Header, notice and input row do not shrink, so the list gets whatever height is left between
  // them.
  auto panel = gui::div()
                   .id("composer-assistant")
                   .flex_col()
                   .flex_shrink_0()
                   .w(assistant::kPanelWidth)
                   .h_full()
                   .border_l(1)
                   .border_color(t.border)
                   .bg(gui::solid(t.background_alt))
                   .child(std::move(header))
                   .child(std::move(list));
  if (notice) panel = std::move(panel).child(std::move(*notice));
  return std::move(panel).child(std::move(input_row));
}

}  // namespace corvenzo::views::composer
