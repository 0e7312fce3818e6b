/*
 * Times a sync indicator that spins while syncing, then eases to a whole turn. SyncMotion::update
 * returns the next state and leaves the current one unchanged; when a sync ends, it derives the
 * settle from the time spun. The clock is passed in, so update has to be called again once the
 * settle is over before the indicator can hide.
 */
#include "corvenzo/views/sidebar/motion.hpp"

#include <algorithm>
#include <cmath>

namespace corvenzo::views::sidebar {

namespace {

// A start later than now counts as inside the window, which covers a clock set back. The end is
// exclusive.
bool within(MotionInstant since, MotionInstant now, MotionDuration window) {
  return now < since || now - since < window;
}

}  // namespace

std::string count_label(uint64_t count) {
  return count < 1000 ? std::to_string(count) : std::string("999+");
}

// Starts at speed 0 and ends with slope 4 - 3 = 1, so it joins the steady spin without a jump. p =
// 0.5 gives 0.375.
float eased_first_turn(float p) {
  return 2 * p * p - p * p * p;
}

float stop_position(MotionDuration spun) {
  double t = std::max(0.0, std::chrono::duration<double>(spun).count()) / kSpinTurnSeconds;
  if (t < 1) t = 2 * t * t - t * t * t;
  return static_cast<float>(t - std::floor(t));
}

Settle settle_for(float from) {
  // Past 0.7 the rest of the turn would be too short to slow down in, so one more is added: 0.8
  // travels 1.2 turns, not 0.2.
  const float to = from > 0.7f ? 2.0f : 1.0f;
  // In the float the position is kept in, so that a stop at exactly 0.7 gives what its stored value gives.
  const double seconds = static_cast<double>(to - from) * 1.8 * kSpinTurnSeconds;
  const auto raw = std::chrono::duration_cast<MotionDuration>(std::chrono::duration<double>(seconds));
  return {to, std::clamp<MotionDuration>(raw, kSettleMin, kSettleMax)};
}

float settle_angle(float from, float to, float p) {
  return from + (1 - (1 - p) * (1 - p)) * (to - from);
}

bool SyncMotion::settling(MotionInstant now) const {
  return settle_started && within(*settle_started, now, settle_duration);
}

bool SyncMotion::just_shown(MotionInstant now) const {
  return shown_at && within(*shown_at, now, kShowWindow);
}

bool SyncMotion::just_hidden(MotionInstant now) const {
  return hidden_at && within(*hidden_at, now, kShowWindow);
}

SyncMotion SyncMotion::update(bool syncing, MotionInstant now, bool wanted) const {
  SyncMotion next = *this;
  if (syncing && !next.spin_started) {
    next.spin_started = now;
    next.settle_started.reset();
  } else if (!syncing && next.spin_started) {
    // The clock going backwards counts as no time spun.
    const MotionDuration spun = now > *next.spin_started ? now - *next.spin_started : MotionDuration{};
    next.settle_from = stop_position(spun);
    const Settle settle = settle_for(next.settle_from);
    next.settle_to = settle.to;
    next.settle_duration = settle.duration;
    next.settle_started = now;
    next.spin_started.reset();
  }
  // Asks next, not this, so that a settle begun just above already counts as busy.
  const bool busy = syncing || next.settling(now);
  if (busy) {
    if (!next.shown) {
      next.shown = true;
      next.shown_at = now;
    }
  } else if (wanted != next.shown) {
    next.shown = wanted;
    (wanted ? next.shown_at : next.hidden_at) = now;
  }
  return next;
}

}  // namespace corvenzo::views::sidebar
