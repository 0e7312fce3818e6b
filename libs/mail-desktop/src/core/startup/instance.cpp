#include "corvenzo/startup/instance.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace corvenzo::startup {

namespace {

constexpr std::string_view kShowRequest = "show\n";
constexpr std::string_view kShowAnswer = "ok\n";

bool socket_address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

std::string socket_path_in(const std::string& data_dir) {
  return (std::filesystem::path(data_dir) / kSocketFileName).string();
}

// Listens on the folder's socket; only the lock's holder calls it, so a file left there by a crashed run can
// go. A path too long for a socket address leaves the instance without one.
int listen_on(const std::string& path) {
  sockaddr_un address;
  if (!socket_address(path, address)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  ::unlink(path.c_str());
  mode_t old_mask = ::umask(0077);
  bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::umask(old_mask);
  if (!bound || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(other.fd_), listen_fd_(other.listen_fd_), socket_path_(std::move(other.socket_path_)) {
  other.fd_ = -1;
  other.listen_fd_ = -1;
  other.socket_path_.clear();
}

InstanceLock::~InstanceLock() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (fd_ >= 0) ::close(fd_);
}

bool InstanceLock::serve_one() const {
  if (listen_fd_ < 0) return false;
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  bool asked = false;
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid()) {
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[16];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0 && std::string_view(buffer, static_cast<size_t>(n)) == kShowRequest) {
      asked = true;
      [[maybe_unused]] auto sent = ::send(fd, kShowAnswer.data(), kShowAnswer.size(), MSG_NOSIGNAL);
    }
  }
  ::close(fd);
  return asked;
}

base::Result<void> ask_running_instance(const std::string& data_dir) {
  sockaddr_un address;
  if (!socket_address(socket_path_in(data_dir), address)) return base::fail(std::string(kAlreadyRunning));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::fail(std::string(kAlreadyRunning));
  // The running instance answers from its event loop; one that does not within the time-out is stuck.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  bool answered = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, kShowRequest.data(), kShowRequest.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(kShowRequest.size())) {
    char buffer[16];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    answered = n > 0 && std::string_view(buffer, static_cast<size_t>(n)) == kShowAnswer;
  }
  ::close(fd);
  if (!answered) return base::fail(std::string(kAlreadyRunning));
  return {};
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
    if (err == EWOULDBLOCK) return base::fail(base::Error(std::string(kAlreadyRunning), kHeldElsewhere));
    return base::fail("Impossibile bloccare " + path + ": " + std::strerror(err));
  }
  std::string socket_path = socket_path_in(data_dir);
  int listen_fd = listen_on(socket_path);
  return InstanceLock(fd, listen_fd, listen_fd >= 0 ? socket_path : std::string());
}

bool display_answers(DisplayKind kind, const std::string& name, const std::string& runtime_dir) {
#ifdef __APPLE__
  (void)kind, (void)name, (void)runtime_dir;
  return true;
#else
  if (kind == DisplayKind::Wayland) {
    // A name with a slash is a socket path of its own; otherwise the socket lives in the runtime folder.
    std::string path = name.find('/') != std::string::npos ? name : runtime_dir + "/" + name;
    if (name.find('/') == std::string::npos && runtime_dir.empty()) return false;
    sockaddr_un addr{};
    if (path.size() >= sizeof(addr.sun_path)) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
  }
  // The X library Qt's own platform plugin uses, opened here so that the probe speaks the same protocol
  // (host forms, abstract sockets, authority files) without linking it into a program that may run headless.
  void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!xcb) return false;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
  auto has_error = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
  bool ok = false;
  if (connect && has_error && disconnect) {
    void* c = connect(name.c_str(), nullptr);
    ok = c && has_error(c) == 0;
    // A failed connection is still an object to free.
    if (c) disconnect(c);
  }
  ::dlclose(xcb);
  return ok;
#endif
}

base::Result<void> check_display(const std::function<std::optional<std::string>(const char*)>& variable,
                                 const DisplayProbe& probe) {
  auto value = [&](const char* name) { return variable(name).value_or(std::string()); };
  const std::string platform = value("QT_QPA_PLATFORM");
  // Only the window-system platforms need a display; offscreen, minimal, vnc and the rest do not.
  const bool xcb_only = platform.starts_with("xcb");
  const bool wayland_only = platform.starts_with("wayland");
  if (!platform.empty() && !xcb_only && !wayland_only) return {};
#ifdef __APPLE__
  (void)probe;
  return {};
#else
  const std::string x = value("DISPLAY"), wayland = value("WAYLAND_DISPLAY"),
                    runtime = value("XDG_RUNTIME_DIR");
  const bool may_x = !wayland_only && !x.empty(), may_wayland = !xcb_only && !wayland.empty();
  if (!may_x && !may_wayland)
    return base::fail(
        "Nessuno schermo raggiungibile (DISPLAY e WAYLAND_DISPLAY non sono impostati); per un avvio senza "
        "schermo imposta QT_QPA_PLATFORM=offscreen");
  if (may_x && probe(DisplayKind::X11, x, runtime)) return {};
  if (may_wayland && probe(DisplayKind::Wayland, wayland, runtime)) return {};
  std::string tried = may_x ? "DISPLAY=" + x : std::string();
  if (may_wayland) tried += (tried.empty() ? "" : ", ") + std::string("WAYLAND_DISPLAY=") + wayland;
  return base::fail("Nessuno schermo raggiungibile (" + tried +
                    " non risponde); per un avvio senza schermo imposta QT_QPA_PLATFORM=offscreen");
#endif
}

}  // namespace corvenzo::startup
