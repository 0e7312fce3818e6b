/*
 * Checks the moving gradient, the glow around a card and the gradual reveal of streamed text. The
 * gradient function hue() underlies both others, so its stops are pinned first and then used as
 * the expected value. The glow is tested as a plain style and then as pixels over virtual time.
 * Reveal takes its time as an argument: set() gives the text, tick() advances it, and styled()
 * returns the visible part with its colours, so the tests need no window for it.
 */
#include "corvenzo/ui/intelligence.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "gui/testing.hpp"

namespace corvenzo::ui::intelligence {
namespace {

using std::chrono::milliseconds;

// The last argument names the case in the failure message, since many cases share these four
// lines.
void expect_colour(gui::Hsla got, gui::Hsla want, float tolerance, const std::string& what) {
  EXPECT_NEAR(got.h, want.h, tolerance) << what;
  EXPECT_NEAR(got.s, want.s, tolerance) << what;
  EXPECT_NEAR(got.l, want.l, tolerance) << what;
  EXPECT_NEAR(got.a, want.a, tolerance) << what;
}

TEST(Hue, StopsAndPeriod) {
  struct Case {
    float x;
    uint32_t rgb;
  };
  // The four stops lie a quarter apart and the pattern repeats with period 1, also below zero:
  // -0.75 and 1.25 both land on the stop at 0.25.
  for (const Case& c :
       {Case{0, 0x0894FF}, Case{0.25f, 0xC959DD}, Case{0.5f, 0xFF2E54}, Case{0.75f, 0xFF9004},
        Case{1, 0x0894FF}, Case{1.25f, 0xC959DD}, Case{-0.75f, 0xC959DD}, Case{-0.25f, 0xFF9004}})
    expect_colour(hue(c.x), theme::hsla_from_rgb(c.rgb), 1e-6f, std::to_string(c.x));
  // Halfway between two stops the smoothstep is one half: the channel midpoints.
  const theme::Rgb mid = theme::rgb_of(hue(0.125f));
  // Red, for example, is (8 + 201) / 2 = 104.5. The check is made on RGB channels because that is
  // where the blend is linear; midpoints of hue and saturation would differ.
  EXPECT_NEAR(mid.r * 255, (0x08 + 0xC9) / 2.f, 1e-3);
  EXPECT_NEAR(mid.g * 255, (0x94 + 0x59) / 2.f, 1e-3);
  EXPECT_NEAR(mid.b * 255, (0xFF + 0xDD) / 2.f, 1e-3);
  // A quarter of the way the ease has covered 5/32 of the step.
  EXPECT_NEAR(theme::rgb_of(hue(0.0625f)).r * 255, 0x08 + (0xC9 - 0x08) * 5.f / 32.f, 1e-3);
}

TEST(Glow, PaintedGradientAndShadows) {
  struct Case {
    float phase, strength, ring_alpha, shadow_alpha;
  };
  // Strength is limited to the range 0 to 1 for the ring. The shadow's alpha fits 0.45 times the
  // strength, limited afterwards: 0.5 gives 0.225, and 3 gives 1.35, cut to 1. Limiting the
  // strength first would give 0.45 there.
  for (const Case& c : {Case{0.25f, 0.5f, 0.5f, 0.225f}, Case{0, 3, 1, 1}, Case{0.9f, -1, 0, 0}}) {
    const gui::Style s = paint_glow(gui::div(), c.phase, c.strength).style();
    ASSERT_EQ(s.background.kind, gui::Fill::Kind::LinearGradient);
    EXPECT_FLOAT_EQ(s.background.angle_degrees, 360 * c.phase);
    ASSERT_EQ(s.background.stops.size(), 2u);
    EXPECT_EQ(s.background.stops[0].color, hue(c.phase).multiply_alpha(c.ring_alpha));
    EXPECT_EQ(s.background.stops[0].position, 0);
    // The far end of the ring is half a period on, so opposite sides show opposite colours of the
    // cycle.
    EXPECT_EQ(s.background.stops[1].color, hue(c.phase + 0.5f).multiply_alpha(c.ring_alpha));
    EXPECT_EQ(s.background.stops[1].position, 1);
    ASSERT_EQ(s.box_shadows.size(), 3u);
    // The three shadows stand about a third of a turn apart. The same offsets choose both colour
    // and direction, so each shadow keeps the colour that belongs to its angle.
    const float ks[] = {0, 0.33f, 0.66f};
    for (size_t i = 0; i < 3; ++i) {
      const gui::BoxShadow& sh = s.box_shadows[i];
      const float angle = 2 * 3.14159265f * (c.phase + ks[i]);
      EXPECT_EQ(sh.color, hue(c.phase + ks[i]).multiply_alpha(c.shadow_alpha));
      EXPECT_NEAR(sh.offset.x, 5 * std::cos(angle), 1e-4);
      EXPECT_NEAR(sh.offset.y, 5 * std::sin(angle), 1e-4);
      EXPECT_EQ(sh.blur_radius, 18);
      EXPECT_EQ(sh.spread_radius, -2);
      EXPECT_FALSE(sh.inset);
    }
  }
  // At phase 0.25 the first shadow falls straight below the card.
  const gui::BoxShadow first = paint_glow(gui::div(), 0.25f, 1).style().box_shadows[0];
  EXPECT_NEAR(first.offset.x, 0, 1e-5);
  EXPECT_NEAR(first.offset.y, 5, 1e-5);
}

// The root captures this and reads active whenever it builds, so a test changes the flag and asks
// for another frame. The clock is installed before the window is made, and the fixture must stay
// where it is in memory.
struct GlowFixture {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> clock = gui::testing::install_virtual_dispatcher(app);
  gui::testing::TestWindow w{app, {60, 60}};
  bool active = true;
  GlowFixture() {
    w.window().set_root([this](gui::Window&, gui::App&) {
      return gui::into_any(
          gui::div()
              .size_full()
              .bg(gui::white())
              .p(10)
              .child(glow("summary", active,
                          gui::into_any(gui::div().id("card").w(40).h(40).bg(gui::white()).rounded(16)),
                          16)));
    });
  }
  QImage frame() {
    w.window().request_frame();
    return w.render();
  }
  // Puts the global still mode back even when an assertion ends the test early.
  ~GlowFixture() { gui::set_still_mode(std::nullopt); }
};

constexpr QRgb kWhite = 0xFFFFFFFF;

// The ring's pixel on the card's left edge, halfway down.
QRgb ring_pixel(const QImage& img) {
  // The padding puts the glow's edge at x 10 and the ring covers 10 to 11.5, so this pixel is
  // wholly ring, with none of the white card in it.
  return img.pixel(10, 30);
}

// A full turn takes 3.6 seconds: 900 ms is a quarter, and 2700 ms more comes back to the same
// pixel. Still mode is set before the fixture is built, and the expectations are the same with and
// without it.
TEST(Glow, TurnsWhileActiveAndFadesOutInStillModeToo) {
  for (bool still : {false, true}) {
    gui::set_still_mode(still);
    GlowFixture f;
    QImage img = f.frame();
    // The card sits inside the 1.5-point ring.
    EXPECT_EQ(f.w.bounds_of("card")->origin, (gui::Point{11.5f, 11.5f}));
    EXPECT_NE(ring_pixel(img), kWhite) << still;
    EXPECT_TRUE(f.w.window().needs_frame()) << still;  // it keeps turning
    const QRgb at_start = ring_pixel(img);
    f.clock->advance(milliseconds(900));
    EXPECT_NE(ring_pixel(f.frame()), at_start) << still;  // a quarter turn on
    f.clock->advance(milliseconds(2700));
    EXPECT_EQ(ring_pixel(f.frame()), at_start) << still;  // a full turn

    f.active = false;
    // The fade starts from the frame that first sees the flag off, so this frame must be taken
    // before the clock moves.
    const QRgb fading = ring_pixel(f.frame());
    EXPECT_NE(fading, kWhite) << still;
    f.clock->advance(milliseconds(450));
    const QRgb later = ring_pixel(f.frame());
    // The ring fades over white, so a rising sum of channels means that less of it is left.
    EXPECT_GT(qRed(later) + qGreen(later) + qBlue(later), qRed(fading) + qGreen(fading) + qBlue(fading))
        << still;
    f.clock->advance(milliseconds(450));
    EXPECT_EQ(ring_pixel(f.frame()), kWhite) << still;
    f.clock->advance(milliseconds(5000));
    EXPECT_EQ(ring_pixel(f.frame()), kWhite) << still;
    // Once the fade is over, 900 ms after it began, no more frames are wanted; otherwise an idle
    // window would go on redrawing.
    EXPECT_FALSE(f.w.window().needs_frame()) << still;
  }
}

// A start well above zero leaves room for the case in which the clock goes back by a second.
const gui::Instant t0{std::chrono::seconds(100)};

gui::Instant at(double seconds) {
  return t0 + std::chrono::duration_cast<gui::Duration>(std::chrono::duration<double>(seconds));
}

// Builds a state in mid-reveal without ticking. The budget is deliberately not zero, so a set()
// that cleared it would be noticed.
Reveal revealed_state(std::string target, size_t revealed, std::deque<Reveal::Segment> segments) {
  Reveal r;
  r.target = std::move(target);
  r.revealed = revealed;
  r.total = revealed;
  r.segments = std::move(segments);
  r.budget = 0.5f;
  return r;
}

TEST(Reveal, SetKeepsRewindsOrCuts) {
  using Seg = Reveal::Segment;
  struct Case {
    const char* what;
    Reveal before;
    std::string text;
    size_t revealed;
    std::deque<Seg> segments;
  };
  // set() keeps the revealed part that old and new text share. "abcdefghij" and "abcdefXYZ" share
  // 6 bytes, so revealed drops from 8 to 6 and the segment 4 to 8 is cut to 4 to 6; a segment that
  // starts at 6 is left with nothing and goes.
  const Case cases[] = {
      {"same text",
       revealed_state("abcdefghij", 8, {{0, 4, t0}, {4, 8, t0}}),
       "abcdefghij",
       8,
       {{0, 4, t0}, {4, 8, t0}}},
      {"streamed chunk", revealed_state("abcdefgh", 8, {{4, 8, t0}}), "abcdefghij", 8, {{4, 8, t0}}},
      {"rewind lowers a segment",
       revealed_state("abcdefghij", 8, {{0, 4, t0}, {4, 8, t0}}),
       "abcdefXYZ",
       6,
       {{0, 4, t0}, {4, 6, t0}}},
      {"rewind drops a segment",
       revealed_state("abcdefghij", 8, {{0, 6, t0}, {6, 8, t0}}),
       "abcdefXYZ",
       6,
       {{0, 6, t0}}},
      {"new text shares nothing", revealed_state("abcdefghij", 8, {{0, 8, t0}}), "xyz", 0, {}},
      // é and è share their first byte, not their first character.
      {"characters, not bytes", revealed_state("a\xC3\xA9z", 3, {{0, 3, t0}}), "a\xC3\xA8z", 1, {{0, 1, t0}}},
      {"shorter text inside the revealed part",
       revealed_state("abcdefgh", 8, {{2, 8, t0}}),
       "abcd",
       4,
       {{2, 4, t0}}},
  };
  for (const Case& c : cases) {
    Reveal r = c.before;
    r.set(c.text);
    EXPECT_EQ(r.target, c.text) << c.what;
    EXPECT_EQ(r.revealed, c.revealed) << c.what;
    EXPECT_EQ(r.segments, c.segments) << c.what;
    // The running total and the budget survive even a complete change of text.
    EXPECT_EQ(r.total, c.before.total) << c.what;
    EXPECT_EQ(r.budget, c.before.budget) << c.what;
  }
}

TEST(Reveal, TickRateBudgetAndPause) {
  struct Case {
    const char* what;
    size_t length;
    double dt;
    size_t revealed;
    float budget;
  };
  // The rate is the remaining length divided by 0.7 s, but at least 60 a second, and a step counts
  // for at most 0.1 s. For 120 left, 171.4 a second over 1/60 s gives 2.857: 2 characters appear
  // and 0.857 stays in the budget.
  const Case cases[] = {
      {"120 left at 60 frames a second", 120, 1.0 / 60, 2, 120 / 0.7f / 60 - 2},
      {"10 left: the floor of 60 a second", 10, 0.025, 1, 0.5f},
      {"after a 2-second pause, 0.1 s worth", 120, 2, 17, 120 / 0.7f * 0.1f - 17},
      {"a clock that went back", 120, -1, 0, 0},
  };
  for (const Case& c : cases) {
    Reveal r;
    r.set(std::string(c.length, 'x'));
    EXPECT_TRUE(r.tick(t0)) << c.what;  // the first tick only starts the clock
    EXPECT_EQ(r.revealed, 0u) << c.what;
    r.tick(at(c.dt));
    EXPECT_EQ(r.revealed, c.revealed) << c.what;
    EXPECT_EQ(r.total, c.revealed) << c.what;
    EXPECT_NEAR(r.budget, c.budget, 1e-4) << c.what;
    // Characters revealed by one tick share a segment, and a tick that reveals none adds no
    // segment.
    EXPECT_EQ(r.segments.size(), c.revealed ? 1u : 0u) << c.what;
  }
}

TEST(Reveal, MultiByteCharactersComeWhole) {
  Reveal r;
  const std::string text = "\xC3\xA9\xF0\x9F\x98\x80z";  // é, an emoji, z
  r.set(text);
  r.tick(t0);
  r.tick(at(0.02));  // 60 a second: one character and a fifth
  // Counted in bytes: the first character takes 2. The unused 0.2 and the next 1.2 make 1.4,
  // enough for the 4-byte emoji but not for the z.
  EXPECT_EQ(r.revealed, 2u);
  r.tick(at(0.04));
  EXPECT_EQ(r.revealed, 6u);
  const RevealedText shown = r.styled(theme::Theme::create(false, 0), at(0.04));
  EXPECT_EQ(shown.text, text.substr(0, 6));
  ASSERT_EQ(shown.highlights.size(), 2u);
  EXPECT_EQ(shown.highlights[0].range, (gui::ByteRange{0, 2}));
  EXPECT_EQ(shown.highlights[1].range, (gui::ByteRange{2, 6}));
}

TEST(Reveal, TailLastsNineTenthsOfASecond) {
  Reveal r;
  r.set("ab");
  r.tick(t0);
  r.tick(at(0.05));  // both revealed
  EXPECT_EQ(r.revealed, 2u);
  EXPECT_TRUE(r.tick(at(0.5)));
  // With nothing left to reveal the budget is dropped, so an idle spell cannot pay for a burst
  // when more text arrives.
  EXPECT_EQ(r.budget, 0);
  // Both characters appeared at 0.05, so their colours last until 0.95. Until then tick() returns
  // true to ask for more frames, although the text is complete.
  EXPECT_TRUE(r.tick(at(0.949)));
  EXPECT_FALSE(r.tick(at(0.951)));
  const RevealedText shown = r.styled(theme::Theme::create(true, 0), at(0.951));
  EXPECT_EQ(shown.text, "ab");
  EXPECT_TRUE(shown.highlights.empty());
  // A summary shown again later appears at once, without colours.
  Reveal again;
  again.set("kept summary");
  // Marking everything revealed without adding segments is what skips the animation.
  again.revealed = again.target.size();
  EXPECT_FALSE(again.tick(t0));
  EXPECT_TRUE(again.styled(theme::Theme::create(false, 0), t0).highlights.empty());
}

TEST(Reveal, FadesInThenBlendsIntoTheText) {
  const theme::Theme t = theme::Theme::create(false, 0);
  Reveal r;
  r.set("abc");
  r.tick(t0);
  r.tick(at(0.025));  // "a" revealed at 0.025
  ASSERT_EQ(r.segments.size(), 1u);

  // 0.1 s old: opacity smoothstep(0.444), the pure gradient colour. Drift 0.2 per second since the start.
  RevealedText shown = r.styled(t, at(0.125));
  ASSERT_EQ(shown.highlights.size(), 1u);
  const gui::Hsla young = shown.highlights[0].color;
  // The fade-in takes 0.225 s: 0.1 / 0.225 is 0.444, whose smoothstep is 0.417.
  EXPECT_NEAR(young.a, 0.417f, 1e-3);
  expect_colour(young.alpha(1), hue(0 - 0.2f * 0.125f), 1e-5f, "pure");

  // 0.45 s old: opaque and a quarter of the way (smoothstep(1/3)) to the text colour.
  shown = r.styled(t, at(0.475));
  const gui::Hsla old = shown.highlights[0].color;
  EXPECT_NEAR(old.a, 1, 1e-5);
  const theme::Rgb pure = theme::rgb_of(hue(-0.2f * 0.475f)), base = theme::rgb_of(t.text),
                   got = theme::rgb_of(old);
  // Recovers the blend from the red channel alone; the blue channel is then checked against the
  // same value. From 0.225 to 0.9 s of age, 0.45 is a third of the way, and smoothstep(1/3) is
  // 0.259.
  const float blend = (got.r - pure.r) / (base.r - pure.r);
  EXPECT_NEAR(blend, 0.259f, 1e-3);
  EXPECT_NEAR(got.b, pure.b + blend * (base.b - pure.b), 1e-4);

  // The numbering runs on across a replaced text: the next character continues the gradient.
  r.set("xyz");
  // The 0.5 left over from the first tick survives set(): 0.015 s at 60 a second adds 0.9, and 1.4
  // reveals one character.
  r.tick(at(0.04));
  ASSERT_EQ(r.revealed, 1u);
  EXPECT_EQ(r.total, 2u);
  shown = r.styled(t, at(0.04));
  ASSERT_EQ(shown.highlights.size(), 1u);
  EXPECT_EQ(shown.highlights[0].color.a, 0);  // just revealed: not yet faded in
  shown = r.styled(t, at(0.14));
  // Each character shifts the gradient by 1/48 of its period, and the drift still counts from the
  // first tick, not from the new text.
  expect_colour(shown.highlights[0].color.alpha(1), hue(1.f / 48 - 0.2f * 0.14f), 1e-5f, "second number");
}

}  // namespace
}  // namespace corvenzo::ui::intelligence
