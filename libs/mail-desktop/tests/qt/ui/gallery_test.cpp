// One page with every widget of the toolkit, compared with committed images in light and dark, two accents
// and two scales, in still mode. GUI_UPDATE_GOLDENS=1 rewrites the images from this machine's rendering.

#include <gtest/gtest.h>

#include <QFont>
#include <QPainter>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "corvenzo/assets/assets.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/chips.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/ui/identity.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "gui/testing.hpp"

namespace corvenzo::ui {
namespace {

using button::Button;
using button::Size;
using button::Variant;

// Logical size in points, not pixels: at scale 2 the rendered page is 1660 by 1860 pixels. The
// root gets its width from here and the test parks the pointer just inside the bottom edge, so a
// change of size makes the committed images differ.
constexpr gui::Size kPage{830, 930};

// Ties a variant to the text that goes into its element ids. The test walks the same table to find
// the cells again, so the names must stay distinct.
struct VariantName {
  Variant variant;
  const char* name;
};
constexpr VariantName kVariants[] = {{Variant::Primary, "primary"},
                                     {Variant::Secondary, "secondary"},
                                     {Variant::Ghost, "ghost"},
                                     {Variant::Danger, "danger"}};
// Only "disabled" changes how buttons() builds a cell. The hovered and pressed cells are built
// like the normal one and get their look later, when the test moves the pointer onto them.
constexpr const char* kStates[] = {"normal", "hovered", "pressed", "disabled"};

// buttons() gives a cell this id and the test looks up its bounds by it, for example
// "primary-hovered". Both must go through this function, or the lookup finds nothing and the test
// stops.
std::string cell_id(const char* variant, const char* state) {
  return std::string(variant) + "-" + state;
}

gui::Div section(const char* title, gui::App& app) {
  return gui::div().flex_col().gap(10).child(
      surfaces::section_header(title, std::nullopt, std::nullopt, app));
}

// Builds one row per variant: three buttons for the sizes, then four for the states, and a last
// row of icon buttons, toggles and a tooltip. The tooltip factory is called directly, so its
// bubble is laid out as an ordinary child and needs no hover.
gui::Div buttons(gui::Window& w, gui::App& app) {
  gui::Div grid = section("Pulsanti", app);
  for (const VariantName& v : kVariants) {
    gui::Div row = gui::div().flex_row().items_center().gap(12);
    for (Size size : {Size::Small, Size::Medium, Size::Large}) {
      // The size's numeric value is the second part of the id, which keeps the three buttons of a
      // variant apart although they share the same name part.
      Button b(gui::ElementId(std::string(v.name) + "-size", static_cast<uint64_t>(size)), "Salva");
      b.variant = v.variant;
      b.size = size;
      std::move(row).child(std::move(b).render(w, app));
    }
    for (const char* state : kStates) {
      Button b(gui::ElementId(cell_id(v.name, state)), "Invia");
      b.variant = v.variant;
      b.disabled = std::string(state) == "disabled";
      // The result is dropped and b is used again below, so this relies on icon() changing the
      // button in place. The std::move only allows the call on an rvalue; it does not empty b
      // here.
      std::move(b).icon("paperplane");
      b.trailing_icon = "chevron.down";
      std::move(row).child(std::move(b).render(w, app));
    }
    std::move(grid).child(std::move(row));
  }
  // The handler is empty because nothing clicks this button; tooltip and colour are left unset so
  // that the defaults are what gets drawn.
  button::IconButton settings{.on_click_handler = {},
                              .tooltip = std::nullopt,
                              .icon = "gearshape",
                              .id = "icon-button",
                              .side = 28,
                              .icon_size = 14,
                              .color = std::nullopt};
  std::move(grid).child(
      gui::div()
          .flex_row()
          .items_start()
          .gap(12)
          .child(std::move(settings).render(app))
          .child(button::SquareButton{"square", "plus", std::nullopt, {}, true}.render(w, app))
          .child(button::SquareButton{"square-plain", "bell", std::nullopt, {}, false}.render(w, app))
          .child(button::icon_tile("tray", std::nullopt, 28, app))
          .child(field::toggle("toggle-on", true, {}, app))
          .child(field::toggle("toggle-off", false, {}, app))
          .child(tooltip("Suggerimento su due righe al massimo, spezzato a 320 punti.")(w, app)));
  return grid;
}

gui::Div chips_and_marks(gui::App& app) {
  using namespace chips;
  gui::Div out = section("Etichette", app);
  // The pills cover a four-digit count, a one-digit count, a count of zero and no count at all,
  // along with the selected state, an icon, a dot and a trailing icon. The second label is long on
  // purpose, to show how a chip treats a name that may not fit.
  std::move(out).child(
      gui::div()
          .flex_row()
          .items_center()
          .gap(8)
          .child(FilterPill("pill-all", "Tutti").selected(true).count(1204).render(app))
          .child(FilterPill("pill-unread", "Non letti").icon("envelope").count(7).render(app))
          .child(FilterPill("pill-flag", "Segnati").dot(theme::hsla_from_rgb(0xF97316)).count(0).render(app))
          .child(FilterPill("pill-more", "Altro").trailing_icon("chevron.down").render(app))
          .child(label_chip("Lavoro", theme::hsla_from_rgb(0x3A64E0), app))
          .child(label_chip("Un'etichetta dal nome molto lungo", theme::hsla_from_rgb(0x2E9474), app))
          .child(account_tag("Personale", theme::hsla_from_rgb(0xE2620B), app)));
  gui::Div badges = gui::div().flex_row().items_center().gap(8);
  const std::pair<BadgeTone, const char*> tones[] = {
      {BadgeTone::Neutral, "Da scaricare"}, {BadgeTone::Success, "Pronta"},
      {BadgeTone::Info, "In download"},     {BadgeTone::Warning, "Non disponibile"},
      {BadgeTone::Danger, "Negato"},        {BadgeTone::Positive, "OK"}};
  // Only the Success badge is given an icon, so the row shows badges both with and without one.
  for (const auto& [tone, label] : tones)
    std::move(badges).child(
        badge(label, tone,
              tone == BadgeTone::Success ? std::optional<std::string_view>("checkmark") : std::nullopt, app));
  std::move(out).child(std::move(badges));
  // segmented() is a template over the type of its values, so a local enum is enough here. Html is
  // the selected one, which puts the selection in the middle segment.
  enum class Kind { Text, Html, Card };
  std::move(out).child(gui::div().flex_row().gap(12).child(
      segmented<Kind>("kind", Kind::Html,
                      {{Kind::Text, "Testo"}, {Kind::Html, "HTML"}, {Kind::Card, "Biglietto"}}, {}, app)));

  // The two accounts differ in the data that steers the icon: this one has a valid colour, the
  // other an empty one and a name starting with a sharp s, whose upper case is two letters.
  mail_core::models::Account work;
  work.id = "work";
  work.displayName = "Studio Bianchi";
  work.colorHex = "#8B5CF6";
  mail_core::models::Account home;
  home.id = "home";
  home.displayName = "ßara Lind";
  home.colorHex = "";
  // The empty name makes the avatar draw its fallback. The account icons come in three sides, 14,
  // 28 and 40, because the dot does not scale evenly with the side.
  std::move(out).child(gui::div()
                           .flex_row()
                           .items_center()
                           .gap(12)
                           .child(identity::avatar("Marta Rossi", std::nullopt, app, 20))
                           .child(identity::avatar("Luca Verdi", theme::hsla_from_rgb(0x14B8A6), app, 32))
                           .child(identity::avatar("", std::nullopt, app, 40))
                           .child(identity::account_icon(work, app, 14))
                           .child(identity::account_icon(home, app, 28))
                           .child(identity::account_icon(work, app, 40)));
  return out;
}

// Lays out a header above two columns: a flexible one with the list and the notice, and a fixed
// one of 240 points with the statistics and the empty state. With the page's padding of 24, a
// wider fixed column would take its room from the list.
gui::Div surfaces_part(gui::Window& w, gui::App& app) {
  using namespace surfaces;
  gui::Div out = gui::div().flex_col().gap(12);
  std::move(out).child(page_header("Impostazioni", "Account, notifiche e aspetto dell'applicazione.",
                                   gui::into_any(keycap("⌘,", app)), app));
  gui::Div rows = list_card(app);
  // The index picks distinct ids for the row and its toggle, and it leaves the first toggle off
  // and the second on.
  for (int i = 0; i < 2; ++i)
    std::move(rows).child(
        list_row(i ? "row-1" : "row-0", app)
            .items_center()
            .gap(12)
            .child(button::icon_tile(i ? "bell" : "gearshape", std::nullopt, 28, app))
            .child(gui::div()
                       .flex_col()
                       .flex_1()
                       .min_w(0)
                       .child(gui::div().text_size(13).child(i ? "Notifiche" : "Generali"))
                       .child(gui::div().text_size(12).truncate().child("Una riga di descrizione")))
            .child(chips::label_chip("Nuovo", theme::hsla_from_rgb(0x0D44E8), app))
            .child(field::toggle(i ? "row-toggle-1" : "row-toggle-0", i == 1, {}, app)));
  // Elements are moved, not copied, into the notice, so the actions are gathered in a vector
  // first; an initializer list would hand out const elements.
  std::vector<gui::AnyElement> actions;
  actions.push_back(gui::into_any(Button("notice-retry", "Riprova").render(w, app)));
  std::move(out).child(
      gui::div()
          .flex_row()
          .items_start()
          .gap(12)
          .child(gui::div()
                     .flex_col()
                     .flex_1()
                     .gap(12)
                     .child(std::move(rows))
                     .child(notice("notice", "exclamationmark.triangle", "Sincronizzazione sospesa",
                                   "Il server non risponde da dieci minuti.", std::move(actions),
                                   DismissHandler([](auto&, auto&, auto&) {}), app)))
          .child(
              gui::div()
                  .flex_col()
                  .w(240)
                  .gap(12)
                  .child(card_with(app, 16, 16)
                             .flex_row()
                             .gap(12)
                             .child(stat_tile("1.204", "Archiviati", "questo mese", app))
                             .child(stat_tile("37", "Da leggere con una etichetta lunga", std::nullopt, app)))
                  .child(card_with(app, 0, 16)
                             .h(170)
                             .flex_col()
                             .child(empty_state("tray", "Niente qui", "Nessun messaggio in questa cartella.",
                                                {}, app)))));
  return out;
}

// One parameter set of the test. The name ends up in the image's file name, so renaming a look
// also means renaming or rewriting its golden image.
struct Look {
  const char* name;
  bool dark;
  uint8_t accent;
  float scale;
};

class Gallery : public ::testing::TestWithParam<Look> {};

TEST_P(Gallery, MatchesGoldenImage) {
  const Look look = GetParam();
  // This setting is global to the process and outlives the app, so it is put back to nullopt once
  // the last frame has been taken.
  gui::set_still_mode(true);
  // Text is drawn with the substitute where the first family is not installed. Without a fixed
  // choice the fallback, and with it every text width, would depend on the machine.
  QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
  gui::App app;
  // Time moves only when the test advances this clock, so the frames do not depend on how fast the
  // machine runs.
  auto clock = gui::testing::install_virtual_dispatcher(app);
  app.set_asset_source(std::make_shared<Assets>());
  app.set_global(theme::Theme::create(look.dark, look.accent));
  gui::testing::TestWindow tw(app, kPage, look.scale);
  // The root is a function that builds the whole tree anew when called, which is why the builders
  // can move their parts into it freely.
  tw.window().set_root([](gui::Window& w, gui::App& a) {
    surfaces::Page p = surfaces::page("gallery", a, kPage.width);
    std::move(p.column)
        .p(24)
        .gap(20)
        .text_color(a.global<theme::Theme>().text)
        .child(buttons(w, a))
        .child(chips_and_marks(a))
        .child(surfaces_part(w, a));
    return gui::into_any(surfaces::page_finish(std::move(p)));
  });
  // This first frame must come before the clock is advanced: it builds the switches, whose slide
  // then has something to run from.
  tw.render();
  // The switches slide in even in still mode; let them settle.
  clock->advance(std::chrono::milliseconds(200));
  tw.window().request_frame();
  QImage page = tw.render().convertToFormat(QImage::Format_RGB32);
  page.setDevicePixelRatio(1);  // pasted in device pixels

  // Hovered and pressed cells come from frames with the pointer on them, pasted over the page.
  QPainter paste(&page);
  for (const VariantName& v : kVariants)
    for (const char* state : {"hovered", "pressed"}) {
      // The bounds are in points, as the pointer position is; only the copy below needs pixels.
      const auto cell = tw.bounds_of(gui::ElementId(cell_id(v.name, state)));
      ASSERT_TRUE(cell);
      const gui::Point centre{cell->origin.x + cell->size.width / 2, cell->origin.y + cell->size.height / 2};
      tw.simulate_mouse_move(centre);
      if (std::string(state) == "pressed") tw.simulate_mouse_down(centre);
      QImage frame = tw.render().convertToFormat(QImage::Format_RGB32);
      frame.setDevicePixelRatio(1);
      // The margin takes in what is drawn just outside the cell. Cells in a row are 12 points
      // apart, so two margins of 5 do not overlap and one paste cannot spoil its neighbour.
      const float s = look.scale, margin = 5;
      // Points become device pixels here. A cell at x 100 that is 80 wide gives, at scale 2, a
      // left edge of (100 - 5) * 2 = 190 and a width of (80 + 10) * 2 = 180.
      const QRect area(static_cast<int>((cell->origin.x - margin) * s),
                       static_cast<int>((cell->origin.y - margin) * s),
                       static_cast<int>((cell->size.width + 2 * margin) * s),
                       static_cast<int>((cell->size.height + 2 * margin) * s));
      paste.drawImage(area.topLeft(), frame, area);
      // The button is released while the pointer is still on it, and only then is the pointer
      // parked in the bottom left corner. A cell left pressed or hovered would carry its state
      // into the next frame.
      if (std::string(state) == "pressed") tw.simulate_mouse_up(centre);
      tw.simulate_mouse_move({1, kPage.height - 1});
    }
  // The painter must let go of the page before the image is saved and changed below.
  paste.end();
  gui::set_still_mode(std::nullopt);

  const std::string name = std::string("widgets-") + look.name;
  // Saved before any comparison, so the rendering can be looked at even when the golden image is
  // absent or differs.
  gui::testing::save_test_image(page, name, DESKTOP_TEST_OUTPUT_DIR);
  const std::string golden = std::string(DESKTOP_GOLDEN_DIR) + "/" + name + ".png";
  // Only the presence of the variable counts, so an empty value or 0 also rewrites the images.
  if (std::getenv("GUI_UPDATE_GOLDENS")) {
    ASSERT_TRUE(page.save(QString::fromStdString(golden), "PNG", 9));
    // Ends the test as skipped, not passed, since a run that has just written its own reference
    // has compared nothing.
    GTEST_SKIP() << "golden image rewritten: " << golden;
  }
  QImage expected(QString::fromStdString(golden));
  ASSERT_FALSE(expected.isNull()) << "missing golden image " << golden << " (run with GUI_UPDATE_GOLDENS=1)";
  expected.setDevicePixelRatio(look.scale);
  page.setDevicePixelRatio(look.scale);
  // Font rasterisation differs a little between machines: allow small differences on a few pixels.
  const auto diff = gui::testing::compare_images(page, expected.convertToFormat(QImage::Format_RGB32), 48);
  EXPECT_TRUE(diff.same_size);
  // The limit is a share of the page: fewer than 7,719 differing pixels out of 771,900 at scale 1,
  // and fewer than 30,876 at scale 2.
  EXPECT_LT(diff.differing_fraction, 0.01) << "see " << DESKTOP_TEST_OUTPUT_DIR << "/" << name << ".png";
}

// Four looks stand in for all eight combinations: each pairing of light or dark with an accent, of
// light or dark with a scale, and of an accent with a scale occurs once.
INSTANTIATE_TEST_SUITE_P(Looks, Gallery,
                         ::testing::Values(Look{"light-blue-1x", false, 0, 1},
                                           Look{"dark-blue-2x", true, 0, 2},
                                           Look{"light-graphite-2x", false, 5, 2},
                                           Look{"dark-graphite-1x", true, 5, 1}),
                         [](const ::testing::TestParamInfo<Look>& param_info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "light-blue-1x" becomes "light_blue_1x" here while the
                           // image file keeps its dashes.
                           std::string n = param_info.param.name;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace corvenzo::ui
