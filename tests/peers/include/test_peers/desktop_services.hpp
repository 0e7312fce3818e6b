#pragma once
// Stand-ins for the desktop's D-Bus services, each on its own connection to a test's bus, recording what
// they were asked: a notification server, a file manager, a status notifier watcher and a listener for the
// launcher count. They answer from the Qt event loop of the test's thread (test_peers::run_events_until).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QObject>

namespace test_peers {

// org.freedesktop.Notifications: GetCapabilities answers the capabilities given, Notify records its
// arguments and answers increasing ids, CloseNotification records the id; `calls` lists every method
// asked, in order.
class FakeNotificationServer : public QDBusVirtualObject {
 public:
  struct Notify {
    std::string app_name;
    uint32_t replaces_id = 0;
    std::string app_icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::map<std::string, std::string> hints;  // each value as text ("true" for a true boolean)
    int32_t expire_timeout = 0;
  };
  // Takes the name on the connection; throws std::runtime_error when it cannot.
  FakeNotificationServer(QDBusConnection bus, std::vector<std::string> capabilities);
  ~FakeNotificationServer() override;

  std::vector<Notify> notified;
  std::vector<uint32_t> closed;
  std::vector<std::string> calls;
  int capability_requests = 0;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  QDBusConnection bus_;
  std::vector<std::string> capabilities_;
  uint32_t next_id_ = 1;
};

// org.freedesktop.FileManager1: records the URIs of each ShowItems.
class FakeFileManager : public QDBusVirtualObject {
 public:
  FakeFileManager(QDBusConnection bus);
  ~FakeFileManager() override;

  std::vector<std::vector<std::string>> shown;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  QDBusConnection bus_;
};

// org.kde.StatusNotifierWatcher, with a host registered, so that a tray icon of another process exports
// itself as a StatusNotifierItem with a com.canonical.dbusmenu menu: `items` lists the services that
// registered, in order. Its property IsStatusNotifierHostRegistered is true; it is introspectable, as the
// item's side reads the property through an interface built from that.
class FakeStatusNotifierWatcher : public QDBusVirtualObject {
 public:
  explicit FakeStatusNotifierWatcher(QDBusConnection bus);
  ~FakeStatusNotifierWatcher() override;

  std::vector<std::string> items;

  QString introspect(const QString&) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  QDBusConnection bus_;
};

// Records every com.canonical.Unity.LauncherEntry Update signal on the bus.
class LauncherListener : public QObject {
  Q_OBJECT
 public:
  struct Update {
    std::string app_uri;
    bool has_count = false;
    int64_t count = 0;
    bool has_count_visible = false;
    bool count_visible = false;
  };
  explicit LauncherListener(QDBusConnection bus);
  ~LauncherListener() override;
  std::vector<Update> updates;

 public Q_SLOTS:
  void update(const QDBusMessage& message);

 private:
  QDBusConnection bus_;
};

}  // namespace test_peers
