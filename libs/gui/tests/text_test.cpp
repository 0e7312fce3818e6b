#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <set>

#include <QImage>
#include <QPainter>

#include "gui/elements.hpp"
#include "gui/testing.hpp"
#include "gui/text.hpp"

namespace gui {
namespace {

// Latin, CJK, an emoji outside the BMP (a surrogate pair in UTF-16), an accented letter and a line feed.
const std::string kMixed = "Hello 世界 \xF0\x9F\x98\x80 caf\xC3\xA9 ok\nsecond line 日本語";

std::vector<size_t> char_boundaries(const std::string& s) {
  std::vector<size_t> out;
  for (size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out.push_back(i);
  return out;
}

std::vector<TextRun> mixed_runs() {
  TextRun plain;
  plain.len = 6;
  TextRun bold;
  bold.len = 7;  // "世界 "
  bold.font.weight = 700;
  bold.color = rgb(0xB8352B);
  TextRun italic;
  italic.len = kMixed.size() - 13;
  italic.font.style = FontStyle::Italic;
  italic.underline = Underline{};
  return {plain, bold, italic};
}

TEST(Utf16Index, MapsEveryBoundaryBothWays) {
  Utf16Index idx(kMixed);
  for (size_t b : char_boundaries(kMixed))
    EXPECT_EQ(idx.byte_for_utf16(idx.utf16_for_byte(b)), b) << b;
  const size_t emoji = kMixed.find("\xF0\x9F\x98\x80");
  EXPECT_EQ(idx.utf16_for_byte(emoji + 4) - idx.utf16_for_byte(emoji), 2) << "a surrogate pair";
  EXPECT_EQ(idx.utf16_for_byte(emoji + 2), idx.utf16_for_byte(emoji)) << "inside a character: its start";
  EXPECT_EQ(idx.byte_for_utf16(idx.utf16_for_byte(emoji) + 1), emoji) << "inside a pair: its start";
  EXPECT_EQ(idx.byte_len(), kMixed.size());
}

TEST(Utf16Index, MalformedBytesEachBecomeOneReplacement) {
  // A stray continuation byte, a sequence cut short by ASCII, an overlong encoding, a cut end.
  const std::string bad =
      "a\x80"
      "b\xE2"
      "AB\xC0\xAF"
      "z\xF0\x9F";
  Utf16Index idx(bad);
  EXPECT_EQ(idx.qstring().size(), static_cast<qsizetype>(bad.size())) << "one unit per byte here";
  EXPECT_EQ(idx.qstring()[4], QChar('A')) << "the cut sequence does not swallow what follows";
  EXPECT_EQ(idx.qstring()[1], QChar(0xFFFD));
  for (size_t b = 0; b <= bad.size(); ++b)
    EXPECT_EQ(idx.byte_for_utf16(idx.utf16_for_byte(b)), b);
  // Runs that claim more bytes than there are are cut to the text.
  TextRun run;
  run.len = 1000;
  ShapedText t(bad, {run}, {});
  EXPECT_EQ(t.closest_index_for_position({1e4, 5}), bad.size());
}

struct RoundTrip {
  const char* name;
  std::optional<float> wrap;
};

TEST(ShapedText, IndexPositionRoundTrips) {
  for (const RoundTrip& c : {RoundTrip{"unwrapped", std::nullopt}, RoundTrip{"wrapped", 60.f}}) {
    ShapeOptions o;
    o.font_size = 14;
    o.line_height = 20;
    o.wrap_width = c.wrap;
    ShapedText t(kMixed, mixed_runs(), o);
    EXPECT_GE(t.rows().size(), c.wrap ? 4u : 2u) << c.name;
    float last_x = -1;
    size_t last_row = 0;
    for (size_t b : char_boundaries(kMixed)) {
      const Point p = t.position_for_index(b);
      EXPECT_EQ(t.closest_index_for_position({p.x + 0.1f, p.y + 10}), b) << c.name << " byte " << b;
      const size_t row = t.row_for_index(b);
      EXPECT_FLOAT_EQ(p.y, static_cast<float>(row) * 20) << c.name;
      if (row == last_row && b > 0) {
        EXPECT_GT(p.x, last_x) << c.name << " x grows along a row, byte " << b;
      }
      last_x = p.x;
      last_row = row;
    }
    // Points outside snap to the nearest row and its ends.
    EXPECT_EQ(t.closest_index_for_position({-50, -50}), 0u) << c.name;
    EXPECT_EQ(t.closest_index_for_position({1e4, 1e4}), kMixed.size()) << c.name;
    EXPECT_FALSE(t.index_for_position({1e4, 5})) << c.name;
    EXPECT_EQ(t.index_for_position({1, 10}), 0u) << c.name;
  }
}

TEST(ShapedText, LineFeedStartsARow) {
  ShapedText t("ab\ncd", {}, {});
  ASSERT_EQ(t.rows().size(), 2u);
  EXPECT_EQ(t.rows()[1].start, 3u);
  EXPECT_EQ(t.position_for_index(3).x, 0);
}

TEST(ShapedText, EllipsisAndClamp) {
  const std::string long_text = "The quick brown fox jumps over the lazy dog again and again";
  ShapeOptions o;
  o.truncate = true;
  o.truncate_width = 100;
  ShapedText cut(long_text, {}, o);
  EXPECT_TRUE(cut.was_cut());
  EXPECT_LE(cut.width(), 100.01f);
  EXPECT_EQ(cut.rows().size(), 1u);
  EXPECT_TRUE(cut.text().ends_with("\xE2\x80\xA6"));
  EXPECT_EQ(cut.text().substr(0, cut.shown_len()), long_text.substr(0, cut.shown_len()));
  EXPECT_LE(cut.position_for_index(long_text.size()).x, 100.01f) << "cut-off offsets sit at the cut";

  o.truncate_width = 1000;
  ShapedText fits(long_text, {}, o);
  EXPECT_FALSE(fits.was_cut());
  EXPECT_EQ(fits.text(), long_text);

  // A cut never splits the emoji or the CJK character.
  o.truncate_width = 45;
  ShapedText cjk("日本語のテキスト\xF0\x9F\x98\x80", {}, o);
  EXPECT_TRUE(cjk.was_cut());
  EXPECT_EQ(cjk.shown_len() % 3, 0u);

  ShapeOptions c;
  c.wrap_width = 80;
  c.line_clamp = 2;
  ShapedText clamped(long_text, {}, c);
  EXPECT_EQ(clamped.rows().size(), 2u);
  EXPECT_TRUE(clamped.was_cut());
  EXPECT_TRUE(clamped.text().ends_with("\xE2\x80\xA6"));
  c.line_clamp = 20;
  ShapedText roomy(long_text, {}, c);
  EXPECT_FALSE(roomy.was_cut());
}

// A clamped text keeps the longest start of what its rows show that fits them with the ellipsis: the next
// later cut takes a row more. Texts of short and long words, runs of spaces, a line feed and accented
// letters, at many widths, with one to three rows.
TEST(ShapedText, AClampedTextKeepsTheLongestStartThatFits) {
  const std::string texts[] = {
      "Ti confermo la consegna per giovedi mattina: il corriere passa tra le nove e le undici, chiamami",
      "Supercalifragilisticexpialidocious antidisestablishmentarianism words",
      "caf\xC3\xA9 cr\xC3\xA8me   br\xC3\xBBl\xC3\xA9"
      "e   \xC3\xA0 la carte, d\xC3\xA9j\xC3\xA0 vu encore une "
      "fois",
      "first line\nsecond line that goes on for quite a while longer than the first",
  };
  const char* const ellipsis = "\xE2\x80\xA6";
  auto trimmed = [](const std::string& t, size_t cut) {
    while (cut > 0 && (t[cut - 1] == ' ' || t[cut - 1] == '\n'))
      --cut;
    return cut;
  };
  for (const std::string& text : texts)
    for (unsigned n = 1; n <= 3; ++n)
      for (float width = 60; width <= 260; width += 17.5f) {
        SCOPED_TRACE(text.substr(0, 12) + " rows " + std::to_string(n) + " width " + std::to_string(width));
        ShapeOptions o;
        o.wrap_width = width;
        o.line_clamp = n;
        const ShapedText clamped(text, {}, o);
        ShapeOptions free_rows = o;
        free_rows.line_clamp.reset();
        const ShapedText whole(text, {}, free_rows);
        if (whole.rows().size() <= n) {
          EXPECT_FALSE(clamped.was_cut());
          continue;
        }
        ASSERT_TRUE(clamped.was_cut());
        EXPECT_LE(clamped.rows().size(), n);
        const size_t shown = clamped.shown_len();
        EXPECT_EQ(clamped.text(), text.substr(0, shown) + ellipsis);
        // No later cut on a character boundary within what the rows show fits.
        for (size_t cut : char_boundaries(text)) {
          if (cut > whole.rows()[n].start) break;
          if (cut <= shown || trimmed(text, cut) <= shown) continue;
          const ShapedText longer(text.substr(0, trimmed(text, cut)) + ellipsis, {}, free_rows);
          EXPECT_GT(longer.rows().size(), n) << "a cut at " << cut << " fits too";
          break;
        }
      }
}

TEST(ShapedText, AlignedRowsSitAcrossTheWidthAndAnswerThereOnly) {
  const std::string words = "alpha beta gamma delta epsilon zeta eta theta";
  struct Case {
    TextAlign align;
    float share;  // of each row's free room placed before it
  };
  for (const Case& c : {Case{TextAlign::Left, 0}, Case{TextAlign::Center, 0.5f}, Case{TextAlign::Right, 1}}) {
    for (const bool wraps : {true, false}) {
      ShapeOptions o;
      o.line_height = 20;
      if (wraps) o.wrap_width = 120;
      o.align = c.align;
      o.align_width = 120;
      const ShapedText t(wraps ? words : "alpha", {}, o);
      ASSERT_GE(t.rows().size(), wraps ? 3u : 1u);
      for (size_t r = 0; r < t.rows().size(); ++r) {
        const ShapedText::Row& row = t.rows()[r];
        const std::string what = std::to_string(static_cast<int>(c.align)) + " row " + std::to_string(r);
        EXPECT_NEAR(row.x, (120 - row.width) * c.share, 0.01) << what;
        const Point start = t.position_for_index(row.start);
        EXPECT_NEAR(start.x, row.x, 0.01) << what;
        const float y = start.y + 10;
        EXPECT_EQ(t.index_for_position({row.x + 0.5f, y}), row.start) << what;
        EXPECT_EQ(t.closest_index_for_position({row.x + 0.1f, y}), row.start) << what;
        if (row.x >= 1) {
          EXPECT_FALSE(t.index_for_position({row.x - 1, y})) << what << ": before the row";
        }
        EXPECT_FALSE(t.index_for_position({row.x + row.width + 0.5f, y})) << what << ": after the row";
      }
      EXPECT_LE(t.width(), 120.01f);
    }
  }
  // A row wider than the width keeps its start in view.
  ShapeOptions narrow;
  narrow.align = TextAlign::Right;
  narrow.align_width = 10;
  EXPECT_EQ(ShapedText("a long unwrapped row", {}, narrow).rows()[0].x, 0);
}

TEST(TextSystem, UnchangedTextIsNotShapedAgain) {
  TextSystem ts;
  TextRun r;
  r.len = 5;
  auto a = ts.shape("hello", std::span(&r, 1), {});
  auto b = ts.shape("hello", std::span(&r, 1), {});
  EXPECT_EQ(a, b);
  ts.end_frame();
  auto c = ts.shape("hello", std::span(&r, 1), {});
  EXPECT_EQ(a, c) << "kept across one frame";
  TextRun bold = r;
  bold.font.weight = 700;
  EXPECT_NE(ts.shape("hello", std::span(&bold, 1), {}), a) << "the style is part of the key";
  ts.end_frame();
  ts.end_frame();
  EXPECT_NE(ts.shape("hello", std::span(&r, 1), {}), a) << "dropped after a frame that did not use it";
}

// A truncation finds its cut on the whole text's shaping when that is at hand, and comes out as it does
// when the text is shaped whole for it: texts of several runs, accents, CJK and an emoji, aligned or not,
// cut at many widths. A whole text that cannot serve (cut itself, wrapped, of other runs) is passed over.
TEST(TextSystem, ATruncationOnTheWholeTextsShapingIsTheSameCut) {
  const std::string texts[] = {"The quick brown fox jumps over the lazy dog", kMixed.substr(0, 27),
                               "caf\xC3\xA9 cr\xC3\xA8me   br\xC3\xBBl\xC3\xA9"
                               "e",
                               "日本語のテキスト\xF0\x9F\x98\x80"};
  for (const std::string& text : texts) {
    std::vector<TextRun> runs = text == kMixed.substr(0, 27) ? mixed_runs() : std::vector<TextRun>(1);
    runs.back().len = text.size() - (runs.size() > 1 ? 13 : 0);
    for (const TextAlign align : {TextAlign::Left, TextAlign::Right})
      for (const float width : {0.01f, 8.f, 23.5f, 40.f, 61.25f, 90.f, 500.f}) {
        ShapeOptions o;
        o.truncate = true;
        o.truncate_width = width;
        if (align != TextAlign::Left) {
          o.align = align;
          o.align_width = width;
        }
        TextSystem ts;
        const auto whole = ts.shape(text, runs, {});
        const auto cut = ts.shape(text, runs, o);
        const ShapedText alone(text, runs, o);
        const std::string where = text + " at " + std::to_string(width);
        EXPECT_EQ(cut->text(), alone.text()) << where;
        EXPECT_EQ(cut->shown_len(), alone.shown_len()) << where;
        EXPECT_EQ(cut->was_cut(), alone.was_cut()) << where;
        EXPECT_FLOAT_EQ(cut->width(), alone.width()) << where;
        ASSERT_EQ(cut->rows().size(), alone.rows().size()) << where;
        EXPECT_FLOAT_EQ(cut->rows()[0].x, alone.rows()[0].x) << where;
        EXPECT_FLOAT_EQ(cut->position_for_index(cut->shown_len()).x,
                        alone.position_for_index(alone.shown_len()).x)
            << where;
        EXPECT_EQ(whole->text(), text) << "the whole text is left as it was";
      }
  }
  // A whole text of other runs lends nothing: the cut is that of its own runs.
  TextSystem ts;
  TextRun thin, bold;
  thin.len = bold.len = 43;
  bold.font.weight = 800;
  ShapeOptions o;
  o.truncate = true;
  o.truncate_width = 120;
  (void)ts.shape(texts[0], std::span(&thin, 1), {});
  const auto cut = ts.shape(texts[0], std::span(&bold, 1), o);
  const ShapedText alone(texts[0], {bold}, o);
  EXPECT_EQ(cut->text(), alone.text());
  EXPECT_FLOAT_EQ(cut->width(), alone.width());
}

TEST(TextElement, WrapsTruncatesAndClampsInLayout) {
  App app;
  testing::TestWindow tw(app, {300, 300});
  const std::string words = "alpha beta gamma delta epsilon zeta eta theta iota kappa";
  tw.render([&](Window&, App&) {
    return into_any(
        div()
            .flex_col()
            .items_start()
            .line_height(20)
            .text_size(14)
            .child(div().id("wrap").w(90).child(text(words)))
            .child(div().id("cut").w(90).truncate().child(text(words)))
            .child(div().id("clamp").w(90).line_clamp(2).child(text(words)))
            .child(div().id("row").flex_row().w(300).child(div().id("fit").child(text("short")))));
  });
  EXPECT_GE(tw.bounds_of("wrap")->size.height, 80);
  EXPECT_EQ(tw.bounds_of("cut")->size.height, 20);
  EXPECT_EQ(tw.bounds_of("clamp")->size.height, 40);
  EXPECT_LT(tw.bounds_of("fit")->size.width, 60);
  EXPECT_EQ(tw.bounds_of("fit")->size.height, 20);
}

TEST(TextElement, AlignmentIsInheritedAndPlacesRowsInTheBox) {
  App app;
  testing::TestWindow tw(app, {300, 200});
  TextLayoutHandle left, centred, right, natural;
  tw.render([&](Window&, App&) {
    return into_any(
        div()
            .flex_col()
            .line_height(20)
            .text_size(14)
            .child(div().id("left").w(200).child(text("ab").layout_handle(left)))
            .child(div()
                       .w(200)
                       .text_align(TextAlign::Center)
                       .child(div().id("centred").child(text("ab").layout_handle(centred))))
            .child(
                div().id("right").w(200).text_align(TextAlign::Right).child(text("ab").layout_handle(right)))
            .child(div()
                       .flex_row()
                       .text_align(TextAlign::Right)
                       .child(div().id("natural").child(text("ab").layout_handle(natural)))));
  });
  const float width = left.shaped()->width();
  ASSERT_GT(width, 5);
  const float y = tw.bounds_of("left")->origin.y + 10;
  EXPECT_NEAR(left.position_for_index(0)->x, 0, 0.01);
  EXPECT_NEAR(centred.position_for_index(0)->x, (200 - width) / 2, 0.01);
  EXPECT_NEAR(right.position_for_index(0)->x, 200 - width, 0.01);
  EXPECT_EQ(right.index_for_point({200 - width / 4, y + 40}), 1u);
  EXPECT_FALSE(right.index_for_point({5, y + 40}));
  EXPECT_FALSE(left.index_for_point({200 - width / 4, y}));
  // A text as wide as its content has no room to place.
  EXPECT_NEAR(tw.bounds_of("natural")->size.width, width, 0.01);
  EXPECT_NEAR(natural.position_for_index(0)->x, 0, 0.01);
}

// A text made of content the caller keeps is laid out, shaped and painted as the same text and runs given
// to the element each frame, and shares their shape; without runs it takes the inherited style.
TEST(TextElement, KeptContentPaintsAsItsTextAndRuns) {
  struct Case {
    const char* what;
    std::vector<TextRun> runs;
  };
  const std::vector<Case> cases = {{"styled", mixed_runs()}, {"inherited style", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    App app;
    testing::TestWindow tw(app, {160, 200});
    auto frame = [&](bool kept) {
      return tw.render([&](Window&, App&) {
        Text t = kept             ? Text(TextContent::make(kMixed, c.runs))
                 : c.runs.empty() ? text(kMixed)
                                  : styled_text(kMixed, c.runs);
        return into_any(div()
                            .p(10)
                            .text_size(15)
                            .line_height(20)
                            .text_color(rgb(0x1F6FD1))
                            .child(div().id("box").child(std::move(t))));
      });
    };
    const QImage given = frame(false);
    const Bounds box = *tw.bounds_of("box");
    const size_t misses = tw.window().text_system().misses();
    const QImage kept = frame(true);
    EXPECT_EQ(tw.window().text_system().misses(), misses) << "shaped again";
    EXPECT_EQ(*tw.bounds_of("box"), box);
    EXPECT_GT(box.size.height, 40) << "wraps";
    EXPECT_EQ(kept, given);
  }
}

// A translucent highlight over runs of several styles is one even colour: before, each run's rectangle was
// rounded out to whole points, and neighbours overlapped into darker seams where the runs met.
TEST(TextElement, AHighlightOverSeveralRunsHasNoSeams) {
  for (float scale : {1.f, 2.f, 1.5f}) {
    SCOPED_TRACE(scale);
    App app;
    testing::TestWindow tw(app, {400, 60}, scale);
    const Hsla highlight = rgb(0x0D44E8).alpha(0.25f);
    std::vector<TextRun> runs;
    for (size_t i = 0; i < 6; ++i) {
      TextRun r;
      r.len = 3;
      r.font.weight = i % 2 ? 700 : 400;
      if (i % 3 == 1) r.font.style = FontStyle::Italic;
      r.color = white();
      r.background = highlight;
      runs.push_back(r);
    }
    const QImage image = tw.render(
        [&](Window&, App&) {
          return into_any(
              div().p(10).text_size(14.3f).line_height(22).child(styled_text("aaaaaaaaaaaaaaaaaa", runs)));
        },
        white());
    // Along the top of the line, above the letters' x-height: one colour from the first run's start to the
    // last's end.
    const int y = static_cast<int>(std::lround(14.5f * scale));
    std::set<QRgb> seen;
    int covered = 0;
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = image.pixel(x, y);
      if (c == qRgb(255, 255, 255)) continue;
      seen.insert(c);
      ++covered;
    }
    EXPECT_GT(covered, 20);
    EXPECT_EQ(seen.size(), 1u);
  }
}

// A wrapped text in a clipping box draws only the rows whose ink can reach the box, with every pixel as
// drawing all its rows gives: rows cut at the box's edge, marks stacked above a row's box, a highlight.
TEST(ShapedText, RowsTheMaskHidesAreLeftOutWithTheSamePixels) {
  const std::string words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi ";
  const std::string stacked = "e\xCC\x81\xCC\x81\xCC\x81\xCC\x81 tall marks ";
  struct Case {
    const char* title;
    std::string text;
    bool highlight;
    float top, height;  // the clipping box, the text starting at 0
  };
  const Case cases[] = {
      {"cut in the middle of rows", words + words + words, false, 19.3f, 31.f},
      {"on row boundaries", words + words + words, false, 18, 36},
      {"marks stacked above a row just below the box", words + words + stacked + words, false, 10, 25.5f},
      {"a highlighted run", words + words + words, true, 27.5f, 20},
      {"above every row", words + words, false, -40, 30},
  };
  for (float scale : {1.f, 2.f, 1.5f})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.title) + " at " + std::to_string(scale));
      App app;
      testing::TestWindow only(app, {160, 120}, scale), every(app, {160, 120}, scale);
      every.window().set_paint_hidden_text_rows(true);
      TextRun run;
      run.len = c.text.size();
      if (c.highlight) run.background = rgb(0x0D44E8).alpha(0.25f);
      auto root = [&](Window&, App&) {
        return into_any(div().size_full().child(
            div()
                .absolute()
                .left(5)
                .top(10 + c.top)
                .w(130)
                .h(c.height)
                .overflow_hidden()
                .child(div().absolute().left(0).top(-c.top).w(130).text_size(13).line_height(18).child(
                    styled_text(c.text, {run})))));
      };
      const QImage a = only.render(root, white()), b = every.render(root, white());
      const auto diff = testing::compare_images(a, b, 0);
      EXPECT_TRUE(diff.same_size);
      EXPECT_EQ(diff.differing_fraction, 0) << "largest difference " << diff.max_channel_difference;
    }
}

