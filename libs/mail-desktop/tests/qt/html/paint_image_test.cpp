// Images of mail bodies on screen: boxes, placeholders, chips and link ids, and remote images loaded
// through the worker pool from a real HTTPS server on loopback.

#include "corvenzo/html/paint_image.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <thread>

#include "../../core/media_network/loopback.hpp"
#include "../golden.hpp"
#include "corvenzo/html/open_link.hpp"
#include "corvenzo/html/remote_assets.hpp"
#include "gui/elements.hpp"
#include "gui/testing.hpp"

namespace corvenzo::html {
namespace {

namespace um = untrusted_media;

// A decoded image of w x h: a red square on a blue ground, premultiplied ARGB.
std::shared_ptr<const um::MailImage> picture(uint32_t w, uint32_t h) {
  auto img = std::make_shared<um::MailImage>();
  img->width = w;
  img->height = h;
  img->pixels.resize(size_t{w} * h, 0xff2050c0u);
  // The square covers the middle half each way: for 40 x 40, rows and columns 10 to 29. Both
  // colours are opaque, so their premultiplied values equal the plain ones.
  for (uint32_t y = h / 4; y < h * 3 / 4; ++y)
    for (uint32_t x = w / 4; x < w * 3 / 4; ++x)
      img->pixels[size_t{y} * w + x] = 0xffd03020u;
  // Width in the high 32 bits, height in the low ones: pictures of equal size share an identity,
  // and their pixels are equal too.
  img->identity = uint64_t{w} << 32 | h;
  return img;
}

std::string png_bytes(uint32_t w, uint32_t h) {
  um::RgbaImage rgba{w, h, std::vector<uint8_t>(size_t{w} * h * 4, 200)};
  auto png = um::encode_png(rgba);
  return std::string(png->begin(), png->end());
}

// Takes the arguments in the order the tests vary them; the fields of `HtmlImage` come in another
// order, height and link first.
HtmlImage image(ImgSrc src, std::optional<Length> width = std::nullopt,
                std::optional<float> height = std::nullopt, std::string alt = "",
                std::optional<uint32_t> link = std::nullopt) {
  return HtmlImage{height, link, width, std::move(alt), std::move(src)};
}

struct Screen {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> clock = gui::testing::install_virtual_dispatcher(app);
  gui::testing::TestWindow tw{app, {1000, 700}};
  // An image's `link` is an index into this list.
  std::vector<std::string> links{"mailto:first@example.com", "mailto:second@example.com"};
  uint32_t counter = 0;
  // The painter points at `links` and `counter` of this same object, so a `Screen` must stay where
  // it was built.
  ImagePainter painter{.remote_images = false,
                       .scale = 1,
                       .theme = theme::Theme::create(false, 0),
                       .links = &links,
                       .counter = &counter};

