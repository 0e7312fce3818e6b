// The window follows the desktop portal's color-scheme over a private D-Bus session.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QTemporaryDir>

#include "gui/appearance.hpp"
#include "gui/elements.hpp"
#include "gui/testing.hpp"

namespace gui {
namespace {

// dbus-daemon on a socket in a fresh folder, stopped by its pid.
class PrivateBus {
 public:
  PrivateBus() {
    const std::string config = dir_.filePath("bus.conf").toStdString();
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:tmpdir="
                          << dir_.path().toStdString()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>";
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execlp("dbus-daemon", "dbus-daemon", "--nofork", "--print-address=1",
             ("--config-file=" + config).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    char buf[512];
    std::string line;
    ssize_t n;
    while (line.find('\n') == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0)
      line.append(buf, static_cast<size_t>(n));
    close(out[0]);
    if (auto nl = line.find('\n'); nl != std::string::npos) address_ = line.substr(0, nl);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  QTemporaryDir dir_;
  pid_t pid_ = -1;
  std::string address_;
};

// The portal's Settings interface, answering Read with the scheme it holds.
class PortalStub : public QDBusVirtualObject {
 public:
  uint scheme = 1;
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
    if (m.interface() != "org.freedesktop.portal.Settings" || m.member() != "Read") return false;
    const auto args = m.arguments();
    if (args.size() != 2 || args[0].toString() != "org.freedesktop.appearance" ||
        args[1].toString() != "color-scheme") {
      bus.send(m.createErrorReply("org.freedesktop.portal.Error.NotFound", "no such setting"));
      return true;
    }
    // Read answers a variant holding the variant of the value.
    bus.send(m.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(scheme))))));
    return true;
  }
  void change(const QDBusConnection& bus, uint value) {
    scheme = value;
    QDBusMessage s = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                "org.freedesktop.portal.Settings", "SettingChanged");
    s << QString("org.freedesktop.appearance") << QString("color-scheme")
      << QVariant::fromValue(QDBusVariant(value));
    bus.send(s);
  }
};

template <class F>
bool wait_for(F&& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

TEST(Appearance, TheWindowFollowsThePortalsReadAndSettingChanged) {
  if (system("command -v dbus-daemon >/dev/null 2>&1") != 0) GTEST_SKIP() << "dbus-daemon is not installed";
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  QDBusConnection portal =
      QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "portal-stub");
  ASSERT_TRUE(portal.isConnected());
  PortalStub stub;
  ASSERT_TRUE(portal.registerVirtualObject("/org/freedesktop/portal/desktop", &stub));
  ASSERT_TRUE(portal.registerService("org.freedesktop.portal.Desktop"));

  App app;
  testing::TestWindow w(app, {50, 50});
  w.window().set_root([](Window&, App&) { return into_any(div().size_full()); });
  w.render();
  w.window().set_appearance_source(make_system_appearance(bus.address()));
  std::vector<Appearance> told;
  auto sub = w.window().observe_appearance([&](Appearance a, Window&, App&) { told.push_back(a); });
  ASSERT_TRUE(wait_for([&] { return w.window().appearance() == Appearance::Dark; }))
      << "Read was not followed";
  EXPECT_TRUE(w.window().needs_frame());
  w.render();

  stub.change(portal, 2);
  ASSERT_TRUE(wait_for([&] { return w.window().appearance() == Appearance::Light; }))
      << "SettingChanged was not followed";
  EXPECT_EQ(told, (std::vector<Appearance>{Appearance::Dark, Appearance::Light}));
  EXPECT_TRUE(w.window().needs_frame());
  portal.unregisterObject("/org/freedesktop/portal/desktop");
}

TEST(Appearance, WithoutAPortalItIsLight) {
  if (system("command -v dbus-daemon >/dev/null 2>&1") != 0) GTEST_SKIP() << "dbus-daemon is not installed";
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  auto source = make_system_appearance(bus.address());
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(source->current(), Appearance::Light);
}

}  // namespace
}  // namespace gui
