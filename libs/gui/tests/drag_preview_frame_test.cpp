// A pointer move during a drag that changes nothing but the preview's place draws the preview over the kept
// pixels of the last whole frame; anything else that changed draws the whole frame again. Either way the
// pixels are those of a whole frame.

#include <gtest/gtest.h>

#include <QPainter>
#include <cmath>
#include <functional>
#include <memory>

#include "gui/elements.hpp"
#include "gui/testing.hpp"

namespace gui {
namespace {

struct Card {
  int id = 0;
};
struct Shade {
  Hsla page = rgb(0xFFFFFF);
};

const Hsla kPreview = rgb(0xFF0000), kTarget = rgb(0x0000FF), kOver = rgb(0x00FF00), kDark = rgb(0x202020),
           kYellow = rgb(0xFFFF00);
QRgb rgba(Hsla c) {
  return c.to_qcolor().rgba();
}

// A card at (10,10) 100x40 that drags a Card grabbed 20 right and 10 down of its corner, with a rounded
// 60x30 preview; on its right a target at (130,10) 150x100 that turns green while a Card is over it. The
// page's colour comes from an entity, or the dark appearance; the root can keep an animation running.
struct Page {
  App app;
  testing::TestWindow tw{app, {400, 300}};
  Entity<Shade> shade = app.new_entity<Shade>();
  std::shared_ptr<FixedAppearance> appearance = std::make_shared<FixedAppearance>();
  bool animate = false;
  Page() {
    tw.window().set_appearance_source(appearance);
    tw.window().set_root([this](Window& w, App& a) {
      if (animate) w.request_animation_frame();
      const Hsla page = w.appearance() == Appearance::Dark ? kDark : shade.read(a).page;
      return into_any(
          div()
              .size_full()
              .bg(page)
              .flex_row()
              .child(div()
                         .id("card")
                         .m(10)
                         .w(100)
                         .h(40)
                         .bg(rgb(0x888888))
                         .on_drag(Card{7},
                                  [](Card&, Window&, App&) -> DragPreview {
                                    return [](Window&, App&) {
                                      return into_any(
                                          div().id("preview").w(60).h(30).rounded(8).bg(kPreview));
                                    };
                                  }))
              .child(div().id("target").m(10).w(150).h(100).bg(kTarget).drag_over<Card>(
                  [](Style& s) { s.background = kOver; })));
    });
  }
  // The card held over the target, its frames drawn until the drag styles settled.
  void hold_over_target() {
    tw.render();
    tw.simulate_mouse_move({30, 20});
    tw.simulate_mouse_down({30, 20});
    tw.simulate_mouse_move({200, 60}, MouseButton::Left);
    tw.render();
    tw.render();
  }
  uint64_t preview_only_frames() { return tw.window().stats().preview_only_frames; }
};

// The window's frame drawn straight into an image, with a clip that keeps the window from keeping any
// pixels of its own: what a whole frame draws.
QImage drawn_directly(Window& w) {
  const float scale = w.scale_factor();
  QImage img(static_cast<int>(std::ceil(w.viewport_size().width * scale)),
             static_cast<int>(std::ceil(w.viewport_size().height * scale)),
             QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(scale);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setClipRect(QRectF(0, 0, w.viewport_size().width, w.viewport_size().height));
  w.request_frame();
  w.draw(p);
  return img;
}

TEST(DragPreviewFrames, OnlyAMoveOfThePreviewKeepsTheFrameAndEveryFrameShowsWhatAWholeOneDraws) {
  struct Case {
    const char* what;
    std::function<void(Page&)> change;  // before the move
    Point to;                           // where the pointer moves, the card held
    bool preview_only;
    Point probe;  // a pixel of the page that shows the change
    Hsla shows;
  };
  const Point kOverTarget{210, 75};
  const Case cases[] = {
      {"the pointer alone moved", [](Page&) {}, kOverTarget, true, {140, 20}, kOver},
      {"the pointer moved twice",
       [](Page& p) {
         p.tw.simulate_mouse_move({180, 40}, MouseButton::Left);
         p.tw.render();
       },
       kOverTarget,
       true,
       {140, 20},
       kOver},
      {"out of the target", [](Page&) {}, {330, 250}, false, {140, 20}, kTarget},
      {"a notify of what the frame read",
       [](Page& p) {
         p.shade.update(p.app, [](Shade& s, Context<Shade>& cx) {
           s.page = kYellow;
           cx.notify();
         });
       },
       kOverTarget,
       false,
       {5, 5},
       kYellow},
      {"an appearance change",
       [](Page& p) { p.appearance->set(Appearance::Dark); },
       kOverTarget,
       false,
       {5, 5},
       kDark},
      {"a resize",
       [](Page& p) {
         p.tw.window().set_viewport_size({420, 320});
       },
       kOverTarget,
       false,
       {415, 315},
       rgb(0xFFFFFF)},
      {"a scale change",
       [](Page& p) { p.tw.window().set_scale_factor(2); },
       kOverTarget,
       false,
       {5, 5},
       rgb(0xFFFFFF)},
      {"an animation running",
       [](Page& p) {
         p.animate = true;
         p.tw.window().request_frame();
         p.tw.render();
       },
       kOverTarget,
       false,
       {140, 20},
       kOver},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Page p;
    p.hold_over_target();
    c.change(p);
    // To the window itself: the test window's own move would draw its frame at once.
    p.tw.window().dispatch_event(MouseMoveEvent{c.to, MouseButton::Left, {}});
    ASSERT_TRUE(p.tw.window().needs_frame()) << "the preview's move asks for a frame";
    const uint64_t before = p.preview_only_frames();
    const QImage frame = p.tw.render();
    EXPECT_EQ(p.preview_only_frames() - before, c.preview_only ? 1u : 0u);

    const float scale = p.tw.window().scale_factor();
    auto at = [&](Point pt) {
      return frame.pixel(static_cast<int>(pt.x * scale), static_cast<int>(pt.y * scale));
    };
    EXPECT_EQ(at(c.to - Point{20, 10} + Point{30, 15}), rgba(kPreview)) << "the preview at the pointer";
    EXPECT_EQ(at(c.probe), rgba(c.shows));
    EXPECT_EQ(p.tw.bounds_of("preview"), (Bounds{c.to - Point{20, 10}, {60, 30}}));

    const auto diff = testing::compare_images(frame, drawn_directly(p.tw.window()), 0);
    EXPECT_TRUE(diff.same_size);
    EXPECT_EQ(diff.max_channel_difference, 0) << "as a whole frame draws it";
  }
}

TEST(DragPreviewFrames, TheFrameAfterTheDragEndsIsWholeAndShowsNoPreview) {
  Page p;
  p.hold_over_target();
  p.tw.simulate_mouse_move(Point{210, 75}, MouseButton::Left);
  p.tw.render();
  const uint64_t kept = p.preview_only_frames();
  p.tw.simulate_mouse_up({210, 75});
  EXPECT_FALSE(p.tw.window().active_drag());
  const QImage after = p.tw.render();
  EXPECT_EQ(p.preview_only_frames(), kept);
  EXPECT_EQ(after.pixel(200, 70), rgba(kTarget)) << "neither the preview nor the lit target";
  const auto diff = testing::compare_images(after, drawn_directly(p.tw.window()), 0);
  EXPECT_EQ(diff.max_channel_difference, 0);
}

}  // namespace
}  // namespace gui
