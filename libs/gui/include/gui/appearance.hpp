#pragma once
// The system's light or dark appearance, and who follows it.
//
// Linux: the desktop portal's setting org.freedesktop.appearance color-scheme (1 prefers dark), read once
// over the session bus and followed through SettingChanged; without a portal the appearance is light.
// macOS: the application's effective appearance.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/entity.hpp"

namespace gui {

enum class Appearance : unsigned char { Light, Dark };

// The observer list shared by the sources.
class AppearanceObservers {
 public:
  [[nodiscard]] Subscription add(std::function<void(Appearance)> fn);
  void notify(Appearance a);

 private:
  using List = std::vector<std::pair<uint64_t, std::function<void(Appearance)>>>;
  std::shared_ptr<List> list_ = std::make_shared<List>();
  uint64_t next_ = 1;
};

class AppearanceSource {
 public:
  virtual ~AppearanceSource() = default;
  virtual Appearance current() const = 0;
  // fn runs on the main thread after each change.
  [[nodiscard]] virtual Subscription observe(std::function<void(Appearance)> fn) = 0;
};

// The platform's source; on Linux over the session bus, or over the bus at `bus_address` (tests start a
// private one). Needs the Qt application object.
std::shared_ptr<AppearanceSource> make_system_appearance(
    std::optional<std::string> bus_address = std::nullopt);

// A source that changes only when told, for tests and for platforms without one.
class FixedAppearance : public AppearanceSource {
 public:
  explicit FixedAppearance(Appearance a = Appearance::Light) : current_(a) {}
  Appearance current() const override { return current_; }
  Subscription observe(std::function<void(Appearance)> fn) override { return observers_.add(std::move(fn)); }
  void set(Appearance a) {
    if (a == current_) return;
    current_ = a;
    observers_.notify(a);
  }

 private:
  Appearance current_;
  AppearanceObservers observers_;
};

}  // namespace gui
