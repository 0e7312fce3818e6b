/*
 * Plays the desktop's side of several D-Bus protocols so that a test can check what a program
 * asked for. Each fake service claims a name and an object path through `take`, then gets its
 * calls in `handleMessage`, which appends to public vectors and sends the reply itself. Returning
 * true there means the call has been answered; false hands it back to Qt. The launcher listener
 * owns no name and records broadcast signals from a slot instead. Nothing is recorded until the
 * event loop runs, so a test pumps it before reading the vectors.
 */
#include "test_peers/desktop_services.hpp"

#include <stdexcept>

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>

namespace test_peers {

namespace {

std::vector<std::string> strings(const QVariant& v) {
  std::vector<std::string> out;
  for (const QString& s : v.toStringList())
    out.push_back(s.toStdString());
  return out;
}

// A map nested in a message arrives as a still encoded QDBusArgument, which toMap() would turn
// into an empty map, so it is demarshalled here first.
QVariantMap map_of(const QVariant& v) {
  if (v.canConvert<QDBusArgument>()) return qdbus_cast<QVariantMap>(v.value<QDBusArgument>());
  return v.toMap();
}

// The object goes up before the name, so a client that sees the name appear already finds
// something at the path. If the path is refused, the name is never requested.
void take(QDBusConnection& bus, const char* name, const char* path, QDBusVirtualObject* object) {
  if (!bus.isConnected()) throw std::runtime_error(std::string(name) + " fake: not connected to the bus");
  if (!bus.registerVirtualObject(path, object) || !bus.registerService(name))
    throw std::runtime_error(std::string(name) + " fake: cannot take its name");
}

}  // namespace

FakeNotificationServer::FakeNotificationServer(QDBusConnection bus, std::vector<std::string> capabilities)
    : bus_(std::move(bus)), capabilities_(std::move(capabilities)) {
  take(bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", this);
}

FakeNotificationServer::~FakeNotificationServer() {
  bus_.unregisterService("org.freedesktop.Notifications");
  bus_.unregisterObject("/org/freedesktop/Notifications");
}

bool FakeNotificationServer::handleMessage(const QDBusMessage& m, const QDBusConnection& connection) {
  if (m.interface() != "org.freedesktop.Notifications") return false;
  // Logged before any check, so `calls` also holds rejected and unknown methods, while `notified`
  // and `closed` hold only well-formed ones.
  calls.push_back(m.member().toStdString());
  if (m.member() == "CloseNotification") {
    // The signature check is what makes arguments()[0] below exist and be an unsigned 32-bit
    // number.
    if (m.signature() != "u") {
      connection.send(m.createErrorReply("org.freedesktop.DBus.Error.InvalidArgs", "bad CloseNotification"));
      return true;
    }
    closed.push_back(m.arguments()[0].toUInt());
    connection.send(m.createReply());
    return true;
  }
  if (m.member() == "GetCapabilities") {
    ++capability_requests;
    QStringList caps;
    for (const auto& c : capabilities_)
      caps << QString::fromStdString(c);
    connection.send(m.createReply(caps));
    return true;
  }
  if (m.member() == "GetServerInformation") {
    // The list overload sends four separate string results (name, vendor, version, spec version),
    // not one array.
    connection.send(m.createReply(QVariantList{"fake", "tests", "1", "1.2"}));
    return true;
  }
  if (m.member() == "Notify") {
    const QList<QVariant> a = m.arguments();
    // One string, one uint32, three strings, a string array, a hint map and an int32 make eight
    // arguments, so a[0] to a[7] exist below.
    if (m.signature() != "susssasa{sv}i" || a.size() != 8) {
      connection.send(m.createErrorReply("org.freedesktop.DBus.Error.InvalidArgs", "bad Notify arguments"));
      return true;
    }
    Notify n;
    n.app_name = a[0].toString().toStdString();
    n.replaces_id = a[1].toUInt();
    n.app_icon = a[2].toString().toStdString();
    n.summary = a[3].toString().toStdString();
    n.body = a[4].toString().toStdString();
    n.actions = strings(a[5]);
    const QVariantMap hints = map_of(a[6]);
    // A hint whose value has no text form, such as an image structure, still gets its key, with an
    // empty string.
    for (auto it = hints.begin(); it != hints.end(); ++it)
      n.hints[it.key().toStdString()] = it.value().toString().toStdString();
    n.expire_timeout = a[7].toInt();
    notified.push_back(std::move(n));
    // The counter's uint32_t type makes the reply a `u`, as callers expect. The first Notify gets
    // 1 and the second 2; 0 is not a valid notification id.
    connection.send(m.createReply(QVariant::fromValue(next_id_++)));
    return true;
  }
  return false;
}

FakeFileManager::FakeFileManager(QDBusConnection bus) : bus_(std::move(bus)) {
  take(bus_, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", this);
}

FakeFileManager::~FakeFileManager() {
  bus_.unregisterService("org.freedesktop.FileManager1");
  bus_.unregisterObject("/org/freedesktop/FileManager1");
}

bool FakeFileManager::handleMessage(const QDBusMessage& m, const QDBusConnection& connection) {
  if (m.interface() != "org.freedesktop.FileManager1" || m.member() != "ShowItems") return false;
  // An array of URIs, then a startup id string. Only the URIs are recorded.
  if (m.signature() != "ass") {
    connection.send(m.createErrorReply("org.freedesktop.DBus.Error.InvalidArgs", "bad ShowItems arguments"));
    return true;
  }
  shown.push_back(strings(m.arguments()[0]));
  connection.send(m.createReply());
  return true;
}

namespace {
const char kWatcher[] = "org.kde.StatusNotifierWatcher";
}  // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(QDBusConnection bus) : bus_(std::move(bus)) {
  take(bus_, kWatcher, "/StatusNotifierWatcher", this);
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() {
  bus_.unregisterService(kWatcher);
  bus_.unregisterObject("/StatusNotifierWatcher");
}

// Qt embeds this fragment in the node's introspection document. Keep its properties in step with
// the map built in `handleMessage`.
QString FakeStatusNotifierWatcher::introspect(const QString&) const {
  return R"(<interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface>
)";
}

bool FakeStatusNotifierWatcher::handleMessage(const QDBusMessage& m, const QDBusConnection& connection) {
  const QList<QVariant> a = m.arguments();
  QStringList registered;
  for (const auto& i : items)
    registered << QString::fromStdString(i);
  // Rebuilt for each message, so a read reflects the items registered up to then.
  const QVariantMap properties{{"RegisteredStatusNotifierItems", registered},
                               {"IsStatusNotifierHostRegistered", true},
                               {"ProtocolVersion", 0}};
  if (m.interface() == "org.freedesktop.DBus.Properties") {
    if (m.member() == "Get" && a.size() == 2 && a[0].toString() == kWatcher &&
        properties.contains(a[1].toString())) {
      // Get must return a variant, hence the QDBusVariant wrapper; without it the bare value's
      // type would go out. GetAll below needs none, as Qt wraps the values of a QVariantMap
      // itself.
      connection.send(m.createReply(QVariant::fromValue(QDBusVariant(properties.value(a[1].toString())))));
      return true;
    }
    if (m.member() == "GetAll" && a.size() == 1 && a[0].toString() == kWatcher) {
      connection.send(m.createReply(QVariant::fromValue(properties)));
      return true;
    }
    // Also reached by Set and by reads that name another interface.
    connection.send(m.createErrorReply("org.freedesktop.DBus.Error.UnknownProperty", "no such property"));
    return true;
  }
  if (m.interface() != kWatcher) return false;
  if (m.member() == "RegisterStatusNotifierItem" || m.member() == "RegisterStatusNotifierHost") {
    if (m.signature() != "s") {
      connection.send(m.createErrorReply("org.freedesktop.DBus.Error.InvalidArgs", "bad registration"));
      return true;
    }
    // A host registration is only acknowledged, since the host property is true regardless. An
    // item is stored as sent, duplicates included, and before the signal, so a listener that
    // reacts by reading the property finds it.
    if (m.member() == "RegisterStatusNotifierItem") {
      items.push_back(a[0].toString().toStdString());
      QDBusMessage signal =
          QDBusMessage::createSignal("/StatusNotifierWatcher", kWatcher, "StatusNotifierItemRegistered");
      signal << a[0].toString();
      connection.send(signal);
    }
    connection.send(m.createReply());
    return true;
  }
  return false;
}

LauncherListener::LauncherListener(QDBusConnection bus) : bus_(std::move(bus)) {
  // Empty service and path match any sender and any object. Because the slot takes a QDBusMessage,
  // it receives the signal whatever its arguments are, and `update` checks them.
  if (!bus_.connect(QString(), QString(), "com.canonical.Unity.LauncherEntry", "Update", this,
                    SLOT(update(QDBusMessage))))
    throw std::runtime_error("launcher listener: cannot listen on the bus");
}

LauncherListener::~LauncherListener() {
  // The arguments must equal those given to connect, or the subscription is not found.
  bus_.disconnect(QString(), QString(), "com.canonical.Unity.LauncherEntry", "Update", this,
                  SLOT(update(QDBusMessage)));
}

void LauncherListener::update(const QDBusMessage& m) {
  const QList<QVariant> a = m.arguments();
  if (a.size() != 2) return;
  Update u;
  u.app_uri = a[0].toString().toStdString();
  const QVariantMap props = map_of(a[1]);
  // The type is compared exactly rather than converted: a count of 3 sent as int32 leaves
  // has_count false and count 0, so a test can tell a wrongly typed property from a correct one.
  if (auto it = props.find("count"); it != props.end() && it->metaType().id() == QMetaType::LongLong) {
    u.has_count = true;
    u.count = it->toLongLong();
  }
  if (auto it = props.find("count-visible"); it != props.end() && it->metaType().id() == QMetaType::Bool) {
    u.has_count_visible = true;
    u.count_visible = it->toBool();
  }
  updates.push_back(u);
}

}  // namespace test_peers
