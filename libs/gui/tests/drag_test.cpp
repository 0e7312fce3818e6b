#include <gtest/gtest.h>

#include <QMimeData>
#include <QUrl>

#include "gui/elements.hpp"
#include "gui/testing.hpp"

namespace gui {
namespace {

struct Card {
  int id = 0;
  float width = 0;  // filled in by the start hook
};
struct Other {};

const Hsla kPreview = rgb(0xFF0000), kTarget = rgb(0x0000FF), kOver = rgb(0x00FF00), kPage = rgb(0xFFFFFF);
QRgb rgba(Hsla c) {
  return c.to_qcolor().rgba();
}

// A card at (10,10) 100x40 that drags a Card, a source of another type below it, and a drop target on the
// right whose drag styles make it taller and green; under the target a box shows where the target ends. The
// right half is a group whose hidden banner the group's drag styles show.
struct Board {
  App app;
  testing::TestWindow tw{app, {400, 300}};
  int hook_runs = 0;
  std::vector<Card> drops;
  std::vector<bool> hovers;
  int preview_presses = 0;
  Board() {
    tw.window().set_root([this](Window&, App&) {
      return into_any(
          div()
              .size_full()
              .bg(kPage)
              .flex_row()
              .child(div()
                         .w(200)
                         .flex_col()
                         .child(div()
                                    .id("card")
                                    .m(10)
                                    .w(100)
                                    .h(40)
                                    .bg(rgb(0x888888))
                                    .on_drag(Card{7},
                                             [this](Card& c, Window&, App&) -> DragPreview {
                                               ++hook_runs;
                                               c.width = 60;
                                               return [this, c](Window&, App&) {
                                                 // Would hide what lies under it, and take presses, if it
                                                 // were hit tested.
                                                 return into_any(
                                                     div()
                                                         .id("preview")
                                                         .w(c.width)
                                                         .h(30)
                                                         .bg(kPreview)
                                                         .occlude()
                                                         .on_mouse_down(MouseButton::Left,
                                                                        [this](const MouseDownEvent&, Window&,
                                                                               App&) { ++preview_presses; }));
                                               };
                                             }))
                         .child(div().id("other").m(10).w(100).h(40).on_drag(Other{})))
              .child(
                  div()
                      .id("zone")
                      .group("zone")
                      .w(200)
                      .h_full()
                      .flex_col()
                      .child(div().id("banner").h(20).hidden().group_drag_over<Card>(
                          "zone", [](Style& s) { s.display = Display::Flex; }))
                      .child(div()
                                 .id("target")
                                 .m(10)
                                 .h(40)
                                 .bg(kTarget)
                                 .drag_over<Card>([](Style& s) {
                                   s.background = kOver;
                                   s.height = pts(80);
                                 })
                                 .on_hover([this](bool h, Window&, App&) { hovers.push_back(h); })
                                 .on_drop<Card>([this](const Card& c, Window&, App&) { drops.push_back(c); }))
                      .child(div().id("below").h(10))));
    });
  }
  static QRgb at(const QImage& img, Point p) {
    return img.pixel(static_cast<int>(p.x), static_cast<int>(p.y));
  }
};

TEST(Drag, ThePreviewFollowsThePointerLessTheGrabOffsetAndTheTargetUnderItTakesTheDrop) {
  Board b;
  b.tw.render();
  // Pressed 20 right and 10 down of the card's corner.
  b.tw.simulate_mouse_move({30, 20});
  b.tw.simulate_mouse_down({30, 20});
  b.tw.simulate_mouse_move({32, 21}, MouseButton::Left);
  EXPECT_FALSE(b.tw.window().active_drag()) << "a tremor is not a drag";
  EXPECT_EQ(b.hook_runs, 0);
  for (Point p : {Point{60, 40}, Point{150, 120}, Point{250, 35}, Point{260, 40}}) {
    b.tw.simulate_mouse_move(p, MouseButton::Left);
    QImage img = b.tw.render();
    const Point corner = p - Point{20, 10};
    EXPECT_EQ(b.tw.bounds_of("preview"), (Bounds{corner, {60, 30}})) << p.x << "," << p.y;
    EXPECT_EQ(b.at(img, corner + Point{1, 1}), rgba(kPreview)) << "above everything";
  }
  EXPECT_EQ(b.hook_runs, 1) << "the hook runs once per drag";
  // The preview covers the pointer, yet the target beneath is hovered and lit.
  EXPECT_EQ(b.hovers, (std::vector<bool>{true}));
  QImage over = b.tw.render();
  EXPECT_EQ(b.at(over, {300, 80}), rgba(kOver));
  b.tw.simulate_mouse_up({260, 40});
  ASSERT_EQ(b.drops.size(), 1u);
  EXPECT_EQ(b.drops[0].id, 7);
  EXPECT_EQ(b.drops[0].width, 60) << "the payload as the hook completed it";
  EXPECT_EQ(b.preview_presses, 0);
  EXPECT_FALSE(b.tw.window().active_drag());
  QImage after = b.tw.render();
  EXPECT_EQ(b.at(after, {241, 31}), rgba(kTarget)) << "no preview once released";

  // A second drag runs the hook again, once.
  b.tw.simulate_mouse_move({30, 20});
  b.tw.simulate_mouse_down({30, 20});
  b.tw.simulate_mouse_move({80, 60}, MouseButton::Left);
  b.tw.simulate_mouse_move({90, 70}, MouseButton::Left);
  EXPECT_EQ(b.hook_runs, 2);
  b.tw.simulate_mouse_up({90, 70});
  EXPECT_EQ(b.drops.size(), 1u) << "released over nothing that takes a Card";
}

TEST(Drag, DragStylesApplyBeforeLayoutOnlyWhileTheirTypeIsOverAndEndWithTheDrag) {
  Board b;
  b.tw.render();
  b.tw.simulate_mouse_move({5, 5});
  const QImage before = b.tw.render();
  struct Step {
    const char* what;
    Point pointer;
    bool target_lit;  // the target's own styles: taller (80) and green
    bool banner;      // the group's: the banner shown, pushing the target down
  };
  auto check = [&](const Step& s) {
    const auto target = b.tw.bounds_of("target"), banner = b.tw.bounds_of("banner");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->size.height, s.target_lit ? 80 : 40) << s.what;
    EXPECT_EQ(b.tw.bounds_of("below")->top(), target->bottom() + 10) << s.what << ": laid out with the style";
    EXPECT_EQ(banner && banner->size.height == 20, s.banner) << s.what;
    QImage img = b.tw.render();
    EXPECT_EQ(b.at(img, target->origin + Point{1, 1}), rgba(s.target_lit ? kOver : kTarget)) << s.what;
  };
  check({"no drag", {5, 5}, false, false});

