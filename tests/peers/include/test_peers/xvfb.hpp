#pragma once
// A private X server for a test (Xvfb on the first free display number, which it picks itself and reports
// once it accepts connections), and the X tools run against it: xdotool to look at and move windows, the
// pointer and the focus, xrandr to split the screen into monitors (which Qt reads as its screens). Stopped by
// pid when dropped.
//
//   auto x = test_peers::Xvfb::start({.screen = "1920x1200x24"});
//   std::string focus = x->xdotool({"getwindowfocus"});

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace test_peers {

class Xvfb {
 public:
  struct Options {
    std::string screen = "1920x1200x24";  // width x height x depth of screen 0
  };
  // Whether Xvfb and xdotool are installed (tests skip without them).
  static bool available();
  // Starts the server and waits until it accepts connections; throws when it does not come up.
  static std::unique_ptr<Xvfb> start(Options options);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

  // Runs a program with DISPLAY set to this server; its standard output. Throws when it exits non-zero.
  std::string run(const std::vector<std::string>& argv) const;
  std::string xdotool(const std::vector<std::string>& args) const;
  // Waits up to 30 s for a visible window of that process and gives it the keyboard focus: the window's id,
  // or empty when none appeared.
  std::string focus_window_of(pid_t pid) const;
  // Adds a monitor of that geometry ("W/mmWxH/mmH+X+Y") on an output (`xrandr --setmonitor`); false when
  // xrandr is missing or the server refuses it. The server's one output is "screen": the first monitor
  // takes it, so that the screen's own monitor, the whole screen, goes; the others are on "none".
  bool add_monitor(const std::string& name, const std::string& geometry,
                   const std::string& output = "none") const;

 private:
  Xvfb() = default;
  pid_t pid_ = -1;
  std::string display_;
};

// The numbers a `xdotool getwindowgeometry` prints: the window's position and size.
struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowGeometry&) const = default;
};
WindowGeometry parse_window_geometry(const std::string& xdotool_output);

}  // namespace test_peers
