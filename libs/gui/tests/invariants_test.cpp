// The layer's internal invariants, checked by assertions in debug builds: misuse stops there, at the call
// that broke the rule, instead of showing up later as wrong state or a wrong picture.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/elements.hpp"
#include "gui/layout.hpp"
#include "gui/testing.hpp"

namespace gui {
namespace {

struct Counter {
  int value = 0;
};

// An element that draws nothing, so that its phases can be run by hand in any order.
AnyElement blank() {
  return into_any(canvas(nullptr, nullptr));
}

TEST(InvariantsDeathTest, MisuseStopsAtTheCallThatBrokeTheRule) {
  // The child process of a death test starts afresh: Qt may have started threads in this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string what;
    std::function<void()> misuse;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"an entity updated from inside its own update",
       [] {
         App app;
         auto counter = app.new_entity<Counter>();
         counter.update(app, [&](Counter&, Context<Counter>&) {
           counter.update(app, [](Counter& c, Context<Counter>&) { ++c.value; });
         });
       },
       "entity updated from inside its own update"},
      {"a layout node read before its tree was laid out",
       [] {
         LayoutEngine layout;
         const LayoutStyle style;
         const LayoutId id = layout.request_layout(style, {});
         (void)layout.relative_bounds(id);
       },
       "layout read before it was computed"},
      {"an element prepainted before the layout was computed",
       [] {
         App app;
         testing::TestWindow w(app, {100, 100});
         AnyElement e = blank();
         e.request_layout(w.window(), app);
         e.prepaint(w.window(), app);
       },
       "layout read before it was computed"},
      {"an element prepainted twice",
       [] {
         App app;
         testing::TestWindow w(app, {100, 100});
         AnyElement e = blank();
         e.layout_as_root({AvailableSpace::definite(100), AvailableSpace::definite(100)}, w.window(), app);
         e.prepaint(w.window(), app);
         e.prepaint(w.window(), app);
       },
       "element prepainted before its layout or twice"},
      {"an element painted before its prepaint",
       [] {
         App app;
         testing::TestWindow w(app, {100, 100});
         AnyElement e = blank();
         e.layout_as_root({AvailableSpace::definite(100), AvailableSpace::definite(100)}, w.window(), app);
         e.paint(w.window(), app);
       },
       "element painted before its prepaint or twice"},
      {"an element laid out twice",
       [] {
         App app;
         testing::TestWindow w(app, {100, 100});
         AnyElement e = blank();
         e.request_layout(w.window(), app);
         e.request_layout(w.window(), app);
       },
       "element laid out twice"},
      {"a quad painted in prepaint",
       [] {
         App app;
         testing::TestWindow w(app, {100, 100});
         w.render([](Window&, App&) {
           return into_any(canvas(
               [](const Bounds& b, Window& window, App&) {
                 window.paint_quad({b, {}, {}, {}, {}});
               },
               nullptr));
         });
       },
       "painted outside the paint phase"},
      {"a quad painted outside any frame",
       [] {
         App app;
         testing::TestWindow w(app, {100, 100});
         w.window().paint_quad({{{0, 0}, {10, 10}}, {}, {}, {}, {}});
       },
       "painted outside the paint phase"},
      {"a layout requested in paint",
       [] {
         App app;
         testing::TestWindow w(app, {100, 100});
         w.render([](Window&, App&) {
           return into_any(canvas(nullptr, [](const Bounds&, Window& window, App&) {
             const LayoutStyle style;
             (void)window.request_layout(style, {});
           }));
         });
       },
       "layout requested after prepaint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DEBUG_DEATH(c.misuse(), c.message);
  }
}

// What the checks must let through: updates of other entities from inside an update, and of the same entity
// once its update has ended, also after a callback that threw.
TEST(Invariants, UpdatesThatAreNotReentrantPass) {
  App app;
  auto a = app.new_entity<Counter>();
  auto b = app.new_entity<Counter>();
  a.update(app, [&](Counter& ca, Context<Counter>&) {
    ++ca.value;
    b.update(app, [&](Counter& cb, Context<Counter>&) { cb.value = ca.value + 1; });
  });
  a.update(app, [](Counter& c, Context<Counter>&) { ++c.value; });
  EXPECT_THROW(a.update(app, [](Counter&, Context<Counter>&) { throw std::runtime_error("refused"); }),
               std::runtime_error);
  a.update(app, [](Counter& c, Context<Counter>&) { ++c.value; });
  EXPECT_EQ(a.read(app).value, 3);
  EXPECT_EQ(b.read(app).value, 2);
}

}  // namespace
}  // namespace gui
