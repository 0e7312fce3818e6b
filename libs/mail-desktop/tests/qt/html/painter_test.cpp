// Mail bodies painted into an offscreen window: spacing between blocks, the text scale, colours in both
// appearances, borders, image and table placement, and links that underline on hover, remember it per
// document and open when clicked.

#include "corvenzo/html/painter.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <string>
#include <vector>

#include "corvenzo/html/document.hpp"
#include "corvenzo/html/open_link.hpp"
#include "corvenzo/text_selection/text_selection.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/untrusted_media/untrusted_media.hpp"
#include "gui/elements.hpp"
#include "gui/testing.hpp"

namespace corvenzo::html {
namespace {

// A window of 800 x 600 with a theme and recorders for opened links, on which a test shows a
// document and reads back bounds and hover state. The members depend on their order: the
// dispatcher is installed on the app before the window is made from it. The handlers capture this,
// so a Screen must stay where it was built.
struct Screen {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> clock = gui::testing::install_virtual_dispatcher(app);
  gui::testing::TestWindow tw{app, {800, 600}};
  std::vector<std::string> opened;
  std::vector<std::string> composed;  // mailto: links given to the application's handler
  // Goes up once per run of the view given to show, so a test can tell whether an event led to a
  // new frame.
  int frames = 0;

