/*
 * Follows the desktop's light or dark preference over D-Bus and tells observers when it changes.
 * The source subscribes to the portal's change signal, then asks for the present value without
 * blocking; both routes decode the value alike and end in one setter. Until an answer arrives, or
 * without a bus, the appearance is Light. The D-Bus part is left out on Apple platforms, where
 * only the observer list is built.
 */
#include "gui/appearance.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>

namespace gui {

// The subscription holds the list weakly, so it may outlive this object and then does nothing.
// Removal goes by serial because std::function values can't be compared.
Subscription AppearanceObservers::add(std::function<void(Appearance)> fn) {
  const uint64_t serial = next_++;
  list_->emplace_back(serial, std::move(fn));
  return Subscription([weak = std::weak_ptr<List>(list_), serial] {
    if (auto l = weak.lock()) std::erase_if(*l, [&](const auto& e) { return e.first == serial; });
  });
}

void AppearanceObservers::notify(Appearance a) {
  // A copy: an observer may unsubscribe while it is told.
  const List copy = *list_;
  // Observers added during this round are not in the copy and first hear of the next change.
  for (const auto& [serial, fn] : copy)
    fn(a);
}

#ifndef __APPLE__
namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";

// The portal's color-scheme: 1 prefers dark; 0 (no preference), 2 (prefers light) and anything else light.
Appearance from_color_scheme(const QVariant& v) {
  QVariant value = v;
  // Read wraps the value in one more variant than SettingChanged does.
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
    value = value.value<QDBusVariant>().variant();
  // A value that doesn't convert to a number leaves ok false and counts as light.
  bool ok = false;
  const uint scheme = value.toUInt(&ok);
  return ok && scheme == 1 ? Appearance::Dark : Appearance::Light;
}

class PortalAppearance;

// Receives the portal's SettingChanged signal (QtDBus delivers signals to slots only).
class SettingListener : public QObject {
  Q_OBJECT
 public:
  explicit SettingListener(PortalAppearance* owner) : owner_(owner) {}
 public Q_SLOTS:
  void setting_changed(const QDBusMessage& message);

 private:
  // Not owned; the listener is a member of its owner, so the pointer holds for the listener's
  // life.
  PortalAppearance* owner_;
};

class PortalAppearance : public AppearanceSource {
 public:
  explicit PortalAppearance(QDBusConnection bus) : bus_(std::move(bus)), listener_(this) {
    if (!bus_.isConnected()) return;
    // Subscribed before the Read is sent, so a change between the two is not missed.
    bus_.connect(kService, kPath, kInterface, "SettingChanged", &listener_,
                 SLOT(setting_changed(QDBusMessage)));
    QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Read");
    read << QString("org.freedesktop.appearance") << QString("color-scheme");
    // Asynchronous: the portal may be slow or absent, and the first frame does not wait for it.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read), &listener_);
    // The listener is both the watcher's parent and the connection's context, so destroying the
    // source drops an unanswered Read instead of calling back into a dead object.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &listener_,
                     [this](QDBusPendingCallWatcher* w) {
                       QDBusPendingReply<QVariant> reply = *w;
                       // A signal that came first is newer than this answer.
                       if (!reply.isError() && !changed_) set(from_color_scheme(reply.value()));
                       // Deferred because the watcher is still emitting its own signal here.
                       w->deleteLater();
                     });
  }
  ~PortalAppearance() override {
    if (bus_.isConnected())
      bus_.disconnect(kService, kPath, kInterface, "SettingChanged", &listener_,
                      SLOT(setting_changed(QDBusMessage)));
  }
  Appearance current() const override { return current_; }
  Subscription observe(std::function<void(Appearance)> fn) override { return observers_.add(std::move(fn)); }
  void changed(const QString& ns, const QString& key, const QVariant& value) {
    if (ns != "org.freedesktop.appearance" || key != "color-scheme") return;
    // Set even when the value equals the current one, so that a late Read answer can't override
    // it.
    changed_ = true;
    set(from_color_scheme(value));
  }

 private:
  // Repeats are dropped, and the value is stored before observers run, so current() already agrees
  // with what they are told.
  void set(Appearance a) {
    if (a == current_) return;
    current_ = a;
    observers_.notify(a);
  }
  QDBusConnection bus_;
  SettingListener listener_;
  Appearance current_ = Appearance::Light;
  bool changed_ = false;
  AppearanceObservers observers_;
};

void SettingListener::setting_changed(const QDBusMessage& message) {
  const QList<QVariant> args = message.arguments();
  // The signal carries namespace, key and value; a message of another length is ignored.
  if (args.size() == 3) owner_->changed(args[0].toString(), args[1].toString(), args[2]);
}

}  // namespace

// Without an address the shared session bus is used. With one, each call takes a fresh connection
// name, "gui-appearance-1" first, because Qt returns the existing connection when a name is
// reused.
std::shared_ptr<AppearanceSource> make_system_appearance(std::optional<std::string> bus_address) {
  if (!bus_address) return std::make_shared<PortalAppearance>(QDBusConnection::sessionBus());
  static int serial = 0;
  const QString name = QString("gui-appearance-%1").arg(++serial);
  return std::make_shared<PortalAppearance>(
      QDBusConnection::connectToBus(QString::fromStdString(*bus_address), name));
}
#endif

}  // namespace gui

#ifndef __APPLE__
#include "appearance.moc"
#endif