  b.tw.simulate_mouse_down({30, 20});
  const Step card_steps[] = {
      {"a card over its own column", {60, 60}, false, false},
      {"a card over the group", {300, 250}, false, true},
      {"a card over the target", {300, 45}, true, true},
      {"a card back over its own column", {100, 100}, false, false},
  };
  for (const auto& s : card_steps) {
    b.tw.simulate_mouse_move(s.pointer, MouseButton::Left);
    // The frame after the move is the one drawn with the last frame's hitboxes; one more settles the layout.
    b.tw.render();
    check(s);
  }
  // Released where nothing takes it: the styles end, and nothing of the drag is drawn.
  b.tw.simulate_mouse_up({100, 100});
  b.tw.simulate_mouse_move({5, 5});
  check({"released outside", {5, 5}, false, false});
  EXPECT_TRUE(b.drops.empty());
  const auto diff = testing::compare_images(before, b.tw.render(), 0);
  EXPECT_EQ(diff.max_channel_difference, 0) << "the window as it was before the drag";

  // A drag of another type lights nothing.
  b.tw.simulate_mouse_down({30, 80});
  for (Point p : {Point{60, 90}, Point{300, 45}, Point{300, 250}}) {
    b.tw.simulate_mouse_move(p, MouseButton::Left);
    ASSERT_TRUE(b.tw.window().active_drag() && b.tw.window().active_drag()->get<Other>());
    EXPECT_FALSE(b.tw.window().active_drag()->preview) << "no hook, no preview";
    b.tw.render();
    check({"another type", p, false, false});
  }
  b.tw.simulate_mouse_up({300, 250});
  EXPECT_TRUE(b.drops.empty());
}

TEST(Drag, TheLocalFilesOfAnotherApplicationsDragBecomePathsInOrder) {
  struct Case {
    const char* what;
    QList<QUrl> urls;
    std::optional<std::vector<std::filesystem::path>> paths;
  };
  const Case cases[] = {
      {"two files and a web page",
       {QUrl::fromLocalFile("/tmp/b report.pdf"), QUrl("https://example.org/page"),
        QUrl::fromLocalFile("/home/ü/a.txt")},
       std::vector<std::filesystem::path>{"/tmp/b report.pdf", "/home/\xc3\xbc/a.txt"}},
      {"a web page alone", {QUrl("http://example.org/")}, std::nullopt},
      {"no addresses", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    QMimeData data;
    if (c.urls.isEmpty())
      data.setText("just text");
    else
      data.setUrls(c.urls);
    const auto got = external_paths(data);
    ASSERT_EQ(got.has_value(), c.paths.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(got->paths, *c.paths) << c.what;
    }
  }
}

// The composer's kind of window: an overlay the group shows while files are over it, the root takes them.
TEST(Drag, ExternalFilesLightTheirTargetAndDropThereButLeavingDropsNothing) {
  App app;
  testing::TestWindow tw(app, {300, 200});
  std::vector<ExternalPaths> dropped;
  tw.window().set_root([&](Window&, App&) {
    return into_any(
        div()
            .id("composer")
            .group("composer")
            .size_full()
            .relative()
            .on_drop<ExternalPaths>([&](const ExternalPaths& p, Window&, App&) { dropped.push_back(p); })
            .child(div().id("header").h(40).occlude())
            .child(div().id("overlay").absolute().inset(0).hidden().group_drag_over<ExternalPaths>(
                "composer", [](Style& s) { s.display = Display::Flex; })));
  });
  tw.render();
  const ExternalPaths two{{"/tmp/a.txt", "/tmp/b.pdf"}};
  auto overlay_shown = [&] {
    tw.run_until_drawn();
    const auto b = tw.bounds_of("overlay");
    return b && b->size.height == 200;
  };

  Window& w = tw.window();
  w.external_drag_enter(two, {150, 20});
  tw.run_until_drawn();
  EXPECT_FALSE(w.external_drag_move({150, 20})) << "the header occludes the root";
  EXPECT_TRUE(w.external_drag_move({150, 120}));
  EXPECT_TRUE(overlay_shown());
  EXPECT_TRUE(w.external_drop({150, 120}));
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0], two);
  EXPECT_FALSE(w.active_drag());
  EXPECT_FALSE(overlay_shown());

  // Over the window, then out of it before the release: nothing is dropped, the overlay goes.
  w.external_drag_enter(two, {150, 120});
  EXPECT_TRUE(w.external_drag_move({160, 130}));
  EXPECT_TRUE(overlay_shown());
  w.external_drag_leave();
  EXPECT_FALSE(w.active_drag());
  EXPECT_FALSE(overlay_shown());
  EXPECT_FALSE(w.external_drop({160, 130})) << "a drop without a drag over the window";
  EXPECT_EQ(dropped.size(), 1u);
}

}  // namespace
}  // namespace gui
