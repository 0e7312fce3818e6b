#pragma once
// Loopback web servers for the fetch tests: a "public" server on 127.0.0.1 and a "private" one on
// 127.0.0.2 that must never see a connection, names resolved by a scripted resolver, and an address policy
// that counts 127.0.0.1 alone as public.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "corvenzo/media_network/media_network.hpp"
#include "test_peers/https_server.hpp"
#include "test_peers/test_ca.hpp"

namespace corvenzo::media_network::testing {

// Names to addresses; a name with several answers gives them in turn, the last one from then on.
class ScriptedResolver final : public Resolver {
 public:
  void set(const std::string& host, std::vector<std::vector<SocketAddress>> answers) {
    std::lock_guard lock(mutex_);
    answers_[host] = {std::move(answers), 0};
  }
  size_t lookups(const std::string& host) const {
    std::lock_guard lock(mutex_);
    auto it = answers_.find(host);
    return it == answers_.end() ? 0 : it->second.second;
  }
  base::expected<std::vector<SocketAddress>, Failure> resolve(const Url& url, Clock::time_point,
                                                              const KeepGoing&) const override {
    std::lock_guard lock(mutex_);
    auto it = answers_.find(url.host);
    if (it == answers_.end()) return base::unexpected<Failure>(Failure{NetError::HostNotFound, "unknown"});
    auto& [list, used] = it->second;
    const auto& answer = list[std::min(used, list.size() - 1)];
    ++used;
    return answer;
  }
  std::string debug_text() const override { return "ScriptedResolver"; }

 private:
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::pair<std::vector<std::vector<SocketAddress>>, size_t>> answers_;
};

inline IpAddress ip(const char* text) {
  return *IpAddress::parse(text);
}

inline bool only_first_loopback_public(const IpAddress& a) {
  return a == ip("127.0.0.1");
}

struct Loopback {
  test_peers::IssuedCertificate cert = test_peers::TestCa::shared().issue(
      {"public.test", "private.test", "mixed.test", "rebind.test", "images.test"},
      {"127.0.0.1", "127.0.0.2"});
  test_peers::HttpsServer public_server;
  test_peers::HttpsServer private_server;
  std::shared_ptr<ScriptedResolver> resolver = std::make_shared<ScriptedResolver>();

  explicit Loopback(test_peers::HttpsServer::Handler handler)
      : public_server(std::move(handler), {cert.cert_file, cert.key_file, "127.0.0.1"}),
        private_server(
            [](const test_peers::HttpRequest&) { return test_peers::HttpReply{.body = "private"}; },
            {cert.cert_file, cert.key_file, "127.0.0.2"}) {
    const SocketAddress pub{ip("127.0.0.1"), public_server.port()};
    const SocketAddress priv{ip("127.0.0.2"), private_server.port()};
    for (const char* name : {"public.test", "images.test", "127.0.0.1"})
      resolver->set(name, {{pub}});
    for (const char* name : {"private.test", "127.0.0.2"})
      resolver->set(name, {{priv}});
    resolver->set("mixed.test", {{pub, priv}});
    resolver->set("rebind.test", {{pub}, {priv}});
  }

  AgentOptions options() const {
    return {.resolver = resolver,
            .is_public = only_first_loopback_public,
            .ca_file = test_peers::TestCa::shared().cert_file()};
  }
};

}  // namespace corvenzo::media_network::testing