// Drawn straight into an image without a clip, the rows outside the band are not there at all.
TEST(ShapedText, OnlyRowsReachingTheBandAreDrawn) {
  ShapeOptions o;
  o.font_size = 13;
  o.line_height = 18;
  o.wrap_width = 120;
  ShapedText t("one two three four five six seven eight nine ten eleven twelve thirteen fourteen", {}, o);
  ASSERT_GE(t.rows().size(), 4u);
  QImage image(140, 100, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    t.paint(p, {0, 0}, Bounds{{0, 37}, {140, 14}});  // inside the third row
  }
  auto inked = [&](int top, int bottom) {
    for (int y = std::max(0, top); y < std::min(image.height(), bottom); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (qAlpha(image.pixel(x, y)) != 0) return true;
    return false;
  };
  EXPECT_FALSE(inked(0, 18));   // the first row
  EXPECT_TRUE(inked(36, 54));   // the third
  EXPECT_FALSE(inked(72, 90));  // the fifth
}

}  // namespace
}  // namespace gui

namespace gui {
namespace {

TEST(Fonts, AddFontsReportsTheUnreadableOnes) {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(good.empty());
  const std::string files[] = {good, "not a font"};
  EXPECT_TRUE(add_fonts(std::span(files, 1)).has_value());
  auto r = add_fonts(files);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "unreadable font data (file 1)");
}

}  // namespace
}  // namespace gui
