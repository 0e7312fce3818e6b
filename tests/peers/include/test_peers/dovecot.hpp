#pragma once
// Dovecot started by the test itself (as root, in the foreground) on a generated configuration: implicit TLS
// on a free loopback port, the plain listener off, its runtime folders, logs and the users' Maildir homes
// under a temporary folder, a passwd-file of test users and a static userdb on the unprivileged `nobody`.
// The system's own Dovecot configuration and service are never read or touched.
//
//   auto dovecot = test_peers::Dovecot::start({});
//   dovecot->doveadm({"mailbox", "create", "-u", "alice", "Posta inviata"});

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "test_peers/support.hpp"

namespace test_peers {

class Dovecot {
 public:
  // Which capabilities the server announces after login (`imap_capability`).
  enum class Capabilities { full, without_idle, without_move, without_move_and_uidplus };

  struct Options {
    Capabilities capabilities = Capabilities::full;
    // User name and password pairs.
    std::vector<std::pair<std::string, std::string>> users{{"alice", "secret"}};
    std::string address = "127.0.0.1";
    // Empty: a certificate of the shared test CA for localhost and 127.0.0.1.
    std::string cert_file;
    std::string key_file;
    // Offer nothing newer than TLS 1.1 (and the security level that allows it).
    bool tls11_only = false;
    // False: no Sent mailbox (an account whose server has no folder for sent mail).
    bool sent_folder = true;
  };

  // Starts the server and waits until it accepts connections; throws when it does not come up.
  static std::unique_ptr<Dovecot> start(Options options);
  ~Dovecot();
  Dovecot(const Dovecot&) = delete;
  Dovecot& operator=(const Dovecot&) = delete;

  const std::string& address() const { return options_.address; }
  uint16_t port() const { return port_; }
  const std::string& config_file() const { return config_; }
  std::string home(const std::string& user) const { return dir_.path() + "/home/" + user; }
  // The capability line the server announces after login.
  static std::string capability_line(Capabilities capabilities);

  // Stops the server (its client connections end with it) and starts it again on the same port and mail.
  void restart();

  // doveadm on this server's configuration; its standard output. Throws when it fails.
  std::string doveadm(const std::vector<std::string>& args, const std::string& input = {}) const;

 private:
  explicit Dovecot(Options options) : options_(std::move(options)) {}
  Options options_;
  TempDir dir_{"corvenzo-dovecot-"};
  std::string config_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace test_peers
