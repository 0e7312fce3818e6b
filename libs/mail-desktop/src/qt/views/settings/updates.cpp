/*
 * Builds the updates page: a card with the version, the check button and the current status, then
 * the options. updates() reads the preferences, app.update and whether a feed exists, and
 * status_block turns the outcome of update_status into one line, an install block or nothing. The
 * buttons don't change the page themselves; they start a check or an install on MailApp, and a
 * later render shows the new state. Without a feed, checking and the update options are disabled,
 * while the last check time remains visible.
 */
#include "views/settings/brand_mark.hpp"

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/services/check_for_updates.hpp"
#include "corvenzo/services/diagnostics.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "corvenzo/updater/install.hpp"
#include "corvenzo/views/home/dates.hpp"
#include "corvenzo/views/settings/menu.hpp"
#include "corvenzo/views/settings/product.hpp"
#include "corvenzo/views/settings/update_status.hpp"
#include "corvenzo/views/settings/value_row.hpp"

namespace corvenzo::views::settings::product {

namespace {

using app::MailApp;
using Cx = MailApp::Cx;
using i18n::tr;
using i18n::trf;
using mail_platform::UpdateChannel;
using namespace components;

// clang-format off
constexpr std::string_view kAutoDescription = i18n::source("Una volta al giorno. Quando c'è una versione nuova compare un avviso in fondo alla barra laterale.");
// clang-format on

std::string channel_name(UpdateChannel channel, gui::App& cx) {
  // A value other than beta is named as the stable channel. The menu in updates() uses the same
  // two texts, so the header and the menu agree.
  return tr(cx, channel == UpdateChannel::beta ? "Beta" : "Stabile");
}

std::string lowered(std::string text) {
  // The channel names are ASCII in every catalogue but the ideographic ones, which have no case.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Only bytes from A to Z have been changed, so "Beta" becomes "beta", while the bytes of
  // multi-byte UTF-8 characters fall outside that range and pass through intact.
  return text;
}

// Returns the part of the card below the header, or nullopt when there is nothing to report, in
// which case the caller adds no child. The install label is passed in because the caller has
// already worked it out from the app's state.
std::optional<gui::Div> status_block(MailApp& app, bool has_feed, const std::string& install_label,
                                     gui::Window& window, Cx& cx) {
  const auto& t = cx.app.global<theme::Theme>();
  const auto& state = app.update;
  // The status is decided in one place and the cases below rely on it: error reads state.message
  // and release reads state.release without testing them, so update_status may return those values
  // only when the matching field is set.
  switch (update_status(state, has_feed)) {
    case UpdateStatus::none:
      return std::nullopt;
    case UpdateStatus::error:
      return status_line("exclamationmark.circle", *state.message, t.danger);
    case UpdateStatus::no_feed:
      return status_line(
          "info.circle",
          tr(cx.app, "Il server degli aggiornamenti non è ancora configurato in questa versione."),
          t.text_secondary);
    case UpdateStatus::up_to_date:
      return status_line("checkmark.circle.fill", tr(cx.app, "Hai l'ultima versione."), t.success);
    // Leaves the switch for the longer block below; the other cases have returned by then.
    case UpdateStatus::release:
      break;
  }
  {
    // While the download runs the install button is disabled, so a second click can't start
    // another install in the meantime.
    const bool downloading = std::holds_alternative<updater::Install::Downloading>(state.install.state);
    ui::button::Button install(gui::ElementId("update-install"), install_label);
    install.variant = ui::button::Variant::Primary;
    install.size = ui::button::Size::Medium;
    install.disabled = downloading;
    auto button = std::move(install)
                      .on_click([weak = cx.weak_entity()](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                        // The install runs on the MailApp reached through the weak handle at click
                        // time, not on the app reference used for drawing, which the handler must
                        // not keep.
                        weak.update(a, [](MailApp& m, Cx& c) { updater::install(m, c); });
                      })
                      .render(window, cx.app);
    auto block = gui::div()
                     .flex_col()
                     .gap(12)
                     .child(gui::div().w_full().h(1).bg(gui::solid(t.border)))
                     .child(gui::div()
                                .flex_row()
                                .items_center()
                                .gap(16)
                                .child(gui::div().flex_grow().flex_shrink().min_w(0).font_weight(480).child(
                                    trf(cx.app, "Disponibile la versione %@", {state.release->version})))
                                .child(std::move(button)));
    // The notes are optional: with an empty text the block ends at the version and the button,
    // without a blank paragraph and its 12 units of gap.
    if (!state.release->notes.empty())
      std::move(block).child(gui::div()
                                 .text_size(13)
                                 .text_color(t.text_secondary)
                                 .overflow_hidden()
                                 .child(state.release->notes));
    return block;
  }
}

}  // namespace

std::vector<gui::AnyElement> updates(MailApp& app, gui::Window& window, Cx& cx) {
  // 1.
  const auto& t = cx.app.global<theme::Theme>();
  // A copy taken at the start, so the header and the rows below describe the same preferences even
  // though app is passed on by mutable reference.
  const mail_platform::Preferences prefs = app.prefs;
  // Read once and used for the status, the check button and the options, which therefore can't
  // disagree within one render.
  const bool has_feed = services::update_feed().has_value();
  const std::string install_label = updater::action_label(app, cx.app);
  // 2.
  const bool checking = app.update.checking;
  // The same flag picks the label here and disables the button below, so the text about a running
  // check doesn't appear on a button that can be clicked.
  const std::string check_label = tr(cx.app, checking ? "Controllo in corso…" : "Controlla ora");
  std::optional<gui::Div> status = status_block(app, has_feed, install_label, window, cx);

  // 3.
  ui::button::Button check(gui::ElementId("update-check"), check_label);
  check.variant = ui::button::Variant::Secondary;
  check.size = ui::button::Size::Medium;
  // Disabled for either of two reasons: a check is already running, or there is no feed to ask.
  // The status line explains the second when update_status gives no_feed.
  check.disabled = checking || !has_feed;
  auto check_button =
      std::move(check)
          .on_click([weak = cx.weak_entity()](const gui::ClickEvent&, gui::Window&, gui::App& a) {
            weak.update(a, [](MailApp& m, Cx& c) { services::check_for_updates(m, true, c); });
          })
          .render(window, cx.app);
  auto header = gui::div()
                    .flex_row()
                    .items_center()
                    .gap(16)
                    .child(gui::div().flex_none().size(56).child(
                        gui::img(brand_mark()).size_full().object_fit(gui::ObjectFit::Contain)))
                    .child(gui::div()
                               .flex_col()
                               .flex_grow()
                               .flex_shrink()
                               .min_w(0)
                               .gap(3)
                               .child(gui::div().text_size(19).font_weight(560).text_color(t.text).child(
                                   trf(cx.app, "Corvenzo %@", {std::string(services::kAppVersion)})))
                               .child(gui::div()
                                          .text_size(13)
                                          .text_color(t.text_muted)
                                          .child(trf(cx.app, "Canale %@",
                                                     {lowered(channel_name(prefs.updatesChannel, cx.app))}))))
                    .child(std::move(check_button));
  auto card = ui::surfaces::card_with(cx.app, 24, 16).flex_col().gap(16).child(std::move(header));
  // The status is added after the header so that it stands beneath it. This must happen before the
  // card is moved into the output list.
  if (status) std::move(card).child(std::move(*status));

  // 4.
  const std::string last_check =
      app.update.last_check ? home::relative_time(*app.update.last_check, cx.app) : tr(cx.app, "Mai");
  // Collects the options for the second group. The last check shown there was worked out above and
  // reads "Mai" as long as no check time is stored.
  std::vector<gui::AnyElement> rows;
  // The switch keeps showing the stored choice when there is no feed but can't be changed.
  rows.push_back(gui::into_any(toggle_row(toggles::kUpdateAuto, kAutoDescription, std::nullopt,
                                          prefs.updatesAutomatic, !has_feed, cx)));
  // The menu starts from the stored channel. The final function only writes the chosen value into
  // the Preferences object it receives; it neither saves nor starts a check itself.
  rows.push_back(gui::into_any(menu_row<UpdateChannel>(
      "update-channel", i18n::source("Canale"),
      i18n::source("Beta riceve prima le novità, ma può avere qualche difetto."), prefs.updatesChannel,
      {{UpdateChannel::stable, tr(cx.app, "Stabile")}, {UpdateChannel::beta, tr(cx.app, "Beta")}}, !has_feed,
      window, cx, [](mail_platform::Preferences& p, UpdateChannel c) { p.updatesChannel = c; })));
  rows.push_back(gui::into_any(value_row("update-last-check", tr(cx.app, "Ultimo controllo"), last_check,
                                         /*copyable=*/false, app, cx)));

  std::vector<gui::AnyElement> out;
  // From here on only the order matters: card, options, then the footnote about where updates come
  // from.
  out.push_back(gui::into_any(std::move(card)));
  out.push_back(gui::into_any(group(tr(cx.app, "Opzioni"), std::nullopt, std::move(rows), cx)));
  // 5.
  out.push_back(gui::into_any(footnote(
      "lock", tr(cx.app, "Gli aggiornamenti si scaricano solo dal sito ufficiale di Corvenzo."), cx)));
  return out;
}

}  // namespace corvenzo::views::settings::product
