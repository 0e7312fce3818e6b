// The Appearance page: three theme cards with live miniatures, six accent swatches and inert samples of the
// current theme.
#include "corvenzo/app/update_prefs.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/chips.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/views/settings/general.hpp"

namespace corvenzo::views::settings::general {

using app::MailApp;
using i18n::tr;
using namespace components;

namespace {

// The miniature's fixed colours, light and dark.
struct MockColours {
  // Each colour is a 0xRRGGBB number that theme_mock passes through gui::rgb. The initialisers
  // below are positional, so a change of field order here silently swaps colours there.
  uint32_t window, line, card, title, text;
};
// These do not come from the current theme, because the light miniature has to stay light while
// the application itself is dark, and the reverse.
constexpr MockColours kLightMock{0xF6F3F2, 0xD8D4D4, 0xFFFFFF, 0x181616, 0xE7E4E4};
constexpr MockColours kDarkMock{0x1C1918, 0x423A3A, 0x211E1D, 0xF0EEED, 0x423A3A};

// Theme::create takes the accent as a number, so the values of mp::Accent must stay in step with
// the numbers it expects.
uint8_t accent_index(mp::Accent accent) {
  return static_cast<uint8_t>(accent);
}

// A click on a card or swatch stores its value, even when it is the stored one.
ui::chips::ClickHandler store(gui::WeakEntity<MailApp> app, app::PrefChange change) {
  // The handler owns the change and hands it over unaltered on each click, so it can fire any
  // number of times. It holds the application weakly and does not keep it alive.
  return
      [app = std::move(app), change = std::move(change)](const gui::ClickEvent&, gui::Window&, gui::App& a) {
        app.update(a, [&](MailApp& m, Cx& c) { m.update_prefs(change, c); });
      };
}

gui::Div theme_card(const AppearanceChoice& choice, const mp::Preferences& prefs, const theme::Theme& t,
                    Cx& cx) {
  // The mark follows the stored preference, not the colours in use: with "system" stored, the
  // system card is selected and neither the light nor the dark one is.
  const bool selected = choice.value == prefs.appearance;
  // The miniature takes the stored accent, so all the cards change colour when another swatch is
  // chosen. Clipping keeps it inside the frame's rounded corners.
  auto frame = gui::div()
                   .w_full()
                   .h(kPreviewHeight)
                   .rounded(16)
                   .overflow_hidden()
                   .border(selected ? 2 : 1)
                   .border_color(selected ? t.accent : t.border)
                   .child(theme_preview(choice.value, prefs.accent));
  auto label = gui::div()
                   .text_size(13)
                   .font_weight(selected ? 480 : 380)
                   .text_color(selected ? t.accent : t.text)
                   .child(gui::text(tr(cx.app, choice.label)));
  // A basis of 0 with equal growth gives the cards the same width whatever the length of their
  // labels, and min_w(0) lets them shrink below their content. The id is built from the
  // untranslated label, so it stays the same when the language changes.
  return gui::div()
      .id(gui::ElementId("theme-" + std::string(choice.label)))
      .flex_col()
      .flex_grow(1)
      .flex_shrink(1)
      .flex_basis(gui::pct(0))
      .min_w(0)
      .items_center()
      .gap(8)
      .cursor_pointer()
      .on_click(store(cx.weak_entity(), app::change::appearance(choice.value)))
      .child(std::move(frame))
      .child(std::move(label));
}

gui::Div swatch(const AccentChoice& choice, const mp::Preferences& prefs, const theme::Theme& t, Cx& cx) {
  const bool selected = choice.value == prefs.accent;
  // The disc shows the accent as it looks in the current light or dark mode, so a theme is built
  // for each swatch just to read its accent.
  const gui::Hsla colour = theme::Theme::create(t.dark, accent_index(choice.value)).accent;
  auto disc =
      gui::div().size(30).rounded_full().bg(gui::solid(colour)).flex_row().items_center().justify_center();
  if (selected) disc = std::move(disc).child(ui::Icon("checkmark", 12).with_color(gui::white()).render());
  // The ring is there for every swatch and merely transparent when not selected, so choosing
  // another one shifts nothing. Its 38 against the disc's 30 leaves (38 - 30) / 2 = 4 on each
  // side.
  auto ring = gui::div()
                  .size(38)
                  .rounded_full()
                  .flex_row()
                  .items_center()
                  .justify_center()
                  .border(2)
                  .border_color(selected ? t.ring.multiply_alpha(0.9f) : t.ring.alpha(0))
                  .child(std::move(disc));
  const std::string label = tr(cx.app, choice.label);
  return gui::div()
      .id(gui::ElementId("accent-" + std::string(choice.label)))
      .tooltip(ui::tooltip(label))
      .flex_col()
      .items_center()
      .gap(6)
      .cursor_pointer()
      .on_click(store(cx.weak_entity(), app::change::accent(choice.value)))
      .child(std::move(ring))
      .child(
          gui::div().text_size(12).text_color(selected ? t.text : t.text_secondary).child(gui::text(label)));
}

// It is the real button, so the sample follows the theme's button styling, but no click handler is
// attached.
gui::Div inert_button(std::string_view id, std::string label, std::string icon, ui::button::Variant variant,
                      gui::Window& window, Cx& cx) {
  auto b = ui::button::Button(gui::ElementId(std::string(id)), std::move(label)).icon(std::move(icon));
  b.variant = variant;
  b.size = ui::button::Size::Medium;
  return std::move(b).render(window, cx.app);
}

}  // namespace

gui::Div theme_mock(bool dark, mp::Accent accent) {
  const MockColours& c = dark ? kDarkMock : kLightMock;
  // The accent is taken from a theme built for the requested mode, not from the current one, so
  // the button matches the miniature it sits in.
  const gui::Hsla button = theme::Theme::create(dark, accent_index(accent)).accent;
  // The bars must not shrink: in the split preview each miniature has only half the width, and its
  // overflow is cut off instead.
  const auto line = [](float w, float h, uint32_t colour) {
    return gui::div().w(w).h(h).flex_shrink_0().rounded_full().bg(gui::solid(gui::rgb(colour)));
  };
  // The sidebar takes its width from its content: 26 for a bar plus 8 of padding on both sides, 42
  // in all. The card beside it takes the rest.
  auto sidebar = gui::div().flex_col().flex_shrink_0().p(8).gap(5);
  for (int i = 0; i < 4; ++i)
    sidebar = std::move(sidebar).child(line(26, 4, c.line));
  auto card = gui::div()
                  .flex_col()
                  .flex_1()
                  .min_w(0)
                  .p(8)
                  .gap(5)
                  .rounded(6)
                  .bg(gui::solid(gui::rgb(c.card)))
                  .child(line(40, 5, c.title))
                  .child(line(60, 4, c.text))
                  .child(gui::div().w(28).h(10).flex_shrink_0().rounded(3).bg(gui::solid(button)));
  return gui::div()
      .flex_row()
      .size_full()
      .gap(6)
      .overflow_hidden()
      .bg(gui::solid(gui::rgb(c.window)))
      .child(std::move(sidebar))
      .child(std::move(card));
}

gui::Div theme_preview(mp::Appearance appearance, mp::Accent accent) {
  auto box = gui::div().flex_row().size_full();
  // Light and dark share one branch and differ only in the flag passed to theme_mock. The system
  // value leaves the switch for the split picture below.
  switch (appearance) {
    case mp::Appearance::light:
    case mp::Appearance::dark:
      return std::move(box).child(
          theme_mock(appearance == mp::Appearance::dark, accent).rounded(kMockRadius));
    case mp::Appearance::system:
      break;
  }
  // Each half holds a complete miniature, light on the left and dark on the right. Only the outer
  // corners are rounded, so the two meet in a straight seam; min_w(0) keeps the halves equal.
  return std::move(box)
      .child(gui::div().flex_1().min_w(0).h_full().overflow_hidden().child(
          theme_mock(false, accent).rounded_tl(kMockRadius).rounded_bl(kMockRadius)))
      .child(gui::div().flex_1().min_w(0).h_full().overflow_hidden().child(
          theme_mock(true, accent).rounded_tr(kMockRadius).rounded_br(kMockRadius)));
}

std::vector<gui::AnyElement> appearance(MailApp& app, gui::Window& window, Cx& cx) {
  // Preferences and theme are copied once, so every block on the page is built from the same
  // values.
  const mp::Preferences prefs = app.prefs;
  const theme::Theme t = cx.app.global<theme::Theme>();
  std::vector<gui::AnyElement> blocks;

  auto cards = gui::div().flex_row().gap(16).p(16);
  // The order of the cards is that of kAppearances, and the swatches below follow kAccents; a new
  // entry in either table shows up here without further code.
  for (const auto& choice : kAppearances)
    cards = std::move(cards).child(theme_card(choice, prefs, t, cx));
  blocks.push_back(
      gui::into_any(group_block(tr(cx.app, "Tema"), std::nullopt, gui::into_any(std::move(cards)), cx)));

  auto swatches = gui::div().flex_row().justify_between().p(16);
  for (const auto& choice : kAccents)
    swatches = std::move(swatches).child(swatch(choice, prefs, t, cx));
  blocks.push_back(gui::into_any(group_block(tr(cx.app, "Colore principale"),
                                             tr(cx.app, "Usato per pulsanti, selezioni e link."),
                                             gui::into_any(std::move(swatches)), cx)));

  // The samples use the same components as the rest of the interface. The pill is fixed as
  // selected so that its accented state is visible, and like the buttons it gets no click handler.
  auto samples =
      gui::div()
          .flex_row()
          .items_center()
          .gap(12)
          .p(16)
          .child(inert_button("preview-reply", tr(cx.app, "Rispondi"), "arrowshape.turn.up.left",
                              ui::button::Variant::Primary, window, cx))
          .child(inert_button("preview-forward", tr(cx.app, "Inoltra"), "arrowshape.turn.up.right",
                              ui::button::Variant::Secondary, window, cx))
          .child(ui::chips::FilterPill(gui::ElementId("preview-unread"), tr(cx.app, "Non lette"))
                     .selected(true)
                     .render(cx.app))
          .child(ui::chips::badge(tr(cx.app, "Nuovo"), ui::chips::BadgeTone::Info, std::nullopt, cx.app));
  blocks.push_back(gui::into_any(
      group_block(tr(cx.app, "Anteprima"), std::nullopt, gui::into_any(std::move(samples)), cx)));
  return blocks;
}

}  // namespace corvenzo::views::settings::general
