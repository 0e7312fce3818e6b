// The changelog sheet: the header, the update card and one block per shipped version.
#include "corvenzo/views/changelog/changelog.hpp"

#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/services/diagnostics.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/chips.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "corvenzo/updater/install.hpp"
#include "corvenzo/views/changelog/entries.hpp"
#include "corvenzo/views/home/dates.hpp"
#include "corvenzo/views/sheets.hpp"
#include "views/settings/brand_mark.hpp"

namespace corvenzo::views::changelog {

using app::MailApp;
using i18n::tr;
using i18n::trf;

namespace {

// Not passed through `tr`, so the name reads the same in every language.
constexpr std::string_view kProduct = "Corvenzo";

// Lays out one row per note. The rows align at the top, so the dot's top margin of 7 brings it
// level with the first line of a note that wraps. Its radius is half its size, which makes it
// round.
gui::Div bullets(const std::vector<std::string>& notes, const theme::Theme& t) {
  auto column = gui::div().flex_col().gap(8);
  // `child` is called on a moved column, so the result has to be stored back before the next note
  // is added.
  for (const auto& note : notes)
    column = gui::Div(std::move(column).child(
        gui::div()
            .flex_row()
            .items_start()
            .gap(10)
            .child(gui::div().flex_none().size(5).m_t(7).rounded(2.5f).bg(t.accent))
            .child(gui::div().flex_1().min_w(0).text_size(14).text_color(t.text_secondary).child(note))));
  return column;
}

// Joins the product name and the version, as in "Corvenzo 1.2.0". It returns a plain div so that a
// caller can add its own layout, as the update card does to push its badge to the right edge.
gui::Div title(std::string_view version) {
  return gui::div().text_size(15).font_weight(560).child(std::string(kProduct) + " " + std::string(version));
}

// The card for a release that can be installed. `render` calls it only when `app.update.release`
// holds a value, and puts it above the shipped versions.
gui::Div update_card(MailApp& app, const services::Release& release, gui::Window& window, Cx& cx) {
  const theme::Theme& t = cx.app.global<theme::Theme>();
  auto card = ui::surfaces::card_with(cx.app, 16, 16)
                  .flex_col()
                  .gap(12)
                  .child(gui::div()
                             .flex_row()
                             .items_center()
                             .gap(8)
                             .child(title(release.version).flex_1().min_w(0))
                             .child(ui::chips::badge(tr(cx.app, "Disponibile"), ui::chips::BadgeTone::Info,
                                                     std::nullopt, cx.app)));
  // The release notes are cleaned first, and the list is left out when nothing remains; an empty
  // column would still cost one gap of the card.
  if (auto notes = clean_notes(release.notes); !notes.empty())
    card = gui::Div(std::move(card).child(bullets(notes, t)));
  // The label comes from the updater, so it can follow the state of the installation. The handler
  // keeps a weak handle, because the click comes long after this render has returned.
  auto install = ui::button::Button("changelog-install", updater::action_label(app, cx.app))
                     .icon("arrow.down.circle")
                     .on_click([weak = app.handle](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                       // The sheet closes before the installation starts, both within the same app
                       // update.
                       weak.update(a, [](MailApp& m, Cx& c) {
                         close_sheet(m, c);
                         updater::install(m, c);
                       });
                     });
  install.variant = ui::button::Variant::Primary;
  install.size = ui::button::Size::Small;
  // A second click during a download would start the installation again, so the button is off in
  // that state and stays usable in the others.
  install.disabled = std::holds_alternative<updater::Install::Downloading>(app.update.install.state);
  return gui::Div(
      std::move(card).child(gui::div().flex_row().child(std::move(install).render(window, cx.app))));
}

// One shipped version: title, optional badge, date and notes. `code` is the language used for both
// the date and the notes, so the two match.
gui::Div entry_block(const Entry& entry, const std::string& code, gui::App& cx) {
  const theme::Theme& t = cx.global<theme::Theme>();
  auto head = gui::div().flex_row().items_center().gap(8).child(title(entry.version));
  // The badge marks the entry that `is_installed` matches with the running version, so a reader
  // can tell older changes from newer ones.
  if (is_installed(entry.version, services::kAppVersion))
    head = gui::Div(std::move(head).child(
        ui::chips::badge(tr(cx, "Installata"), ui::chips::BadgeTone::Neutral, std::nullopt, cx)));
  // The empty growing div takes up the free width and pushes the date to the right edge, with or
  // without the badge.
  head = gui::Div(std::move(head)
                      .child(gui::div().flex_1())
                      .child(gui::div()
                                 .flex_none()
                                 .text_size(12)
                                 .text_color(t.text_muted)
                                 .child(date_text(entry.date, code))));
  return gui::div().flex_col().gap(12).child(std::move(head)).child(bullets(notes_for(entry, code), t));
}

}  // namespace

// Puts the sheet together: the header, then the update card if there is a release, then the
// entries in the order in which `read_entries` returns them.
gui::AnyElement render(MailApp& app, gui::Window& window, Cx& cx) {
  const theme::Theme& t = cx.app.global<theme::Theme>();
  // Read once here and handed to each entry, so that all the blocks of one draw use the same
  // language.
  const std::string code = home::language(cx.app);
  auto header =
      gui::div()
          .flex_row()
          .items_center()
          .gap(12)
          .p_t(24)
          .p_x(24)
          .p_b(16)
          .child(gui::img(settings::product::brand_mark()).size(32).flex_shrink_0())
          .child(gui::div()
                     .flex_col()
                     .flex_1()
                     .min_w(0)
                     .child(gui::div().text_size(19).font_weight(560).child(tr(cx.app, "Novità di Corvenzo")))
                     .child(gui::div()
                                .text_size(13)
                                .text_color(t.text_secondary)
                                .child(trf(cx.app, "Versione installata: %@",
                                           {std::string(services::kAppVersion)}))))
          .child(ui::button::IconButton{.on_click_handler = close_sheet_click(app.handle),
                                        .tooltip = tr(cx.app, "Chiudi"),
                                        .icon = "xmark",
                                        .id = "changelog-close",
                                        .side = 30,
                                        .icon_size = 14}
                     .render(window, cx.app));
  // Holds the update card and the entries in one column, so both scroll together.
  auto blocks = gui::div().flex_col().gap(24);
  // The test guards the dereference inside the branch; without a release the list starts directly
  // with the shipped versions.
  if (app.update.release)
    blocks = gui::Div(std::move(blocks).child(update_card(app, *app.update.release, window, cx)));
  // Read again at every draw; a broken file shows no entries and says nothing.
  for (const Entry& entry : read_entries(embedded::embedded("changelog.json")).value_or(std::vector<Entry>{}))
    blocks = gui::Div(std::move(blocks).child(entry_block(entry, code, cx.app)));
  // Just the inner div scrolls, up to a height of 460, so the title and the close button stay in
  // view however long the list gets. The ids keep the two containers apart.
  return gui::into_any(gui::div()
                           .id("changelog")
                           .flex_col()
                           .child(std::move(header))
                           .child(gui::div()
                                      .id("changelog-scroll")
                                      .max_h(460)
                                      .overflow_y_scroll()
                                      .p_x(24)
                                      .p_b(28)
                                      .child(std::move(blocks))));
}

}  // namespace corvenzo::views::changelog