  // Paints the images in a column of the window's width; documents are tracked first, as a render does.
  QImage show(std::vector<HtmlImage> images, std::vector<Document> docs = {}) {
    return tw.render(
        [this, images = std::move(images), docs = std::move(docs)](gui::Window& w, gui::App& cx) {
          // Ids are handed out from this counter while painting; starting each frame at 0 keeps an
          // image's id the same from one draw to the next.
          counter = 0;
          for (const Document& d : docs)
            d.track_remote_assets(cx);
          // The padding of 8 on both sides leaves 1000 - 16 = 984 of the window's width for an
          // image at 100%.
          auto column = gui::div().w(gui::full()).flex().flex_col().items_start().gap(8).p(8);
          for (const Document& d : docs)
            for (const Spaced& s : d.blocks())
              if (const Para* p = s.block.para())
                for (const Inline& in : p->inlines)
                  if (const HtmlImage* img = in.image())
                    std::move(column).child(paint_image(painter, *img, std::nullopt, w, cx));
          for (const HtmlImage& img : images)
            std::move(column).child(paint_image(painter, img, std::nullopt, w, cx));
          return gui::into_any(std::move(column));
        });
  }
  // Empty when the last frame drew no element with this id, which is how the tests tell that an
  // image was left out.
  std::optional<gui::Size> size_of(uint32_t n) const {
    auto b = tw.bounds_of(gui::ElementId("html-img", n));
    if (!b) return std::nullopt;
    return b->size;
  }
};

TEST(PaintImage, BoxesPlaceholdersAndChips) {
  struct Case {
    std::string what;
    HtmlImage img;
    float scale;
    std::optional<gui::Size> size;  // none: an empty element, no id
  };
  const RemoteSource remote{"https://images.test/a.png", std::make_shared<um::PixelBudget>()};
  // The scale multiplies declared and natural sizes alike: 600 x 300 at 1.5 gives 900 x 450, and
  // 30 x 20 at 2 gives 60 x 40. With one side given the other follows the ratio: 984 wide from 300
  // x 150 is 492 high, and 10 high from 40 x 20 is 20 wide. With both given the ratio is ignored.
  const Case cases[] = {
      {"blocked, declared size", image(ImgRemote{remote}, Length::px(600), 300, "Banner", 0), 1,
       gui::Size{600, 300}},
      {"blocked, scaled", image(ImgRemote{remote}, Length::px(600), 300, "Banner", 0), 1.5f,
       gui::Size{900, 450}},
      {"blocked, no size, no alt", image(ImgRemote{remote}, std::nullopt, std::nullopt, "", 0), 1,
       std::nullopt},
      {"missing with alt: chip", image(ImgMissing{}, std::nullopt, std::nullopt, "Logo", 0), 1, std::nullopt},
      {"decoded at its natural size", image(ImgDecoded{picture(30, 20)}, std::nullopt, std::nullopt, "", 0),
       2, gui::Size{60, 40}},
      {"decoded, full width keeps its ratio",
       image(ImgDecoded{picture(300, 150)}, Length::percent(100), std::nullopt, "", 0), 1,
       gui::Size{984, 492}},
      {"decoded, declared sizes distort", image(ImgDecoded{picture(30, 20)}, Length::px(50), 100, "", 0), 1,
       gui::Size{50, 100}},
      {"decoded, height only", image(ImgDecoded{picture(40, 20)}, std::nullopt, 10, "", 0), 1,
       gui::Size{20, 10}},
      {"decoded 2 x 2 is not drawn", image(ImgDecoded{picture(2, 2)}, Length::px(100), 100, "x", 0), 1,
       std::nullopt},
  };
  for (const Case& c : cases) {
    // A new screen for each case, so that nothing from an earlier one can answer to id 0.
    Screen s;
    s.painter.scale = c.scale;
    s.show({c.img});
    const auto size = s.size_of(0);
    // A chip is as wide as its text, which depends on the font, so only its height is checked and
    // the row's empty `size` is not used.
    if (c.what.starts_with("missing with alt")) {
      ASSERT_TRUE(size) << c.what;
      EXPECT_FLOAT_EQ(size->height, 22) << c.what;  // 16 line + 2 x 2 padding + 2 x 1 border
      continue;
    }
    ASSERT_EQ(size.has_value(), c.size.has_value()) << c.what;
    if (!size) continue;
    EXPECT_NEAR(size->width, c.size->width, 0.5) << c.what;
    EXPECT_NEAR(size->height, c.size->height, 0.5) << c.what;
  }
}

TEST(PaintImage, LinkedImagesTakeConsecutiveIdsAndOpenTheirLink) {
  Screen s;
  std::vector<std::string> opened;
  s.app.set_global(
      MailtoHandler{[&](const std::string& link, gui::Window&, gui::App&) { opened.push_back(link); }});
  // Links 1, 0 and 7 for a list of two. The third image's index is out of range, yet it is drawn
  // and takes an id like the others, hence a counter of 3.
  s.show({image(ImgDecoded{picture(40, 40)}, std::nullopt, std::nullopt, "", 1),
          image(ImgMissing{}, std::nullopt, std::nullopt, "Alt", 0),
          image(ImgDecoded{picture(40, 40)}, std::nullopt, std::nullopt, "", 7)});
  EXPECT_EQ(s.counter, 3u);
  const auto first = s.tw.bounds_of(gui::ElementId("html-img", 0));
  const auto second = s.tw.bounds_of(gui::ElementId("html-img", 1));
  ASSERT_TRUE(first && second);
  s.tw.simulate_click({first->origin.x + 5, first->origin.y + 5});
  s.tw.simulate_click({second->origin.x + 5, second->origin.y + 5});
  // The first image carries link 1 and the second link 0, so the addresses come in the reverse
  // order of the list.
  EXPECT_EQ(opened, (std::vector<std::string>{"mailto:second@example.com", "mailto:first@example.com"}));
}

class PaintImageGolden : public ::testing::TestWithParam<bool> {};

TEST_P(PaintImageGolden, PlaceholderChipImageAndEmptyBox) {
  gui::App app;
  const theme::Theme theme = theme::Theme::create(GetParam(), 0);
  gui::testing::TestWindow tw(app, {260, 150}, 2);
  // No `links` and no `counter` are given: none of the images below has a link.
  ImagePainter painter{.remote_images = false, .scale = 1, .theme = theme};
  const RemoteSource remote{"https://images.test/a.png", std::make_shared<um::PixelBudget>()};
  const QImage shot = tw.render([&](gui::Window& w, gui::App& cx) {
    return gui::into_any(
        gui::div()
            .size_full()
            .bg(theme.surface)
            .p(8)
            .flex()
            .flex_row()
            .flex_wrap()
            .gap(8)
            .child(paint_image(painter, image(ImgRemote{remote}, Length::px(120), 60, "Banner"), std::nullopt,
                               w, cx))
            .child(paint_image(painter, image(ImgMissing{}, std::nullopt, std::nullopt, "Logo"),
                               HAlign(HAlign::Center), w, cx))
            .child(paint_image(painter, image(ImgDecoded{picture(48, 32)}), HAlign(HAlign::Right), w, cx))
            .child(paint_image(painter, image(ImgRemote{remote}, Length::px(40), 40), std::nullopt, w, cx)));
  });
  expect_golden(shot, std::string("html-images-") + (GetParam() ? "dark" : "light"));
}

INSTANTIATE_TEST_SUITE_P(Appearances, PaintImageGolden, ::testing::Values(false, true),
                         [](const auto& param_info) { return param_info.param ? "dark" : "light"; });

// ---- Remote images through the pool -------------------------------------------------------------------

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = true;
  // Holds the calling server thread until the gate is open; `set(true)` lets all the waiting ones
  // through together.
  void pass() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return open; });
  }
  void set(bool value) {
    std::lock_guard lock(mutex);
    open = value;
    changed.notify_all();
  }
};

