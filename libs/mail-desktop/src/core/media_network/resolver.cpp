// The system resolver on c-ares: a lookup that can be given up at the request's deadline, which the C
// library's getaddrinfo cannot.

#include <ares.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "corvenzo/media_network/media_network.hpp"

namespace corvenzo::media_network {

namespace {

// Bounds how many addresses one answer can contribute; on_answer stops walking the list once it
// has this many.
constexpr size_t kMaxAddresses = 16;

// Shared between SystemResolver::resolve and on_answer, which c-ares reaches through a plain
// pointer. It must outlive the channel, since destroying a channel still calls back for a pending
// query.
struct Lookup {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<SocketAddress> addresses;
  uint16_t port = 0;
};

// Called by c-ares once per lookup, on success and on failure alike. `done` is set first in either
// case, because the loop in resolve waits for it. The callback owns `result` and has to free it on
// each path, so the addresses are copied out before that.
void on_answer(void* arg, int status, int, ares_addrinfo* result) {
  auto* lookup = static_cast<Lookup*>(arg);
  lookup->done = true;
  lookup->status = status;
  if (status != ARES_SUCCESS || result == nullptr) {
    if (result) ares_freeaddrinfo(result);
    return;
  }
  for (const ares_addrinfo_node* n = result->nodes; n && lookup->addresses.size() < kMaxAddresses;
       n = n->ai_next) {
    SocketAddress a;
    // The query names no service, so the port comes from the URL instead of from the answer.
    a.port = lookup->port;
    if (n->ai_family == AF_INET && n->ai_addrlen >= sizeof(sockaddr_in)) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(n->ai_addr);
      // The bytes stay in network order, so bytes[0] is the first octet, which is the layout
      // public_ip reads.
      std::memcpy(a.ip.bytes.data(), &in->sin_addr, 4);
    } else if (n->ai_family == AF_INET6 && n->ai_addrlen >= sizeof(sockaddr_in6)) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(n->ai_addr);
      a.ip.v6 = true;
      std::memcpy(a.ip.bytes.data(), &in6->sin6_addr, 16);
    } else {
      continue;
    }
    lookup->addresses.push_back(a);
  }
  ares_freeaddrinfo(result);
}

}  // namespace

base::expected<std::vector<SocketAddress>, Failure> SystemResolver::resolve(
    const Url& url, Clock::time_point deadline, const KeepGoing& keep_going) const {
  const uint16_t port = url.port_or_default();
  // A literal address needs no lookup: the parser already left its bytes in url.ip, and this path
  // ignores the deadline and keep_going.
  if (url.host_kind != HostKind::Domain) {
    SocketAddress a;
    a.ip.v6 = url.host_kind == HostKind::Ipv6;
    a.ip.bytes = url.ip;
    a.port = port;
    return std::vector<SocketAddress>{a};
  }
  // Library initialisation runs once per process even when several threads resolve at the same
  // time. Its status is kept, so a failure is reported by each later lookup too.
  static std::once_flag once;
  static int init_status = ARES_SUCCESS;
  std::call_once(once, [] { init_status = ares_library_init(ARES_LIB_INIT_ALL); });
  auto fail = [](NetError kind, std::string detail) {
    return base::unexpected<Failure>(Failure{kind, std::move(detail)});
  };
  if (init_status != ARES_SUCCESS) return fail(NetError::HostNotFound, "c-ares non disponibile");

  ares_channel channel = nullptr;
  if (ares_init(&channel) != ARES_SUCCESS) return fail(NetError::HostNotFound, "c-ares non disponibile");
  Lookup lookup;
  lookup.port = port;
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Keeps the order of the answer and spares c-ares the extra work of sorting by reachability.
  hints.ai_flags = ARES_AI_NOSORT;
  ares_getaddrinfo(channel, url.host.c_str(), nullptr, &hints, on_answer, &lookup);
  bool timed_out = false, given_up = false;
  // c-ares may answer before ares_getaddrinfo returns, in which case the loop body never runs. The
  // deadline is tested before keep_going, so when both have ended the result is Timeout.
  while (!lookup.done) {
    const auto now = Clock::now();
    if (now >= deadline) {
      timed_out = true;
      break;
    }
    if (keep_going && !keep_going()) {
      given_up = true;
      break;
    }
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    const int mask = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    nfds_t count = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(mask, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(mask, i)) events |= POLLOUT;
      if (events) fds[count++] = pollfd{socks[i], events, 0};
    }
    timeval max{}, tv{};
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
    max.tv_sec = static_cast<time_t>(left / 1'000'000);
    max.tv_usec = static_cast<suseconds_t>(left % 1'000'000);
    // c-ares returns the shorter of the time left and its own next retry. The conversion below
    // rounds up to whole milliseconds: 1500 µs becomes 2 ms, and 300 µs becomes 1 instead of 0,
    // which would make the loop spin.
    const timeval* wait = ares_timeout(channel, &max, &tv);
    // Woken at least every 100 ms to ask whether the lookup is still wanted.
    const int ms = std::min(100, static_cast<int>(wait->tv_sec * 1000 + (wait->tv_usec + 999) / 1000));
    const int ready = ::poll(fds, count, ms);
    if (ready <= 0) {
      // With no socket ready, this call lets c-ares handle its expired timers, such as resending a
      // query or giving up on a server.
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      continue;
    }
    // Errors and hang-ups are passed as readable, so c-ares reads the socket, notices the failure
    // and can move on.
    for (nfds_t i = 0; i < count; ++i)
      ares_process_fd(channel, (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD,
                      (fds[i].revents & POLLOUT) ? fds[i].fd : ARES_SOCKET_BAD);
  }
  ares_destroy(channel);  // a lookup still running ends here, its answer unused
  // These flags come before lookup.status because destroying the channel with a query pending
  // calls on_answer, which overwrites the status with an error of its own.
  if (given_up) return fail(NetError::Aborted, "interrotto");
  if (timed_out) return fail(NetError::Timeout, "risoluzione del nome non completata in tempo");
  if (lookup.status != ARES_SUCCESS) return fail(NetError::HostNotFound, ares_strerror(lookup.status));
  // A successful answer can still be empty, since on_answer skips nodes that are neither IPv4 nor
  // IPv6.
  if (lookup.addresses.empty()) return fail(NetError::HostNotFound, "host not found");
  return lookup.addresses;
}

}  // namespace corvenzo::media_network
