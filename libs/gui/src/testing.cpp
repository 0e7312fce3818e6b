/*
 * Helpers for tests: image comparison, simulated input, and a dispatcher with its own clock.
 * TestWindow calls run_until_drawn around the input it dispatches, so handlers and later checks do
 * not meet a stale frame. VirtualDispatcher only queues what is posted; work runs inside
 * run_until_parked or advance, and only advance moves the time.
 */
#include "gui/testing.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace gui::testing {

ImageDiff compare_images(const QImage& a, const QImage& b, int channel_tolerance) {
  ImageDiff d;
  // Images of different sizes are not compared, and the other fields keep their defaults.
  if (a.size() != b.size()) return d;
  d.same_size = true;
  // One common 32-bit format, so that each row can be read as QRgb.
  const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
  size_t differing = 0;
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) {
      // The largest of the four channel differences decides: differences of 0, 3, 1 and 0 give 3,
      // which counts at tolerance 2 but not at 3.
      const int m =
          std::max({std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                    std::abs(qBlue(p[col]) - qBlue(q[col])), std::abs(qAlpha(p[col]) - qAlpha(q[col]))});
      d.max_channel_difference = std::max(d.max_channel_difference, m);
      if (m > channel_tolerance) ++differing;
    }
  }
  const double total = static_cast<double>(x.width()) * x.height();
  d.differing_fraction = total > 0 ? static_cast<double>(differing) / total : 0;
  return d;
}

std::string save_test_image(const QImage& image, const std::string& name, const std::string& directory) {
  std::error_code ec;
  // Errors are ignored and the path is returned even if nothing could be written.
  std::filesystem::create_directories(directory, ec);
  const std::string path = directory + "/" + name + ".png";
  image.save(QString::fromStdString(path));
  return path;
}

bool TestWindow::simulate_keystrokes(std::string_view keys) {
  size_t i = 0;
  while (i < keys.size()) {
    while (i < keys.size() && keys[i] == ' ')
      ++i;
    size_t j = i;
    while (j < keys.size() && keys[j] != ' ')
      ++j;
    if (j > i) {
      auto k = Keystroke::parse(keys.substr(i, j - i));
      // Keystrokes before the one that fails to parse have already been dispatched.
      if (!k) return false;
      run_until_drawn();
      window_.dispatch_keystroke(*k);
    }
    i = j;
  }
  run_until_drawn();
  return true;
}

bool TestWindow::simulate_event(PlatformInput event) {
  run_until_drawn();
  const bool stopped = window_.dispatch_event(std::move(event));
  run_until_drawn();
  return stopped;
}

void TestWindow::simulate_mouse_move(Point p, std::optional<MouseButton> pressed, Modifiers m) {
  simulate_event(MouseMoveEvent{p, pressed, m});
}
void TestWindow::simulate_mouse_down(Point p, MouseButton b, Modifiers m) {
  simulate_event(MouseDownEvent{p, b, m, 1});
}
void TestWindow::simulate_mouse_up(Point p, MouseButton b, Modifiers m) {
  simulate_event(MouseUpEvent{p, b, m, 1});
}
void TestWindow::simulate_click(Point p, MouseButton b, Modifiers m) {
  // The pointer reaches p before the press, as with a real mouse; the move is not given b or m.
  simulate_mouse_move(p);
  simulate_mouse_down(p, b, m);
  simulate_mouse_up(p, b, m);
}
void TestWindow::simulate_scroll(Point p, Point delta) {
  simulate_event(ScrollWheelEvent{p, delta, {}});
}

void VirtualDispatcher::post_main(std::function<void()> fn) {
  // Only this queue is locked, so other threads may post here; timers and background work belong
  // to the thread that runs the dispatcher.
  std::lock_guard lock(tasks_mutex_);
  tasks_.push_back(std::move(fn));
}

void VirtualDispatcher::post_main_after(Duration delay, std::function<void()> fn) {
  // The serial number keeps timers due at the same time in posting order. A negative delay counts
  // as zero.
  timers_.emplace(std::make_pair(now_ + std::max(delay, Duration::zero()), serial_++), std::move(fn));
}

void VirtualDispatcher::post_background(Priority priority, std::function<void()> fn) {
  background_.emplace_back(priority, std::move(fn));
}

// Runs one item per turn and then looks again from the top: due timers first, then main tasks,
// then background work. Work that keeps posting more work keeps this from returning.
void VirtualDispatcher::run_until_parked() {
  for (;;) {
    if (!timers_.empty() && timers_.begin()->first.first <= now_) {
      auto fn = std::move(timers_.begin()->second);
      timers_.erase(timers_.begin());
      fn();
      continue;
    }
    std::function<void()> task;
    {
      // Held only while the task is taken out, since the task may itself call post_main.
      std::lock_guard lock(tasks_mutex_);
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.erase(tasks_.begin());
      }
    }
    if (task) {
      task();
      continue;
    }
    if (!background_.empty()) {
      // The lowest priority value runs first; among equals min_element picks the one posted
      // earliest.
      auto it = std::min_element(background_.begin(), background_.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
      auto fn = std::move(it->second);
      background_.erase(it);
      fn();
      continue;
    }
    return;
  }
}

void VirtualDispatcher::advance(Duration d) {
  const Instant end = now_ + d;
  // Work already waiting runs at the old time, so timers it posts count from there.
  run_until_parked();
  while (!timers_.empty() && timers_.begin()->first.first <= end) {
    // The clock stops at each due time. Advancing 20 from 0 with timers at 10 and 30 runs the
    // first at 10; a timer it sets for 5 later runs at 15, and the one at 30 stays.
    now_ = std::max(now_, timers_.begin()->first.first);
    run_until_parked();
  }
  now_ = end;
  run_until_parked();
}

}  // namespace gui::testing
