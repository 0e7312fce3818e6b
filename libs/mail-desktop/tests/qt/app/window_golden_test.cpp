// The main window over the demo archive, drawn offscreen and compared with committed images: with a toast
// in both appearances at two scales, and at the two clamped sidebar widths; and the page fade, halfway.
// The clock, the zone of the seeded dates and the animation time are all fixed. GUI_UPDATE_GOLDENS=1
// rewrites the images from this machine's rendering.
#include <gtest/gtest.h>

#include <QFontDatabase>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "app_fixture.hpp"
#include "corvenzo/app/render.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/demo/demo.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "gui/animation.hpp"
#include "gui/platform.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;

// The six static faces, as the program loads them at start, so the images show its own typography. They are
// removed again after each test: other tests of this process map the family to a stand-in face, which a
// loaded face of that name would take over.
void load_embedded_fonts() {
  for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "Italic", "BoldItalic"}) {
    auto bytes = embedded::embedded(std::string("fonts/GoogleSansFlex-") + face + ".ttf");
    EXPECT_TRUE(bytes && gui::load_font_from_bytes(*bytes)) << face;
  }
  ui::field::install_font_substitutions();
}

class WindowGolden : public AppTest {
 protected:
  std::optional<gui::testing::TestWindow> window;
  std::shared_ptr<gui::FixedAppearance> appearance =
      std::make_shared<gui::FixedAppearance>(gui::Appearance::Light);

  ~WindowGolden() override {
    gui::set_still_mode(std::nullopt);
    QFontDatabase::removeAllApplicationFonts();
  }

  // The demo archive seeded on the fixed clock in UTC, the demo application over it, one window.
  void open(bool dark, float scale, bool still = true) {
    gui::set_still_mode(still);
    load_embedded_fonts();
    test_support::must(demo::seed_demo(*seed, *clock, demo::TzZone(base::LocalZone::utc())));
    cx.set_asset_source(std::make_shared<Assets>());
    prefs.appearance = dark ? mail_platform::Appearance::dark : mail_platform::Appearance::light;
    start(true);
    settle();
    window.emplace(cx, gui::Size{1440, 900}, scale);
    window->window().set_appearance_source(appearance);
    window->window().set_root_view(app);
  }

  QImage frame() { return window->render().convertToFormat(QImage::Format_RGB32); }

  // Compares with the committed image of that name, or writes it under GUI_UPDATE_GOLDENS.
  void expect_golden(const QImage& image, const std::string& name) {
    gui::testing::save_test_image(image, name, DESKTOP_TEST_OUTPUT_DIR);
    const std::string golden = std::string(DESKTOP_GOLDEN_DIR) + "/" + name + ".png";
    if (std::getenv("GUI_UPDATE_GOLDENS")) {
      ASSERT_TRUE(image.save(QString::fromStdString(golden), "PNG", 9));
      std::printf("golden image rewritten: %s\n", golden.c_str());
      return;
    }
    QImage expected(QString::fromStdString(golden));
    ASSERT_FALSE(expected.isNull()) << "missing golden image " << golden
                                    << " (run with GUI_UPDATE_GOLDENS=1)";
    expected.setDevicePixelRatio(image.devicePixelRatio());
    // Font rasterisation differs a little between machines: allow small differences on a few pixels.
    const auto diff = gui::testing::compare_images(image, expected.convertToFormat(QImage::Format_RGB32), 48);
    EXPECT_TRUE(diff.same_size) << name;
    EXPECT_LT(diff.differing_fraction, 0.01) << "see " << DESKTOP_TEST_OUTPUT_DIR << "/" << name << ".png";
  }

  Selection folder(size_t index) {
    const auto& folders = m().data().folders;
    EXPECT_GT(folders.size(), index);
    return Selection{Selection::Folder{folders.at(index).id}};
  }
  void select(const Selection& s) {
    with([&](MailApp& a, MailApp::Cx& c) { a.select(s, c); });
  }
  // The colour at the centre of the content card, in device pixels.
  QRgb card_centre(const QImage& image) {
    const auto card = window->bounds_of("content");
    EXPECT_TRUE(card);
    if (!card) return 0;
    const float s = static_cast<float>(image.devicePixelRatio());
    return image.pixel(static_cast<int>(card->center().x * s), static_cast<int>(card->center().y * s));
  }
};

struct Look {
  bool dark;
  float scale;
  std::string name() const { return std::string(dark ? "dark" : "light") + (scale == 2 ? "-2x" : "-1x"); }
};

