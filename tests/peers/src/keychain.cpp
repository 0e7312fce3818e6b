#include "test_peers/keychain.hpp"

#include <gio/gio.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace test_peers {

namespace {

// Forks `argv` with exactly `env` as its environment and `input` on its standard input, then closed.
pid_t spawn_with_input(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& input) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[0], 0);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    // Its own process group, so that nothing it starts outlives the test's stop.
    setpgid(0, 0);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(pipe_fds[0]);
  if (pid < 0) {
    close(pipe_fds[1]);
    throw std::runtime_error("fork failed");
  }
  if (!input.empty() &&
      write(pipe_fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    close(pipe_fds[1]);
    throw std::runtime_error("writing to a child failed");
  }
  close(pipe_fds[1]);
  return pid;
}

bool exited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

std::vector<std::string> Keychain::environment() const {
  const std::string root = dir_.path();
  std::vector<std::string> env = {
      "PATH=" + std::string(getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin"),
      "HOME=" + root + "/home",
      "XDG_RUNTIME_DIR=" + root + "/run",
      "XDG_DATA_HOME=" + root + "/home/.local/share",
      "XDG_CONFIG_HOME=" + root + "/home/.config",
      "XDG_CACHE_HOME=" + root + "/home/.cache",
  };
  if (!bus_address_.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
  return env;
}

void Keychain::use_in_this_process() const {
  for (const std::string& line : environment()) {
    auto eq = line.find('=');
    if (line.compare(0, eq, "PATH") == 0) continue;
    setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
  }
  unsetenv("DISPLAY");
  // libsecret talks over GIO's shared session-bus connection, which by default raises SIGTERM in the process
  // when its bus goes away: the private bus stops with this peer, and the rest of the test process must live
  // on. The connection made here is the one libsecret will share; its reference is kept for the process's
  // life.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))
    g_dbus_connection_set_exit_on_close(bus, FALSE);
}

std::unique_ptr<Keychain> Keychain::start(const std::string& password) {
  std::unique_ptr<Keychain> k(new Keychain());
  const std::string root = k->dir_.path();
  for (const char* sub : {"/home/.local/share", "/home/.config", "/home/.cache", "/run"}) {
    std::filesystem::create_directories(root + sub);
  }
  chmod((root + "/run").c_str(), 0700);
  const std::string socket = root + "/bus";
  k->bus_pid_ = spawn_with_input(
      {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket},
      k->environment(), {});
  for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) {
    if (exited(k->bus_pid_)) {
      k->bus_pid_ = -1;
      throw std::runtime_error("Keychain peer: dbus-daemon ended at start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!std::filesystem::exists(socket))
    throw std::runtime_error("Keychain peer: the session bus did not come up");
  k->bus_address_ = "unix:path=" + socket;

  // The password on standard input unlocks (and on first use creates) the login keyring, which becomes the
  // default collection.
  k->keyring_pid_ =
      spawn_with_input({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                       k->environment(), password);
  std::vector<std::string> ask = {"dbus-send",
                                  "--bus=" + k->bus_address_,
                                  "--print-reply",
                                  "--dest=org.freedesktop.DBus",
                                  "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus.NameHasOwner",
                                  "string:org.freedesktop.secrets"};
  for (int i = 0; i < 500; ++i) {
    if (exited(k->keyring_pid_)) {
      k->keyring_pid_ = -1;
      throw std::runtime_error("Keychain peer: gnome-keyring-daemon ended at start");
    }
    RunResult r = run_program(ask);
    if (r.status == 0 && r.output.find("boolean true") != std::string::npos) return k;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("Keychain peer: the keyring did not take its bus name");
}

RunResult Keychain::secret_tool(const std::vector<std::string>& args, const std::string& input) const {
  std::vector<std::string> argv = {"env", "-i"};
  for (const auto& e : environment())
    argv.push_back(e);
  argv.push_back("secret-tool");
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, input);
}

Keychain::~Keychain() {
  // The keyring first: it talks to the bus until it goes.
  for (pid_t pid : {keyring_pid_, bus_pid_}) {
    if (pid <= 0) continue;
    kill(-pid, SIGTERM);
    stop_process(pid);
    kill(-pid, SIGKILL);
  }
}

}  // namespace test_peers