struct RemoteScreen : Screen {
  Gate gate;
  // Paths under /slow/ wait at the gate, those starting with /dot get a 1 x 1 image, and the rest
  // get 8 x 4. `gate` is declared before the server, so it outlives the handler that uses it.
  media_network::testing::Loopback net{[this](const test_peers::HttpRequest& r) {
    if (r.path.starts_with("/slow/")) gate.pass();
    if (r.path.starts_with("/dot")) return test_peers::HttpReply{.body = png_bytes(1, 1)};
    return test_peers::HttpReply{.body = png_bytes(8, 4)};
  }};

  // `threads` loads can run at once and `capacity` more can wait; a small pair makes the pool
  // refuse loads.
  explicit RemoteScreen(size_t threads = 4, size_t capacity = kImageQueueCapacity) {
    app.set_global(RemoteImagePool{std::make_shared<ImageWorkers>(
        media_network::agent(std::chrono::seconds(20), "Corvenzo", false, net.options()), threads,
        capacity)});
    painter.remote_images = true;
  }
  ~RemoteScreen() {
    // The gate opens first, since a worker may still be waiting for a held reply. The pool is then
    // replaced while the server, a member, still exists.
    gate.set(true);
    app.set_global(RemoteImagePool{});
  }
  // Runs main-thread work until the window asks to be drawn again.
  void wait_for_redraw() {
    // The app's clock is virtual but the loads run on real threads, so this keeps running
    // delivered work and yields in between. There is no time limit: call it only when a redraw is
    // due.
    while (!tw.window().needs_frame()) {
      clock->run_until_parked();
      std::this_thread::yield();
    }
  }
  size_t requests(std::string_view path) const {
    size_t n = 0;
    for (const auto& r : net.public_server.requests())
      n += r.path == path;
    return n;
  }
};

TEST(RemoteImages, OneRequestPerSourceAndOnePerDocument) {
  RemoteScreen s;
  const std::string html = R"(<img alt="a" src="https://images.test/one.png">)";
  const Document doc = Document::parse_with(html + html + html, {});
  // Three images with one address make one remote source.
  ASSERT_EQ(doc.remote().size(), 1u);
  s.show({}, {doc});
  s.wait_for_redraw();
  // Drawing again after the arrival uses the loaded asset and sends nothing.
  s.show({}, {doc});
  EXPECT_EQ(s.requests("/one.png"), 1u);
  EXPECT_EQ(gui::asset_loads<RemoteImage>(s.app), 1u);

  const Document other = Document::parse_with(html, {});
  s.show({}, {doc, other});
  s.wait_for_redraw();
  EXPECT_EQ(s.requests("/one.png"), 2u) << "each document fetches for its own budget";
}

