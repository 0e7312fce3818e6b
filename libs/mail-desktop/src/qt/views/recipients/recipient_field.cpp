/*
 * An address entry field that shows accepted recipients as chips, followed by a text input with a
 * suggestion list. Typing runs suggest, while Enter, a trailing comma or semicolon and loss of
 * focus run commit, which takes the highlighted suggestion or parses the text. Changes to the
 * chips end in after_change, which updates the placeholder, emits RecipientsChanged and asks for a
 * redraw. The field also writes to its own input, and own_edits_ counts those writes so that their
 * change events aren't mistaken for typing.
 */
#include "corvenzo/views/recipients/recipient_field.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/dropdown.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/ui/identity.hpp"
#include "gui/window.hpp"

namespace corvenzo::views::recipients {

namespace {

using input::InputEvent;
using input::TextInput;
using theme::Theme;

constexpr float kGap = 6;
// The row wraps, so when less than this width is left beside the chips the input moves to a line
// of its own.
constexpr float kMinInputWidth = 180;
constexpr float kChipHeight = 28;
constexpr float kChipMaxWidth = 320;
constexpr float kPanelWidth = 340;
constexpr float kIconSide = 30;

bool has_address(const std::vector<MailAddress>& list, std::string_view address) {
  return std::any_of(list.begin(), list.end(), [&](const MailAddress& a) { return a.address == address; });
}

}  // namespace

gui::Entity<RecipientField> RecipientField::create(std::shared_ptr<mail_core::store::MailStore> store,
                                                   std::set<std::string> exclude, std::string placeholder,
                                                   gui::Window& window, gui::App& app) {
  RecipientField f;
  // Copied here because the same string is moved into the input below. The field needs its own
  // copy to bring the hint back when the last chip goes.
  f.placeholder = placeholder;
  f.store = std::move(store);
  f.exclude = std::move(exclude);
  f.input = app.new_entity<TextInput>(TextInput(std::move(placeholder), false));
  // The field has no focus of its own. It shares the input's handle, so focusing the field places
  // the caret in the input, and the focus-out subscription below watches the input.
  f.focus_handle = f.input.read(app).focus_handle;
  gui::Entity<RecipientField> entity = app.new_entity<RecipientField>(std::move(f));
  // The callbacks are stored in the field's own subscriptions, so they hold it weakly; a strong
  // handle there would let the field keep itself alive.
  const gui::WeakEntity<RecipientField> weak = entity.downgrade();
  entity.update(app, [&](RecipientField& field, FieldCx&) {
    // The field's own edits are counted before they are made; their change events, delivered at once or
    // after the dispatch, are passed over here without touching the field, which may still be updating.
    field.subscriptions.push_back(app.subscribe<InputEvent>(
        field.input, [weak, own = field.own_edits_](gui::App& a, const InputEvent& event) {
          // Uses one count per event and stops. The counter is captured separately from the field,
          // so it can be read without updating the entity.
          if (event == InputEvent::Changed && *own > 0) {
            --*own;
            return;
          }
          weak.update(a, [&](RecipientField& r, FieldCx& cx) { r.on_input_event(event, cx); });
        }));
    field.subscriptions.push_back(window.on_focus_out(field.focus_handle, [weak](gui::Window&, gui::App& a) {
      weak.update(a, [](RecipientField& r, FieldCx& cx) { r.on_focus_lost(cx); });
    }));
  });
  return entity;
}

// Includes text still being typed, so a caller gets addresses not yet turned into chips. That text
// goes through parse_addresses but not through commit's test for "@" and ".".
std::vector<MailAddress> RecipientField::all_addresses(const gui::App& app) const {
  std::vector<MailAddress> all = chips;
  for (MailAddress& a : parse_addresses(pending(app)))
    all.push_back(std::move(a));
  return dedupe(std::move(all));
}

std::string RecipientField::pending(const gui::App& app) const {
  return std::string(base::unicode::trim(*input.read(app).text));
}

bool RecipientField::commit(FieldCx& cx) {
  // An open list wins over the typed text: the highlighted row is added even if the text is itself
  // a full address.
  if (open && selected < suggestions.size()) {
    add(suggestions[selected], cx);
    return true;
  }
  const std::string text = pending(cx.app);
  if (text.empty()) return false;
  std::vector<MailAddress> kept;
  // A loose test: the address need only contain an "@" and a "." somewhere. Stricter checking is
  // left to chip, which shows a doubtful address in red instead of refusing it.
  for (MailAddress& a : parse_addresses(text))
    if (a.address.find('@') != std::string::npos && a.address.find('.') != std::string::npos)
      kept.push_back(std::move(a));
  // Nothing usable: the text stays in the input, coloured as an error until the next typed change,
  // and the chips are untouched.
  if (kept.empty()) {
    invalid = true;
    cx.notify();
    return false;
  }
  // Moving chips out is fine because the merged list is assigned back before anything else reads
  // it. One accepted entry is enough to reach this point, and the input is then cleared as a
  // whole.
  std::vector<MailAddress> next = std::move(chips);
  for (MailAddress& a : kept)
    next.push_back(std::move(a));
  chips = dedupe(std::move(next));
  set_input_text("", cx);
  suggestions.clear();
  open = false;
  after_change(cx);
  return true;
}

// The address is taken by value because commit passes an element of suggestions, which is cleared
// further down.
void RecipientField::add(MailAddress address, FieldCx& cx) {
  std::vector<MailAddress> next = std::move(chips);
  next.push_back(std::move(address));
  chips = dedupe(std::move(next));
  set_input_text("", cx);
  suggestions.clear();
  open = false;
  after_change(cx);
}

void RecipientField::remove(std::string_view address, FieldCx& cx) {
  // The view must not point into chips: erase_if moves elements while it compares, which would
  // change the text being matched. The chip's button passes its own copy.
  std::erase_if(chips, [&](const MailAddress& a) { return a.address == address; });
  after_change(cx);
}

void RecipientField::set_text(std::string_view text, FieldCx& cx) {
  set_addresses(parse_addresses(text), cx);
}

// Replaces the chips and discards any typed text. It announces the change even when the new list
// equals the old one.
void RecipientField::set_addresses(std::vector<MailAddress> addresses, FieldCx& cx) {
  chips = dedupe(std::move(addresses));
  set_input_text("", cx);
  after_change(cx);
}

void RecipientField::focus(gui::Window& window) const {
  window.focus(focus_handle);
}

bool RecipientField::is_focused(const gui::Window& window) const {
  return focus_handle.is_focused(window);
}

void RecipientField::after_change(FieldCx& cx) {
  // The hint depends on whether chips is empty, so this runs after the list has reached its final
  // state.
  refresh_placeholder(cx);
  cx.emit(RecipientsChanged{});
  cx.notify();
}

void RecipientField::on_input_event(InputEvent event, FieldCx& cx) {
  switch (event) {
    case InputEvent::Changed: {
      invalid = false;
      // A copy, since set_input_text replaces the input's text while this one is still in use.
      const std::string text = *input.read(cx.app).text;
      if (!text.empty() && (text.back() == ',' || text.back() == ';')) {
        // The separator is removed before commit reads the text. suggest hasn't run for this
        // change, so the list from the previous keystroke still counts: a comma typed while it is
        // open adds the highlighted row.
        set_input_text(std::string_view(text).substr(0, text.size() - 1), cx);
        commit(cx);
        return;
      }
      suggest(cx);
      return;
    }
    case InputEvent::Submit:
      commit(cx);
      return;
    case InputEvent::Escape:
      open = false;
      cx.notify();
      return;
    case InputEvent::Up:
      // Adding the size before subtracting keeps the unsigned index from wrapping below zero. With
      // three rows, going up from 0 gives (0 + 3 - 1) % 3 = 2, the last row.
      if (open && !suggestions.empty()) selected = (selected + suggestions.size() - 1) % suggestions.size();
      cx.notify();
      return;
    case InputEvent::Down:
      if (open && !suggestions.empty()) selected = (selected + 1) % suggestions.size();
      cx.notify();
      return;
    case InputEvent::BackspaceAtStart:
      // The event also comes when the caret stands before existing text; a chip is removed only if
      // the input is empty.
      if (input.read(cx.app).text->empty() && !chips.empty()) {
        chips.pop_back();
        after_change(cx);
      }
      return;
  }
}

void RecipientField::on_focus_lost(FieldCx& cx) {
  if (!pending(cx.app).empty()) commit(cx);
  // Closed here as well, because commit leaves the list as it is when it finds no usable address.
  open = false;
  cx.notify();
}

void RecipientField::set_input_text(std::string_view text, FieldCx& cx) {
  // Every write by the field to its input's text must go through here. A direct set_value would
  // reach on_input_event as typing, clear the error state and reopen the suggestions.
  ++*own_edits_;
  input.update(cx.app, [&](TextInput& t, input::Cx& icx) { t.set_value(icx, text); });
}

void RecipientField::refresh_placeholder(FieldCx& cx) {
  auto hint = std::make_shared<const std::string>(chips.empty() ? placeholder : std::string());
  input.update(cx.app, [&](TextInput& t, input::Cx& icx) {
    // Without this test the input would be redrawn after every chip change, though the hint
    // differs only when the list becomes empty or stops being so.
    if (*t.placeholder == *hint) return;
    t.placeholder = std::move(hint);
    icx.notify();
  });
}

// The query runs on the main thread at every change, as the row is built to be answered at once: one
// indexed archive query of at most ten rows.
void RecipientField::suggest(FieldCx& cx) {
  suggestions.clear();
  const std::string text = pending(cx.app);
  if (!text.empty() && store) {
    if (auto found = store->contact_suggestions(text, kMaxSuggestions)) {
      // Rows already present as chips or listed in exclude are dropped after the query has applied
      // its limit, so fewer than kMaxSuggestions may remain.
      for (MailAddress& a : *found)
        if (!has_address(chips, a.address) && !exclude.contains(a.address))
          suggestions.push_back(std::move(a));
    }
  }
  // The highlight returns to the first row at each change, which keeps selected valid for the new
  // list and makes Enter take the top match.
  selected = 0;
  open = !suggestions.empty();
  cx.notify();
}

gui::Div RecipientField::render(gui::Window& window, FieldCx& cx) {
  const Theme& t = cx.app.global<Theme>();
  const gui::FocusHandle focus = focus_handle;
  gui::Div row =
      gui::div()
          .id("recipient-field")
          .relative()
          .flex_row()
          .flex_wrap()
          .items_center()
          .gap(kGap)
          .w_full()
          .on_click([focus](const gui::ClickEvent&, gui::Window& w, gui::App&) { w.focus(focus); });
  for (size_t i = 0; i < chips.size(); ++i)
    std::move(row).child(chip(i, window, cx));
  std::move(row).child(gui::div()
                           .flex_1()
                           .min_w(kMinInputWidth)
                           .text_color(invalid ? t.danger : t.text)
                           .child(gui::view(input)));
  // The focus test hides the list once the input no longer has focus, even if open is still set.
  if (open && !suggestions.empty() && is_focused(window)) {
    gui::Div panel = ui::dropdown::menu_panel(cx.app, kPanelWidth);
    for (size_t i = 0; i < suggestions.size(); ++i)
      std::move(panel).child(suggestion_row(i, window, cx));
    std::move(row).child(ui::dropdown::anchored_layer(gui::into_any(std::move(panel)), false, false));
  }
  return row;
}

gui::Div RecipientField::chip(size_t index, gui::Window& window, FieldCx& cx) const {
  const Theme& t = cx.app.global<Theme>();
  const MailAddress& a = chips[index];
  // Affects colours only. A chip that fails this check stays in the list and is still returned by
  // all_addresses.
  const bool valid = is_valid_address(a.address);
  const std::string shown = a.name && !a.name->empty() ? *a.name : a.address;
  const MailAddress one[] = {a};
  const gui::WeakEntity<RecipientField> weak = cx.weak_entity();
  const gui::Hsla foreground = valid ? t.text : t.danger;
  return gui::div()
      .id(gui::ElementId("recipient-chip", index))
      .flex_row()
      .items_center()
      .flex_shrink_0()
      .gap(4)
      .h(kChipHeight)
      .max_w(kChipMaxWidth)
      .p_l(10)
      .p_r(6)
      .rounded(9)
      .border(1)
      .border_color(valid ? t.border : t.danger.multiply_alpha(0.45f))
      .bg(gui::solid(valid ? t.surface : t.danger_soft))
      .shadow({gui::BoxShadow{t.shadow.multiply_alpha(0.05f), {0, 1}, 2, 0, false}})
      .text_size(13)
      .font_weight(480)
      .text_color(foreground)
      .tooltip(ui::tooltip(join(one)))
      .child(gui::div().min_w(0).truncate().child(shown))
      .child(ui::button::IconButton{
          .on_click_handler =
              [weak, address = a.address](const gui::ClickEvent&, gui::Window& w, gui::App& app) {
                // Keeps the click from reaching the row, whose own handler would move the focus to
                // the input. The handler holds the address, not the index, so it still names the
                // right chip if the list has changed since drawing.
                w.stop_propagation();
                weak.update(app, [&](RecipientField& f, FieldCx& fcx) { f.remove(address, fcx); });
              },
          .tooltip = i18n::trf(cx.app, "Togli %@", {a.address}),
          .icon = "xmark",
          .id = gui::ElementId("recipient-remove", index),
          .side = 14,
          .icon_size = 8,
          .color = valid ? t.text_muted : t.danger}
                 .render(window, cx.app));
}

gui::Div RecipientField::suggestion_row(size_t index, gui::Window&, FieldCx& cx) const {
  const Theme& t = cx.app.global<Theme>();
  const MailAddress& a = suggestions[index];
  const std::string name = a.display_name();
  const std::optional<std::string> domain = a.brand_domain();
  const gui::WeakEntity<RecipientField> weak = cx.weak_entity();
  const bool highlighted = index == selected;
  gui::Div row =
      gui::div()
          .id(gui::ElementId("recipient-suggestion", index))
          .flex_row()
          .items_center()
          .gap(10)
          .p_x(8)
          .p_y(6)
          .rounded(12)
          .cursor_pointer()
          .child(ui::identity::domain_icon(domain ? std::optional<std::string_view>(*domain) : std::nullopt,
                                           name, std::nullopt, cx.app, kIconSide))
          .child(
              gui::div()
                  .flex_col()
                  .flex_1()
                  .min_w(0)
                  .child(gui::div().truncate().text_color(t.text).child(name))
                  .child(gui::div().truncate().text_size(12).text_color(t.text_secondary).child(a.address)))
          .on_click([weak, a](const gui::ClickEvent&, gui::Window& w, gui::App& app) {
            w.stop_propagation();
            weak.update(app, [&](RecipientField& f, FieldCx& fcx) {
              f.add(a, fcx);
              f.focus(w);
            });
          });
  // The highlighted row gets no hover style, which would otherwise cover the mark of the keyboard
  // selection.
  if (highlighted)
    std::move(row).bg(gui::solid(t.accent_soft));
  else
    std::move(row).hover([c = t.surface_alt](gui::Style& s) { s.background = gui::solid(c); });
  return row;
}

}  // namespace corvenzo::views::recipients
