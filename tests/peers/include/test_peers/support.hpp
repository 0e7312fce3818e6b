#pragma once
// Small pieces the peers share: a temporary folder that removes itself, loopback ports, child processes.
// Setup failures throw std::runtime_error: the test that needed the peer fails with the reason.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "test_support/temp_dir.hpp"

namespace test_peers {

// A test_support::TempDir opened to mode 0755, so that a server's unprivileged user can reach into it.
class TempDir : public test_support::TempDir {
 public:
  explicit TempDir(const std::string& prefix = "corvenzo-test");
};

void write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);

// The SHA-256 digest of `data` in lower-case hexadecimal, as catalogues and checksum files write it.
std::string sha256_hex(const std::string& data);

// A TCP socket listening on the IPv4 `address`, at a port the system picks, for `backlog` waiting
// connections. Throws std::runtime_error that names `who` when it cannot.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
};
Listener listen_on(const std::string& address, int backlog, const std::string& who);

// A port on `address` that nothing listens on right now.
uint16_t free_port(const std::string& address = "127.0.0.1");
// Waits until a TCP connection to address:port succeeds; false after `limit`.
bool wait_for_port(const std::string& address, uint16_t port, std::chrono::milliseconds limit);

// Runs a program to completion; its exit status and standard output (standard error goes to the test's).
struct RunResult {
  int status = -1;
  std::string output;
};
RunResult run_program(const std::vector<std::string>& argv, const std::string& input = {});

// Starts a program in the background; its pid.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});
// SIGTERM, then waits for it (SIGKILL after two seconds).
void stop_process(pid_t pid);

}  // namespace test_peers
