/*
 * Checks the resources built into the program from the table up to the drawn pixel. Lookups and
 * listings through Assets are compared with the embedded table, the font files are handed to Qt,
 * and every icon is rendered through the same loader path the elements use. The counts are exact,
 * so adding or removing a resource means changing them here. Loaded fonts are shared by the whole
 * process, so the font test has to unload them before it ends.
 */
#include "corvenzo/assets/assets.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QFontDatabase>
#include <QImage>

#include "corvenzo/embedded/embedded.hpp"
#include "gui/elements.hpp"
#include "gui/testing.hpp"

namespace corvenzo {
namespace {

TEST(Assets, LoadBorrowAndList) {
  Assets assets;
  auto bytes = assets.load("sf/tray.svg");
  ASSERT_TRUE(bytes);
  // Here the content is compared, while the borrowed view further down must point at the same
  // memory.
  EXPECT_EQ(*bytes, *embedded::embedded("sf/tray.svg"));
  auto view = assets.borrow("sf/tray.svg");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->data(), embedded::embedded("sf/tray.svg")->data());  // the static bytes themselves
  // Lookup is by exact path: a folder with or without its slash, other letter case, a leading
  // slash and a missing extension all find nothing.
  for (const char* miss : {"sf/", "fonts", "SF/TRAY.SVG", "/sf/tray.svg", "sf/tray"}) {
    EXPECT_FALSE(assets.load(miss)) << miss;
    EXPECT_FALSE(assets.borrow(miss)) << miss;
  }
  EXPECT_EQ(assets.list("sf/").size(), 145u);
  // Six static faces, the full font and the licence text make eight.
  EXPECT_EQ(assets.list("fonts/").size(), 8u);
  EXPECT_EQ(assets.list("locales/"),
            (std::vector<std::string>{"locales/de.json", "locales/en.json", "locales/es.json",
                                      "locales/fr.json", "locales/it.json", "locales/ja.json",
                                      "locales/nl.json", "locales/pt-BR.json", "locales/zh-Hans.json"}));
  const auto everything = assets.list("");
  // An empty prefix matches everything. The three folders above give 145 + 8 + 9 = 162, so five
  // entries lie outside them.
  ASSERT_EQ(everything.size(), 167u);
  const auto table = embedded::all();
  for (size_t i = 0; i < table.size(); ++i)
    EXPECT_EQ(everything[i], table[i].path);
}

TEST(Assets, TheStaticFacesAreFontsOfTheFamily) {
  for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "Italic", "BoldItalic"}) {
    auto bytes = embedded::embedded(std::string("fonts/GoogleSansFlex-") + face + ".ttf");
    ASSERT_TRUE(bytes) << face;
    auto families = gui::load_font_from_bytes(*bytes);
    ASSERT_TRUE(families) << face;
    ASSERT_FALSE(families->empty()) << face;
    // Text asks for a font by its family name, so every face has to register under this one.
    EXPECT_EQ(families->front(), "Google Sans Flex") << face;
  }
  auto full = embedded::embedded("fonts/GoogleSansFlex.ttf");
  ASSERT_TRUE(full);
  EXPECT_TRUE(gui::load_font_from_bytes(*full));
  auto licence = embedded::embedded("fonts/GoogleSansFlex-OFL.txt");
  ASSERT_TRUE(licence);
  EXPECT_NE(licence->find("SIL Open Font License"), std::string_view::npos);
  // Later tests of this process map the family to a stand-in face, which these would take over.
  QFontDatabase::removeAllApplicationFonts();
}

// Every icon through the layer's SVG element at the two sizes the views use; the sheet is written for a
// person to look at.
TEST(Assets, EveryIconRendersAtBothSizes) {
  gui::App app;
  auto source = std::make_shared<Assets>();
  // The lambda holds its own share of the source, so the loader stays valid as long as the
  // application keeps it.
  app.set_asset_loader([source](const std::string& path) { return source->load(path); });
  const auto icons = source->list("sf/");
  ASSERT_EQ(icons.size(), 145u);

  for (float size : {14.f, 24.f}) {
    gui::testing::TestWindow tw(app, {size, size}, 2);
    for (const auto& path : icons) {
      const QImage img = tw.render([&](gui::Window&, gui::App&) {
        return gui::into_any(gui::div().size(size).child(gui::svg(path).size(size).text_color(gui::black())));
      });
      int inked = 0;
      // A pixel counts as inked above alpha 64, which leaves out the faint edges of antialiasing.
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
          inked += qAlpha(img.pixel(x, y)) > 64;
      // More than a fortieth of the area must be inked. At scale 2 the 14 point icon has 28 × 28 =
      // 784 pixels and needs more than 19, the 24 point one has 2304 and needs more than 57.
      EXPECT_GT(inked, img.width() * img.height() / 40) << path << " at " << size;
    }
  }

  const int columns = 12;
  const float cell = 64;
  // Rounds up, so that a last row that is not full still gets its space: (145 + 11) / 12 gives 13
  // rows.
  const int rows = static_cast<int>((icons.size() + columns - 1) / columns);
  gui::testing::TestWindow sheet(app, {columns * cell, rows * cell}, 2);
  const QImage image = sheet.render(
      [&](gui::Window&, gui::App&) {
        std::vector<gui::AnyElement> cells;
        for (const auto& path : icons)
          cells.push_back(gui::into_any(gui::div()
                                            .w(cell)
                                            .h(cell)
                                            .flex_col()
                                            .items_center()
                                            .justify_center()
                                            .gap(6)
                                            .child(gui::svg(path).size(24).text_color(gui::black()))
                                            .child(gui::svg(path).size(14).text_color(gui::rgb(0x4C6FFF)))));
        return gui::into_any(gui::div().flex_row().flex_wrap().w(columns * cell).children(std::move(cells)));
      },
      gui::white());
  const std::string written =
      gui::testing::save_test_image(image, "icon-contact-sheet", DESKTOP_TEST_OUTPUT_DIR);
  // Reading the file back shows that it was written and can be decoded. How the icons look is not
  // checked here.
  EXPECT_FALSE(QImage(QString::fromStdString(written)).isNull());
}

}  // namespace
}  // namespace corvenzo
