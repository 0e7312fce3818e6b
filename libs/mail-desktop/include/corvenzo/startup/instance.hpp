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
// Where the running instance listens for a later start's request to bring its main window back.
inline constexpr std::string_view kSocketFileName = ".corvenzo.sock";
inline constexpr std::string_view kAlreadyRunning = "Corvenzo è già in esecuzione";
// The kind of acquire()'s failure while another process holds the lock.
inline constexpr base::ErrorKind kHeldElsewhere{"HeldElsewhere"};

class InstanceLock {
 public:
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

  // Creates the data folder when missing (owner only) and takes the lock; fails with kAlreadyRunning while
  // another process holds it.
  static base::Result<InstanceLock> acquire(const std::string& data_dir);

  // The listening socket of the holder (-1 when it could not listen); readable when a later start calls.
  int listen_fd() const { return listen_fd_; }
  // Answers one waiting caller; true when it asked for the main window. Callers of another user are refused.
  bool serve_one() const;

 private:
  InstanceLock(int fd, int listen_fd, std::string socket_path)
      : fd_(fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}
  int fd_ = -1;
  int listen_fd_ = -1;
  std::string socket_path_;
};

// Asks the instance that holds the data folder's lock to bring its main window back; fails when it cannot be
// reached or does not answer.
base::Result<void> ask_running_instance(const std::string& data_dir);

enum class DisplayKind { X11, Wayland };

// Whether the display `name` (DISPLAY's or WAYLAND_DISPLAY's value) accepts a client now: X by a real
// connection, authentication included; Wayland by its socket. `runtime_dir` is XDG_RUNTIME_DIR's value.
bool display_answers(DisplayKind kind, const std::string& name, const std::string& runtime_dir);

using DisplayProbe =
    std::function<bool(DisplayKind, const std::string& name, const std::string& runtime_dir)>;

// Whether the window system can be reached before Qt is asked to, whose own answer is an abort. `variable`
// reads the environment (none: unset); `probe` asks a display whether it answers.
base::Result<void> check_display(const std::function<std::optional<std::string>(const char*)>& variable,
                                 const DisplayProbe& probe = display_answers);

}  // namespace corvenzo::startup
