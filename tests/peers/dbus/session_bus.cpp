/*
 * Runs a private dbus-daemon for a test and pumps Qt events while the test waits. `start` writes a
 * configuration, forks the daemon and blocks until it has printed its address, which `connect`
 * then uses. The destructor drops the connections before it stops the daemon.
 */
#include "test_peers/session_bus.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <QCoreApplication>

namespace test_peers {

bool SessionBus::available() {
  return std::system("command -v dbus-daemon >/dev/null 2>&1") == 0;
}

std::unique_ptr<SessionBus> SessionBus::start(const std::vector<std::string>& activatable_names) {
  std::unique_ptr<SessionBus> bus(new SessionBus());
  const std::string root = bus->dir_.path();
  const std::string services = root + "/services";
  std::filesystem::create_directories(services);
  // These names can be activated, but /bin/false exits at once, so activation fails without
  // anything taking the name.
  for (const std::string& name : activatable_names)
    write_file(services + "/" + name + ".service", "[D-BUS Service]\nName=" + name + "\nExec=/bin/false\n");
  const std::string config = root + "/bus.conf";
  write_file(config, "<busconfig><type>session</type><listen>unix:path=" + root +
                         "/socket</listen><servicedir>" + services +
                         "</servicedir><auth>EXTERNAL</auth><policy context=\"default\">"
                         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                         "<allow own=\"*\"/></policy></busconfig>");
  int out[2];
  // Close-on-exec drops both original ends in the daemon; the copy dup2 makes on descriptor 1
  // stays open.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("Session bus: pipe failed");
  bus->pid_ = fork();
  if (bus->pid_ == 0) {
    dup2(out[1], 1);
    execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", "--print-address=1",
           ("--config-file=" + config).c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit skips the exit handlers and buffered output inherited
    // from the test process.
    _exit(127);
  }
  // While the parent held this end, a daemon that died early would never cause an end of file, and
  // the read below would hang.
  close(out[1]);
  if (bus->pid_ < 0) {
    close(out[0]);
    throw std::runtime_error("Session bus: fork failed");
  }
  // The daemon prints its address once it listens; an early end closes the pipe.
  std::string line;
  char buf[512];
  ssize_t n;
  // The address may come in pieces, so they are joined until a newline shows up. End of file and a
  // read error both stop the loop without one.
  while (line.find('\n') == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0)
    line.append(buf, static_cast<size_t>(n));
  close(out[0]);
  const auto nl = line.find('\n');
  if (nl == std::string::npos) throw std::runtime_error("Session bus: dbus-daemon did not come up");
  bus->address_ = line.substr(0, nl);
  return bus;
}

QDBusConnection SessionBus::connect(const std::string& name) {
  // Qt's connection names are process-wide; the pid keeps two buses apart, as in "test-bus-42-app"
  // for pid 42 and name "app".
  const QString qname = QString::fromStdString("test-bus-" + std::to_string(pid_) + "-" + name);
  connections_.push_back(qname);
  return QDBusConnection::connectToBus(QString::fromStdString(address_), qname);
}

SessionBus::~SessionBus() {
  for (const QString& name : connections_)
    QDBusConnection::disconnectFromBus(name);
  stop_process(pid_);
}

bool run_events_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before the deadline, so one that already holds succeeds without
  // processing events.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace test_peers