TEST(RemoteImages, ArrivalRedrawsWithTheImageAndTinyOnesAreNotDrawn) {
  RemoteScreen s;
  const RemoteSource big{"https://images.test/pic.png", std::make_shared<um::PixelBudget>()};
  const RemoteSource dot{"https://images.test/dot.png", std::make_shared<um::PixelBudget>()};
  // While loading, only the last image has a size and thus a box, so it holds id 0. After the
  // arrivals the first takes id 0 at its natural 8 x 4, and the last moves to id 1.
  const std::vector<HtmlImage> images = {image(ImgRemote{big}, std::nullopt, std::nullopt, "", 0),
                                         image(ImgRemote{dot}, std::nullopt, std::nullopt, "", 1),
                                         image(ImgRemote{big}, Length::px(100), 50, "", 0)};
  s.show(images);
  ASSERT_TRUE(s.size_of(0)) << "pending with a size: an empty box; pending without one: nothing, no id";
  EXPECT_EQ(s.size_of(0)->width, 100);
  EXPECT_FALSE(s.size_of(1));
  // Both arrivals redraw the window; the image is drawn once its load has delivered.
  while (!s.size_of(1) || !s.app.use_asset<RemoteImage>(dot)) {
    // The two arrivals may share one redraw or cause two, so the loop draws until the first image
    // has an id and the dot has been delivered.
    s.wait_for_redraw();
    s.show(images);
  }
  EXPECT_EQ(s.requests("/dot.png"), 1u);
  ASSERT_TRUE(s.size_of(0));
  EXPECT_EQ(s.size_of(0)->width, 8);
  EXPECT_EQ(s.size_of(0)->height, 4);
  ASSERT_TRUE(s.size_of(1));
  EXPECT_EQ(s.size_of(1)->width, 100);
  EXPECT_EQ(s.counter, 2u) << "the 1 x 1 image took no id";
}

TEST(RemoteImages, ReleaseAndPurgeDropTheAssetsAndStopTheBudgets) {
  RemoteScreen s;
  auto doc = std::make_unique<Document>(Document::parse_with(R"(<img src="https://images.test/r.png">)", {}));
  // The copy shares the document's pixel budget, so the budget can still be read after the
  // document has let go of its assets.
  const RemoteSource source = doc->remote().front();
  s.show({}, {*doc});
  s.wait_for_redraw();
  doc->release_remote_assets(s.app);
  EXPECT_EQ(source.pixel_budget->remaining(), 0u);
  const size_t loads = gui::asset_loads<RemoteImage>(s.app);

  const Document kept = Document::parse_with(R"(<img src="https://images.test/k.png">)", {});
  const RemoteSource kept_source = kept.remote().front();
  auto dropped =
      std::make_unique<Document>(Document::parse_with(R"(<img src="https://images.test/d.png">)", {}));
  const RemoteSource dropped_source = dropped->remote().front();
  s.show({}, {kept, *dropped});
  EXPECT_EQ(gui::asset_loads<RemoteImage>(s.app), loads + 2);
  // Destroying a document takes no `App`, so its assets cannot be dropped at this point; that is
  // left to the next render, which tracks only `kept`.
  dropped.reset();
  s.show({}, {kept});
  EXPECT_EQ(dropped_source.pixel_budget->remaining(), 0u) << "purged at the next render";
  EXPECT_GT(kept_source.pixel_budget->remaining(), 0u);
}

TEST(RemoteImages, ARefusedLoadIsAskedForAgainOnceTheQueueHasRoom) {
  // With one worker and room for one waiting load, at most two of the three are accepted while the
  // gate is shut, so at least one is refused.
  RemoteScreen s(1, 1);
  s.gate.set(false);
  const Document doc = Document::parse_with(
      R"(<img src="https://images.test/slow/a"><img src="https://images.test/slow/b"><img src="https://images.test/slow/c">)",
      {});
  s.show({}, {doc});
  s.gate.set(true);
  // Each redraw asks again for what was refused. The loop ends once three requests have reached
  // the server, and the counts below show that they were one for each image, with no accepted load
  // sent twice.
  while (s.requests("/slow/a") + s.requests("/slow/b") + s.requests("/slow/c") < 3) {
    s.wait_for_redraw();
    s.show({}, {doc});
  }
  EXPECT_EQ(s.requests("/slow/a"), 1u);
  EXPECT_EQ(s.requests("/slow/b"), 1u);
  EXPECT_EQ(s.requests("/slow/c"), 1u);
}

}  // namespace
}  // namespace corvenzo::html
