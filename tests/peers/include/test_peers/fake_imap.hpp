#pragma once
// A scripted IMAP server on loopback: it accepts connections (plain or TLS), plays canned lines, reads what
// the client sends and records every byte received.
//
//   FakeImapServer server({send("* OK ready\r\n"), read_line(), send("{tag} OK done\r\n")});
//   ... connect to 127.0.0.1:server.port() ...
//   EXPECT_THAT(server.received(), HasSubstr("LOGIN"));
//
// "{tag}" in a sent text stands for the first word of the last line read (the client's command tag).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_peers {

struct ScriptStep {
  enum class Kind { send, read_line, read_until_closed, close, pause, send_until_closed } kind;
  std::string text;
};
inline ScriptStep send(std::string text) {
  return {ScriptStep::Kind::send, std::move(text)};
}
inline ScriptStep read_line() {
  return {ScriptStep::Kind::read_line, {}};
}
inline ScriptStep read_until_closed() {
  return {ScriptStep::Kind::read_until_closed, {}};
}
inline ScriptStep hang_up() {
  return {ScriptStep::Kind::close, {}};
}
// Waits before the next step (keep-alives and late answers at chosen moments).
inline ScriptStep pause(std::chrono::milliseconds duration) {
  return {ScriptStep::Kind::pause, std::to_string(duration.count())};
}

// Sends `text` again and again, each time in a write of its own, until the client hangs up: an answer kept
// alive with "* OK" lines for ever, or (one byte long) a line trickled a byte at a time.
inline ScriptStep send_until_closed(std::string text) {
  return {ScriptStep::Kind::send_until_closed, std::move(text)};
}

// Steps that greet, accept any LOGIN, and answer the next command with `lines` then "{tag} OK".
std::vector<ScriptStep> logged_in_script(const std::vector<std::string>& answer_lines = {});

class FakeImapServer {
 public:
  struct Options {
    std::string address = "127.0.0.1";
    bool tls = true;
    // Empty: a certificate of the shared test CA for localhost and 127.0.0.1.
    std::string cert_file;
    std::string key_file;
    // TLS 1.1 at most (and the security level that allows it), for the refusal test.
    bool tls11_only = false;
  };

  explicit FakeImapServer(std::vector<ScriptStep> script);
  FakeImapServer(std::vector<ScriptStep> script, Options options);
  // The first connection plays `scripts[0]`, the second `scripts[1]`, and so on; the last one plays on.
  explicit FakeImapServer(std::vector<std::vector<ScriptStep>> scripts);
  ~FakeImapServer();
  FakeImapServer(const FakeImapServer&) = delete;
  FakeImapServer& operator=(const FakeImapServer&) = delete;

  uint16_t port() const { return port_; }
  const std::string& address() const { return options_.address; }
  // Everything clients sent so far (after TLS).
  std::string received() const;
  int connections() const { return connections_.load(); }
  // Waits until the script of the first connection has run to its end.
  void wait_done();

 private:
  void serve();
  void play(int fd, const std::vector<ScriptStep>& script);

  std::vector<std::vector<ScriptStep>> scripts_;
  Options options_;
  int listener_ = -1;
  uint16_t port_ = 0;
  void* context_ = nullptr;  // SSL_CTX
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<bool> done_{false};
  mutable std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

}  // namespace test_peers
