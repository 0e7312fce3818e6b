#pragma once
// A Secret Service of the test's own: a private D-Bus session bus and gnome-keyring's secrets component on
// it, unlocked with a test password, with HOME and the XDG folders under a temporary folder. No desktop
// session is needed and the user's own keyring is never reached.
//
//   auto keychain = test_peers::Keychain::start();
//   keychain->use_in_this_process();  // before the first libsecret call of the process
//   auto found = keychain->secret_tool({"lookup", "service", "it.belvanti.quillpost", "account", id});

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "test_peers/support.hpp"

namespace test_peers {

class Keychain {
 public:
  // Starts the bus and the keyring and waits until the keyring owns its name on the bus; throws when either
  // does not come up.
  static std::unique_ptr<Keychain> start(const std::string& password = "keychain-test-password");
  ~Keychain();
  Keychain(const Keychain&) = delete;
  Keychain& operator=(const Keychain&) = delete;

  // "unix:path=..." of the private bus.
  const std::string& bus_address() const { return bus_address_; }
  // NAME=value lines that point a program at this bus and these folders.
  std::vector<std::string> environment() const;
  // Sets those variables in this process (libsecret reads them when it first connects).
  void use_in_this_process() const;
  // secret-tool with these arguments in that environment; its status and standard output.
  RunResult secret_tool(const std::vector<std::string>& args, const std::string& input = {}) const;

 private:
  Keychain() = default;
  TempDir dir_{"corvenzo-keychain-"};
  std::string bus_address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};

}  // namespace test_peers