  explicit Screen(bool dark = false) {
    app.set_global(theme::Theme::create(dark, 0));
    app.set_url_opener([this](const std::string& url) {
      opened.push_back(url);
      return true;
    });
    app.set_global(MailtoHandler{
        [this](const std::string& link, gui::Window&, gui::App&) { composed.push_back(link); }});
  }
  void show(const Document& doc, float scale = 1) {
    // The view owns a copy of the document, because it runs again for later frames, when a
    // temporary passed to show is long gone.
    tw.render([this, doc, scale](gui::Window& w, gui::App& cx) {
      ++frames;
      return doc.render(false, w, cx, scale);
    });
  }
  gui::Bounds bounds(const char* name, uint32_t n) {
    auto b = tw.bounds_of(gui::ElementId(name, n));
    // Not an ASSERT, which needs a function returning void; a missing element fails here and the
    // caller goes on with empty bounds.
    EXPECT_TRUE(b) << name << " " << n;
    return b.value_or(gui::Bounds{});
  }
  // The number comes from a count shared by texts, boxes and images, so a text that follows image
  // 0 is text 1.
  gui::Bounds text_bounds(uint32_t n) { return bounds("html-text", n); }
  // Reads the state kept under the document's hover key; the factory supplies one with no link if
  // nothing is stored yet.
  std::optional<uint32_t> hovered(const Document& doc) {
    return tw.window()
        .use_keyed_state<HoverState>(hover_key(doc.hash()), [] { return HoverState{}; })
        .read(app)
        .link;
  }
};

// Inline parts for "cid:pic": a 40 x 20 picture.
InlineImages picture() {
  const untrusted_media::RgbaImage rgba{40, 20, std::vector<uint8_t>(40 * 20 * 4, 200)};
  const auto png = untrusted_media::encode_png(rgba);
  // Keyed by the bare name, without the "cid:" that the img tags put before it.
  return {{"pic", std::string(png->begin(), png->end())}};
}

// `pattern` with every "@" replaced by `with`.
std::string fill(std::string pattern, const std::string& with) {
  // The search resumes behind the inserted text, so an "@" inside the replacement would not be
  // replaced again. An empty replacement just removes the mark: the next search starts at the
  // character that moved into its place.
  for (size_t at = pattern.find('@'); at != std::string::npos; at = pattern.find('@', at + with.size()))
    pattern.replace(at, 1, with);
  return pattern;
}

// The colour drawn at a window point.
theme::Rgb pixel(const QImage& image, gui::Point p) {
  // Window points are logical, image pixels are physical: at a ratio of 2 the point 30, 20 is read
  // at pixel 60, 40. Fractions are cut off.
  const qreal s = image.devicePixelRatio();
  const QColor c = image.pixelColor(static_cast<int>(p.x * s), static_cast<int>(p.y * s));
  return {static_cast<float>(c.redF()), static_cast<float>(c.greenF()), static_cast<float>(c.blueF())};
}

void expect_colour(theme::Rgb got, theme::Rgb want, const std::string& what) {
  // One and a half steps of an 8-bit channel, about 0.006, which leaves room for rounding in the
  // image.
  constexpr float kTolerance = 1.5f / 255;
  EXPECT_NEAR(got.r, want.r, kTolerance) << what;
  EXPECT_NEAR(got.g, want.g, kTolerance) << what;
  EXPECT_NEAR(got.b, want.b, kTolerance) << what;
}

constexpr const char* kLinked = "<a style='text-decoration:none' href='https://x.example/'>x</a>";

TEST(Painter, SpacersAndPagePaddingFollowTheTextScale) {
  // Neighbouring margins do not add up: 16 below A and 10 above B leave one gap of 16. The 0.4
  // above C is too small for a spacer, even at scale 3.
  const Document doc = Document::parse_with(
      "<p style='margin:0 0 16px'><a style='text-decoration:none' href='https://a.example/'>A</a></p>"
      "<p style='margin:10px 0 0'><a style='text-decoration:none' href='https://b.example/'>B</a></p>"
      "<p style='margin:0.4px 0 0'><a style='text-decoration:none' href='https://c.example/'>C</a></p>",
      {});
  struct Case {
    float scale, painted;
  };
  // The last two scales lie outside the accepted range and are painted at 3 and 0.5.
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
  // Taken before the pointer moves, as the picture to which leaving a link must return.
  const QImage plain = s.tw.render();

  struct Step {
    gui::Point at;
    std::optional<uint32_t> link;
    bool repaints;
  };
  // The steps build on each other: moving 2 further within link 0, and moving again while off the
  // links, change nothing and must not draw a frame. The last step ends on link 0, which the
  // picture taken after the loop relies on.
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
  // Same address as the hovered link but another anchor: the hover goes by the link's number, so
  // this one stays as it was.
  EXPECT_FALSE(differs(again));
  EXPECT_FALSE(differs(two));
  s.tw.simulate_mouse_move(below);
  s.tw.run_until_drawn();
  EXPECT_EQ(s.tw.render(), plain);

  // The same body parsed again finds the same state.
  s.tw.simulate_mouse_move(second);
  s.tw.run_until_drawn();
  // A new Document from the same markup has the same hash and so the same key, which is how the
  // hover outlives a reparse.
  EXPECT_EQ(s.hovered(Document::parse_with(kTwoLinks, {})), 1u);
}

// The columns of a text's band in which two frames differ, from the text's left edge.
std::vector<bool> changed_columns(const QImage& a, const QImage& b, const gui::Bounds& band) {
  std::vector<bool> changed;
  // Entry 0 is the column at the band's left edge; the bounds are cut to whole pixels at both
  // ends.
  for (int x = int(band.origin.x); x < int(band.origin.x + band.size.width); ++x) {
    bool differs = false;
    for (int y = int(band.origin.y); y < int(band.origin.y + band.size.height) && !differs; ++y)
      differs = a.pixel(x, y) != b.pixel(x, y);
    changed.push_back(differs);
  }
  return changed;
}

TEST(Painter, HoverUnderlinesEveryRunOfTheLinkAndNothingBesideIt) {
  const Document doc = Document::parse_with(kTwoLinks, {});
  Screen s;
  s.show(doc);
  const gui::Bounds one = s.text_bounds(0), two = s.text_bounds(1), again = s.text_bounds(2);
  const QImage plain = s.tw.render();
  // Where each link is, as the pointer finds it: the columns of the band whose character belongs to it.
  auto extent = [&](const gui::Bounds& b, uint32_t link) {
    // Both ends stay -1 when the pointer never finds the link, which the checks on the first
    // column then catch.
    std::pair<int, int> found{-1, -1};
    for (int x = 0; x < int(b.size.width); ++x) {
      s.tw.simulate_mouse_move({b.origin.x + x + 0.5f, b.origin.y + b.size.height / 2});
      s.tw.run_until_drawn();
      // Only the outermost hits are kept, so the pair spans all runs of the link: for link 0 from
      // "one" through "bold" to "end".
      if (s.hovered(doc) != link) continue;
      if (found.first < 0) found.first = x;
      found.second = x;
    }
    return found;
  };
  const auto [one_from, one_to] = extent(one, 0);
  const auto [two_from, two_to] = extent(two, 1);
  ASSERT_EQ(one_from, 0);
  ASSERT_EQ(two_from, 0);
  ASSERT_LT(two_to + 10, int(two.size.width)) << "\" plain\" follows the link in the same text";

  struct Case {
    gui::Point at;
    // A reference, because the loop below recognises the underlined band by its address; a copy
    // would match none of the three.
    const gui::Bounds& underlined;
    int to;  // last column of the link in its text
  };
  const Case cases[] = {
      {{one.origin.x + 3, one.origin.y + one.size.height / 2}, one, one_to},
      {{two.origin.x + 3, two.origin.y + two.size.height / 2}, two, two_to},
  };
  for (const Case& c : cases) {
    s.tw.simulate_mouse_move(c.at);
    s.tw.run_until_drawn();
    const QImage hovered = s.tw.render();
    for (const gui::Bounds* b : {&one, &two, &again}) {
      const std::vector<bool> changed = changed_columns(plain, hovered, *b);
      for (int x = 0; x < int(changed.size()); ++x) {
        // Every run of the hovered link is underlined from end to end (the outermost columns may only be
        // touched by antialiasing); nothing else changes.
        const bool inside = b == &c.underlined && x >= 1 && x < c.to;
        // With c.to at 30, columns 1 to 29 must change and those from 32 on must not; 0, 30 and 31
        // are left open. In the other two texts no column may change.
        const bool outside = b != &c.underlined || x > c.to + 1;
        if (inside) {
          EXPECT_TRUE(changed[size_t(x)]) << "column " << x << " of link " << (b == &one ? 0 : 1);
        } else if (outside) {
          EXPECT_FALSE(changed[size_t(x)]) << "column " << x;
        }
      }
    }
  }
}

TEST(Painter, ClicksOpenTheLinkUnderThePointer) {
  Screen s;
  s.show(Document::parse_with(kTwoLinks, {}));
  const gui::Bounds one = s.text_bounds(0), two = s.text_bounds(1);
  s.tw.simulate_click({one.origin.x + 3, one.origin.y + one.size.height / 2});
  s.tw.simulate_click({two.origin.x + 3, two.origin.y + two.size.height / 2});
  // On the second text's line but far beyond its link, so this click must open nothing.
  s.tw.simulate_click({two.origin.x + 200, two.origin.y + two.size.height / 2});
  EXPECT_EQ(s.opened, (std::vector<std::string>{"https://one.example/", "https://two.example/"}));
}

TEST(Painter, EveryTextIsASegmentAndTheSelectionIsPaintedAtTheNextFrame) {
  const Document doc = Document::parse_with("<p>ab</p><p>cd <b>ef</b></p>", {});
  Screen s;
  s.show(doc);
  auto state = s.tw.window().use_keyed_state<text_selection::SelectionState>(
      selection_key(doc.hash()), [] { return text_selection::SelectionState{}; });
  // Bold text does not split a segment: the two paragraphs give two, though the second has two
  // runs.
  ASSERT_EQ(state.read(s.app).segments.size(), 2u);
  // Offsets run through the whole document: "ab" takes 0 and 1, the line break 2, so "cd" begins
  // at 3.
  EXPECT_EQ(state.read(s.app).segments[1].start, 3u);
  EXPECT_TRUE(state.read(s.app).segments[1].starts_paragraph);
  const QImage plain = s.tw.render();

  // In "ab\ncd ef" the range from 1 up to, but not including, 5 is "b\ncd". The notify call asks
  // for the frame that run_until_drawn then draws.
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

// A document keeps its painted texts from frame to frame; each frame must still paint what a first frame
// of the same appearance, hovered link and selection paints.
TEST(Painter, KeptTextsFollowTheAppearanceTheHoveredLinkAndTheSelection) {
  struct Step {
    const char* what;
    bool dark;
    bool hover;  // the pointer over the first link
    size_t anchor, head;
  };
  // Appearance, hover and selection are switched on and off again, so a text kept too long would
  // show. Offsets 2 to 9 cover "e bold ", across the bold run; 1 to 14 reach over the first
  // paragraph's 12 characters and a line break into "two". Equal ends mean no selection.
  const std::vector<Step> steps = {
      {"light", false, false, 0, 0},       {"light, selected", false, false, 2, 9},
      {"light again", false, false, 0, 0}, {"dark", true, false, 0, 0},
      {"dark, hovered", true, true, 0, 0}, {"dark, hovered and selected", true, true, 1, 14},
      {"dark again", true, false, 0, 0},   {"light at last", false, false, 0, 0},
  };
  auto put = [](Screen& s, const Document& doc, const Step& step) {
    s.app.set_global(theme::Theme::create(step.dark, 0));
    const gui::Bounds one = s.text_bounds(0);
    // The resting point lies beyond the page's content, which ends at x = 776, so no link is under
    // it.
    s.tw.simulate_mouse_move(step.hover ? gui::Point{one.origin.x + 3, one.origin.y + one.size.height / 2}
                                        : gui::Point{790, 590});
    s.tw.window()
        .use_keyed_state<text_selection::SelectionState>(selection_key(doc.hash()),
                                                         [] { return text_selection::SelectionState{}; })
        .update(s.app, [&](text_selection::SelectionState& st, auto& c) {
          st.anchor = step.anchor;
          st.head = step.head;
          c.notify();
        });
    s.tw.run_until_drawn();
    return s.tw.render();
  };
  const Document doc = Document::parse_with(kTwoLinks, {});
  Screen kept;
  kept.show(doc);
  std::vector<QImage> seen;
  for (const Step& step : steps) {
    // A new window and a newly parsed document for each step, so the expected picture owes nothing
    // to earlier steps, while kept and doc go through all of them.
    Screen first(step.dark);
    const Document fresh = Document::parse_with(kTwoLinks, {});
    first.show(fresh);
    const QImage want = put(first, fresh, step);
    EXPECT_EQ(put(kept, doc, step), want) << step.what;
    seen.push_back(want);
  }
  // If these states looked alike, the comparisons above would hold even for a painter that ignored
  // them.
  EXPECT_NE(seen[0], seen[1]) << "the selection shows";
  EXPECT_NE(seen[3], seen[4]) << "the hover shows";
  EXPECT_NE(seen[0], seen[3]) << "the appearance shows";
}

TEST(Painter, LaterFramesPaintAsTheFirstInEveryAppearanceAndScale) {
  // Tables of fixed width with lone and paired cells, a table of one row, a list with markers, a linked
  // box, lone and inline images with and without links, and a row of floated tables.
  const std::string html =
      "<table width='400' cellpadding='0' cellspacing='2' border='0'>"
      "<tr><td colspan='2' bgcolor='#ffffff' style='padding:4px'><h2>Title</h2><p>By someone</p></td></tr>"
      "<tr><td width='60' valign='top'><img src='cid:pic' width='40' height='20'></td>"
      "<td><p>Text with a <a href='https://a.example/'>link</a> and <b>bold</b>.</p>"
      "<ul><li>one</li><li>two</li></ul>"
      "<table cellpadding='0' cellspacing='0'><tr><td bgcolor='#2a7ae2' style='padding:6px 10px'>"
      "<a href='https://b.example/' style='color:#fff'>Read</a></td></tr></table></td></tr>"
      "<tr><td colspan='2' height='12' style='font-size:0'>&nbsp;</td></tr>"
      "<tr><td colspan='2'><hr></td></tr></table>"
      "<a href='https://box.example/' style='display:block;padding:8px;margin:6px 0'>Box</a>"
      "<p style='margin:10px 0'><a href='https://c.example/'><img src='cid:pic'></a> beside text "
      "<img src='cid:pic'></p>"
      "<p style='margin:10px 0'><img src='cid:pic' width='40' height='20'></p>"
      "<table align='left' width='120'><tr><td>left</td></tr></table>"
      "<table align='left' width='120'><tr><td>right</td></tr></table>";
  struct Step {
    bool dark;
    float scale;
  };
  // The first pair repeats a step unchanged; then appearance and scale change one at a time, and
  // the last step returns to the state of the first.
  const std::vector<Step> steps = {{false, 1}, {false, 1}, {true, 1}, {true, 2}, {false, 2}, {false, 1}};
  const Document doc = Document::parse_with(html, picture());
  Screen kept;
  for (const Step& step : steps) {
    kept.app.set_global(theme::Theme::create(step.dark, 0));
    kept.show(doc, step.scale);
    Screen first(step.dark);
    const Document fresh = Document::parse_with(html, picture());
    const float scale = step.scale;
    // Uses the picture that the first draw returns, not a later one, since a second frame could
    // already draw on kept texts.
    const QImage want = first.tw.render(
        [&fresh, scale](gui::Window& w, gui::App& cx) { return fresh.render(false, w, cx, scale); });
    const std::string what = std::string(step.dark ? "dark" : "light") + " at " + std::to_string(step.scale);
    for (int frame = 0; frame < 2; ++frame)
      EXPECT_EQ(kept.tw.render(), want) << what << ", frame " << frame;
    // An id that does not exist has no bounds on either side and compares equal, so this also
    // requires both windows to give the same numbers to the same kinds of element.
    for (uint32_t n = 0; n < 8; ++n)
      for (const char* name : {"html-text", "html-box", "html-img"})
        EXPECT_EQ(kept.tw.bounds_of(gui::ElementId(name, n)), first.tw.bounds_of(gui::ElementId(name, n)))
            << what << ", " << name << " " << n;
  }
}

TEST(Painter, ListsHaveAMarkerColumnOnlyWithMarkers) {
  struct Case {
    std::string html;
    float indent;  // of the item text from the list's left edge
  };
  // 28 is the marker column at scale 1; with list-style none it is gone. The column grows with the
  // text: at scale 2 the item starts at (24 + 28) * 2 = 104.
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

TEST(Painter, BackgroundsOfBoxesTablesAndCellsByAppearance) {
  // The point looked at lies in the padding around the linked text.
  const std::vector<std::string> containers = {
      "<div style='@padding:12px'>" + std::string(kLinked) + "</div>",
      "<table cellpadding='12' cellspacing='0' style='@'><tr><td>" + std::string(kLinked) +
          "</td></tr></table>",
      "<table cellpadding='12' cellspacing='0'><tr><td style='@'>" + std::string(kLinked) +
          "</td></tr></table>",
  };
  const theme::Theme dark = theme::Theme::create(true, 0);
  struct Case {
    std::string declaration;
    std::optional<theme::Rgb> light, dark;  // none: not painted
  };
  const float f0 = 0xF0 / 255.f, f0_dark = 0.885f - 0.77f * f0;
  const std::vector<Case> cases = {
      {"background:#FFFFFF;", theme::Rgb{1, 1, 1}, theme::rgb_of(dark.surface)},
      {"background:#F0F0F0;", theme::Rgb{f0, f0, f0}, theme::Rgb{f0_dark, f0_dark, f0_dark}},
      {"background:rgba(255,0,0,0.01);", std::nullopt, std::nullopt},
  };
  // The margin is more than three times the colour tolerance, so a grey painted as the surface
  // could not pass for the expected one.
  ASSERT_GT(std::abs(theme::rgb_of(dark.surface).r - f0_dark), 0.02f)
      << "a light grey must not become the surface";
  for (const std::string& container : containers)
    for (const bool is_dark : {false, true}) {
      auto drawn = [&](const std::string& declaration) {
        Screen s(is_dark);
        s.show(Document::parse_with(fill(container, declaration), {}));
        const gui::Bounds t = s.text_bounds(0);
        // 6 left of and above the text is halfway into the padding of 12, so the pixel shows the
        // container and not the link.
        return pixel(s.tw.render(), {t.origin.x - 6, t.origin.y - 6});
      };
      // With no declaration this is the page behind the container, the expected colour where a
      // case has none.
      const theme::Rgb unpainted = drawn("");
      for (const Case& c : cases) {
        const std::string what = container + " " + c.declaration + (is_dark ? " dark" : " light");
        const std::optional<theme::Rgb>& want = is_dark ? c.dark : c.light;
        expect_colour(drawn(c.declaration), want.value_or(unpainted), what);
      }
    }
}

TEST(Painter, TextColoursByAppearance) {
  // A full block glyph, so the middle of the text is solid text colour.
  const std::string pattern =
      "<p style='font-size:32px'><a style='text-decoration:none;@' href='https://x.example/'>\u2588</a></p>";
  const theme::Theme light = theme::Theme::create(false, 0), dark = theme::Theme::create(true, 0);
  struct Case {
    std::string declaration;
    theme::Rgb light, dark;
  };
  const std::vector<Case> cases = {
      {"color:#000000", {0, 0, 0}, theme::rgb_of(dark.text)},
      {"color:#FF0000", {1, 0, 0}, {1, 0.5572f, 0.5572f}},
      {"", theme::rgb_of(light.accent), theme::rgb_of(dark.accent)},
  };
  for (const Case& c : cases)
    for (const bool is_dark : {false, true}) {
      Screen s(is_dark);
      s.show(Document::parse_with(fill(pattern, c.declaration), {}));
      const gui::Bounds t = s.text_bounds(0);
      // The text element spans the line; the glyph, about 20 wide, starts it.
      const gui::Point inside{t.origin.x + 8, t.origin.y + t.size.height / 2};
      const QImage drawn = s.tw.render();
      const std::string what = c.declaration + (is_dark ? " dark" : " light");
      // A transparent pixel could carry any colour, so the glyph is also required to be opaque.
      EXPECT_EQ(drawn.pixelColor(static_cast<int>(inside.x), static_cast<int>(inside.y)).alpha(), 255)
          << what;
      expect_colour(pixel(drawn, inside), is_dark ? c.dark : c.light, what);
    }
}

TEST(Painter, BordersAreScaledAndKeptToTwelve) {
  struct Case {
    float css, scale, painted;
  };
  for (const Case& c : std::vector<Case>{{20, 1, 12}, {5, 2, 10}, {1, 1, 1}, {1, 3, 3}}) {
    Screen s;
    s.show(Document::parse_with("<div style='border:" + std::to_string(int(c.css)) + "px solid #000'>" +
                                    std::string(kLinked) + "</div>",
                                {}),
           c.scale);
    const gui::Bounds t = s.text_bounds(0);
    const std::string what = std::to_string(c.css) + " x " + std::to_string(c.scale);
    // The box has no padding, so the text moves in by exactly the painted border: for 20 px at
    // scale 1 by 12, to x = 36.
    EXPECT_FLOAT_EQ(t.origin.x, 24 * c.scale + c.painted) << what;
    EXPECT_FLOAT_EQ(t.origin.y, 20 * c.scale + c.painted) << what;
    // The middle of the left border: for 20 px at scale 1 that is 24 + 6 = 30. The screen is
    // light, so black stays black.
    expect_colour(pixel(s.tw.render(), {24 * c.scale + c.painted / 2, t.origin.y}), {0, 0, 0}, what);
  }
}

TEST(Painter, ParagraphTextFollowsItsAlignment) {
  // Where the pointer finds a short link across the page: at the start, the middle or the end of the line.
  struct Case {
    std::string align;
    float at;
  };
  // The page's content runs from 24 to 776 (800 less 24 on either side), so 400 is its middle and
  // the outer two points lie 2 inside its ends.
  const std::vector<Case> cases = {{"left", 24 + 2}, {"center", 400}, {"right", 24 + 752 - 2}};
  for (const Case& c : cases)
    for (const bool in_cell : {false, true}) {
      const std::string para = "<p style='text-align:" + c.align + "'><a href='https://x.example/'>x</a></p>";
      const Document doc = Document::parse_with(
          in_cell
              ? "<table width='100%' cellspacing='0' cellpadding='0'><tr><td>" + para + "</td></tr></table>"
              : para,
          {});
      Screen s;
      s.show(doc);
      const gui::Bounds t = s.text_bounds(0);
      const std::string what = c.align + (in_cell ? " in a cell" : "");
      // Each alignment is tried at all three points, so a link that reacted across its whole line
      // would fail at the other two.
      for (const Case& probe : cases) {
        s.tw.simulate_mouse_move({probe.at, t.origin.y + t.size.height / 2});
        s.tw.run_until_drawn();
        EXPECT_EQ(s.hovered(doc), probe.at == c.at ? std::optional<uint32_t>(0) : std::nullopt)
            << what << ", pointer at " << probe.at;
      }
    }
}

TEST(Painter, ALoneImageTakesItsParagraphsAlignment) {
  constexpr const char* kImage = "<a href='https://img.example/'><img src='cid:pic'></a>";
  constexpr const char* kBeside = "<a href='https://text.example/'>beside</a>";
  struct Case {
    std::string html;
    float x;  // of the image; the page is 752 wide inside its padding
  };
  // Centred, the image of 40 starts at 24 + 356 = 380; at the right, at 736.
  const std::vector<Case> lone = {
      {"<p>" + std::string(kImage) + "</p>", 24},
      {"<p style='text-align:center'>" + std::string(kImage) + "</p>", 24 + (752 - 40) / 2.f},
      {"<p style='text-align:right'>" + std::string(kImage) + "</p>", 24 + 752 - 40},
  };
  for (const Case& c : lone) {
    Screen s;
    s.show(Document::parse_with(c.html, picture()));
    const gui::Bounds img = s.bounds("html-img", 0);
    EXPECT_FLOAT_EQ(img.origin.x, c.x) << c.html;
    EXPECT_FLOAT_EQ(img.size.width, 40) << c.html;
  }
  // Beside text the image is not placed by itself: image and text sit together, centred as one line.
  Screen s;
  s.show(Document::parse_with("<p style='text-align:center'>" + std::string(kImage) + kBeside + "</p>",
                              picture()));
  const gui::Bounds img = s.bounds("html-img", 0), text = s.text_bounds(1);
  EXPECT_GT(img.origin.x, 24);
  // Centred alone it would start at 380; sharing the line with text moves it left of that.
  EXPECT_LT(img.origin.x, 24 + (752 - 40) / 2.f);
  EXPECT_NEAR(img.origin.x + img.size.width, text.origin.x, 0.01);
  // From the image's left edge to the text's right edge, the pair has its middle at the page's,
  // 400.
  EXPECT_NEAR((img.origin.x + text.origin.x + text.size.width) / 2, 400, 0.01);
}

TEST(Painter, BoxWidthsAndPlacement) {
  // A linked block box, so that it has an id; the page is 752 wide inside its padding at scale 1.
  struct Case {
    std::string style;
    float scale;
    float x, width;
  };
  // At scale 2 the padding takes 96, leaving 704, so 600 px become 1200 and are cut to the page. A
  // width in percent counts from the page's 752; a max-width in percent has no effect here. Auto
  // margins only move a box that is narrower than the page: 200 wide, it starts at 300 when
  // centred and at 576 when pushed right.
  const std::vector<Case> cases = {
      {"width:600px", 1, 24, 600},
      {"width:600px", 2, 48, 704},
      {"width:600px;max-width:600px", 2, 48, 704},
      {"width:600px;max-width:400px", 1, 24, 400},
      {"max-width:400px", 1, 24, 400},
      {"max-width:400px", 2, 48, 704},
      {"width:50%", 1, 24, 376},
      {"width:150%", 1, 24, 752},
      {"max-width:50%", 1, 24, 752},
      {"width:200px;margin:0 auto", 1, 24 + (752 - 200) / 2.f, 200},
      {"max-width:200px;margin:0 0 0 auto", 1, 24 + 752 - 200, 200},
      {"margin:0 auto", 1, 24, 752},
  };
  for (const Case& c : cases) {
    Screen s;
    s.show(Document::parse_with("<a href='https://x.example/' style='display:block;" + c.style + "'>box</a>",
                                {}),
           c.scale);
    const gui::Bounds b = s.bounds("html-box", 1);
    EXPECT_FLOAT_EQ(b.origin.x, c.x) << c.style << " @" << c.scale;
    EXPECT_FLOAT_EQ(b.size.width, c.width) << c.style << " @" << c.scale;
  }
}

TEST(Painter, TableColumnsOfFixedWidthsGrowInTheirRatio) {
  const Document doc = Document::parse_with(
      "<table border='1' cellspacing='0' cellpadding='0'><tr>"
      "<td width='100'><a href='https://a.example/' style='display:block'>a</a></td>"
      "<td width='50'><a href='https://b.example/' style='display:block'>b</a></td>"
      "</tr></table>",
      {});
  for (const float scale : {1.f, 2.f}) {
    Screen s;
    s.show(doc, scale);
    // The linked boxes fill their cells inside the cells' own borders of 1 x scale.
    const gui::Bounds a = s.bounds("html-box", 1), b = s.bounds("html-box", 3);
    // The cell borders are added back, as the ratio holds for whole cells and not for the boxes
    // inside: at scale 1 the cells are 500 and 250 wide, the boxes 498 and 248.
    const float first = a.size.width + 2 * scale, second = b.size.width + 2 * scale;
    // The last 2 * scale is the table's own left and right border: 500 + 250 + 2 is 752.
    EXPECT_FLOAT_EQ(first + second + 2 * scale, 800 - 48 * scale) << "the table fills the page: " << scale;
    EXPECT_NEAR(first / second, 2, 1e-4) << scale;
  }
}

TEST(Painter, TextsBoxesAndImagesOpenTheirLinks) {
  // Ids come from one counter in paint order: a box's own after the texts inside it.
  const Document doc = Document::parse_with(
      "<p><a href='mailto:anna@example.com'>Anna</a> or <a href='https://web.example/'>web</a></p>"
      "<a href='https://box.example/' style='display:block;padding:12px'>Box</a>"
      "<p><a href='mailto:img@example.com'><img src='cid:pic'></a></p>"
      "<p><a href='https://img.example/'><img src='cid:pic'></a></p>",
      picture());
  Screen s;
  s.show(doc);
  // Numbers 0 to 4 are, in order, the first paragraph's text, the box's text, the box and the two
  // images.
  const gui::Bounds text = s.text_bounds(0), box = s.bounds("html-box", 2),
                    mail_img = s.bounds("html-img", 3), web_img = s.bounds("html-img", 4);
  const gui::Bounds box_text = s.text_bounds(1);
  const float mid = text.origin.y + text.size.height / 2;
  // Index 8 in "Anna or web" is the w of the second link, so its place comes from the layout and
  // not from a guessed width.
  const auto web = s.tw.window()
                       .use_keyed_state<text_selection::SelectionState>(
                           selection_key(doc.hash()), [] { return text_selection::SelectionState{}; })
                       .read(s.app)
                       .segments[0]
                       .layout.position_for_index(8);
  ASSERT_TRUE(web);
  s.tw.simulate_click({text.origin.x + 3, mid});
  s.tw.simulate_click({web->x + 3, mid});
  // In the box's padding, 4 from the corner while the text starts at 12: the link covers the whole
  // box.
  s.tw.simulate_click({box.origin.x + 4, box.origin.y + 4});
  // This point lies in both the text and the box around it, yet each click opens the link once:
  // two clicks, two entries for the box.
  s.tw.simulate_click({box_text.origin.x + 3, box_text.origin.y + box_text.size.height / 2});
  s.tw.simulate_click({mail_img.origin.x + 5, mail_img.origin.y + 5});
  s.tw.simulate_click({web_img.origin.x + 5, web_img.origin.y + 5});
  // Mail links go to the application's handler, from text and image alike, and must not turn up in
  // opened.
  EXPECT_EQ(s.composed, (std::vector<std::string>{"mailto:anna@example.com", "mailto:img@example.com"}));
  EXPECT_EQ(s.opened, (std::vector<std::string>{"https://web.example/", "https://box.example/",
                                                "https://box.example/", "https://img.example/"}));
}

}  // namespace
}  // namespace corvenzo::html
