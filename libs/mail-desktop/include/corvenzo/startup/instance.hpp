#pragma once
// One running program per data folder: two would each recover the other's sending outbox rows. The first
// start holds an exclusive lock on a private file in the data folder for as long as it runs; the lock goes
// with the process, so a crash leaves nothing stale behind.

#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace corvenzo::startup {

inline constexpr std::string_view kLockFileName = ".corvenzo.lock";
inline constexpr std::string_view kAlreadyRunning = "Corvenzo è già in esecuzione";

class InstanceLock {
 public:
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

  // Creates the data folder when missing (owner only) and takes the lock; fails with kAlreadyRunning while
  // another process holds it.
  static base::Result<InstanceLock> acquire(const std::string& data_dir);

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Whether the window system can be reached before Qt is asked to, whose own answer is an abort. `variable`
// reads the environment (none: unset).
base::Result<void> check_display(const std::function<std::optional<std::string>(const char*)>& variable);

}  // namespace corvenzo::startup
