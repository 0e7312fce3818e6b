/*
 * Exercises the application's entities, subscriptions and globals together with the windows that
 * draw from them. Entity tests change state through update and check what observers and weak
 * handles see. Window tests render into a TestWindow and then ask needs_frame, element bounds or
 * pixels for the result. What a root reads while drawing decides which later changes ask for
 * another frame, so those tests render before they make the change. State kept by element id is
 * followed across renders in the same way.
 */
#include <gtest/gtest.h>

#include "gui/elements.hpp"
#include "gui/testing.hpp"

namespace gui {
namespace {

struct Counter {
  int value = 0;
};
struct Bumped {
  int by = 0;
};

TEST(Entities, UpdateNotifyEmitAndSubscriptionsEndWhenDropped) {
  App app;
  auto counter = app.new_entity<Counter>();
  int observed = 0, events = 0;
  {
    // Both subscriptions live only in this block; the second update below runs after they are
    // dropped.
    Subscription obs = app.observe(counter, [&](App&) { ++observed; });
    Subscription sub = app.subscribe<Bumped>(counter, [&](App&, const Bumped& b) { events += b.by; });
    counter.update(app, [](Counter& c, Context<Counter>& cx) {
      c.value += 2;
      cx.notify();
      cx.emit(Bumped{2});
    });
    // The observer and the event handler have already run when update returns, so no event loop is
    // needed before these checks.
    EXPECT_EQ(counter.read(app).value, 2);
    EXPECT_EQ(observed, 1);
    EXPECT_EQ(events, 2);
  }
  counter.update(app, [](Counter&, Context<Counter>& cx) {
    cx.notify();
    cx.emit(Bumped{5});
  });
  // The second update notified and emitted 5, yet the counts stay at 1 and 2 because nobody was
  // subscribed any more.
  EXPECT_EQ(observed, 1);
  EXPECT_EQ(events, 2);
}

TEST(Entities, WeakHandlesDoNotKeepStateAlive) {
  App app;
  WeakEntity<Counter> weak;
  {
    auto counter = app.new_entity<Counter>();
    weak = counter.downgrade();
    // update on a weak handle reports whether the entity was still there to be changed.
    EXPECT_TRUE(weak.update(app, [](Counter& c, Context<Counter>&) { c.value = 1; }));
  }
  EXPECT_FALSE(weak.upgrade());
  // The callback must not run for a dropped entity, hence the FAIL in its body.
  EXPECT_FALSE(weak.update(app, [](Counter&, Context<Counter>&) { FAIL(); }));
}

TEST(Entities, SubscriptionOutlivingTheAppIsHarmless) {
  // Declared outside the block so that it is still held when the app and its entity are destroyed.
  Subscription sub;
  {
    App app;
    auto counter = app.new_entity<Counter>();
    sub = app.observe(counter, [](App&) {});
  }
  sub.reset();
}

struct CounterView {
  Entity<Counter> counter;
  AnyElement render(Window&, Context<CounterView>& cx) {
    // Reading the counter while rendering is what ties the window to it; nothing else in the view
    // subscribes.
    return div().id("label").child(text("count " + std::to_string(counter.read(cx.app).value)));
  }
};

TEST(Windows, RedrawOnlyWhenSomethingReadChanges) {
  App app;
  testing::TestWindow tw(app, {200, 100});
  auto counter = app.new_entity<Counter>();
  auto other = app.new_entity<Counter>();
  tw.window().set_root_view(app.new_entity<CounterView>(CounterView{counter}));
  EXPECT_TRUE(tw.window().needs_frame());
  tw.render();
  EXPECT_FALSE(tw.window().needs_frame());
  // This entity was not read during the render, so its notification leaves the window idle.
  other.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
  EXPECT_FALSE(tw.window().needs_frame());
  counter.update(app, [](Counter& c, Context<Counter>& cx) {
    ++c.value;
    cx.notify();
  });
  EXPECT_TRUE(tw.window().needs_frame());
}

struct Theme {
  Hsla text;
};

TEST(Windows, ReplacingAGlobalRedrawsItsReaders) {
  App app;
  app.set_global(Theme{black()});
  testing::TestWindow reader(app, {50, 50}), other(app, {50, 50});
  // Only this root reads Theme; the other window draws without it and serves as the control.
  reader.window().set_root(
      [](Window&, App& a) { return into_any(div().text_color(a.global<Theme>().text)); });
  other.window().set_root([](Window&, App&) { return into_any(div()); });
  // Both windows are drawn first, so a pending first frame cannot be mistaken for a reaction to
  // the new global.
  reader.render();
  other.render();
  int observed = 0;
  Subscription s = app.observe_global<Theme>([&](App&) { ++observed; });
  app.set_global(Theme{white()});
  EXPECT_TRUE(reader.window().needs_frame());
  EXPECT_FALSE(other.window().needs_frame());
  EXPECT_EQ(observed, 1);
  EXPECT_EQ(app.global<Theme>().text, white());
}

struct Hover {
  int hits = 0;
};

TEST(Windows, KeyedStateLivesWhileItsElementIsDrawn) {
  App app;
  testing::TestWindow tw(app, {100, 100});
  bool show = true;
  std::optional<Entity<Hover>> first;
  WeakEntity<Hover> weak;
  tw.window().set_root([&](Window& w, App&) {
    Div root = div();
    if (show) {
      auto state = w.use_keyed_state<Hover>(ElementId("row", 3), [] { return Hover{}; });
      // The strong handle from the first draw is kept for comparison, so the second render proves
      // that the same key finds the same state.
      if (!first) first = state;
      EXPECT_EQ(state, *first);
      root.child(div().id(ElementId("row", 3)));
    }
    return into_any(std::move(root));
  });
  tw.render();
  tw.render();
  weak = first->downgrade();
  // With the test's own strong handle gone, the upgrade that follows succeeds only because the
  // window still holds the state.
  first.reset();
  EXPECT_TRUE(weak.upgrade());
  show = false;
  // One render that does not ask for the key is enough to release its state.
  tw.render();
  EXPECT_FALSE(weak.upgrade()) << "state of an element no longer drawn is dropped";
}

TEST(Windows, IdsScopeStateAndReportBounds) {
  App app;
  testing::TestWindow tw(app, {200, 100});
  std::vector<int*> seen;
  tw.render([&](Window&, App&) {
    auto cell = [&](const char* parent) {
      // The parent's id is part of the path under which the canvas stores its state, so the two
      // cells can use the same key.
      return div().id(parent).flex_row().p(4).child(
          canvas([&](const Bounds&, Window& w,
                     App&) { seen.push_back(&w.element_state<int>("same-key", [] { return 0; })); },
                 nullptr)
              .size(10));
    };
    return into_any(
        div().flex_col().child(cell("a")).child(cell("b")).child(div().id(ElementId::hashed("h", 77)).h(5)));
  });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0], seen[1]) << "the same key under two parents is two states";
  // The first cell is 10 high plus 4 of padding above and below, so the second starts at 18 and
  // the element after both at 36.
  EXPECT_EQ(tw.bounds_of("b")->origin.y, 18);
  EXPECT_EQ(tw.bounds_of(ElementId::hashed("h", 77))->origin.y, 36);
  EXPECT_FALSE(tw.bounds_of("missing"));
}

