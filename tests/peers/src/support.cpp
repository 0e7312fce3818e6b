/*
 * Gives the test peers whole-file reads and writes, a SHA-256 digest, IPv4 listeners and port
 * checks, and ways to run child processes. Most failures are thrown as runtime_error. run_program
 * waits for its child and returns the output, while spawn only returns a process id, which its
 * caller must later hand to stop_process, or reap itself, so that no child is left behind.
 */
#include "test_peers/support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace test_peers {

TempDir::TempDir(const std::string& prefix) : test_support::TempDir(prefix) {
  // Lets processes of other users enter and read the directory; only the owner may write.
  if (::chmod(path().c_str(), 0755) != 0)
    throw std::runtime_error("chmod " + path() + ": " + std::strerror(errno));
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty string, not an exception.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

sockaddr_in loopback(const std::string& address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
    throw std::runtime_error("bad address " + address);
  return a;
}

}  // namespace

std::string sha256_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

Listener listen_on(const std::string& address, int backlog, const std::string& who) {
  sockaddr_in a = loopback(address, 0);
  Listener out;
  out.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (out.fd < 0) throw std::runtime_error(who + ": cannot make a socket: " + std::strerror(errno));
  int on = 1;
  setsockopt(out.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  socklen_t len = sizeof a;
  // Port 0 lets the kernel choose; getsockname writes the choice back into a.
  if (bind(out.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(out.fd, backlog) != 0 ||
      getsockname(out.fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    // Copied before close(), which may change errno.
    const std::string reason = std::strerror(errno);
    close(out.fd);
    throw std::runtime_error(who + ": cannot listen on " + address + ": " + reason);
  }
  out.port = ntohs(a.sin_port);
  return out;
}

uint16_t free_port(const std::string& address) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(address, 0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    throw std::runtime_error("cannot bind " + address);
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // The port is free again from here, so another process can take it before the caller binds it.
  close(fd);
  return ntohs(a.sin_port);
}

bool wait_for_port(const std::string& address, uint16_t port, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  sockaddr_in a = loopback(address, port);
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

namespace {

// The pointers go into the caller's strings, which must outlive the result; exec needs the null at
// the end.
std::vector<char*> argv_of(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv)
    out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

RunResult run_program(const std::vector<std::string>& argv, const std::string& input) {
  int out_pipe[2], in_pipe[2];
  // Close-on-exec drops the child's spare pipe ends, while the dup2 copies stay open. A leftover
  // write end of in_pipe would keep the child from seeing the end of its input.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(in_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  auto args = argv_of(argv);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent's copy must go, or the read loop below would never see the end of output.
  close(out_pipe[1]);
  close(in_pipe[0]);
  // Input is fed from a second thread: a child that fills its output pipe before reading all input
  // would otherwise block both sides.
  std::thread feeder([&] {
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(in_pipe[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(in_pipe[1]);
  });
  RunResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(out_pipe[0], buffer, sizeof buffer)) > 0)
    result.output.append(buffer, static_cast<size_t>(n));
  close(out_pipe[0]);
  feeder.join();
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1; a program that cannot be run gives 127.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  auto args = argv_of(argv);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e)
    env_text.emplace_back(*e);
  for (const auto& e : extra_env)
    env_text.push_back(e);
  // Built before fork(): in a process with several threads the child should not allocate memory
  // before exec.
  auto env = argv_of(env_text);
  pid_t pid = fork();
  if (pid == 0) {
    execvpe(args[0], args.data(), env.data());
    _exit(127);
  }
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

void stop_process(pid_t pid) {
  // kill() with 0 or -1 would reach a whole group or every process allowed.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Allows about 2 seconds for a normal end before SIGKILL.
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace test_peers
