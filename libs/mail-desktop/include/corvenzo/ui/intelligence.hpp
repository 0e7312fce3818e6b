#pragma once
// How the local assistant's work shows: one moving four-colour gradient, a glowing ring around a card while
// the model works, and generated text revealed a few characters per frame, its newest characters in the
// gradient's colours fading into the text colour. Main thread only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "corvenzo/theme/theme.hpp"
#include "gui/animation.hpp"
#include "gui/elements.hpp"
#include "gui/executor.hpp"

namespace corvenzo::ui::intelligence {

// The gradient at a position: blue, purple, red, orange and back to blue over each unit, opaque.
gui::Hsla hue(float position);

// The element with the gradient as its background, turned by the phase (0..1 is one turn), and three coloured
// shadows circling it; strength 0..1 fades both.
gui::Div paint_glow(gui::Div element, float phase, float strength);

// The child in a 1.5-point ring of the turning gradient while active; when it stops being active the glow
// turns on a little and fades out. Plays in still mode too.
gui::AnimationElement glow(const std::string& id, bool active, gui::AnyElement child, float radius);

// A stretch of the colours over a character's bytes.
struct Highlight {
  gui::ByteRange range;
  gui::Hsla color;
  bool operator==(const Highlight&) const = default;
};

struct RevealedText {
  std::string text;                   // the revealed prefix of the target
  std::vector<Highlight> highlights;  // one per character revealed in the last 0.9 s, in text order
};

// Progressive reveal of a text that may keep growing (streamed) or be replaced. The view keeps one per text:
// `set` on every change of the text, `tick` once per render (and another frame while it returns true), then
// draws `styled`. A text shown again later is set, then `revealed` = its length and `segments` cleared.
struct Reveal {
  struct Segment {
    size_t start = 0, end = 0;  // byte offsets into target, on character boundaries
    gui::Instant at;
    bool operator==(const Segment&) const = default;
  };

  std::string target;
  std::deque<Segment> segments;  // oldest first
  std::optional<gui::Instant> last_tick;
  std::optional<gui::Instant> started;
  size_t revealed = 0;  // end of the revealed prefix, on a character boundary
  uint64_t total = 0;   // characters revealed so far; a rewind does not lower it
  float budget = 0;     // the fraction of a character carried to the next tick

  void set(std::string text);
  bool tick(gui::Instant now);
  RevealedText styled(const theme::Theme& theme, gui::Instant now) const;
};

}  // namespace corvenzo::ui::intelligence
