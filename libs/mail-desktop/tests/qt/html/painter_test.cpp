// Mail bodies painted into an offscreen window: spacing between blocks, the text scale, and links that
// underline on hover, remember it per document and open when clicked.

#include "corvenzo/html/painter.hpp"

#include <gtest/gtest.h>

#include <QImage>

#include "corvenzo/html/document.hpp"
#include "corvenzo/text_selection/text_selection.hpp"
#include "corvenzo/theme/theme.hpp"
#include "gui/elements.hpp"
#include "gui/testing.hpp"

namespace corvenzo::html {
namespace {

struct Screen {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> clock = gui::testing::install_virtual_dispatcher(app);
  gui::testing::TestWindow tw{app, {800, 600}};
  std::vector<std::string> opened;
  int frames = 0;

  explicit Screen(bool dark = false) {
    app.set_global(theme::Theme::create(dark, 0));
    app.set_url_opener([this](const std::string& url) {
      opened.push_back(url);
      return true;
    });
  }
  void show(const Document& doc, float scale = 1) {
    tw.render([this, doc, scale](gui::Window& w, gui::App& cx) {
      ++frames;
      return doc.render(false, w, cx, scale);
    });
  }
  gui::Bounds text_bounds(uint32_t n) {
    auto b = tw.bounds_of(gui::ElementId("html-text", n));
    EXPECT_TRUE(b) << n;
    return b.value_or(gui::Bounds{});
  }
  std::optional<uint32_t> hovered(const Document& doc) {
    return tw.window()
        .use_keyed_state<HoverState>(hover_key(doc.hash()), [] { return HoverState{}; })
        .read(app)
        .link;
  }
};

TEST(Painter, SpacersAndPagePaddingFollowTheTextScale) {
  const Document doc = Document::parse_with(
      "<p style='margin:0 0 16px'><a style='text-decoration:none' href='https://a.example/'>A</a></p>"
      "<p style='margin:10px 0 0'><a style='text-decoration:none' href='https://b.example/'>B</a></p>"
      "<p style='margin:0.4px 0 0'><a style='text-decoration:none' href='https://c.example/'>C</a></p>",
      {});
  struct Case {
    float scale, painted;
  };
  for (const Case& c : std::vector<Case>{{1, 1}, {2, 2}, {5, 3}, {0.2f, 0.5f}}) {
    Screen s;
    s.show(doc, c.scale);
    const gui::Bounds a = s.text_bounds(0), b = s.text_bounds(1), third = s.text_bounds(2);
    EXPECT_FLOAT_EQ(a.origin.x, 24 * c.painted) << c.scale;
    EXPECT_FLOAT_EQ(a.origin.y, 20 * c.painted) << c.scale;
    EXPECT_FLOAT_EQ(b.origin.y - (a.origin.y + a.size.height), 16 * c.painted) << c.scale;
    EXPECT_FLOAT_EQ(third.origin.y, b.origin.y + b.size.height) << c.scale;
  }
}

// Link 0 in runs split by bold text, link 1, and link 2 to the same address as link 0 (every anchor is a
// link of its own); none underlined of its own.
constexpr const char* kTwoLinks =
    "<p><a style='text-decoration:none' href='https://one.example/'>one <b>bold</b> end</a></p>"
    "<p><a style='text-decoration:none' href='https://two.example/'>two</a> plain</p>"
    "<p><a style='text-decoration:none' href='https://one.example/'>again</a></p>";

TEST(Painter, HoverFollowsTheLinkAndRepaintsOnlyOnChange) {
  const Document doc = Document::parse_with(kTwoLinks, {});
  Screen s;
  s.show(doc);
  const gui::Bounds one = s.text_bounds(0), two = s.text_bounds(1), again = s.text_bounds(2);
  const gui::Point first{one.origin.x + 3, one.origin.y + one.size.height / 2};
  const gui::Point second{two.origin.x + 3, two.origin.y + two.size.height / 2};
  const gui::Point below{first.x, again.origin.y + again.size.height + 40};
  const QImage plain = s.tw.render();

  struct Step {
    gui::Point at;
    std::optional<uint32_t> link;
    bool repaints;
  };
  const std::vector<Step> steps = {
      {first, 0, true},
      {{first.x + 2, first.y}, 0, false},
      {second, 1, true},
      {below, std::nullopt, true},
      {below, std::nullopt, false},
      {first, 0, true},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const int before = s.frames;
    s.tw.simulate_mouse_move(steps[i].at);
    s.tw.run_until_drawn();
    EXPECT_EQ(s.hovered(doc), steps[i].link) << i;
    EXPECT_EQ(s.frames > before, steps[i].repaints) << i;
  }
  // Hovering link 0 underlines all of its runs and no other link; leaving restores the page.
  const QImage hovered = s.tw.render();
  EXPECT_EQ(s.hovered(doc), 0u);
  EXPECT_NE(hovered, plain);
  auto differs = [&](const gui::Bounds& b) {
    const QRect r(int(b.origin.x), int(b.origin.y), int(b.size.width), int(b.size.height));
    return hovered.copy(r) != plain.copy(r);
  };
  EXPECT_TRUE(differs(one));
  EXPECT_FALSE(differs(again));
  EXPECT_FALSE(differs(two));
  s.tw.simulate_mouse_move(below);
  s.tw.run_until_drawn();
  EXPECT_EQ(s.tw.render(), plain);

  // The same body parsed again finds the same state.
  s.tw.simulate_mouse_move(second);
  s.tw.run_until_drawn();
  EXPECT_EQ(s.hovered(Document::parse_with(kTwoLinks, {})), 1u);
}

TEST(Painter, ClicksOpenTheLinkUnderThePointer) {
  Screen s;
  s.show(Document::parse_with(kTwoLinks, {}));
  const gui::Bounds one = s.text_bounds(0), two = s.text_bounds(1);
  s.tw.simulate_click({one.origin.x + 3, one.origin.y + one.size.height / 2});
  s.tw.simulate_click({two.origin.x + 3, two.origin.y + two.size.height / 2});
  s.tw.simulate_click({two.origin.x + 200, two.origin.y + two.size.height / 2});
  EXPECT_EQ(s.opened, (std::vector<std::string>{"https://one.example/", "https://two.example/"}));
}

TEST(Painter, EveryTextIsASegmentAndTheSelectionIsPaintedAtTheNextFrame) {
  const Document doc = Document::parse_with("<p>ab</p><p>cd <b>ef</b></p>", {});
  Screen s;
  s.show(doc);
  auto state = s.tw.window().use_keyed_state<text_selection::SelectionState>(
      selection_key(doc.hash()), [] { return text_selection::SelectionState{}; });
  ASSERT_EQ(state.read(s.app).segments.size(), 2u);
  EXPECT_EQ(state.read(s.app).segments[1].start, 3u);
  EXPECT_TRUE(state.read(s.app).segments[1].starts_paragraph);
  const QImage plain = s.tw.render();

  state.update(s.app,
               [](text_selection::SelectionState& st, gui::Context<text_selection::SelectionState>& c) {
                 st.anchor = 1;
                 st.head = 5;
                 c.notify();
               });
  s.tw.run_until_drawn();
  EXPECT_EQ(state.read(s.app).selected_text(), "b\ncd");
  EXPECT_NE(s.tw.render(), plain);
  // Hit tests read the frame's layouts.
  const auto bounds = state.read(s.app).segments[0].layout.bounds();
  ASSERT_TRUE(bounds);
  EXPECT_EQ(state.read(s.app).hit({bounds->origin.x, bounds->origin.y + 2}), 0u);
}

TEST(Painter, ListsHaveAMarkerColumnOnlyWithMarkers) {
  struct Case {
    std::string html;
    float indent;  // of the item text from the list's left edge
  };
  const std::vector<Case> cases = {
      {"<ul style='margin:0;padding:0'><li><a href='https://x.example/'>x</a></li></ul>", 28},
      {"<ul style='margin:0;padding:0;list-style:none'><li><a href='https://x.example/'>x</a></li></ul>", 0},
  };
  for (const auto& c : cases) {
    for (float scale : {1.f, 2.f}) {
      Screen s;
      s.show(Document::parse_with(c.html, {}), scale);
      EXPECT_FLOAT_EQ(s.text_bounds(0).origin.x, (24 + c.indent) * scale) << c.html << " @" << scale;
    }
  }
}

}  // namespace
}  // namespace corvenzo::html
