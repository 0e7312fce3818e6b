// The account sheets' frame, the add-account sheet (picker and form) and the drawing pieces they share.
#include <algorithm>
#include <charconv>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "corvenzo/actions/actions.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/ui/identity.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "corvenzo/views/accounts/accounts.hpp"

namespace corvenzo::views::accounts {

using app::MailApp;
using app::Sheet;
using i18n::source;
using i18n::tr;
using i18n::trf;
using ui::button::Button;
using ui::button::IconButton;

namespace {

// clang-format off
constexpr std::string_view kDemoNotice = source("Nella demo non si collegano caselle reali: nessuna password viene salvata e nessun server viene contattato. Puoi comunque esplorare il modulo.");
// Like its neighbours, this holds the Italian source text; the translation is looked up with tr at
// each draw, so it is not fixed when the constant is made.
constexpr std::string_view kIconSiteHint = source("Se la casella è su un dominio diverso dal sito aziendale, indica qui il sito da cui prendere la favicon.");
constexpr std::string_view kSignatureLater = source("La firma (HTML, costruttore o testo) si configura da Account › Firma dopo il collegamento.");
constexpr std::string_view kNoMatch = source("Nessun servizio trovato: scegli Altro IMAP e inserisci i server.");
constexpr std::string_view kPorts = source("Porte consigliate: IMAP 993 (SSL), SMTP 465 (SSL) o 587 (STARTTLS).");
// clang-format on

constexpr float kSwatch = 22;
// Diameter of the ring around the chosen swatch. It has to exceed kSwatch, as half the difference
// is used as the ring's offset and as the padding of the row.
constexpr float kSwatchRing = 28;
// Two cards and the gap of 12 between them take 550, or 598 with kPadding on both sides; a wider
// card needs a wider sheet to keep two in a row.
constexpr float kCardWidth = 269;
constexpr float kCardMinHeight = 76;
constexpr float kTile = 36;
constexpr float kPadding = 24;
constexpr float kPortWidth = 90;

// Adapts a function on the app, window and context to a click handler. The handler is kept after
// the draw, so f must capture by value and not by reference to locals. It is called through a
// closure that is not mutable, so a mutable lambda does not compile here.
template <class F>
ui::button::ClickHandler on_app(gui::WeakEntity<MailApp> weak, F f) {
  return [weak = std::move(weak), f = std::move(f)](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
    weak.update(a, [&](MailApp& m, Cx& c) { f(m, w, c); });
  };
}

const theme::Theme& theme_of(const gui::App& cx) {
  return cx.global<theme::Theme>();
}

// Without flex_none the one-pixel line could be squeezed away when the column is short of height.
gui::Div line(const theme::Theme& t) {
  return gui::div().flex_none().w_full().h(1).bg(gui::solid(t.border));
}

// The result refers to cx and must not outlive it; picker uses it only within the call to
// matching_providers.
Translate translator(const gui::App& cx) {
  return [&cx](std::string_view s) { return tr(cx, s); };
}

// The title takes all the free width, which pushes the close button to the right edge. Its minimum
// width of 0 lets a long title shrink and be cut instead of pushing the button out. The picker
// passes no back button, the form does.
gui::Div header(std::optional<gui::AnyElement> back, std::string title, gui::WeakEntity<MailApp> weak,
                gui::Window& window, gui::App& cx) {
  auto row = gui::div().flex_none().flex_row().items_center().gap(8).p_x(kPadding).p_y(18);
  if (back) std::move(row).child(std::move(*back));
  return std::move(row)
      .child(sheet_title(std::move(title)).flex_1().min_w(0).truncate())
      .child(IconButton{.on_click_handler = close_sheet_click(weak),
                        .icon = "xmark",
                        .id = "add-account-close",
                        .side = 30,
                        .icon_size = 14}
                 .render(window, cx));
}

// The scroll area between the header and the footer takes what they leave of the body.
gui::Div scroll_area(gui::Div content, const gui::ScrollHandle& handle) {
  // A flex child does not shrink below its content by default, so min_h(0) is what makes the
  // content scroll instead of pushing the footer down. Picker and form share the element id and
  // the scroll handle, which works because only one of them is drawn at a time.
  return gui::div()
      .id("add-account-scroll")
      .flex_1()
      .min_h(0)
      .overflow_y_scroll()
      .track_scroll(handle)
      .child(std::move(content));
}

// Expects seven characters, a leading sign and six hex digits: "#1A73E8" gives 0x1A73E8. The first
// character is skipped without being checked. Any other length gives 0, which is black, and so
// does a text whose first digit is not hex, because from_chars then leaves rgb as it was.
uint32_t rgb_of_hex(std::string_view hex) {
  uint32_t rgb = 0;
  if (hex.size() == 7) std::from_chars(hex.data() + 1, hex.data() + 7, rgb, 16);
  return rgb;
}

// Draws one of three tiles: the gear comes ready made from the button module, while letter and
// logo share the bordered frame built here.
gui::Div provider_tile(const ProviderPreset& p, const theme::Theme& t, gui::App& cx) {
  if (p.icon == ProviderIcon::gear_tile) return ui::button::icon_tile("gearshape", std::nullopt, kTile, cx);
  auto tile = gui::div()
                  .flex_none()
                  .flex_row()
                  .items_center()
                  .justify_center()
                  .size(kTile)
                  .rounded(kTile * 0.3f)
                  .border(1)
                  .border_color(t.border);
  if (p.icon == ProviderIcon::letter)
    return std::move(tile)
        .bg(gui::solid(t.surface_alt))
        .text_size(15.12f)
        .font_weight(560)
        .text_color(t.text)
        .child(provider_letter(p));
  // A logo marked as foreground takes the text colour, so it follows the light or dark theme; the
  // others pass their own colour through logo_tint together with the dark flag.
  const gui::Hsla tint =
      p.tint_is_foreground ? t.text : theme::hsla_from_rgb(logo_tint(rgb_of_hex(p.tint), t.dark));
  // The background is the logo's own tint at low opacity, slightly stronger on dark, so logo and
  // tile stay in one hue.
  return std::move(tile)
      .bg(gui::solid(tint.multiply_alpha(t.dark ? 0.16f : 0.1f)))
      .child(ui::Icon(std::string(p.logo), 18).with_color(tint).render());
}

gui::Div provider_card(const ProviderPreset& p, gui::WeakEntity<MailApp> weak, const theme::Theme& t,
                       gui::App& cx) {
  // The click handler captures this value and not the preset reference, so it needs nothing from p
  // once the card is built.
  const MailProvider provider = p.provider;
  // The element id comes from the preset's name, so two presets with the same name would collide
  // in the list.
  return gui::div()
      .id(gui::ElementId("provider-" + std::string(p.name)))
      .flex_none()
      .flex_row()
      .items_center()
      .gap(12)
      .w(kCardWidth)
      .min_h(kCardMinHeight)
      .p_x(14)
      .p_y(12)
      .rounded(14)
      .bg(gui::solid(t.surface))
      .border(1)
      .border_color(t.border)
      .cursor_pointer()
      .hover([c = t.surface_alt](gui::Style& s) { s.background = gui::solid(c); })
      .on_click(on_app(
          weak, [provider](MailApp& m, gui::Window& w, Cx& c) { select_provider(m, provider, &w, c); }))
      .child(provider_tile(p, t, cx))
      .child(gui::div()
                 .flex_col()
                 .flex_1()
                 .min_w(0)
                 .gap(2)
                 .child(gui::div().font_weight(480).text_color(t.text).truncate().child(tr(cx, p.name)))
                 .child(gui::div()
                            .text_size(13)
                            .text_color(t.text_secondary)
                            .truncate()
                            .child(tr(cx, p.subtitle))));
}

// The whole frame acts as the field: a click on the icon or the padding focuses the text input.
// The right end shows the shortcut hint while the field is empty and a clear button once it holds
// text.
gui::Div search_field(MailApp& app, gui::Window& window, Cx& cx) {
  const theme::Theme& t = theme_of(cx.app);
  const Field& search = app.accounts_view.provider_search;
  const bool empty = text_of(search, cx.app).empty();
  auto frame = ui::field::input_frame(search, 40, window, cx.app)
                   .id("provider-search")
                   .gap(8)
                   .cursor_pointer()
                   .on_click([handle = search.read(cx.app).focus_handle](
                                 const gui::ClickEvent&, gui::Window& w, gui::App&) { w.focus(handle); })
                   .child(ui::Icon("magnifyingglass", 13).with_color(t.text_muted).render())
                   .child(gui::div().flex_1().min_w(0).child(gui::view(search)));
  if (empty)
    return std::move(frame).child(gui::div()
                                      .flex_none()
                                      .text_size(12)
                                      .text_color(t.text_muted)
                                      .child(ui::field::shortcut_label("cmd-k")));
  // The clear handler keeps its own copy of the field handle, since it runs after this draw has
  // ended.
  const Field cleared = search;
  return std::move(frame).child(
      IconButton{.on_click_handler = [cleared](const gui::ClickEvent&, gui::Window&,
                                               gui::App& a) { set(cleared, "", a); },
                 .icon = "xmark.circle.fill",
                 .id = "provider-search-clear",
                 .side = 22,
                 .icon_size = 14,
                 .color = t.text_muted}
          .render(window, cx.app));
}

gui::AnyElement picker(MailApp& app, float height, gui::Window& window, Cx& cx) {
  const theme::Theme& t = theme_of(cx.app);
  const auto weak = app.handle;
  auto content =
      gui::div().flex_col().gap(16).p_x(kPadding).p_t(18).p_b(kPadding).child(search_field(app, window, cx));
  // The matches are computed anew at each draw from the current search text, so there is no stored
  // result to keep in step with the field.
  const auto matches =
      matching_providers(text_of(app.accounts_view.provider_search, cx.app), translator(cx.app));
  // A search without results still leaves a way on: the custom provider is offered as a button
  // that selects it just as a card would.
  if (matches.empty()) {
    Button custom("provider-custom", tr(cx.app, preset(MailProvider::custom).name));
    custom.leading_icon = "gearshape";
    custom.variant = ui::button::Variant::Secondary;
    std::move(content)
        .child(gui::div().text_size(13).text_color(t.text_secondary).child(tr(cx.app, kNoMatch)))
        .child(gui::div().flex_row().child(
            std::move(custom)
                .on_click(on_app(weak, [](MailApp& m, gui::Window& w,
                                          Cx& c) { select_provider(m, MailProvider::custom, &w, c); }))
                .render(window, cx.app)));
  } else {
    // Groups are formed from neighbouring matches. Providers from groups A, A, B give two
    // sections, but A, B, A would give three, with A's title twice, so the order of the matches
    // has to keep each group together.
    std::string_view group_title;
    std::optional<gui::Div> group;
    std::optional<gui::Div> cards;
    // Closes the open section by putting its cards under its title and adding both to the content.
    // Before the first provider there is no section, and the call does nothing.
    const auto flush = [&] {
      if (group) std::move(content).child(std::move(*group).child(std::move(*cards)));
      group.reset();
      cards.reset();
    };
    for (MailProvider provider : matches) {
      const ProviderPreset& p = preset(provider);
      // The test for a missing group is needed for the first provider: group_title starts empty,
      // so a preset with an empty group would otherwise look like a continuation and use cards
      // before they exist.
      if (!group || p.group != group_title) {
        flush();
        group_title = p.group;
        group = gui::div().flex_col().gap(8).child(gui::div()
                                                       .text_size(12)
                                                       .font_weight(480)
                                                       .text_color(t.text_secondary)
                                                       .child(tr(cx.app, p.group)));
        cards = gui::div().flex_row().flex_wrap().gap(12);
      }
      std::move(*cards).child(provider_card(p, weak, t, cx.app));
    }
    // The loop closes a section only when the next one starts, so the last section reaches the
    // content only through this call.
    flush();
  }
  return gui::into_any(
      gui::div()
          .flex_col()
          .h(height)
          .child(header(std::nullopt, tr(cx.app, "Aggiungi un account"), weak, window, cx.app))
          .child(line(t))
          .child(scroll_area(std::move(content), app.accounts_view.sheet_scroll)));
}

// Lets fields in a row share the width equally; the minimum of 0 keeps long content from widening
// one cell at the cost of the other.
gui::Div field_cell(gui::Div field) {
  return gui::div().flex_1().min_w(0).child(std::move(field));
}

// Draws everything from accounts_view, where the typed fields, colour, error and connecting flag
// live. The handlers change that state, and the next draw shows the result.
gui::AnyElement form(MailApp& app, MailProvider provider, float height, gui::Window& window, Cx& cx) {
  const theme::Theme& t = theme_of(cx.app);
  const AccountsState& s = app.accounts_view;
  const auto weak = app.handle;
  const ProviderPreset& p = preset(provider);
  // Translates caption and hint itself, so callers pass source strings and must not translate them
  // first. It captures by reference and is therefore only for use during this draw.
  const auto labeled = [&](std::string_view caption, std::optional<std::string_view> hint, const Field& f) {
    return ui::field::labeled_field(tr(cx.app, caption),
                                    hint ? std::optional<std::string>(tr(cx.app, *hint)) : std::nullopt, f,
                                    window, cx.app)
        .id(field_element_id(f));
  };

  auto back = IconButton{.on_click_handler = on_app(weak,
                                                    [](MailApp& m, gui::Window&, Cx& c) {
                                                      // Clearing the provider is what leads back, as
                                                      // add_sheet then draws the picker. The error goes
                                                      // too, so it does not reappear under the next
                                                      // provider chosen. The typed fields are not touched
                                                      // by this handler.
                                                      m.accounts_view.chosen_provider.reset();
                                                      m.accounts_view.add_error.reset();
                                                      c.notify();
                                                    }),
                         .icon = "chevron.left",
                         .id = "add-account-back",
                         .side = 30,
                         .icon_size = 14}
                  .render(window, cx.app);

  auto content = gui::div().flex_col().gap(16).p_x(kPadding).p_t(18).p_b(kPadding);
  if (app.demo)
    std::move(content).child(ui::surfaces::notice("add-account-demo", "info.circle",
                                                  tr(cx.app, "Modalità demo"), tr(cx.app, kDemoNotice), {},
                                                  std::nullopt, cx.app));

  // These texts are read once per draw: both feed the preview, and the address is used again for
  // the completeness test of the save button.
  const std::string email = text_of(s.add_email, cx.app);
  const std::string display = text_of(s.add_display_name, cx.app);
  // May be empty, for which both uses below have a fallback: the icon is then drawn from the
  // address, or from "?" if that is empty too, and the caption says where the icon will come from.
  const auto icon_domain = preview_icon_domain(email, text_of(s.add_icon_site, cx.app));
  std::move(content).child(
      gui::div()
          .flex_row()
          .items_center()
          .gap(12)
          .child(ui::identity::domain_icon(
              icon_domain ? std::optional<std::string_view>(*icon_domain) : std::nullopt,
              email.empty() ? std::string_view("?") : std::string_view(email),
              theme::hex_or(s.add_color, t.accent), cx.app, 40))
          .child(
              gui::div()
                  .flex_col()
                  .flex_1()
                  .min_w(0)
                  .gap(2)
                  .child(strong(display.empty() ? tr(cx.app, "Nuova casella") : display, t.text).truncate())
                  .child(callout(icon_domain ? trf(cx.app, "Icona da %@", {*icon_domain})
                                             : tr(cx.app, "L'icona arriva dal sito del dominio"),
                                 t.text_secondary)
                             .truncate())));

  std::move(content)
      .child(labeled(source("Indirizzo email"), std::nullopt, s.add_email))
      .child(
          labeled(source("Password"),
                  p.password_hint.empty() ? std::nullopt : std::optional<std::string_view>(p.password_hint),
                  s.add_password))
      .child(gui::div()
                 .flex_row()
                 .items_start()
                 .gap(12)
                 .child(field_cell(labeled(source("Nome mittente"), source("Come appare ai destinatari."),
                                           s.add_sender_name)))
                 .child(field_cell(labeled(source("Nome nell'app"), source("Per riconoscere la casella."),
                                           s.add_display_name))))
      .child(color_picker(tr(cx.app, "Colore"), ColorTarget::add, kPalette, s.add_color, weak, cx.app))
      .child(labeled(source("Sito per l'icona (facoltativo)"), kIconSiteHint, s.add_icon_site))
      .child(gui::div().text_size(13).text_color(t.text_secondary).child(tr(cx.app, kSignatureLater)))
      .child(gui::div()
                 .id("add-account-advanced")
                 .flex_row()
                 .items_center()
                 .gap(6)
                 .cursor_pointer()
                 .text_color(t.text)
                 .on_click(on_app(weak,
                                  [](MailApp& m, gui::Window&, Cx& c) {
                                    // Only the visibility changes; the server fields keep their
                                    // text while folded away.
                                    m.accounts_view.servers_shown = !m.accounts_view.servers_shown;
                                    c.notify();
                                  }))
                 .child(ui::Icon(s.servers_shown ? "chevron.down" : "chevron.right", 11).render())
                 .child(gui::div().font_weight(480).child(tr(cx.app, "Impostazioni server"))));
  if (s.servers_shown) {
    // The host takes the width left over by the port column, which stays at kPortWidth so that the
    // IMAP and SMTP rows line up.
    const auto server_row = [&](std::string_view caption, const Field& host, const Field& port) {
      return gui::div()
          .flex_row()
          .items_start()
          .gap(12)
          .child(field_cell(labeled(caption, std::nullopt, host)))
          .child(gui::div().flex_none().w(kPortWidth).child(labeled(source("Porta"), std::nullopt, port)));
    };
    std::move(content)
        .child(labeled(source("Nome utente"), std::nullopt, s.add_username))
        .child(server_row(source("Server IMAP"), s.add_imap_host, s.add_imap_port))
        .child(server_row(source("Server SMTP"), s.add_smtp_host, s.add_smtp_port))
        .child(callout(tr(cx.app, kPorts), t.text_secondary));
  }

  // The footer is added outside the scroll area, so the error and the buttons stay in view however
  // far the form is scrolled.
  auto footer = gui::div().flex_none().flex_col().gap(10).p_x(kPadding).p_y(16);
  if (s.add_error) std::move(footer).child(error_label(*s.add_error, 3, 13, cx.app));
  Button cancel("add-account-cancel", tr(cx.app, "Annulla"));
  cancel.variant = ui::button::Variant::Secondary;
  Button save("save-account", s.connecting ? tr(cx.app, "Verifico…") : tr(cx.app, "Verifica e collega"));
  save.variant = ui::button::Variant::Primary;
  // The host texts are tested even when the server rows are folded, so the button can be disabled
  // because of a field that is not visible at the moment. A running connection and demo mode block
  // it whatever the fields hold.
  save.disabled = s.connecting || app.demo ||
                  !add_form_complete(email, text_of(s.add_password, cx.app), text_of(s.add_imap_host, cx.app),
                                     text_of(s.add_smtp_host, cx.app));
  // A disabled button gets no handler at all, so connect cannot be reached from it whatever the
  // button does with its disabled flag.
  if (!save.disabled)
    save.on_click_handler = on_app(weak, [](MailApp& m, gui::Window&, Cx& c) { connect(m, c); });
  std::move(footer).child(
      gui::div()
          .flex_row()
          .justify_end()
          .gap(8)
          .child(std::move(cancel).on_click(close_sheet_click(weak)).render(window, cx.app))
          .child(std::move(save).render(window, cx.app)));

  return gui::into_any(
      gui::div()
          .flex_col()
          .h(height)
          .child(header(gui::into_any(std::move(back)), trf(cx.app, "Collega %@", {tr(cx.app, p.name)}), weak,
                        window, cx.app))
          .child(line(t))
          .child(scroll_area(std::move(content), app.accounts_view.sheet_scroll))
          .child(line(t))
          .child(std::move(footer)));
}

}  // namespace

// Takes a share of the window height, less 2, until kMaxBodyHeight caps it, so a small window gets
// a lower sheet and a large one does not stretch it.
float body_height(float window_height) {
  return std::min(kMaxBodyHeight, window_height * kSheetMaxHeightFraction - 2);
}

// Chooses the body and width by the kind of sheet, then wraps the body so that focus and field
// navigation work the same for all of them. The height is computed once and passed on to the add
// and signature sheets; the edit sheet receives none.
SheetContent render_sheet(MailApp& app, const Sheet& sheet, gui::Window& window, Cx& cx) {
  const float height = body_height(window.viewport_size().height);
  SheetContent content;
  if (std::holds_alternative<Sheet::AddAccount>(sheet.value)) {
    content = {add_sheet(app, height, window, cx), kAddSheetWidth};
  } else if (const auto* edit = std::get_if<Sheet::EditAccount>(&sheet.value)) {
    // The sheet stores only the account id, so the account is looked up at each draw. If it is
    // gone, the content stays unset and the fallback below takes over.
    if (const auto* a = app.account(edit->account_id))
      content = {edit_sheet(app, *a, window, cx), kEditSheetWidth};
  } else if (const auto* signature = std::get_if<Sheet::Signature>(&sheet.value)) {
    if (const auto* a = app.account(signature->account_id))
      content = {signature_sheet(app, *a, window, cx, height), kSignatureSheetWidth};
  }
  // Catches a vanished account as well as a sheet kind that has no branch above, so the wrapper
  // never receives an empty element.
  if (!content.element) content = {gui::into_any(missing_account(cx.app)), kMissingAccountWidth};
  const auto weak = app.handle;
  // Builds a handler for one direction. Its first parameter is generic because the next and
  // previous actions are different types, and the action's value is not used.
  const auto walk = [weak](int delta) {
    return [weak, delta](const auto&, gui::Window& w, gui::App& a) {
      weak.update(a, [&](MailApp& m, Cx& c) { move_focus(m, delta, w, c); });
    };
  };
  // The old element is moved into the wrapper before the wrapper is assigned back to the same
  // field; the width set earlier is left as it is.
  content.element = gui::into_any(gui::div()
                                      .flex_col()
                                      .key_context("Sheet")
                                      .track_focus(app.accounts_view.sheet_focus)
                                      .on_action<app::NextField>(walk(+1))
                                      .on_action<app::PreviousField>(walk(-1))
                                      .child(std::move(content.element)));
  return content;
}

gui::AnyElement add_sheet(MailApp& app, float height, gui::Window& window, Cx& cx) {
  // The chosen provider alone decides the step: set means form, unset means picker. Choosing a
  // card and going back therefore need no change to the sheet itself.
  if (const auto provider = app.accounts_view.chosen_provider)
    return form(app, *provider, height, window, cx);
  return picker(app, height, window, cx);
}

gui::Div sheet_title(std::string text) {
  return gui::div().text_size(19).font_weight(560).line_height(24).child(std::move(text));
}

gui::Div strong(std::string text, gui::Hsla color) {
  return gui::div().font_weight(480).text_color(color).child(std::move(text));
}

gui::Div callout(std::string text, gui::Hsla color) {
  return gui::div().text_size(13).text_color(color).child(std::move(text));
}

// The text wraps up to the given number of lines and is clipped after that. The icon has the size
// of the text and is held at the top with a small offset, so it stays beside the first line of a
// longer message.
gui::Div error_label(std::string text, unsigned lines, float text_size, gui::App& cx) {
  const gui::Hsla danger = theme_of(cx).danger;
  return gui::div()
      .flex_row()
      .items_start()
      .gap(6)
      .text_color(danger)
      .text_size(text_size)
      .child(gui::div().flex_none().p_t(2).child(
          ui::Icon("exclamationmark.triangle.fill", text_size).with_color(danger).render()))
      .child(gui::div().flex_1().min_w(0).line_clamp(lines).child(std::move(text)));
}

// Used for several colours, with target saying which one a click writes. The caller passes the
// current value separately, and it must come from the same field for the ring to follow the click.
gui::Div color_picker(std::string label, ColorTarget target, std::span<const std::string_view> palette,
                      std::string_view current, gui::WeakEntity<MailApp> app, gui::App& cx) {
  const theme::Theme& t = theme_of(cx);
  // With 28 and 22 this is 3. The ring is placed 3 outside the swatch on each side, and the same 3
  // as padding leaves room for it at the edges of the row.
  const float offset = (kSwatchRing - kSwatch) / 2;
  auto swatches = gui::div().flex_row().gap(8).p(offset);
  for (std::string_view entry : palette) {
    // An owned copy, because the click handler outlives the palette view passed in.
    const std::string color(entry);
    auto swatch = gui::div()
                      .id(gui::ElementId("swatch-" + std::to_string(static_cast<int>(target)) + "-" + color))
                      .relative()
                      .flex_none()
                      .size(kSwatch)
                      .cursor_pointer()
                      .on_click(on_app(app,
                                       [target, color](MailApp& m, gui::Window&, Cx& c) {
                                         AccountsState& s = m.accounts_view;
                                         // Each target has its own place in the state; the
                                         // signature accent goes into the signature being edited
                                         // and not directly into the account.
                                         switch (target) {
                                           case ColorTarget::add:
                                             s.add_color = color;
                                             break;
                                           case ColorTarget::edit:
                                             s.edit_color = color;
                                             break;
                                           case ColorTarget::signature_accent:
                                             s.editing_signature.cardFields.accentHex = color;
                                             break;
                                         }
                                         c.notify();
                                       }))
                      .child(gui::div().size(kSwatch).rounded_full().bg(
                          gui::solid(theme::hex_or(color, t.text_muted))));
    // Letter case is ignored, so a stored "#aabbcc" marks the entry "#AABBCC". A current colour
    // outside the palette leaves every swatch without a ring. The ring is positioned absolutely,
    // so choosing another colour does not shift the row.
    if (base::ascii::iequals(entry, current))
      std::move(swatch).child(gui::div()
                                  .absolute()
                                  .top(-offset)
                                  .left(-offset)
                                  .size(kSwatchRing)
                                  .rounded_full()
                                  .border(2)
                                  .border_color(t.text));
    std::move(swatches).child(std::move(swatch));
  }
  return gui::div().flex_col().gap(6).child(strong(std::move(label), t.text)).child(std::move(swatches));
}

// Stands in when the account of an open sheet can no longer be found; it has a title but no
// explanation and no action buttons.
gui::Div missing_account(gui::App& cx) {
  return gui::div().h(200).flex_col().child(
      ui::surfaces::empty_state("tray", tr(cx, "Nessuna casella"), std::string(), {}, cx));
}

}  // namespace corvenzo::views::accounts