class WindowWithToast : public WindowGolden, public ::testing::WithParamInterface<Look> {};

// Light shows an information toast, dark an error one: between them both icons are drawn.
TEST_P(WindowWithToast, MatchesGoldenImage) {
  const Look look = GetParam();
  open(look.dark, look.scale);
  with([&](MailApp& a, MailApp::Cx& c) {
    if (look.dark)
      a.push_toast("Spostamento non riuscito", true, c);
    else
      a.push_toast("Archiviati: 2", false, c);
  });
  const QImage image = frame();
  ASSERT_TRUE(window->bounds_of("toast"));
  EXPECT_EQ(image.size(), QSize(static_cast<int>(1440 * look.scale), static_cast<int>(900 * look.scale)));
  expect_golden(image, "demo-window-" + look.name());
}

INSTANTIATE_TEST_SUITE_P(AppearancesAndScales, WindowWithToast,
                         ::testing::Values(Look{false, 1}, Look{true, 1}, Look{false, 2}, Look{true, 2}),
                         [](const ::testing::TestParamInfo<Look>& look) {
                           std::string n = look.param.name();
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

// What a drag of the divider past either end stores; the sidebar is drawn at the nearest end of its range.
TEST_F(WindowGolden, ASidebarWidthOutsideItsRangeIsDrawnClamped) {
  open(false, 1);
  const struct { float stored, drawn; } cases[] = {{100, 220}, {900, 360}};
  for (const auto& c : cases) {
    with([&](MailApp& a, MailApp::Cx& context) {
      a.prefs.sidebarWidth = c.stored;
      context.notify();
    });
    const QImage image = frame();
    const auto sidebar = window->bounds_of("sidebar");
    const auto card = window->bounds_of("content");
    ASSERT_TRUE(sidebar && card);
    EXPECT_EQ(sidebar->size.width, c.drawn) << c.stored;
    EXPECT_EQ(card->left(), c.drawn + 8) << "the card follows the sidebar's edge";
    expect_golden(image, "demo-window-sidebar-" + std::to_string(static_cast<int>(c.drawn)));
  }
}

// With motion on: halfway through the fade the card is drawn between the window's background and its own
// surface. Moving between folders keeps the page's fade done; going home starts it over. The two colours
// are too close for an image at the golden tolerance to tell the frames apart, so the pixels are compared
// exactly.
TEST_F(WindowGolden, ThePageFadeReplaysGoingHomeButNotBetweenFolders) {
  open(false, 1, /*still=*/false);
  select(folder(0));
  frame();
  dispatcher->advance(400ms);
  frame();

  // The second folder lists other rows: its frame halfway through where a fade would be is compared with
  // its own settled frame.
  select(folder(1));
  frame();
  dispatcher->advance(115ms);
  const QImage folder_mid = frame();
  EXPECT_FALSE(window->window().needs_frame()) << "no fade runs after a move between folders";
  dispatcher->advance(400ms);
  const QImage settled_folder = frame();
  const auto same = gui::testing::compare_images(folder_mid, settled_folder, 0);
  EXPECT_TRUE(same.same_size);
  EXPECT_EQ(same.differing_fraction, 0) << "the card is drawn whole at once";

  select(Selection{Selection::Home{}});
  frame();
  dispatcher->advance(115ms);
  const QImage home_mid = frame();
  EXPECT_TRUE(window->window().needs_frame()) << "the fade asks for its next frame";
  dispatcher->advance(400ms);
  const QImage home_settled = frame();
  EXPECT_FALSE(window->window().needs_frame());

  const auto& theme = cx.global<theme::Theme>();
  const QRgb background = theme.background.to_qcolor().rgb(), surface = theme.surface.to_qcolor().rgb();
  ASSERT_NE(background, surface) << "the home page's card must stand out for the fade to show";
  EXPECT_EQ(card_centre(home_settled), surface);
  const QRgb mid = card_centre(home_mid);
  EXPECT_NE(mid, surface);
  EXPECT_NE(mid, background);
  // Between the two in every channel.
  using Channel = int (*)(QRgb);
  for (Channel channel : {Channel(qRed), Channel(qGreen), Channel(qBlue)}) {
    const int lo = std::min(channel(background), channel(surface)),
              hi = std::max(channel(background), channel(surface));
    EXPECT_GE(channel(mid), lo);
    EXPECT_LE(channel(mid), hi);
  }
}

}  // namespace
}  // namespace corvenzo::app::testing
