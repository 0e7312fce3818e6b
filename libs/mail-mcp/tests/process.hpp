#pragma once
// Runs the real corvenzo-mcp executable over pipes, with an environment of the test's choosing.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/temp_dir.hpp"

extern char** environ;

namespace mcp_test {

inline std::string server_binary() {
  return CORVENZO_MCP_BIN;
}

using test_support::TempDir;

// The environment the server starts with: nothing of the test process leaks in except PATH.
using Env = std::map<std::string, std::string>;

struct Outcome {
  std::string out, err;
  int status = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;   // the signal that ended it
};

class Process {
 public:
  explicit Process(const Env& env) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
      throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> vars;
    for (const auto& [k, v] : env)
      vars.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& v : vars)
      envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string bin = server_binary();
    char* argv[] = {bin.data(), nullptr};
    if (posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, envp.data()) != 0)
      throw std::runtime_error("spawn failed");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Process() {
    close_input();
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(in_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("write to server failed");
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  // One answer line, newline included; empty when the server closed its output first.
  std::string read_line() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1) {
      line.push_back(c);
      if (c == '\n') break;
    }
    return line;
  }
  // Whether an answer is waiting after `ms` milliseconds.
  bool readable(int ms) {
    pollfd p{out_, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }
  pid_t pid() const { return pid_; }
  // The peak resident memory of the running program itself, in KiB (the accounting of the exit status would
  // also count the spawning test's pages shared before exec).
  long peak_rss_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  void close_output() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

  // Closes the input, collects the rest of both outputs and waits for the end.
  Outcome finish() {
    close_input();
    Outcome o;
    std::vector<pollfd> fds;
    if (out_ >= 0) fds.push_back({out_, POLLIN, 0});
    fds.push_back({err_, POLLIN, 0});
    char buf[65536];
    while (!fds.empty()) {
      if (::poll(fds.data(), fds.size(), 30000) <= 0) break;
      for (size_t i = 0; i < fds.size();) {
        if (fds[i].revents) {
          ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
          if (n > 0) {
            (fds[i].fd == err_ ? o.err : o.out).append(buf, static_cast<size_t>(n));
          } else {
            fds.erase(fds.begin() + static_cast<long>(i));
            continue;
          }
        }
        ++i;
      }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    return o;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
};

// Feeds all of `input` while collecting the output, for inputs larger than a pipe holds.
inline Outcome run(const Env& env, const std::string& input) {
  Process p(env);
  // A writer thread would do too; the server answers as it reads, so interleave through a child writer.
  pid_t writer = ::fork();
  if (writer == 0) {
    try {
      p.send(input);
    } catch (...) {
    }
    ::_exit(0);
  }
  p.close_input();
  Outcome o = p.finish();
  ::waitpid(writer, nullptr, 0);
  return o;
}

inline Env base_env(const std::string& db_path) {
  Env env{{"CORVENZO_DB_PATH", db_path}, {"TZ", "UTC"}};
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  return env;
}

}  // namespace mcp_test
