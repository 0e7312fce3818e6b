// The window follows the desktop portal's color-scheme over a private D-Bus session.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include "gui/appearance.hpp"
#include "gui/elements.hpp"
#include "gui/testing.hpp"
#include "test_peers/session_bus.hpp"

namespace gui {
namespace {

// The portal's Settings interface, answering Read with the scheme it holds.
class PortalStub : public QDBusVirtualObject {
 public:
  // The test below expects 1 to be followed as Dark and 2 as Light.
  uint scheme = 1;
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
    // Returning false leaves other messages to Qt. An unknown setting is still handled here, with
    // an error reply, and so returns true.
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
    // Stored before the signal goes out, so a Read made in answer to it gets the new value.
    scheme = value;
    QDBusMessage s = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                "org.freedesktop.portal.Settings", "SettingChanged");
    // The signal carries the value in a single variant, unlike the nested pair that Read answers.
    s << QString("org.freedesktop.appearance") << QString("color-scheme")
      << QVariant::fromValue(QDBusVariant(value));
    bus.send(s);
  }
};

// The stub and the window share this thread's event loop, so waiting has to process events;
// blocking would keep the stub from answering. The result tells whether the condition was met.
bool wait_for(const std::function<bool()>& done) {
  return test_peers::run_events_until(done);
}

TEST(Appearance, TheWindowFollowsThePortalsReadAndSettingChanged) {
  if (!test_peers::SessionBus::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  auto bus = test_peers::SessionBus::start();
  // An empty address means that the private bus did not start, and the rest would have nothing to
  // connect to.
  ASSERT_FALSE(bus->address().empty());
  QDBusConnection portal = bus->connect("portal-stub");
  ASSERT_TRUE(portal.isConnected());
  PortalStub stub;
  // The object is registered before the service name is taken, so whoever finds the name also
  // finds the object behind it.
  ASSERT_TRUE(portal.registerVirtualObject("/org/freedesktop/portal/desktop", &stub));
  ASSERT_TRUE(portal.registerService("org.freedesktop.portal.Desktop"));

  App app;
  testing::TestWindow w(app, {50, 50});
  w.window().set_root([](Window&, App&) { return into_any(div().size_full()); });
  // Drawn before the source is set, so the frame asked for later comes from the change of
  // appearance.
  w.render();
  w.window().set_appearance_source(make_system_appearance(bus->address()));
  std::vector<Appearance> told;
  // The subscription must stay in scope for the handler to be called. It is made before the test
  // processes events, so it hears the answer to Read.
  auto sub = w.window().observe_appearance([&](Appearance a, Window&, App&) { told.push_back(a); });
  ASSERT_TRUE(wait_for([&] { return w.window().appearance() == Appearance::Dark; }))
      << "Read was not followed";
  EXPECT_TRUE(w.window().needs_frame());
  w.render();

  stub.change(portal, 2);
  ASSERT_TRUE(wait_for([&] { return w.window().appearance() == Appearance::Light; }))
      << "SettingChanged was not followed";
  // Exactly two reports are expected, one for the Read and one for the signal, with none for the
  // appearance the window began with.
  EXPECT_EQ(told, (std::vector<Appearance>{Appearance::Dark, Appearance::Light}));
  EXPECT_TRUE(w.window().needs_frame());
  // The stub is a local destroyed before the connection, so it is taken off the bus while it still
  // exists.
  portal.unregisterObject("/org/freedesktop/portal/desktop");
}

TEST(Appearance, WithoutAPortalItIsLight) {
  if (!test_peers::SessionBus::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  auto bus = test_peers::SessionBus::start();
  ASSERT_FALSE(bus->address().empty());
  auto source = make_system_appearance(bus->address());
  // Gives a reply or an error up to 50 ms to arrive, so the check covers more than the value held
  // at construction.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(source->current(), Appearance::Light);
}

}  // namespace
}  // namespace gui
