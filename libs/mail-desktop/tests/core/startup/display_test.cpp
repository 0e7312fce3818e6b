#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corvenzo/startup/instance.hpp"
#include "test_support/temp_dir.hpp"

namespace corvenzo::startup {
namespace {

using Env = std::map<std::string, std::string>;

// Records each probe in the order made and says yes only to the keys listed in `answering`. The
// third argument is ignored.
struct Probed {
  std::vector<std::string> asked{};
  std::vector<std::string> answering;
  bool operator()(DisplayKind kind, const std::string& name, const std::string&) {
    // The prefix brings its own colon, so X11 display ":5" becomes "x::5".
    std::string key = (kind == DisplayKind::X11 ? "x:" : "wayland:") + name;
    asked.push_back(key);
    return std::find(answering.begin(), answering.end(), key) != answering.end();
  }
};

TEST(CheckDisplay, OnlyAnAnsweringDisplayOfThePlatformsQtMayChooseLetsTheStartGoOn) {
  const std::string none =
      "Nessuno schermo raggiungibile (DISPLAY e WAYLAND_DISPLAY non sono impostati); per un avvio senza "
      "schermo "
      "imposta QT_QPA_PLATFORM=offscreen";
  auto silent = [](const std::string& vars) {
    return "Nessuno schermo raggiungibile (" + vars +
           " non risponde); per un avvio senza schermo imposta QT_QPA_PLATFORM=offscreen";
  };
  struct Case {
    Env env;
    std::vector<std::string> answering;
    std::string error;  // empty: the start goes on
    std::vector<std::string> asked;
  };
  // The rows fix these rules: "offscreen" and "minimal" pass without a probe, even with DISPLAY
  // set; an empty QT_QPA_PLATFORM counts as unset; X11 is asked before Wayland, and one answer is
  // enough. The error lists only the variables that were tried, so "wayland" with just DISPLAY set
  // reads as if nothing were set.
  const std::vector<Case> cases = {
      {{}, {}, none, {}},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, {}, "", {}},
      {{{"QT_QPA_PLATFORM", "minimal"}, {"DISPLAY", ":5"}}, {}, "", {}},
      {{{"DISPLAY", ":5"}}, {"x::5"}, "", {"x::5"}},
      {{{"DISPLAY", ":987"}}, {}, silent("DISPLAY=:987"), {"x::987"}},
      {{{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ":987"}}, {}, silent("DISPLAY=:987"), {"x::987"}},
      {{{"DISPLAY", ":987"}, {"WAYLAND_DISPLAY", "wayland-0"}},
       {"wayland:wayland-0"},
       "",
       {"x::987", "wayland:wayland-0"}},
      {{{"DISPLAY", ":987"}, {"WAYLAND_DISPLAY", "wayland-0"}},
       {},
       silent("DISPLAY=:987, WAYLAND_DISPLAY=wayland-0"),
       {"x::987", "wayland:wayland-0"}},
      // A chosen platform is the only one Qt tries.
      {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":987"}, {"WAYLAND_DISPLAY", "wayland-0"}},
       {"wayland:wayland-0"},
       silent("DISPLAY=:987"),
       {"x::987"}},
      {{{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":5"}}, {"x::5"}, none, {}},
  };
  for (const auto& c : cases) {
    Probed probe{.answering = c.answering};
    // std::ref makes the calls land on this `probe`; with a copy, `asked` would stay empty here.
    auto r = check_display(
        [&](const char* name) -> std::optional<std::string> {
          auto it = c.env.find(name);
          // An unset variable gives nullopt, while one set to nothing gives an empty string, so
          // both cases reach check_display as they are.
          return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
        },
        std::ref(probe));
    std::string label;
    for (const auto& [k, v] : c.env)
      label += k + "=" + v + " ";
    EXPECT_EQ(r ? std::string() : r.error().to_string(), c.error) << label;
    EXPECT_EQ(probe.asked, c.asked) << label;
  }
}

TEST(CheckDisplay, TheRealProbeFindsNoServerBehindAnUnusedDisplayAndAWaylandSocketThatListens) {
  EXPECT_FALSE(display_answers(DisplayKind::X11, ":987", ""));
  // Names under .invalid never resolve, so this covers a failed host lookup, which must give false
  // as well.
  EXPECT_FALSE(display_answers(DisplayKind::X11, "no-such-host.invalid:0", ""));

  test_support::TempDir dir("corvenzo-display");
  EXPECT_FALSE(display_answers(DisplayKind::Wayland, "wayland-9", dir.path()));
  // A bare socket name cannot be found without a runtime folder.
  EXPECT_FALSE(display_answers(DisplayKind::Wayland, "wayland-9", ""));
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = dir.file("wayland-9");
  // `addr` is zeroed, so the path ends in a null byte as long as it is shorter than sun_path.
  std::memcpy(addr.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
  // The kernel queues connections on a listening socket, so a client can connect although the test
  // never calls accept.
  ASSERT_EQ(::listen(fd, 1), 0);
  EXPECT_TRUE(display_answers(DisplayKind::Wayland, "wayland-9", dir.path()));
  // An absolute path works as the display name and needs no runtime folder.
  EXPECT_TRUE(display_answers(DisplayKind::Wayland, path, ""));
  ::close(fd);
}

}  // namespace
}  // namespace corvenzo::startup