TEST(Windows, ScrollOffsetIsKeptPerIdAndClamped) {
  App app;
  testing::TestWindow tw(app, {100, 100});
  // The inner element is 200 high in a viewport of 50 and may not shrink, which leaves 150 to
  // scroll.
  auto build = [](Window&, App&) {
    return into_any(div().size_full().flex_col().child(
        div().id("scroller").h(50).overflow_y_scroll().child(div().id("inner").h(200).flex_shrink_0())));
  };
  tw.render(build);
  EXPECT_EQ(tw.bounds_of("inner")->origin.y, 0);
  // Scrolling input arrives with a later layer; here the kept state is moved directly.
  tw.window().set_root([&](Window& w, App& a) {
    // Pushing the scroller's id gives the same path its div will have, so this reaches the scroll
    // state that the div uses when it is built afterwards.
    w.push_id("scroller");
    w.element_state<Div::ScrollState>("scroll", [] { return Div::ScrollState{}; }).offset.y = 500;
    w.pop_id();
    return build(w, a);
  });
  tw.render();
  // The offset of 500 is cut to 200 - 50 = 150, and scrolling down moves the content up, hence the
  // minus sign.
  EXPECT_EQ(tw.bounds_of("inner")->origin.y, -150) << "clamped to content minus viewport";
}

// An element type of the kind later layers write: its own layout request, prepaint and paint.
class Swatch : public Element {
 public:
  explicit Swatch(Hsla c) : color_(c) {}
  LayoutId request_layout(Window& window, App&) override {
    // A side that layout has already fixed is kept; otherwise the swatch measures 30 wide and 10
    // high.
    return window.request_measured_layout(style_, [](KnownSize k, AvailableSize) {
      return Size{k.width.value_or(30), k.height.value_or(10)};
    });
  }
  // Kept so that paint can check it is given the same bounds.
  void prepaint(const Bounds& b, Window&, App&) override { prepainted_ = b; }
  void paint(const Bounds& b, Window& window, App&) override {
    EXPECT_EQ(b, prepainted_);
    window.paint_quad({b, {}, color_, {}, {}});
  }

 private:
  Style style_;
  Hsla color_;
  Bounds prepainted_;
};

TEST(Windows, CustomElementsTakePartInAllThreePhases) {
  App app;
  for (float scale : {1.f, 2.f}) {
    testing::TestWindow tw(app, {60, 40}, scale);
    const QImage img = tw.render([](Window&, App&) {
      return into_any(
          div().p(5).flex_row().items_start().child(div().id("swatch").child(Swatch(rgb(0xFF0000)))));
    });
    EXPECT_EQ(img.width(), static_cast<int>(60 * scale));
    EXPECT_EQ(*tw.bounds_of("swatch"), (Bounds{{5, 5}, {30, 10}})) << "bounds are in points at every scale";
    // The swatch covers x from 5 to 35 and y from 5 to 15 in points. The point (20, 10) falls
    // inside and (40, 10) to its right; both are multiplied by the scale to find the pixel.
    EXPECT_EQ(img.pixelColor(static_cast<int>(20 * scale), static_cast<int>(10 * scale)), QColor(255, 0, 0));
    EXPECT_EQ(img.pixelColor(static_cast<int>(40 * scale), static_cast<int>(10 * scale)).alpha(), 0);
  }
}

}  // namespace
}  // namespace gui
