/*
 * Produces a turning colour glow around an element and a gradual, coloured reveal of growing text.
 * Both take their colours from one closed wheel of four stops. For the reveal, set replaces the
 * target text, tick advances the revealed byte offset and records each new stretch as a segment,
 * and styled turns the live segments into per-character highlights. Call tick for each frame
 * before styled; its result tells whether more frames are needed.
 */
#include "corvenzo/ui/intelligence.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <numbers>

#include "base/unicode.hpp"

namespace corvenzo::ui::intelligence {

namespace {

using theme::Rgb;

constexpr std::array<Rgb, 4> kStops = {{
    {0x08 / 255.f, 0x94 / 255.f, 0xFF / 255.f},
    {0xC9 / 255.f, 0x59 / 255.f, 0xDD / 255.f},
    {0xFF / 255.f, 0x2E / 255.f, 0x54 / 255.f},
    {0xFF / 255.f, 0x90 / 255.f, 0x04 / 255.f},
}};

// Newly revealed characters stay coloured this long.
constexpr float kFadeSeconds = 0.9f;

float smoothstep(float t) {
  return t * t * (3 - 2 * t);
}

float clamp01(float v) {
  return std::clamp(v, 0.f, 1.f);
}

Rgb mix(Rgb a, Rgb b, float t) {
  return {a.r + t * (b.r - a.r), a.g + t * (b.g - a.g), a.b + t * (b.b - a.b)};
}

Rgb hue_rgb(float x) {
  float f = std::fmod(x, 1.f);
  if (f < 0) f += 1;
  f *= 4;
  const float whole = std::floor(f);
  // The remainder matters when a tiny negative fraction plus 1 rounds to exactly 1: f is then 4,
  // which must mean the first stop.
  const auto i = static_cast<size_t>(whole) % 4;
  return mix(kStops[i], kStops[(i + 1) % 4], smoothstep(clamp01(f - whole)));
}

float seconds_between(gui::Instant from, gui::Instant to) {
  if (to < from) return 0;
  return std::chrono::duration<float>(to - from).count();
}

// Byte offset after n more characters from pos (or the end).
size_t advance_chars(std::string_view s, size_t pos, uint64_t n) {
  while (n > 0 && pos < s.size()) {
    base::unicode::decode_next(s, pos);
    --n;
  }
  return pos;
}

}  // namespace

gui::Hsla hue(float position) {
  return theme::hsla_from_channels(hue_rgb(position), 1);
}

// Three shadows about a third of a turn apart circle the element at a distance of 5 while the
// gradient turns with them. The colours and angles repeat after a phase of 1, so a looping
// animation has no visible seam.
gui::Div paint_glow(gui::Div element, float phase, float strength) {
  const float ring = clamp01(strength), shadow = clamp01(0.45f * strength);
  std::vector<gui::BoxShadow> shadows;
  shadows.reserve(3);
  for (float k : {0.f, 0.33f, 0.66f}) {
    const float angle = 2 * std::numbers::pi_v<float> * (phase + k);
    shadows.push_back(gui::BoxShadow{
        hue(phase + k).multiply_alpha(shadow), {5 * std::cos(angle), 5 * std::sin(angle)}, 18, -2, false});
  }
  return std::move(element)
      .bg(gui::linear_gradient(
          360 * phase, {{hue(phase).multiply_alpha(ring), 0}, {hue(phase + 0.5f).multiply_alpha(ring), 1}}))
      .shadow(std::move(shadows));
}

gui::AnimationElement glow(const std::string& id, bool active, gui::AnyElement child, float radius) {
  // The padding is the visible ring; widening the radius by the same 1.5 keeps its corners
  // parallel to the child's.
  gui::Div ring = gui::div().p(1.5f).rounded(radius + 1.5f).child(std::move(child));
  if (active)
    return gui::with_animation(std::move(ring), gui::ElementId(id + "-glow"),
                               gui::Animation(std::chrono::milliseconds(3600)).repeat().ignore_still_mode(),
                               [](gui::Div d, float t) { return paint_glow(std::move(d), t, 1); });
  // The separate id gives the fade-out its own run from the start: strength falls from 1 to 0
  // while the colours drift on by 0.15 of a turn.
  return gui::with_animation(
      std::move(ring), gui::ElementId(id + "-glow-out"),
      gui::Animation(std::chrono::milliseconds(900)).with_easing(gui::ease_out_quint).ignore_still_mode(),
      [](gui::Div d, float t) { return paint_glow(std::move(d), 0.15f * t, 1 - t); });
}

void Reveal::set(std::string text) {
  if (text == target) return;
  // The common prefix in whole characters: where the texts first differ, back to that character's start.
  const size_t limit = std::min(text.size(), target.size());
  size_t b = 0;
  while (b < limit) {
    size_t in_old = b, in_new = b;
    base::unicode::decode_next(target, in_old);
    base::unicode::decode_next(text, in_new);
    if (in_old != in_new || target.compare(b, in_old - b, text, b, in_old - b) != 0) break;
    b = in_old;
  }
  target = std::move(text);
  // If the change lies beyond what is shown, as when text is appended, progress is kept. Otherwise
  // the reveal steps back: with hello fully shown, a new text help leaves 3 bytes, later segments
  // go and one that spans the cut is shortened.
  if (b >= revealed) return;
  revealed = b;
  std::erase_if(segments, [b](const Segment& s) { return s.start >= b; });
  for (Segment& s : segments)
    s.end = std::min(s.end, b);
}

bool Reveal::tick(gui::Instant now) {
  float dt = 0;
  // The step is capped at 0.1 seconds so that a pause does not release a large block at once. The
  // first tick, or a clock that went back, counts as no time.
  if (last_tick && *last_tick <= now) dt = std::min(seconds_between(*last_tick, now), 0.1f);
  last_tick = now;
  if (!started) started = now;

  const std::string_view rest = std::string_view(target).substr(revealed);
  const uint64_t n = base::unicode::scalar_count(rest);
  if (n > 0) {
    // The rate grows with the backlog but is at least 60 characters a second. With 140 waiting it
    // is 200, so 0.016 seconds adds 3.2: three are shown and 0.2 is carried over.
    budget += dt * std::max(static_cast<float>(n) / 0.7f, 60.f);
    const float whole = std::floor(budget);
    if (whole >= 1) {
      budget -= whole;
      const uint64_t k = std::min(n, static_cast<uint64_t>(whole));
      const size_t end = advance_chars(target, revealed, k);
      segments.push_back({revealed, end, now});
      revealed = end;
      total += k;
    }
  } else {
    budget = 0;
  }
  // Segments are added in time order, so the oldest is in front and the loop can stop at the first
  // one still fading.
  while (!segments.empty() && segments.front().at <= now &&
         seconds_between(segments.front().at, now) >= kFadeSeconds)
    segments.pop_front();
  return n > 0 || !segments.empty();
}

RevealedText Reveal::styled(const theme::Theme& theme, gui::Instant now) const {
  RevealedText out;
  out.text = target.substr(0, revealed);
  if (segments.empty()) return out;
  const gui::Hsla base = theme.text;
  const Rgb base_rgb = theme::rgb_of(base);
  const float drift = started ? 0.2f * seconds_between(*started, now) : 0.f;

  // Numbers characters by their place among all those revealed, so, as long as no text is taken
  // back, a character keeps its hue number when older segments expire.
  const uint64_t live =
      base::unicode::scalar_count(std::string_view(out.text).substr(segments.front().start));
  uint64_t number = total > live ? total - live : 0;
  for (const Segment& s : segments) {
    // Each segment first fades in and then turns into the text colour. With an opaque base, age
    // 0.125 gives half opacity and pure hue; age 0.625 gives full opacity and an even mix.
    const float a = seconds_between(s.at, now) / kFadeSeconds;
    const float blend = smoothstep(clamp01((a - 0.25f) / 0.75f));
    const float opacity = smoothstep(std::min(4 * a, 1.f)) * (1 + blend * (base.a - 1));
    size_t pos = s.start;
    while (pos < s.end) {
      const size_t start = pos;
      base::unicode::decode_next(out.text, pos);
      // The wheel spans 48 characters and drifts by 0.2 of a turn each second, so the colours
      // travel along the text.
      const Rgb c = mix(hue_rgb(static_cast<float>(number) / 48 - drift), base_rgb, blend);
      out.highlights.push_back({{start, pos}, theme::hsla_from_channels(c, opacity)});
      ++number;
    }
  }
  return out;
}

}  // namespace corvenzo::ui::intelligence
