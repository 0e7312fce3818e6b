#pragma once
// A private D-Bus session bus for one test: dbus-daemon on a socket in a fresh folder, stopped by its pid.
// Names listed as activatable get a .service file whose program fails, so the bus lists them as startable
// without anything answering on them.
//
//   auto bus = test_peers::SessionBus::start();
//   QDBusConnection peer = bus->connect("notifications");

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDBusConnection>

#include "test_peers/support.hpp"

namespace test_peers {

class SessionBus {
 public:
  // Throws std::runtime_error when dbus-daemon is missing or does not come up.
  static std::unique_ptr<SessionBus> start(const std::vector<std::string>& activatable_names = {});
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // "unix:path=..." of the bus.
  const std::string& address() const { return address_; }
  // A connection of this process to the bus under a name of its own, closed when the bus stops.
  QDBusConnection connect(const std::string& name);
  // Whether dbus-daemon can be run here (tests skip otherwise).
  static bool available();

 private:
  SessionBus() = default;
  TempDir dir_{"corvenzo-bus"};
  std::string address_;
  pid_t pid_ = -1;
  std::vector<QString> connections_;
};

// Runs the Qt event loop until done() holds; false after ten seconds.
bool run_events_until(const std::function<bool()>& done);

}  // namespace test_peers
