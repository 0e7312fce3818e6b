#pragma once
// An SMTP server on aiosmtpd (tests/peers/smtp_peer.py) started by the test on its own loopback address
// 127.0.0.x, on the real port of its mode (465 implicit TLS, 587 STARTTLS or plain), with a certificate of
// the shared test CA whose IP address SAN is that address. It saves every accepted envelope and message.
//
//   auto smtp = test_peers::SmtpPeer::start({.mode = test_peers::SmtpPeer::Mode::implicit_tls});
//   ... send to smtp->address():smtp->port() ...
//   auto mails = smtp->received();

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "test_peers/support.hpp"

namespace test_peers {

class SmtpPeer {
 public:
  enum class Mode { implicit_tls, starttls, plain };
  // What the server answers wrongly: AUTH with 535, RCPT with 554, DATA with 451, NOOP with 554, the
  // connection cut after the message is in and before its 250, or MAIL FROM with 550.
  enum class Failure { none, auth, rcpt, data, noop, cut_after_data, sender };

  struct Options {
    Mode mode = Mode::implicit_tls;
    Failure failure = Failure::none;
    std::string user = "alice";
    std::string password = "secret";
    // A certificate for the peer's own address from a CA that nobody trusts.
    bool untrusted_ca = false;
    // Empty: a certificate of the shared test CA (or the untrusted one) for the peer's own address.
    std::string cert_file{};
    std::string key_file{};
    // A program run with each accepted message on its standard input before the 250 is sent (a provider
    // that files sent mail into the mailbox itself, e.g. doveadm save).
    std::vector<std::string> file_with{};
  };

  struct Received {
    std::string mail_from;
    std::vector<std::string> rcpt_to;
    std::string data;  // the message bytes as received after DATA
  };

  // Starts the server on a fresh 127.0.0.x and waits until it accepts connections; throws when it does not
  // come up.
  static std::unique_ptr<SmtpPeer> start(Options options);
  ~SmtpPeer();
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;

  const std::string& address() const { return address_; }
  uint16_t port() const { return port_; }
  std::vector<Received> received() const;

  // A loopback address no other peer of this process has used.
  static std::string fresh_address();

 private:
  SmtpPeer() = default;
  TempDir dir_{"corvenzo-smtp-"};
  std::string address_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace test_peers
