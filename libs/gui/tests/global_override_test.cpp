// A global taken to be another value while part of a frame is built: what that part reads, and what stays
// untouched (the global itself, its observers, the window's frames).
#include <gtest/gtest.h>

#include "gui/elements.hpp"
#include "gui/testing.hpp"

namespace gui {
namespace {

struct Theme {
  std::string name;
};
struct Unset {
  int value = 0;
};

TEST(GlobalOverride, WhatTheFunctionBuildsReadsTheValueAndNothingElseChanges) {
  App cx;
  cx.set_global(Theme{"light"});
  int observed = 0;
  Subscription watch = cx.observe_global<Theme>([&](App&) { ++observed; });
  testing::TestWindow tw(cx, {100, 100});
  std::vector<std::string> read;
  tw.render([&](Window&, App& app) {
    read.push_back(app.global<Theme>().name);
    Div preview = app.with_global_override<Theme>(Theme{"dark"}, [&] {
      read.push_back(app.global<Theme>().name);
      // Nested: the innermost value holds inside, and the outer one comes back after.
      app.with_global_override<Theme>(Theme{"contrast"}, [&] { read.push_back(app.global<Theme>().name); });
      read.push_back(app.global<Theme>().name);
      return div().size_full();
    });
    read.push_back(app.global<Theme>().name);
    return into_any(std::move(preview));
  });
  EXPECT_EQ(read, (std::vector<std::string>{"light", "dark", "contrast", "dark", "light"}));
  EXPECT_EQ(cx.global<Theme>().name, "light");
  EXPECT_EQ(observed, 0) << "nothing notified";
  EXPECT_FALSE(tw.window().needs_frame()) << "no frame asked for";

  // A global that was not there is gone again afterwards, and a value comes back out.
  const int inside = cx.with_global_override<Unset>(Unset{7}, [&] { return cx.global<Unset>().value; });
  EXPECT_EQ(inside, 7);
  EXPECT_FALSE(cx.has_global<Unset>());
  EXPECT_FALSE(tw.window().needs_frame());

  // A real change afterwards still redraws the window that read the global.
  cx.set_global(Theme{"dark"});
  EXPECT_TRUE(tw.window().needs_frame());
  EXPECT_EQ(observed, 1);
}

}  // namespace
}  // namespace gui
