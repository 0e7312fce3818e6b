#pragma once
// What the sidebar decides without drawing: the counter's text, and the sync control's motion, which tells
// from frame to frame whether the control stands in for the Inbox counter and what its arrow plays. The
// arrow spins while a synchronisation runs; when it ends it does not stop dead but turns on to a whole turn:
//
//   SyncMotion next = motion.update(app.syncing, now, hovered && has_accounts);
//   if (next.spinning()) ... else if (next.settling(now)) ... else if (next.just_shown(now)) ...

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace corvenzo::views::sidebar {

using MotionClock = std::chrono::steady_clock;
using MotionInstant = MotionClock::time_point;
using MotionDuration = std::chrono::nanoseconds;

// Plain decimal up to 999, "999+" from 1000 on.
std::string count_label(uint64_t count);

// One turn of the spin, in seconds; the first one eases in and ends at the steady speed.
inline constexpr double kSpinTurnSeconds = 0.9;
// How long after the control was shown (or hidden) it turns in and fades (or the counter fades back).
inline constexpr std::chrono::milliseconds kShowWindow{280};
inline constexpr std::chrono::milliseconds kShowAnimation{230};
inline constexpr std::chrono::milliseconds kSettleMin{350};
inline constexpr std::chrono::milliseconds kSettleMax{1100};

// The first turn's angle, in turns, at progress p of it: 2p² − p³.
float eased_first_turn(float p);
// Where the arrow stands, in turns (0 ≤ x < 1), after spinning this long.
float stop_position(MotionDuration spun);

// Where a settle that starts at `from` (in turns, 0 ≤ from < 1) goes and how long it takes: on to one
// turn, or to two when more than 0.7 of the turn is behind it, at 1.8 times the spin's pace, in 0.35 s to
// 1.1 s.
struct Settle {
  float to = 1;
  MotionDuration duration{};
};
Settle settle_for(float from);
// The settle's angle, in turns, at progress p: easing out from `from` to `to`.
float settle_angle(float from, float to, float p);

struct SyncMotion {
  std::optional<MotionInstant> shown_at;
  std::optional<MotionInstant> hidden_at;
  std::optional<MotionInstant> spin_started;
  std::optional<MotionInstant> settle_started;
  MotionDuration settle_duration{};
  float settle_from = 0;
  float settle_to = 1;
  bool shown = false;

  // The state of the next frame. `wanted`: the Inbox row is hovered (or drawn so by the demo) and some
  // account is loaded.
  [[nodiscard]] SyncMotion update(bool syncing, MotionInstant now, bool wanted) const;

  bool spinning() const { return spin_started.has_value(); }
  // A settle has started and its duration has not passed (an instant in the future counts as inside).
  bool settling(MotionInstant now) const;
  // Shown less than kShowWindow ago: the control fades and turns in.
  bool just_shown(MotionInstant now) const;
  // Hidden less than kShowWindow ago: the counter fades back in.
  bool just_hidden(MotionInstant now) const;
};

}  // namespace corvenzo::views::sidebar
