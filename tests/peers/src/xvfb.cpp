#include "test_peers/xvfb.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "test_peers/support.hpp"

namespace test_peers {

namespace {

bool on_path(const std::string& program) {
  return run_program({"sh", "-c", "command -v " + program + " >/dev/null"}).status == 0;
}

}  // namespace

bool Xvfb::available() {
  return on_path("Xvfb") && on_path("xdotool");
}

std::unique_ptr<Xvfb> Xvfb::start(Options options) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("Xvfb: pipe failed");
  std::unique_ptr<Xvfb> x(new Xvfb());
  x->pid_ = ::fork();
  if (x->pid_ < 0) throw std::runtime_error("Xvfb: fork failed");
  if (x->pid_ == 0) {
    ::close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    // Its chatter about fonts and keymaps is of no interest to the test.
    if (std::FILE* null = std::fopen("/dev/null", "w")) {
      ::dup2(::fileno(null), 1);
      ::dup2(::fileno(null), 2);
    }
    // -noreset: the server would otherwise forget its monitors each time its last client leaves, as the
    // xrandr that set them does.
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0",
             options.screen.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // The display number, written once the server accepts connections; end of file when it failed.
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n')
    number.push_back(c);
  ::close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  x->display_ = ":" + number;
  return x;
}

Xvfb::~Xvfb() {
  if (pid_ > 0) stop_process(pid_);
}

std::string Xvfb::run(const std::vector<std::string>& argv) const {
  std::vector<std::string> full{"env", "DISPLAY=" + display_};
  full.insert(full.end(), argv.begin(), argv.end());
  RunResult r = run_program(full);
  if (r.status != 0) {
    std::string line;
    for (const auto& a : argv)
      line += (line.empty() ? "" : " ") + a;
    throw std::runtime_error(line + ": exit status " + std::to_string(r.status));
  }
  return r.output;
}

std::string Xvfb::xdotool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

std::string Xvfb::focus_window_of(pid_t pid) const {
  RunResult found = run_program({"env", "DISPLAY=" + display_, "timeout", "30", "xdotool", "search", "--sync",
                                 "--onlyvisible", "--pid", std::to_string(pid)});
  if (found.status != 0) return {};
  const std::string id = found.output.substr(0, found.output.find('\n'));
  if (id.empty()) return {};
  // Without a window manager the focus request can be answered with an error and still take effect, so the
  // caller's next keys are what tell.
  run_program({"env", "DISPLAY=" + display_, "xdotool", "windowfocus", "--sync", id});
  return id;
}

bool Xvfb::add_monitor(const std::string& name, const std::string& geometry,
                       const std::string& output) const {
  if (!on_path("xrandr")) return false;
  RunResult r = run_program({"env", "DISPLAY=" + display_, "xrandr", "--setmonitor", name, geometry, output});
  if (r.status != 0) return false;
  return run_program({"env", "DISPLAY=" + display_, "xrandr", "--listmonitors"}).output.find(" " + name) !=
         std::string::npos;
}

WindowGeometry parse_window_geometry(const std::string& text) {
  WindowGeometry g;
  if (auto at = text.find("Position: "); at != std::string::npos)
    std::sscanf(text.c_str() + at, "Position: %d,%d", &g.x, &g.y);
  if (auto at = text.find("Geometry: "); at != std::string::npos)
    std::sscanf(text.c_str() + at, "Geometry: %dx%d", &g.width, &g.height);
  return g;
}

}  // namespace test_peers
