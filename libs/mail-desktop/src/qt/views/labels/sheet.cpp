// The label sheet: its state, preparation, drawing and saving.
#include <algorithm>

#include "base/unicode.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/views/labels/labels.hpp"
#include "mail_core/models/ids.hpp"

namespace corvenzo::views::labels {

using app::MailApp;
using i18n::tr;
using i18n::trf;
using input::InputEvent;
using input::TextInput;

namespace {

// clang-format off
constexpr std::string_view kDescriptionHint = i18n::source("Facoltativo. Aiuta l'AI locale e gli assistenti a capire quali email vanno qui; puoi scrivere anche indirizzi o @domini.");
// clang-format on

constexpr float kSwatch = 22;
// Diameter of the ring around the chosen colour. It is larger than the swatch, so the ring reaches
// outside it, and the padding around the swatch row in render_sheet has to leave room for that.
constexpr float kRing = 28;

// Typing clears the message of a failed save, since it may no longer apply. Without a message
// there is nothing to redraw, hence the early return. Submitting the name field saves just as the
// button does.
void on_name_event(MailApp& app, InputEvent event, Cx& cx) {
  if (event == InputEvent::Changed) {
    if (!app.labels_view.error) return;
    app.labels_view.error.reset();
    cx.notify();
  } else if (event == InputEvent::Submit) {
    save_sheet(app, cx);
  }
}

// Returns null both for no id and for an id that is no longer in the catalogue. The pointer refers
// into the app's data, so use it before that data can be replaced.
const MailLabel* find_label(const MailApp& app, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  const auto& labels = app.data().labels;
  auto it = std::find_if(labels.begin(), labels.end(), [&](const MailLabel& l) { return l.id == *id; });
  return it == labels.end() ? nullptr : &*it;
}

// Ignores the case of ASCII letters, so "#FFAA00" and "#ffaa00" match. The sizes are compared
// first because this form of std::equal reads as many characters from `b` as `a` has.
bool same_color(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

void set_field(const gui::Entity<TextInput>& field, std::string value, gui::App& cx) {
  field.update(cx, [&](TextInput& f, input::Cx& fc) { f.set_value(fc, value); });
}

// Leaves the sheet and everything typed in it untouched; the message is drawn above the footer at
// the next render.
void fail(MailApp& app, std::string text, Cx& cx) {
  app.labels_view.error = std::move(text);
  cx.notify();
}

// A click changes only the colour held in the sheet's state. The label itself gets it in
// save_sheet, so cancelling discards the choice.
gui::Div swatch(std::string_view color, bool selected, const theme::Theme& t, gui::WeakEntity<MailApp> weak) {
  auto out =
      gui::div()
          .id(gui::ElementId("label-swatch-" + std::string(color)))
          .relative()
          .flex_none()
          .size(kSwatch)
          .cursor_pointer()
          .on_click([weak, value = std::string(color)](const gui::ClickEvent&, gui::Window&, gui::App& a) {
            weak.update(a, [&](MailApp& m, Cx& c) {
              // This comparison is exact, unlike same_color. Clicking a swatch already ringed
              // through a case difference replaces the stored spelling with the palette's.
              if (m.labels_view.color == value) return;
              m.labels_view.color = value;
              c.notify();
            });
          })
          .child(gui::div().size(kSwatch).rounded(9999).bg(theme::hex_or(color, t.text_muted)));
  if (selected) {
    // Half the difference in size centres the ring: (28 - 22) / 2 = 3, so it starts 3 above and 3
    // to the left of the swatch.
    const float offset = (kRing - kSwatch) / 2;
    out = std::move(out).child(gui::div()
                                   .id("label-swatch-ring")
                                   .absolute()
                                   .top(-offset)
                                   .left(-offset)
                                   .size(kRing)
                                   .rounded(9999)
                                   .border(2)
                                   .border_color(t.text));
  }
  return out;
}

}  // namespace

// Creates the two text fields once; prepare_sheet refills them for each sheet. Only the name field
// is subscribed to, so editing the description neither clears an error nor submits. The handler
// captures the weak handle, not a reference to the state being returned.
LabelsState LabelsState::create(gui::App& cx, gui::WeakEntity<MailApp> app) {
  LabelsState state;
  state.name_input = cx.new_entity<TextInput>(TextInput(tr(cx, kNamePlaceholder), /*multiline=*/false));
  TextInput description(tr(cx, kDescriptionPlaceholder), /*multiline=*/true);
  description.rows = 2;
  state.description_input = cx.new_entity<TextInput>(std::move(description));
  // The field changes inside MailApp's own updates too (preparing the sheet fills it), so its events reach
  // MailApp as a later main-thread task.
  state.subscriptions.push_back(
      cx.subscribe<InputEvent>(state.name_input, [app](gui::App& a, const InputEvent& event) {
        if (event != InputEvent::Changed && event != InputEvent::Submit) return;
        a.spawn([app, event](gui::App& b) {
           app.update(b, [&](MailApp& m, Cx& c) { on_name_event(m, event, c); });
         }).detach();
      }));
  return state;
}

// The targets are stored after the sheet is opened because prepare_sheet empties that list; set
// earlier, they could be lost and the new label assigned to nothing.
void open_new(MailApp& app, std::vector<MailMessage> targets, gui::Window* window, Cx& cx) {
  open_sheet(app, app::Sheet{app::Sheet::Label{}}, window, cx);
  app.labels_view.targets = std::move(targets);
}

// Resets every part of the sheet's state, so no error, target or text from an earlier sheet
// carries over. `window` may be null, in which case the name field is not focused.
void prepare_sheet(MailApp& app, const std::optional<std::string>& label_id, gui::Window* window, Cx& cx) {
  LabelsState& state = app.labels_view;
  const MailLabel* found = find_label(app, label_id);
  // Editing depends on the label being found, not on an id being given: an id missing from the
  // catalogue opens the sheet as for a new label.
  state.editing = found ? std::optional<std::string>(found->id) : std::nullopt;
  state.targets.clear();
  state.error.reset();
  state.color = found ? found->colorHex : MailLabel::next_color(app.data().labels);
  set_field(state.name_input, found ? found->name : std::string(), cx.app);
  set_field(state.description_input, found ? found->description : std::string(), cx.app);
  if (window) window->focus(state.name_input.read(cx.app).focus_handle);
}

SheetContent render_sheet(MailApp& app, gui::Window& window, Cx& cx) {
  const theme::Theme& t = cx.app.global<theme::Theme>();
  const LabelsState& state = app.labels_view;
  const bool editing = state.editing.has_value();
  const auto weak = app.handle;

  auto header = gui::div()
                    .flex_row()
                    .items_center()
                    .gap(12)
                    .child(ui::button::icon_tile("tag", theme::hex_or(state.color, t.accent), 36, cx.app))
                    .child(gui::div().flex_grow().text_size(19).font_weight(560).child(
                        editing ? tr(cx.app, "Modifica etichetta") : tr(cx.app, "Nuova etichetta")));

  // The padding of 3 matches the ring's overhang on the top, bottom and left; between swatches the
  // gap of 8 leaves room for it.
  auto swatches = gui::div().flex_row().gap(8).p_t(3).p_b(3).p_l(3);
  // A label whose colour is not in the palette gets no ring, yet its colour stays in the state and
  // is kept on saving unless a swatch is clicked.
  for (std::string_view color : mail_core::labels::kPalette)
    swatches = std::move(swatches).child(swatch(color, same_color(color, state.color), t, weak));
  auto colours = gui::div()
                     .flex_col()
                     .gap(6)
                     .child(gui::div().font_weight(480).child(tr(cx.app, "Colore")))
                     .child(std::move(swatches));

  auto column =
      gui::div()
          .flex_col()
          .p(24)
          .gap(16)
          .child(std::move(header))
          .child(ui::field::labeled_field(tr(cx.app, "Nome"), std::nullopt, state.name_input, window, cx.app))
          .child(ui::field::labeled_field(tr(cx.app, "Cosa contiene"), tr(cx.app, kDescriptionHint),
                                          state.description_input, window, cx.app))
          .child(std::move(colours));
  if (!state.targets.empty()) {
    const size_t n = state.targets.size();
    column = std::move(column).child(
        gui::div()
            .text_size(13)
            .text_color(t.text_secondary)
            .child(n == 1 ? tr(cx.app, "Verrà assegnata al messaggio selezionato.")
                          : trf(cx.app, "Verrà assegnata ai %lld messaggi selezionati.",
                                {static_cast<long long>(n)})));
  }
  if (state.error)
    column = std::move(column).child(gui::div().text_size(13).text_color(t.danger).child(*state.error));

  auto footer = gui::div().flex_row().items_center().gap(8);
  // Deleting is offered only for an existing label and opens a confirmation carrying its id.
  if (editing) {
    auto remove = ui::button::Button("label-delete", tr(cx.app, "Elimina"));
    remove.variant = ui::button::Variant::Danger;
    remove.size = ui::button::Size::Small;
    footer = std::move(footer).child(
        std::move(remove)
            .on_click(open_sheet_click(weak, app::Sheet{app::Sheet::Confirm{app::Confirmation{
                                                 app::Confirmation::DeleteLabel{*state.editing}}}}))
            .render(window, cx.app));
  }
  auto cancel = ui::button::Button("label-cancel", tr(cx.app, "Annulla"));
  cancel.variant = ui::button::Variant::Secondary;
  auto save = ui::button::Button("label-save", editing ? tr(cx.app, "Salva") : tr(cx.app, "Crea etichetta"));
  save.variant = ui::button::Variant::Primary;
  // The growing spacer keeps Delete at the left edge and pushes Cancel and Save to the right.
  footer = std::move(footer)
               .child(gui::div().flex_grow())
               .child(std::move(cancel).on_click(close_sheet_click(weak)).render(window, cx.app))
               .child(std::move(save)
                          .on_click([weak](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                            weak.update(a, [](MailApp& m, Cx& c) { save_sheet(m, c); });
                          })
                          .render(window, cx.app));
  column = std::move(column).child(std::move(footer));
  return {gui::into_any(std::move(column)), kSheetWidth};
}

// Validates first, then builds the record, and touches the sheet only after the store has accepted
// it. Any failure returns early with the sheet open and the text, colour and targets intact, so
// the user can correct and retry. Both the save button and submitting the name field end up here.
void save_sheet(MailApp& app, Cx& cx) {
  LabelsState& state = app.labels_view;
  // 1.
  const auto name = MailLabel::clean_name(*state.name_input.read(cx.app).text);
  if (!name) return fail(app, tr(cx.app, "Scrivi un nome per l'etichetta."), cx);
  // 2. Full Unicode lower-casing: "ÉTÉ" and "été" are one name, "ete" another.
  const std::string folded = base::unicode::to_lower(*name);
  for (const auto& label : app.data().labels) {
    // The label being edited must not clash with itself; otherwise saving it under the same name,
    // or changing "fatture" to "Fatture", would be refused.
    if (state.editing && label.id == *state.editing) continue;
    if (base::unicode::to_lower(label.name) == folded)
      return fail(app, trf(cx.app, "Esiste già un'etichetta «%@».", {*name}), cx);
  }
  // 3.
  const std::string description(base::unicode::prefix_scalars(
      base::unicode::trim(*state.description_input.read(cx.app).text), kMaxDescription));
  // 4.
  MailLabel record;
  if (const MailLabel* edited = find_label(app, state.editing)) {
    // Starting from a copy keeps the id, the sort position and any other field the sheet does not
    // edit.
    record = *edited;
  } else {
    record.id = mail_core::models::new_id();
    // Starting at -1 gives the first label position 0. With positions 0, 1 and 4 the new one gets
    // 5: it goes last, and gaps are not refilled.
    int64_t top = -1;
    for (const auto& label : app.data().labels)
      top = std::max(top, label.sortOrder);
    record.sortOrder = top + 1;
  }
  record.name = *name;
  // Blanks were trimmed before the cut to kMaxDescription, so leading ones do not use up the
  // limit. The cut counts Unicode scalars, not bytes, and so cannot split a UTF-8 sequence.
  record.description = description;
  record.colorHex = state.color;
  // 5-6.
  if (auto saved = app.store->save_label(record); !saved)
    return fail(
        app, tr(cx.app, "Impossibile salvare l'etichetta") + ": " + app::full_error_text(saved.error()), cx);
  // 7.
  std::vector<MailMessage> targets = std::exchange(state.targets, {});
  // The targets have already been moved out of the state, so closing the sheet cannot lose them
  // and a second save cannot assign them again.
  app.sheet.reset();
  cx.notify();
  app.reload(cx);
  // The snapshot does not hold the new label until that reload lands, so the toast takes its name from here.
  if (!targets.empty()) app.set_label(targets, record.id, true, cx, record.name);
}

// The fields store their placeholder as translated text from when they were created, so a language
// change has to replace it. Text drawn through tr in render_sheet needs no such step. What the
// user has typed is left alone.
void on_language_changed(MailApp& app, Cx& cx) {
  const auto set = [&](const gui::Entity<TextInput>& field, std::string_view source) {
    auto placeholder = std::make_shared<const std::string>(tr(cx.app, source));
    field.update(cx.app, [&](TextInput& f, input::Cx& fc) {
      f.placeholder = placeholder;
      fc.notify();
    });
  };
  set(app.labels_view.name_input, kNamePlaceholder);
  set(app.labels_view.description_input, kDescriptionPlaceholder);
}

}  // namespace corvenzo::views::labels
