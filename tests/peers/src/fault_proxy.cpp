/*
 * Relays TCP connections to a target server and can delay, stall or cut each direction after a set
 * number of bytes. accept_loop() pairs each client with a connection of its own to the target and
 * gives the pair to a pump() thread. The limits, the delay and the byte counts belong to the
 * proxy, not to a connection, so bytes of earlier connections count towards a limit too. Pumps
 * read them afresh as they go, which lets a test change them during a transfer.
 */
#include "test_peers/fault_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <stdexcept>

#include "test_peers/support.hpp"

namespace test_peers {

namespace {

using Clock = std::chrono::steady_clock;

// Takes dotted numbers only; a host name such as "localhost" throws.
sockaddr_in ipv4(const std::string& address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
    throw std::runtime_error("fault proxy: not an IPv4 address: " + address);
  }
  return a;
}

// send() may take only part of the data, so it repeats until all is out. On false, some of the
// bytes may already have gone.
bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The due time is fixed when the bytes are read. Only the front of a queue is examined, so a chunk
// read after the delay was lowered still waits behind older ones and the byte order holds.
struct Chunk {
  Clock::time_point due;
  std::string bytes;
};

}  // namespace

FaultProxy::FaultProxy(std::string target_address, uint16_t target_port, std::string listen_address)
    : target_address_(std::move(target_address)),
      target_port_(target_port),
      listen_address_(std::move(listen_address)) {
  signal(SIGPIPE, SIG_IGN);
  const Listener listener = listen_on(listen_address_, 16, "fault proxy");
  listener_ = listener.fd;
  port_ = listener.port;
  acceptor_ = std::thread([this] { accept_loop(); });
}

FaultProxy::~FaultProxy() {
  stop_ = true;
  // The acceptor ends first, so that no pump is added while the others are joined. Pumps do not
  // take mutex_, so holding it during the joins cannot block them.
  acceptor_.join();
  std::lock_guard lock(mutex_);
  for (auto& t : pumps_)
    t.join();
  ::close(listener_);
}

void FaultProxy::accept_loop() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in t = ipv4(target_address_, target_port_);
    // When the target refuses, the client sees its connection accepted and then closed, and
    // connections_ does not count it.
    if (::connect(server, reinterpret_cast<sockaddr*>(&t), sizeof t) != 0) {
      ::close(server);
      ::close(client);
      continue;
    }
    int on = 1;
    // Without this, Nagle's algorithm could hold small chunks back beyond their due time and blur
    // the delays.
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ++connections_;
    std::lock_guard lock(mutex_);
    pumps_.emplace_back([this, client, server] { pump(client, server); });
  }
}

// One connection, both directions, on one thread: read what is there, queue it with its due time, write what
// is due. Index 0 carries client bytes to the server, index 1 server bytes to the client.
void FaultProxy::pump(int client, int server) {
  const int source[2] = {client, server};
  const int sink[2] = {server, client};
  std::deque<Chunk> queue[2];
  bool open[2] = {true, true};
  bool cut = false;
  while (!stop_ && !cut) {
    auto now = Clock::now();
    // Write what is due.
    for (int d = 0; d < 2 && !cut; ++d) {
      while (!queue[d].empty() && queue[d].front().due <= now) {
        std::string& bytes = queue[d].front().bytes;
        uint64_t before = forwarded_[d].load();
        uint64_t room = std::min(cut_[d].load(), stall_[d].load());
        // The comparison keeps the unsigned subtraction from wrapping when a limit is set below
        // what has already passed. With a limit of 1000, 900 bytes forwarded and a chunk of 300,
        // room is 100: 100 bytes go out and 200 stay.
        room = room > before ? room - before : 0;
        size_t take = static_cast<size_t>(std::min<uint64_t>(room, bytes.size()));
        if (take > 0 && !write_all(sink[d], bytes.data(), take)) {
          cut = true;
          break;
        }
        forwarded_[d] += take;
        if (take < bytes.size()) {
          // A cut needs a byte beyond the limit: a chunk that ends exactly on it is sent whole,
          // and the connection drops when the next one is due.
          if (forwarded_[d].load() >= cut_[d].load()) cut = true;
          bytes.erase(0, take);
          break;  // stalled (or cut): the rest waits
        }
        queue[d].pop_front();
      }
    }
    if (cut) break;
    if (!open[0] && !open[1] && queue[0].empty() && queue[1].empty()) break;
    // Wait for input or the next due chunk.
    int wait_ms = 10;
    for (int d = 0; d < 2; ++d) {
      if (queue[d].empty()) continue;
      bool stalled = forwarded_[d].load() >= std::min(cut_[d].load(), stall_[d].load());
      // A stalled chunk is usually overdue and would make the wait 0, turning the loop into a busy
      // one. Skipping it leaves the 10 ms ceiling, after which a raised limit is noticed.
      if (stalled) continue;
      auto until = std::chrono::duration_cast<std::chrono::milliseconds>(queue[d].front().due - now).count();
      wait_ms = static_cast<int>(std::clamp<int64_t>(until, 0, wait_ms));
    }
    pollfd p[2] = {{source[0], static_cast<short>(open[0] ? POLLIN : 0), 0},
                   {source[1], static_cast<short>(open[1] ? POLLIN : 0), 0}};
    int ready = ::poll(p, 2, wait_ms);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    for (int d = 0; d < 2; ++d) {
      // Hang-ups and errors also go to recv(), which hands over any bytes still buffered before it
      // reports the end.
      if (!open[d] || (p[d].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[65536];
      ssize_t n = ::recv(source[d], buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // One side hung up: once its queued bytes are out, the other side learns it too.
        open[d] = false;
        // Closes only the writing half, so that answers can still travel the other way.
        if (queue[d].empty()) ::shutdown(sink[d], SHUT_WR);
        continue;
      }
      queue[d].push_back({Clock::now() + std::chrono::milliseconds(delay_ms_[d].load()),
                          std::string(buffer, static_cast<size_t>(n))});
    }
    // Handles a direction that ended while chunks were still queued, once they have been written;
    // an earlier shutdown would lose the delayed tail.
    for (int d = 0; d < 2; ++d)
      if (!open[d] && queue[d].empty()) ::shutdown(sink[d], SHUT_WR);
  }
  ::close(client);
  ::close(server);
}

}  // namespace test_peers
