/*
 * Checks that contexts stack up with the latest one outermost, and how the resulting chain is
 * joined, listed and rendered for the user.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

using base::Error;

TEST(Error, ContextWrapsOutermostFirst) {
  Error e("no such file");
  e.context("Open /tmp/a").context("Import");
  // message() gives the outermost text alone; the cause underneath is reached through root_cause()
  // or the joined form.
  EXPECT_EQ(e.message(), "Import");
  EXPECT_EQ(e.root_cause(), "no such file");
  EXPECT_EQ(e.to_string(), "Import: Open /tmp/a: no such file");
}

TEST(Error, ResultContextLeavesSuccessAlone) {
  base::Result<int> ok = 5;
  auto r = base::context(std::move(ok), "outer");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 5);
  // A failure keeps its own text as the inner link, and the context goes in front.
  base::Result<int> bad = base::fail("inner");
  auto w = base::context(std::move(bad), "outer");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().chain(), (std::vector<std::string>{"outer", "inner"}));
}

TEST(Error, RenderFailure) {
  struct Case {
    std::vector<std::string> chain;
    std::string expected;
  };
  // A single cause is printed without a number; from two on they are numbered from 0.
  const Case cases[] = {
      {{"only"}, "Error: only\n"},
      {{"outer", "inner"}, "Error: outer\n\nCaused by:\n    inner\n"},
      {{"a", "b", "c"}, "Error: a\n\nCaused by:\n    0: b\n    1: c\n"},
  };
  for (const auto& c : cases) {
    Error e(c.chain.back());
    // The chain is listed outermost first, so it is rebuilt from the back: the last entry is the
    // root, and the others are wrapped around it in turn.
    for (auto it = c.chain.rbegin() + 1; it != c.chain.rend(); ++it)
      e.context(*it);
    EXPECT_EQ(base::render_failure(e), c.expected);
  }
  // Eleven causes: the numbers stay right-aligned in five columns.
  Error many("c10");
  // Counts down so that c0 ends up just beneath "top", which makes each cause's number match its
  // name.
  for (int i = 9; i >= 0; --i)
    many.context("c" + std::to_string(i));
  many.context("top");
  std::string out = base::render_failure(many);
  EXPECT_NE(out.find("\n    9: c9\n   10: c10\n"), std::string::npos) << out;
}
