#include "corvenzo/startup/instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace corvenzo::startup {

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<InstanceLock> InstanceLock::acquire(const std::string& data_dir) {
  std::error_code ec;
  if (!std::filesystem::exists(data_dir, ec)) {
    if (::mkdir(data_dir.c_str(), 0700) != 0 && errno != EEXIST) {
      std::filesystem::create_directories(data_dir, ec);
      if (ec) return base::fail("Impossibile creare la cartella dei dati " + data_dir + ": " + ec.message());
      ::chmod(data_dir.c_str(), 0700);
    }
  }
  std::string path = (std::filesystem::path(data_dir) / kLockFileName).string();
  // O_NOFOLLOW: a link planted in the data folder must not make us create or lock another file.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::fail("Impossibile aprire " + path + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return base::fail(std::string(kAlreadyRunning));
    return base::fail("Impossibile bloccare " + path + ": " + std::strerror(err));
  }
  return InstanceLock(fd);
}

base::Result<void> check_display(const std::function<std::optional<std::string>(const char*)>& variable) {
  auto set = [&](const char* name) {
    auto v = variable(name);
    return v && !v->empty();
  };
  auto platform = variable("QT_QPA_PLATFORM");
  // Only the window-system platforms need a display; offscreen, minimal, vnc and the rest do not.
  bool window_system =
      !platform || platform->empty() || platform->starts_with("xcb") || platform->starts_with("wayland");
  if (!window_system) return {};
#ifdef __APPLE__
  return {};
#else
  if (set("DISPLAY") || set("WAYLAND_DISPLAY")) return {};
  return base::fail(
      "Nessuno schermo raggiungibile (DISPLAY e WAYLAND_DISPLAY non sono impostati); per un avvio senza "
      "schermo imposta QT_QPA_PLATFORM=offscreen");
#endif
}

}  // namespace corvenzo::startup
