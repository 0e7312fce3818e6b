#pragma once
// A TCP proxy on loopback that forwards every connection it accepts to one peer and can be told to misbehave:
// cut both connections once a number of bytes has passed in one direction, stop forwarding one direction
// (a stall: the connections stay open, nothing more arrives), or hold every chunk of one direction back for a
// while (latency). Byte counts are the bytes on the wire, TLS records included, summed over all connections.
//
//   FaultProxy proxy("127.0.0.1", dovecot->port());
//   ... log in through 127.0.0.1:proxy.port() ...
//   proxy.cut_after(FaultProxy::to_client, proxy.forwarded(FaultProxy::to_client) + 500);

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_peers {

class FaultProxy {
 public:
  enum Direction { to_server = 0, to_client = 1 };
  static constexpr uint64_t kNever = UINT64_MAX;

  FaultProxy(std::string target_address, uint16_t target_port, std::string listen_address = "127.0.0.1");
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  uint16_t port() const { return port_; }
  const std::string& address() const { return listen_address_; }

  // Once `total` bytes have gone that way, both sides of every connection are closed; the byte that would
  // cross the mark is not forwarded.
  void cut_after(Direction d, uint64_t total) { cut_[d] = total; }
  // Once `total` bytes have gone that way, nothing more is forwarded in that direction.
  void stall_after(Direction d, uint64_t total) { stall_[d] = total; }
  // Every chunk read in that direction is forwarded `delay` later.
  void set_delay(Direction d, std::chrono::milliseconds delay) { delay_ms_[d] = delay.count(); }
  // The bytes forwarded that way so far.
  uint64_t forwarded(Direction d) const { return forwarded_[d].load(); }
  int connections() const { return connections_.load(); }

 private:
  void accept_loop();
  void pump(int client, int server);

  std::string target_address_;
  uint16_t target_port_;
  std::string listen_address_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> cut_[2] = {kNever, kNever};
  std::atomic<uint64_t> stall_[2] = {kNever, kNever};
  std::atomic<int64_t> delay_ms_[2] = {0, 0};
  std::atomic<uint64_t> forwarded_[2] = {0, 0};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<std::thread> pumps_;
  std::thread acceptor_;
};

}  // namespace test_peers
