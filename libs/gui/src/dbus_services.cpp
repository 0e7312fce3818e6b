// The freedesktop services over D-Bus: the file manager's ShowItems, the notification server and the
// launcher entry's count. Every call is asynchronous: the services may be slow, absent or started on demand
// by the bus, and the main thread never waits for them.
#ifndef __APPLE__
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "gui/services.hpp"

namespace gui {

namespace {

constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kBusInterface = "org.freedesktop.DBus";

constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";

constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

constexpr const char* kLauncherInterface = "com.canonical.Unity.LauncherEntry";

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

class DBusServices : public SystemServices {
 public:
  DBusServices(QDBusConnection bus, ApplicationIdentity identity, QString owned_connection = {})
      : bus_(std::move(bus)),
        identity_(std::move(identity)),
        owned_connection_(std::move(owned_connection)) {}
  ~DBusServices() override {
    if (!owned_connection_.isEmpty()) QDBusConnection::disconnectFromBus(owned_connection_);
  }

  void prompt_for_paths(const PathPromptOptions&, std::function<void(PathsAnswer)> answer) override {
    answer(base::fail("No file dialog: the application has no widgets"));
  }
  void prompt_for_new_path(const std::string&, const std::string&,
                           std::function<void(NewPathAnswer)> answer) override {
    answer(base::fail("No file dialog: the application has no widgets"));
  }

  void reveal_path(const std::string& path, std::function<void(std::string)> open_folder) override {
    const std::string folder_url = file_url(folder_to_open(path));
    if (!bus_.isConnected()) {
      open_folder(folder_url);
      return;
    }
    QDBusMessage show =
        QDBusMessage::createMethodCall(kFileManager, kFileManagerPath, kFileManager, "ShowItems");
    show << QStringList{qs(file_url(path))} << QString();
    // Without a file manager on the bus the call fails at once (unknown name) or when activation fails.
    call(show, [open_folder, folder_url](const QDBusMessage& reply) {
      if (reply.type() == QDBusMessage::ErrorMessage) open_folder(folder_url);
    });
  }

  void show_notification(const SystemNotification& n) override {
    if (!bus_.isConnected()) return;
    // The server says whether it reads the body as markup; asked each time, since the server may change
    // while the application runs.
    QDBusMessage caps =
        QDBusMessage::createMethodCall(kNotifications, kNotificationsPath, kNotifications, "GetCapabilities");
    call(caps, [this, n](const QDBusMessage& reply) {
      // A server that cannot list its capabilities may still show the notification.
      bool markup = false;
      if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        markup = reply.arguments().front().toStringList().contains("body-markup");
      notify(n, markup);
    });
  }

  void has_notification_server(std::function<void(bool)> answer) override {
    if (!bus_.isConnected()) {
      answer(false);
      return;
    }
    QDBusMessage owner = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusInterface, "NameHasOwner");
    owner << QString(kNotifications);
    call(owner, [this, answer](const QDBusMessage& reply) {
      if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
          reply.arguments().front().toBool()) {
        answer(true);
        return;
      }
      QDBusMessage activatable =
          QDBusMessage::createMethodCall(kBusService, kBusPath, kBusInterface, "ListActivatableNames");
      call(activatable, [answer](const QDBusMessage& names) {
        answer(names.type() == QDBusMessage::ReplyMessage && !names.arguments().isEmpty() &&
               names.arguments().front().toStringList().contains(kNotifications));
      });
    });
  }

  void set_launcher_count(uint64_t count) override {
    if (!bus_.isConnected()) return;
    const QString app_uri = "application://" + qs(identity_.desktop_entry) + ".desktop";
    // Listeners read the application from the first argument; the path only has to be one of ours.
    QDBusMessage update = QDBusMessage::createSignal(
        QString("/com/canonical/unity/launcherentry/%1").arg(qHash(app_uri)), kLauncherInterface, "Update");
    QVariantMap properties;
    properties["count"] = QVariant::fromValue(static_cast<qint64>(std::min<uint64_t>(count, INT64_MAX)));
    properties["count-visible"] = count > 0;
    update << app_uri << properties;
    bus_.send(update);
  }

  void beep() override {}

 private:
  void notify(const SystemNotification& n, bool markup) {
    QStringList actions;
    for (const auto& a : n.actions)
      actions << qs(a.identifier) << qs(a.label);
    QVariantMap hints;
    if (!identity_.desktop_entry.empty()) hints["desktop-entry"] = qs(identity_.desktop_entry);
    // The application plays its own sound when it wants one.
    hints["suppress-sound"] = true;
    QString body = qs(n.body);
    if (markup) body = body.toHtmlEscaped();
    QDBusMessage m =
        QDBusMessage::createMethodCall(kNotifications, kNotificationsPath, kNotifications, "Notify");
    m << qs(identity_.name) << uint(0) << qs(identity_.icon) << qs(n.title) << body << actions << hints
      << int(-1);
    call(m, [](const QDBusMessage&) {});
  }

  // Sends the call and hands its reply or error to done on the main thread; nothing arrives once these
  // services are gone.
  void call(const QDBusMessage& message, std::function<void(const QDBusMessage&)> done) {
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), &context_);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_,
                     [done = std::move(done)](QDBusPendingCallWatcher* w) {
                       done(w->reply());
                       w->deleteLater();
                     });
  }

  QDBusConnection bus_;
  ApplicationIdentity identity_;
  QString owned_connection_;
  QObject context_;
};

}  // namespace

std::shared_ptr<SystemServices> make_platform_services(ApplicationIdentity identity,
                                                       std::optional<std::string> bus_address) {
  if (!bus_address) return std::make_shared<DBusServices>(QDBusConnection::sessionBus(), std::move(identity));
  static int serial = 0;
  const QString name = QString("gui-services-%1").arg(++serial);
  return std::make_shared<DBusServices>(QDBusConnection::connectToBus(qs(*bus_address), name),
                                        std::move(identity), name);
}

}  // namespace gui
#endif
