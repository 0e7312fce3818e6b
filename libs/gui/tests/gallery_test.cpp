#include <gtest/gtest.h>

#include <QPainter>
#include <QPainterPath>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "gui/animation.hpp"
#include "gui/elements.hpp"
#include "gui/testing.hpp"

namespace gui {
namespace {

const char* const kBell =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M8 1a1 1 0 0 1 1 1v.6A4.5 4.5 0 0 1 12.5 7v3l1.5 2H2l1.5-2V7A4.5 4.5 0 0 1 7 2.6V2a1 1 0 0 1 1-1zm-1.8 12h3.6a1.8 1.8 0 0 1-3.6 0z"/></svg>)";
const char* const kStar =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M8 1l2.2 4.6 5 .7-3.6 3.5.9 5L8 12.4 3.5 14.8l.9-5L.8 6.3l5-.7z"/></svg>)";

struct Palette {
  Hsla background, surface, border, text, muted, accent, accent_soft, shadow;
};

Palette light() {
  return {rgb(0xF7F8FA), rgb(0xFFFFFF), rgb(0xE6E8EC), rgb(0x161618),
          rgb(0x80868F), rgb(0x0D44E8), rgb(0xEEF3FE), rgb(0x161618)};
}
Palette dark() {
  return {rgb(0x151618), rgb(0x1D1E21), rgb(0x2F3136), rgb(0xEDEEF0),
          rgb(0x7C8088), rgb(0x4C7BFF), rgb(0x1B2740), rgb(0x000000)};
}

AnyElement gallery(const Palette& p) {
  auto card_shadow = std::vector<BoxShadow>{{p.shadow.alpha(0.08f), {0, 3}, 6, 0, false},
                                            {p.shadow.alpha(0.07f), {0, 11}, 11, 0, false}};
  std::vector<TextRun> runs;
  auto run = [&](size_t len) {
    TextRun r;
    r.len = len;
    r.color = p.text;
    return r;
  };
  const std::string rich = "bold italic under struck mark";
  runs.push_back(run(4));
  runs.back().font.weight = 700;
  runs.push_back(run(1));
  runs.push_back(run(6));
  runs.back().font.style = FontStyle::Italic;
  runs.push_back(run(1));
  runs.push_back(run(5));
  runs.back().underline = Underline{};
  runs.push_back(run(1));
  runs.push_back(run(6));
  runs.back().strikethrough = Underline{};
  runs.push_back(run(1));
  runs.push_back(run(4));
  runs.back().background = p.accent.alpha(0.25f);

  return div()
      .id("gallery")
      .size_full()
      .bg(p.background)
      .p(12)
      .flex_col()
      .gap(12)
      .text_color(p.text)
      .text_size(12)
      .line_height(16)
      .child(div()
                 .flex_row()
                 .gap(12)
                 .child(div()
                            .id("card")
                            .flex_1()
                            .h(70)
                            .p(10)
                            .rounded(12)
                            .bg(p.surface)
                            .border(1)
                            .border_color(p.border)
                            .shadow(card_shadow)
                            .flex_col()
                            .gap(4)
                            .child(div().font_weight(700).text_size(13).child("Card title"))
                            .child(div().text_color(p.muted).truncate().child(
                                "A subtitle that is far too long to fit")))
                 .child(div()
                            .id("gradient")
                            .flex_1()
                            .h(70)
                            .rounded(16)
                            .p(10)
                            .bg(linear_gradient(
                                135, {{rgb(0x42AEF7), 0}, {rgb(0x0D44E8), 0.6f}, {rgb(0x041855), 1}}))
                            .text_color(white())
                            .font_weight(700)
                            .child("Gradient"))
                 .child(div()
                            .id("borders")
                            .flex_1()
                            .h(70)
                            .bg(p.accent_soft)
                            .rounded_tl(18)
                            .rounded_br(18)
                            .border_l(4)
                            .border_b(2)
                            .border_color(p.accent)
                            .shadow({{p.shadow.alpha(0.35f), {2, 2}, 6, 1, true}})))
      .child(
          div()
              .flex_row()
              .items_center()
              .gap(10)
              .child(svg("bell.svg").size(20).text_color(p.accent))
              .child(
                  svg("bell.svg").size(20).text_color(p.text).with_transformation({25, 1.2f, 1.2f, {0, -1}}))
              .child(svg("star.svg").size(16).text_color(rgb(0xE2AE5C)))
              .child(div()
                         .id("chip")
                         .rounded_full()
                         .bg(p.accent_soft)
                         .border(1)
                         .border_color(p.accent.alpha(0.4f))
                         .p_x(8)
                         .p_y(2)
                         .text_color(p.accent)
                         .child("Chip"))
              .child(div()
                         .id("faded")
                         .opacity(0.5f)
                         .rounded(6)
                         .bg(p.accent)
                         .p_x(8)
                         .p_y(2)
                         .text_color(white())
                         .child("50 %"))
              .child(div()
                         .size(18)
                         .rounded_full()
                         .bg(rgb(0x2E9474))
                         .shadow({{rgb(0x2E9474).alpha(0.6f), {0, 0}, 8, 2, false}})))
      .child(div().id("rich").child(styled_text(rich, runs)))
      .child(div().id("clamped").w(200).line_clamp(2).text_color(p.muted).child(
          "Wrapped text over two lines at most, with the rest of it cut off by an ellipsis at the end."));
}

class Gallery : public ::testing::TestWithParam<const char*> {};

TEST_P(Gallery, MatchesGoldenImage) {
  const std::string name = std::string("gallery-") + GetParam();
  App app;
  app.set_asset_loader([](const std::string& path) -> std::optional<std::string> {
    if (path == "bell.svg") return kBell;
    if (path == "star.svg") return kStar;
    return std::nullopt;
  });
  const Palette pal = std::string(GetParam()) == "dark" ? dark() : light();
  testing::TestWindow tw(app, {300, 190}, 2);
  const QImage image = tw.render([&](Window&, App&) { return gallery(pal); });
  ASSERT_EQ(image.width(), 600);
  testing::save_test_image(image, name, GUI_TEST_OUTPUT_DIR);

  const std::string golden = std::string(GUI_GOLDEN_DIR) + "/" + name + ".png";
  // GUI_UPDATE_GOLDENS=1 rewrites the committed images from this machine's rendering.
  if (std::getenv("GUI_UPDATE_GOLDENS")) {
    QImage small = image.convertToFormat(QImage::Format_RGB32);
    ASSERT_TRUE(small.save(QString::fromStdString(golden), "PNG", 9));
    GTEST_SKIP() << "golden image rewritten: " << golden;
  }
  QImage expected(QString::fromStdString(golden));
  ASSERT_FALSE(expected.isNull()) << "missing golden image " << golden << " (run with GUI_UPDATE_GOLDENS=1)";
  expected.setDevicePixelRatio(2);
  // Font rasterisation differs a little between machines: allow small differences on a few pixels.
  const auto diff = testing::compare_images(image.convertToFormat(QImage::Format_RGB32), expected, 48);
  EXPECT_TRUE(diff.same_size);
  EXPECT_LT(diff.differing_fraction, 0.01) << "see " << GUI_TEST_OUTPUT_DIR << "/" << name << ".png";
}

INSTANTIATE_TEST_SUITE_P(Appearances, Gallery, ::testing::Values("light", "dark"));

// Icons drawn ahead on other threads (from prepaint) show the pixels of icons drawn while painting: a grid
// of icons in several sizes, colours and turns, against the same grid painted with no prefetch, in a fresh
// application each (no shared image to fall back on). An icon prefetched but never painted is kept all the
// same: the next frame that paints it draws nothing new.
TEST(Painting, IconsDrawnAheadMatchIconsDrawnWhilePainting) {
  auto loader = [](const std::string& path) -> std::optional<std::string> {
    if (path == "bell.svg") return kBell;
    if (path == "star.svg") return kStar;
    if (path == "broken.svg") return std::string("<svg");
    return std::nullopt;
  };
  const char* const icons[] = {"bell.svg", "star.svg", "broken.svg", "missing.svg"};
  const Hsla colours[] = {rgb(0x2E9474), rgb(0xB8352B), black().alpha(0.5f), rgb(0x3B6FD4)};
  auto grid = [&](bool ahead) {
    auto root = div().size_full().bg(white()).flex().flex_wrap();
    int n = 0;
    for (const char* icon : icons)
      for (const Hsla colour : colours)
        for (const float size : {9.f, 13.5f, 16.f, 21.f}) {
          const Transformation turn = n++ % 3 == 0 ? Transformation{30, 1.f, 1.f, {0, 0}} : Transformation{};
          const std::string path = icon;
          if (ahead)
            root = std::move(root).child(
                div().size(24).child(svg(path).size(size).text_color(colour).with_transformation(turn)));
          else
            root = std::move(root).child(div().size(24).child(
                canvas(nullptr, [path, colour, size, turn](const Bounds& b, Window& w, App&) {
                  w.paint_svg({b.origin, {size, size}}, path, colour, turn);
                }).size(size)));
        }
    return into_any(std::move(root));
  };
  App ahead_app, direct_app;
  ahead_app.set_asset_loader(loader);
  direct_app.set_asset_loader(loader);
  testing::TestWindow ahead(ahead_app, {200, 400}, 2), direct(direct_app, {200, 400}, 2);
  const QImage a = ahead.render([&](Window&, App&) { return grid(true); });
  const QImage d = direct.render([&](Window&, App&) { return grid(false); });
  EXPECT_EQ(a, d);
  EXPECT_EQ(ahead.render(), a) << "the next frame draws from the kept icons";

  // Prefetched in prepaint, never painted: kept at the frame's end.
  App app;
  app.set_asset_loader(loader);
  testing::TestWindow tw(app, {40, 40}, 2);
  const Bounds at{{4, 4}, {16, 16}};
  tw.render([&](Window&, App&) {
    return into_any(div().size_full().bg(white()).child(
        canvas([&](const Bounds&, Window& w, App&) { w.prefetch_svg(at, "bell.svg", colours[0]); }, nullptr)
            .size_full()));
  });
  const QImage painted = tw.render([&](Window&, App&) {
    return into_any(div().size_full().bg(white()).child(canvas(nullptr, [&](const Bounds&, Window& w, App&) {
                                                          w.paint_svg(at, "bell.svg", colours[0]);
                                                        }).size_full()));
  });
  App fresh;
  fresh.set_asset_loader(loader);
  testing::TestWindow reference(fresh, {40, 40}, 2);
  EXPECT_EQ(painted, reference.render([&](Window&, App&) {
    return into_any(div().size_full().bg(white()).child(canvas(nullptr, [&](const Bounds&, Window& w, App&) {
                                                          w.paint_svg(at, "bell.svg", colours[0]);
                                                        }).size_full()));
  }));
}

// Shadow masks made ahead on other threads (from prepaint) draw the pixels of masks made while painting:
// boxes of several sizes, corners, blurs, spreads and offsets, inset or not, on whole and fractional points,
// at two scales, against the same shadows painted with no prefetch, each in a fresh application. The pixels
// blurred are counted alike.
TEST(Painting, ShadowsMadeAheadMatchShadowsMadeWhilePainting) {
  struct Box {
    float x, y, w, h, radius;
    BoxShadow shadow;
  };
  const std::vector<Box> boxes = {
      {10, 10, 60, 30, 6, {black().alpha(0.3f), {0, 2}, 8, 0, false}},
      {90.5f, 12.25f, 41.3f, 27.9f, 5, {rgb(0x3B6FD4).alpha(0.6f), {1.5f, 3}, 10, 2, false}},
      {10, 60, 120, 50, 0, {black().alpha(0.5f), {0, 0}, 0, 4, false}},
      {20.7f, 130.3f, 80, 40, 12, {black().alpha(0.4f), {0, 4}, 16, -2, true}},
      {140, 60, 30, 100, 15, {rgb(0xB8352B).alpha(0.5f), {-2, 6}, 24, 1, false}},
      {150.2f, 10.6f, 40, 40, 20, {black().alpha(0.2f), {0, 1}, 3, 0, false}},
  };
  for (const float scale : {2.f, 1.5f}) {
    SCOPED_TRACE(scale);
    auto scene = [&](bool ahead) {
      auto root = div().size_full().bg(white());
      for (const Box& box : boxes) {
        const Corners<float> radii = Corners<float>::all(box.radius);
        const std::vector<BoxShadow> shadows{box.shadow};
        if (ahead)
          root = std::move(root).child(
              div().absolute().left(box.x).top(box.y).w(box.w).h(box.h).rounded(box.radius).shadow(shadows));
        else
          root = std::move(root).child(
              canvas(nullptr, [radii, shadows](const Bounds& b, Window& w,
                                               App&) { w.paint_shadows(b, radii, shadows); })
                  .absolute()
                  .left(box.x)
                  .top(box.y)
                  .w(box.w)
                  .h(box.h));
      }
      return into_any(std::move(root));
    };
    App ahead_app, direct_app;
    testing::TestWindow ahead(ahead_app, {200, 200}, scale), direct(direct_app, {200, 200}, scale);
    const QImage a = ahead.render([&](Window&, App&) { return scene(true); });
    const QImage d = direct.render([&](Window&, App&) { return scene(false); });
    EXPECT_EQ(a, d);
    if (a != d) {
      int n = 0;
      for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
          if (a.pixel(x, y) != d.pixel(x, y) && n++ < 4)
            std::fprintf(stderr, "diff %d,%d %08x %08x\n", x, y, a.pixel(x, y), d.pixel(x, y));
      std::fprintf(stderr, "ndiff %d\n", n);
    }
    EXPECT_EQ(ahead.window().stats().shadow_pixels_blurred, direct.window().stats().shadow_pixels_blurred);
    EXPECT_EQ(ahead.render(), a) << "the next frame draws from the kept masks";
  }
}

// A spread without blur (a focus ring) reaches its spread past the box all round, in the shadow's colour,
// and nothing else: the same pixels every time.
TEST(Painting, ASpreadWithoutBlurIsARingAsWideAsTheSpread) {
  for (const float scale : {1.f, 2.f}) {
    SCOPED_TRACE(scale);
    App app;
    testing::TestWindow tw(app, {60, 60}, scale);
    auto build = [](Window&, App&) {
      return into_any(div().size_full().bg(white()).child(
          div().absolute().left(20).top(20).w(20).h(10).shadow({{rgb(0x3B6FD4), {0, 0}, 0, 3, false}})));
    };
    const QImage a = tw.render(build);
    auto at = [&](float x, float y) {
      return a.pixelColor(static_cast<int>(x * scale), static_cast<int>(y * scale));
    };
    EXPECT_EQ(at(18.5f, 25), QColor(0x3B6FD4)) << "left of the box, inside the ring";
    EXPECT_EQ(at(30, 31.5f), QColor(0x3B6FD4)) << "below the box, inside the ring";
    EXPECT_EQ(at(16.5f, 25), QColor(Qt::white)) << "past the ring";
    EXPECT_EQ(at(30, 34.5f), QColor(Qt::white)) << "past the ring";
    App again;
    testing::TestWindow other(again, {60, 60}, scale);
    EXPECT_EQ(other.render(build), a);
  }
}

TEST(Painting, ShadowsAreCachedAcrossFrames) {
  App app;
  testing::TestWindow tw(app, {100, 100}, 2);
  auto build = [](Window&, App&) {
    return into_any(div().p(20).child(
        div().size(40).rounded(8).bg(white()).shadow({{black().alpha(0.3f), {0, 2}, 8, 0, false}})));
  };
  tw.render(build);
  EXPECT_EQ(tw.window().stats().shadow_cache_entries,
            0u);  // moved to the previous generation at the frame's end
  const QImage a = tw.render();
  const QImage b = tw.render();
  EXPECT_EQ(a, b);
  // The blur reaches outside the box, fading out.
  const QColor inside = a.pixelColor(2 * 40, 2 * 40), near = a.pixelColor(2 * 40, 2 * 63),
               far = a.pixelColor(2 * 40, 2 * 75);
  EXPECT_EQ(inside.alpha(), 255);
  EXPECT_GT(near.alpha(), far.alpha());
}

// Shadows are blurred only where the blur reaches their corners and edges; drawn, they match a mask blurred
// at the box's full size.
TEST(Painting, ShortenedShadowMasksDrawAsFullSizeOnes) {
  struct Case {
    const char* title;
    Size box;
    float radius;
    BoxShadow shadow;
    float scale;
    bool filled = true;  // an unfilled box shows the middle of its shadow
    // At a fractional scale the stretched middle's edges fall between device pixels, where a few pixels
    // along them come out up to 11 levels apart.
    int tolerance = 4;
    float pad = 30;  // where the box stands; a fraction of a device pixel moves its mask
  };
  const Case cases[] = {
      {"tall card", {120, 300}, 12, {black().alpha(0.3f), {0, 4}, 10, 0, false}, 2},
      {"see-through tall card", {120, 300}, 12, {black().alpha(0.3f), {0, 4}, 10, 0, false}, 2, false},
      {"see-through, odd scale",
       {133.3f, 217.7f},
       9,
       {black().alpha(0.4f), {1, 2}, 7, 0, false},
       1.5f,
       false,
       12},
      {"wide bar, spread", {300, 60}, 6, {black().alpha(0.5f), {3, 0}, 8, 4, false}, 2},
      {"odd scale, fractional size", {133.3f, 217.7f}, 9, {black().alpha(0.4f), {1, 2}, 7, 0, false}, 1.5f},
      {"no blur", {100, 200}, 8, {black().alpha(0.6f), {2, 2}, 0, 0, false}, 2},
      {"inset", {200, 240}, 10, {black().alpha(0.5f), {2, 3}, 6, 2, true}, 2},
      {"square corners", {150, 150}, 0, {black().alpha(0.4f), {0, 0}, 12, 0, false}, 1},
      {"tall card between device pixels",
       {120, 300},
       12,
       {black().alpha(0.3f), {0, 4}, 10, 0, false},
       2,
       true,
       4,
       30.3f},
      {"see-through, between device pixels",
       {120, 300},
       12,
       {black().alpha(0.3f), {0.1f, 4}, 10, 0, false},
       2,
       false,
       4,
       30.7f},
      {"inset between device pixels",
       {200, 240},
       10,
       {black().alpha(0.5f), {2, 3}, 6, 2, true},
       2,
       true,
       4,
       30.45f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    auto build = [&c](Window&, App&) {
      auto box = div().w(c.box.width).h(c.box.height).rounded(c.radius).shadow({c.shadow});
      if (c.filled) std::move(box).bg(white());
      return into_any(div().size_full().bg(white()).p(c.pad).child(std::move(box)));
    };
    App app;
    const Size window{c.box.width + 60, c.box.height + 60};
    testing::TestWindow shortened(app, window, c.scale), reference(app, window, c.scale);
    reference.window().set_full_size_shadow_masks(true);
    const QImage a = shortened.render(build), b = reference.render(build);
    EXPECT_LT(shortened.window().stats().shadow_pixels_blurred,
              reference.window().stats().shadow_pixels_blurred);
    // Resampling at a fractional scale may move a pixel's rounding by a few levels.
    const auto diff = testing::compare_images(a, b, c.tolerance);
    EXPECT_TRUE(diff.same_size);
    EXPECT_EQ(diff.differing_fraction, 0) << "largest difference " << diff.max_channel_difference;
  }
}

// A very tall shadowed box blurs no more than a short one: its cost follows the blur, not its size.
TEST(Painting, ShadowCostDoesNotGrowWithTheBox) {
  auto blurred_for = [](float height) {
    App app;
    testing::TestWindow tw(app, {340, 200}, 2);
    tw.render([height](Window&, App&) {
      return into_any(div().p(20).child(div().w(300).h(height).rounded(12).bg(white()).shadow(
          {{black().alpha(0.08f), {0, 3}, 6, 0, false}, {black().alpha(0.07f), {0, 11}, 11, 0, false}})));
    });
    return tw.window().stats().shadow_pixels_blurred;
  };
  const uint64_t short_box = blurred_for(400), tall_box = blurred_for(20000);
  EXPECT_GT(short_box, 0u);
  EXPECT_EQ(tall_box, short_box);
  // Far below the 600 x 40,000 device pixels of the tall box itself.
  EXPECT_LT(tall_box, 400'000u);
}

// A window opened again finds the shadow masks an earlier one made at its scale and draws the same
// pixels; at another scale it makes its own.
TEST(Painting, WindowsShareShadowMasksAtTheirScale) {
  App app;
  auto build = [](Window&, App&) {
    return into_any(div().size_full().bg(white()).p(20).child(
        div().w(120).h(28).rounded(9).bg(white()).shadow({{black().alpha(0.2f), {0, 1}, 4, 0, false}})));
  };
  struct Case {
    const char* title;
    float scale;
    bool blurs;
  };
  const Case cases[] = {
      {"first at scale 2", 2, true}, {"again at scale 2", 2, false}, {"at scale 1", 1, true}};
  QImage first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    testing::TestWindow tw(app, {160, 70}, c.scale);
    const QImage frame = tw.render(build);
    EXPECT_EQ(tw.window().stats().shadow_pixels_blurred > 0, c.blurs);
    if (first.isNull()) first = frame;
    if (c.scale == 2) {
      EXPECT_EQ(testing::compare_images(frame, first, 0).differing_fraction, 0);
    }
  }
}

// Half a device pixel off the grid, a blurred shadow shows halfway between the same shadow on the pixels
// either side: its mask moves by the fraction instead of being resampled at draw time, and lands where the
// box is.
TEST(Painting, ShadowsBetweenDevicePixelsShowHalfwayBetweenTheirNeighbours) {
  struct Case {
    const char* title;
    Size box;
    float radius;
    BoxShadow shadow;
    Point step;  // a whole device pixel, in points
  };
  const Case cases[] = {
      {"across", {120, 40}, 8, {black().alpha(0.5f), {0, 2}, 6, 0, false}, {0.5f, 0}},
      {"down, a tall box stretched", {100, 300}, 12, {black().alpha(0.4f), {0, 4}, 10, 0, false}, {0, 0.5f}},
      {"both ways, spread", {300, 60}, 6, {black().alpha(0.5f), {3, 0}, 8, 4, false}, {0.5f, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    auto shadow_at = [&c](float f) {
      App app;
      testing::TestWindow tw(app, {c.box.width + 80, c.box.height + 80}, 2);
      return tw.render([&c, f](Window&, App&) {
        return into_any(div().size_full().bg(white()).child(div()
                                                                .absolute()
                                                                .left(30 + c.step.x * f)
                                                                .top(30 + c.step.y * f)
                                                                .w(c.box.width)
                                                                .h(c.box.height)
                                                                .rounded(c.radius)
                                                                .shadow({c.shadow})));
      });
    };
    const QImage before = shadow_at(0), between = shadow_at(0.5f), after = shadow_at(1);
    int largest = 0;
    for (int y = 0; y < between.height(); ++y)
      for (int x = 0; x < between.width(); ++x) {
        const QColor a = before.pixelColor(x, y), b = after.pixelColor(x, y), m = between.pixelColor(x, y);
        largest = std::max(largest, std::abs(m.red() * 2 - a.red() - b.red()));
      }
    // In halves of a level: the mix rounds once, each neighbour once.
    EXPECT_LE(largest, 4);
  }
}

// Small quads are drawn from images kept between frames: wherever they land among the device pixels, and
// whatever they change to, they show what a rounded box filled and outlined there shows.
TEST(Painting, SmallQuadsShowTheirShapeWhereverTheyLand) {
  struct Look {
    float x, y;
    Hsla fill, border;
    float scale = 2;
  };
  const Hsla blue = rgb(0x3A64E0), grey = rgb(0x808080).alpha(0.5f);
  const Look looks[] = {
      {10, 10, blue, black().alpha(0.3f)},
      {10, 10, blue, black().alpha(0.3f), 1},      // the window moved to another screen
      {10, 10, blue, black().alpha(0.3f)},         // and back
      {10.25f, 10.5f, blue, black().alpha(0.3f)},  // moved by a fraction of a device pixel
      {10.25f, 10.5f, grey, blue},                 // the same place in other colours
      {11.7f, 9.9f, grey, blue},
      {11.7f, 9.9f, grey, blue, 1.5f},
  };
  App app;
  testing::TestWindow tw(app, {60, 50}, 2);
  for (const Look& l : looks) {
    SCOPED_TRACE(::testing::Message() << l.x << ", " << l.y << " at " << l.scale);
    tw.window().set_scale_factor(l.scale);
    const QImage drawn = tw.render([&l](Window&, App&) {
      return into_any(div().size_full().bg(white()).child(
          div().absolute().left(l.x).top(l.y).w(38.5f).h(22).rounded(11).bg(l.fill).border(1).border_color(
              l.border)));
    });
    QImage expected(drawn.size(), QImage::Format_ARGB32_Premultiplied);
    expected.setDevicePixelRatio(l.scale);
    expected.fill(Qt::white);
    {
      QPainter p(&expected);
      p.setRenderHint(QPainter::Antialiasing);
      QPainterPath outer, inner;
      outer.addRoundedRect(QRectF(l.x, l.y, 38.5f, 22), 11, 11);
      inner.addRoundedRect(QRectF(l.x + 1, l.y + 1, 36.5f, 20), 10, 10);
      p.fillPath(outer, l.fill.to_qcolor());
      QPainterPath ring = outer;
      ring.addPath(inner);
      ring.setFillRule(Qt::OddEvenFill);
      p.fillPath(ring, l.border.to_qcolor());
    }
    // Qt rounds a path's points to 64ths of a pixel, and a point placed in the image may round the other way:
    // an edge pixel a few levels apart.
    const auto diff = testing::compare_images(drawn, expected, 4);
    EXPECT_TRUE(diff.same_size);
    EXPECT_EQ(diff.differing_fraction, 0) << "largest difference " << diff.max_channel_difference;
  }
}

// A background leaves out the device pixels its opaque children cover (and a shadow those its box covers):
// the frame must show exactly what it shows when every background and shadow is painted whole, over a window
// that held something else before.
TEST(Painting, BackgroundsAndShadowsLeaveToOpaqueBoxesOnlyWhatTheyCover) {
  struct Case {
    const char* title;
    float scale;
    std::function<AnyElement()> build;
    bool skips;                                               // some pixels are expected to be left out
    std::function<void(testing::TestWindow&)> act = nullptr;  // before the frame compared
  };
  auto rows = [](float x, float y, float w, float h, float radius, Hsla fill) {
    std::vector<AnyElement> kids;
    for (int i = 0; i < 4; ++i)
      kids.push_back(
          div().absolute().left(x).top(y + i * (h + 1.3f)).w(w).h(h).rounded(radius).bg(fill).child("Row"));
    return kids;
  };
  auto column = [](std::vector<AnyElement> kids) {
    return into_any(div().size_full().bg(rgb(0xF7F8FA)).children(std::move(kids)));
  };
  auto column_of = [&column](auto&&... kids) {
    std::vector<AnyElement> v;
    (v.push_back(into_any(std::move(kids))), ...);
    return column(std::move(v));
  };
  const Hsla white_fill = white(), grey = rgb(0xE0E2E8);
  auto card_in_columns = [&](float x, float y) {
    return div().absolute().left(x).top(y).w(104).flex_col().p(4).child(div().flex_row().child(
        div()
            .flex_1()
            .h(60)
            .rounded(10)
            .bg(white_fill)
            .border(1)
            .border_color(grey)
            .shadow({{black().alpha(0.2f), {0, 3}, 16, 0, false}, {black().alpha(0.1f), {0, 1}, 2, 0, false}})
            .child("Card")));
  };
  // A backdrop over the whole window with a card in it, the card's fill at `card_alpha`.
  auto sheet_over = [&](float backdrop_alpha, float card_alpha) {
    return div()
        .absolute()
        .left(0)
        .top(0)
        .size_full()
        .when(backdrop_alpha > 0, [&](Div& d) { std::move(d).bg(black().alpha(backdrop_alpha)); })
        .child(div()
                   .absolute()
                   .left(20.5f)
                   .top(12.25f)
                   .w(80)
                   .h(70)
                   .rounded(12)
                   .bg(white_fill.alpha(card_alpha))
                   .shadow({{black().alpha(0.2f), {0, 3}, 12, 0, false}})
                   .child("Sheet"));
  };
  auto large_card = [&](float x, float y) {
    return div()
        .absolute()
        .left(x)
        .top(y)
        .w(108)
        .h(100)
        .rounded(18)
        .border(1)
        .border_color(grey)
        .bg(white_fill)
        .overflow_hidden()
        .flex_row()
        .child(div().w(40).h_full().bg(rgb(0xF0F1F4)).child("List"))
        .child(div().flex_1().h_full().bg(white_fill).child("Reader"));
  };
  const Case cases[] = {
      {"rows on whole pixels", 2, [&] { return column(rows(8, 8, 100, 20, 0, white_fill)); }, true},
      {"rows between pixels", 2, [&] { return column(rows(8.3f, 7.77f, 99.6f, 19.9f, 0, grey)); }, true},
      {"at 1.25", 1.25f, [&] { return column(rows(8.3f, 7.77f, 99.6f, 19.9f, 0, grey)); }, true},
      {"at 1.5", 1.5f, [&] { return column(rows(7.1f, 7.9f, 100.2f, 20.1f, 0, grey)); }, true},
      {"at 3", 3, [&] { return column(rows(8.34f, 7.77f, 99.61f, 19.9f, 0, grey)); }, true},
      {"rounded rows", 2, [&] { return column(rows(8.25f, 8, 100, 20, 6, white_fill)); }, true},
      {"see-through rows", 2, [&] { return column(rows(8, 8, 100, 20, 0, white_fill.alpha(0.5f))); }, false},
      {"faded rows", 2,
       [&] { return column_of(div().absolute().left(8).top(8).w(100).h(40).opacity(0.6f).bg(white_fill)); },
       false},
      {"hover styles", 2,
       [&] {
         return column_of(
             div().id("r").absolute().left(8).top(8).w(100).h(40).bg(white_fill).hover([](Style& s) {
               s.background = rgb(0xFF0000).alpha(0.3f);
             }));
       },
       false,
       [](testing::TestWindow& tw) {
         tw.simulate_mouse_move({50, 20});
       }},
      {"a gradient", 2,
       [&] {
         return column_of(div().absolute().left(8).top(8).w(100).h(40).bg(
             linear_gradient(90, {{white_fill, 0}, {grey, 1}})));
       },
       false},
      {"shadowed, overlapping rows", 2,
       [&] {
         return column_of(div()
                              .absolute()
                              .left(8)
                              .top(8)
                              .w(100)
                              .h(40)
                              .bg(white_fill)
                              .shadow({{black().alpha(0.3f), {0, 3}, 6, 0, false}}),
                          div()
                              .absolute()
                              .left(30.5f)
                              .top(30.25f)
                              .w(60)
                              .h(40)
                              .bg(rgb(0x3A64E0).alpha(0.5f))
                              .child("Over"));
       },
       true},
      {"a clipping box with rows sticking out", 2,
       [&] {
         std::vector<AnyElement> inner;
         for (int i = 0; i < 3; ++i)
           inner.push_back(div().absolute().left(-10.5f).top(-5.25f + i * 30).w(150).h(20).bg(grey));
         return column_of(div()
                              .absolute()
                              .left(10)
                              .top(10)
                              .w(100)
                              .h(70)
                              .bg(white_fill)
                              .overflow_hidden()
                              .children(std::move(inner)));
       },
       true},
      {"a scrolled list", 2,
       [&] {
         std::vector<AnyElement> kids;
         for (int i = 0; i < 12; ++i)
           kids.push_back(div().h(19.5f).flex_shrink_0().bg(i % 2 ? white_fill : grey).child("Row"));
         return into_any(div().size_full().flex_col().child(div()
                                                                .id("list")
                                                                .flex_1()
                                                                .min_h(0)
                                                                .flex_col()
                                                                .gap(1)
                                                                .bg(rgb(0xF7F8FA))
                                                                .overflow_y_scroll()
                                                                .children(std::move(kids))));
       },
       true,
       [](testing::TestWindow& tw) {
         tw.simulate_scroll({50, 50}, {0, -33.25f});
       }},
      // Its edges go through the rasterizer, its inside is filled as a plain box around its child.
      {"a box between pixels", 2,
       [&] {
         return into_any(
             div().size_full().child(div().absolute().left(3.25f).top(3.25f).w(110).h(100).bg(grey).child(
                 div().absolute().left(5).top(5).w(80).h(30).bg(white_fill))));
       },
       true},
      // A page's card: inside columns without a fill, over its own shadows, which it mostly covers.
      {"a shadowed card inside columns", 2, [&] { return column_of(card_in_columns(6.25f, 5.5f)); }, true},
      {"a shadowed card inside columns at 1.5", 1.5f, [&] { return column_of(card_in_columns(6.3f, 5.7f)); },
       true},
      {"a shadowed card inside columns at 1.25", 1.25f,
       [&] { return column_of(card_in_columns(5.9f, 6.1f)); }, true},
      {"a card in a faded column", 2,
       [&] {
         return column_of(
             div().absolute().left(8).top(8).w(100).opacity(0.6f).child(div().h(40).bg(white_fill)));
       },
       false},
      {"a rounded clipping column with a card sticking out", 2,
       [&] {
         return column_of(div().absolute().left(10).top(10).w(100).h(70).rounded(14).overflow_hidden().child(
             div().absolute().left(-10.5f).top(-5.25f).w(150).h(90).bg(grey)));
       },
       true},
      // A large rounded, bordered card fills only its corners and edges through the rasterizer, its inside
      // as a plain box that leaves out the opaque columns over it.
      {"a large bordered card under opaque columns", 2, [&] { return column_of(large_card(4.25f, 5.5f)); },
       true},
      {"a large bordered card under opaque columns at 1.5", 1.5f,
       [&] { return column_of(large_card(4.3f, 5.7f)); }, true},
      {"a large bordered card under opaque columns at 3", 3,
       [&] { return column_of(large_card(4.1f, 5.2f)); }, true},
      // Its fill and border blend over the page one after the other, as painting the whole path does.
      {"a large see-through bordered card at 1", 1,
       [&] {
         return column_of(div()
                              .absolute()
                              .left(4.3f)
                              .top(5.6f)
                              .w(108)
                              .h(100)
                              .rounded(18)
                              .border(2)
                              .border_color(grey.alpha(0.6f))
                              .bg(rgb(0x3A64E0).alpha(0.5f))
                              .child("Card"));
       },
       false},
      {"a large rounded card without a border", 2,
       [&] {
         return column_of(div()
                              .absolute()
                              .left(6.5f)
                              .top(4)
                              .w(104)
                              .h(96)
                              .rounded(30)
                              .bg(white_fill)
                              .child(div().absolute().left(0).top(0).w(104).h(40).bg(grey)));
       },
       true},
      // An animation passes on what its child covers: the column beneath leaves the card alone.
      {"a card inside an animation", 2,
       [&] {
         return column_of(with_animation(div().absolute().left(8).top(8).w(90).h(60).bg(white_fill),
                                         ElementId("fade"), Animation(std::chrono::milliseconds(200)),
                                         [](Div d, float) { return d; }));
       },
       true},
      // A later sibling's opaque card hides what the ones before it paint there: their fills, shadows and
      // texts leave those pixels alone.
      {"a sheet over the page beneath it", 2,
       [&] { return column_of(card_in_columns(6.25f, 5.5f), large_card(4.25f, 5.5f), sheet_over(0.3f, 1)); },
       true},
      {"a sheet over the page beneath it at 1.5", 1.5f,
       [&] { return column_of(card_in_columns(6.3f, 5.7f), large_card(4.3f, 5.7f), sheet_over(0.3f, 1)); },
       true},
      // Nothing but the sheet's card covers the page, which has no children to leave alone.
      {"a card without a backdrop over a plain page", 2,
       [&] {
         return into_any(div()
                             .size_full()
                             .child(div().absolute().left(4).top(4).w(100).h(80).bg(grey))
                             .child(sheet_over(0, 1)));
       },
       true},
      {"a see-through sheet over a see-through page", 2,
       [&] {
         return into_any(
             div()
                 .size_full()
                 .child(div().absolute().left(4).top(4).w(100).h(80).bg(grey.alpha(0.5f)).child("Page"))
                 .child(sheet_over(0.3f, 0.6f)));
       },
       false},
      {"the shadow of a see-through card", 2,
       [&] {
         return column_of(div()
                              .absolute()
                              .left(12)
                              .top(12)
                              .w(90)
                              .h(50)
                              .rounded(8)
                              .bg(white_fill.alpha(0.5f))
                              .shadow({{black().alpha(0.3f), {0, 3}, 12, 0, false}}));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    App app;
    testing::TestWindow skipping(app, {120, 112}, c.scale), filling(app, {120, 112}, c.scale);
    filling.window().set_fill_covered_pixels(true);
    auto root = [&c](Window&, App&) { return c.build(); };
    // Drawn over a colour no case paints, so that a pixel left unpainted shows.
    const Hsla garbage = rgb(0xFF00FF);
    auto draw = [&](testing::TestWindow& tw) {
      tw.render(root, garbage);
      if (c.act) c.act(tw);
      return tw.render(garbage);
    };
    const QImage a = draw(skipping), b = draw(filling);
    const auto diff = testing::compare_images(a, b, 0);
    EXPECT_TRUE(diff.same_size);
    EXPECT_EQ(diff.differing_fraction, 0) << "largest difference " << diff.max_channel_difference;
    EXPECT_EQ(filling.window().stats().covered_pixels_skipped, 0u);
    if (c.skips)
      EXPECT_GT(skipping.window().stats().covered_pixels_skipped, 0u);
    else
      EXPECT_EQ(skipping.window().stats().covered_pixels_skipped, 0u);
  }
}

// A large framed card's corners and edges are kept as images of a shortened copy: a card changed between two
// frames draws as one only ever drawn changed, whatever changed.
TEST(Painting, AFramedCardChangedBetweenFramesDrawsAsChanged) {
  struct Card {
    float x = 6.25f, y = 5.5f, w = 104, h = 96, radius = 18, border = 1;
    Hsla fill = white(), edge = rgb(0xE0E2E8);
  };
  struct Case {
    const char* title;
    float scale;
    Card after;
  };
  Card moved, lowered, bigger, rounder, wider_border, recoloured, edged;
  moved.x = 6.4f;
  lowered.y = 5.8f;
  bigger.w = 110.5f;
  bigger.h = 90;
  rounder.radius = 24;
  wider_border.border = 2;
  recoloured.fill = rgb(0xF2F2F2);  // only its lightness differs
  edged.edge = rgb(0x3A64E0);
  const Case cases[] = {{"moved across by a fraction", 2, moved},
                        {"moved down by a fraction", 2, lowered},
                        {"resized", 2, bigger},
                        {"rounder", 2, rounder},
                        {"a wider border", 2, wider_border},
                        {"another fill", 2, recoloured},
                        {"another border colour", 2, edged},
                        {"moved across by a fraction at 3", 3, moved}};
  auto card = [](const Card& c) {
    return into_any(div()
                        .size_full()
                        .bg(rgb(0xF7F8FA))
                        .child(div()
                                   .absolute()
                                   .left(c.x)
                                   .top(c.y)
                                   .w(c.w)
                                   .h(c.h)
                                   .rounded(c.radius)
                                   .border(c.border)
                                   .border_color(c.edge)
                                   .bg(c.fill)
                                   .child("Card")));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    App app;
    testing::TestWindow changed(app, {120, 112}, c.scale), fresh(app, {120, 112}, c.scale);
    fresh.window().set_fill_covered_pixels(true);
    const Hsla garbage = rgb(0xFF00FF);
    changed.render([&](Window&, App&) { return card(Card{}); }, garbage);
    const QImage a = changed.render([&](Window&, App&) { return card(c.after); }, garbage);
    const QImage b = fresh.render([&](Window&, App&) { return card(c.after); }, garbage);
    const auto diff = testing::compare_images(a, b, 0);
    EXPECT_TRUE(diff.same_size);
    EXPECT_EQ(diff.differing_fraction, 0) << "largest difference " << diff.max_channel_difference;
  }
}

TEST(Painting, OpacityAppliesToTheWholeSubtree) {
  App app;
  testing::TestWindow tw(app, {20, 20});
  const QImage img = tw.render([](Window&, App&) {
    return into_any(
        div().size_full().opacity(0.5f).bg(rgb(0xFF0000)).child(div().size(10).bg(rgb(0x0000FF))));
  });
  // Overlapping children are composited first, then faded together: no red shows through the blue.
  const QColor c = img.pixelColor(5, 5);
  EXPECT_NEAR(c.alpha(), 128, 2);
  EXPECT_EQ(c.red(), 0);
  EXPECT_NEAR(img.pixelColor(15, 15).red(), 255, 1);
}

// A faded box's layer covers only what it paints, yet nothing of it is lost: a child hanging outside it (a
// grandchild placed past its parent) and its shadow still show, each once.
TEST(Painting, AFadedBoxKeepsWhatItPaintsOutsideItsBounds) {
  App app;
  testing::TestWindow tw(app, {60, 60});
  const QImage img = tw.render([](Window&, App&) {
    return into_any(div()
                        .size_full()
                        .bg(rgb(0xFFFFFF))
                        .child(div()
                                   .absolute()
                                   .left(10)
                                   .top(10)
                                   .size(10)
                                   .opacity(0.5f)
                                   .bg(rgb(0x0000FF))
                                   .shadow({{rgb(0x000000), {0, 0}, 4, 0, false}})
                                   .child(div().size(10).child(
                                       div().absolute().left(30).top(30).size(10).bg(rgb(0xFF0000))))));
  });
  const QColor inside = img.pixelColor(15, 15), hanging = img.pixelColor(45, 45),
               shadow = img.pixelColor(21, 15);
  EXPECT_NEAR(inside.blue(), 255, 1);
  EXPECT_NEAR(inside.red(), 127, 3) << "faded once over white";
  EXPECT_NEAR(hanging.red(), 255, 1);
  EXPECT_NEAR(hanging.green(), 127, 3) << "the hanging grandchild is drawn, faded";
  EXPECT_LT(shadow.red(), 255) << "the shadow past the box shows";
  EXPECT_EQ(img.pixelColor(55, 5), QColor(255, 255, 255)) << "nothing elsewhere";
}

}  // namespace
}  // namespace gui

namespace gui {
namespace {

// An opacity layer composites only the device pixels its subtree painted: what reaches past the faded box
// (a shadow, a child sticking out, a long line, a turned icon) must come out as it does when the layer
// covers the whole visible area, in a first frame and in the next one, drawn over what the first left in the
// layer's kept buffer.
TEST(Painting, OpacityLayersHoldEverythingTheirSubtreePaints) {
  struct Case {
    const char* title;
    float scale;
    std::function<AnyElement(float shift)> build;  // `shift` moves the subtree in the second frame
    int layers = 1;                                // faded boxes, each composited on its own
  };
  const Hsla page = rgb(0xF7F8FA), white_fill = white(), red = rgb(0xE02020), blue = rgb(0x2040E0);
  auto on_page = [page](auto&& kid) { return into_any(div().size_full().bg(page).child(std::move(kid))); };
  const Case cases[] = {
      {"a shadow reaching past a faded card", 2,
       [&](float s) {
         return on_page(div()
                            .absolute()
                            .left(20 + s)
                            .top(16)
                            .w(60)
                            .h(30)
                            .rounded(6)
                            .opacity(0.5f)
                            .bg(white_fill)
                            .shadow({{black().alpha(0.6f), {0, 10}, 12, 2, false}}));
       }},
      {"a child sticking out of a faded box", 2,
       [&](float s) {
         return on_page(div().absolute().left(20).top(10 + s).w(30).h(20).opacity(0.5f).bg(blue).child(
             div().absolute().left(24).top(14).w(50).h(30).bg(red)));
       }},
      {"a line longer than its faded box", 2,
       [&](float s) {
         return on_page(div()
                            .absolute()
                            .left(6 + s)
                            .top(40)
                            .w(20)
                            .opacity(0.6f)
                            .whitespace_nowrap()
                            .text_color(red)
                            .child("Far wider than the box it is in"));
       }},
      {"a turned and grown icon in a faded box", 2,
       [&](float s) {
         return on_page(div().absolute().left(50).top(30 + s).size(16).opacity(0.5f).child(
             svg("bell.svg").size(16).text_color(blue).with_transformation({45, 2.5f, 2.5f, {6, 4}})));
       }},
      {"faded boxes in faded boxes inside a moved clip", 2,
       [&](float s) {
         return on_page(div().absolute().left(10.5f).top(12).w(100).h(70).overflow_hidden().child(
             div().absolute().left(5 + s).top(5).w(40).h(20).opacity(0.7f).bg(blue).child(
                 div().absolute().left(30).top(25).w(40).h(20).opacity(0.5f).bg(red).shadow(
                     {{black().alpha(0.5f), {4, 4}, 6, 0, false}}))));
       },
       2},
      {"a shadowed faded card between pixels at 1.5", 1.5f,
       [&](float s) {
         return on_page(div()
                            .absolute()
                            .left(17.3f + s)
                            .top(11.7f)
                            .w(51.1f)
                            .h(27.9f)
                            .rounded(5)
                            .opacity(0.4f)
                            .bg(white_fill)
                            .border(1)
                            .border_color(blue)
                            .shadow({{black().alpha(0.5f), {0, 6}, 10, 0, false}})
                            .child("Card"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    App app;
    app.set_asset_loader([](const std::string& path) -> std::optional<std::string> {
      if (path == "bell.svg") return kBell;
      return std::nullopt;
    });
    testing::TestWindow cut(app, {120, 100}, c.scale), whole(app, {120, 100}, c.scale);
    whole.window().set_whole_mask_opacity_layers(true);
    const Hsla garbage = rgb(0xFF00FF);
    for (float shift : {0.f, 7.25f}) {
      SCOPED_TRACE(shift);
      auto root = [&c, shift](Window&, App&) { return c.build(shift); };
      const uint64_t before = cut.window().stats().opacity_layer_pixels;
      const QImage a = cut.render(root, garbage), b = whole.render(root, garbage);
      const auto diff = testing::compare_images(a, b, 0);
      EXPECT_TRUE(diff.same_size);
      EXPECT_EQ(diff.differing_fraction, 0) << "largest difference " << diff.max_channel_difference;
      // Each cut layer costs what its subtree painted, well short of the window.
      const uint64_t composited = cut.window().stats().opacity_layer_pixels - before;
      EXPECT_GT(composited, 0u);
      EXPECT_LT(composited,
                static_cast<uint64_t>(c.layers) * static_cast<uint64_t>(a.width() * a.height()) / 2);
    }
  }
}

// Against the page itself, not only the whole-area layer: the parts a faded box paints outside its own
// bounds show, dimmed.
TEST(Painting, FadedBoxesShowWhatReachesPastThem) {
  App app;
  testing::TestWindow tw(app, {120, 100}, 2);
  const Hsla page = white(), red = rgb(0xFF0000);
  const QImage img = tw.render([&](Window&, App&) {
    return into_any(div()
                        .size_full()
                        .bg(page)
                        .child(div().absolute().left(10).top(10).w(20).h(20).opacity(0.5f).child(
                            div().absolute().left(40).top(0).w(20).h(20).bg(red)))
                        .child(div().absolute().left(10).top(50).w(40).h(10).opacity(0.5f).bg(page).shadow(
                            {{black(), {0, 20}, 0, 0, false}})));
  });
  // The child sticking 20 points out to the right of its faded parent, at half strength.
  const QColor child = img.pixelColor(2 * 60, 2 * 20);
  EXPECT_EQ(child.red(), 255);
  EXPECT_NEAR(child.green(), 128, 2);
  // The hard shadow 20 points below the faded box's bottom, at half strength.
  const QColor shadow = img.pixelColor(2 * 30, 2 * 75);
  EXPECT_NEAR(shadow.red(), 128, 2);
  EXPECT_NEAR(shadow.blue(), 128, 2);
}

}  // namespace
}  // namespace gui
