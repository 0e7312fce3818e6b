#pragma once
// Fetching what a stranger's message points to (remote images, sender icons) from ordinary web servers on
// the public internet only: plain web addresses on their standard ports, no credentials, and no host that
// resolves to a loopback, private, link-local, shared, documentation, benchmarking, multicast or reserved
// address. The check is made on every hop of a request, redirects included, and every connection is pinned
// to the addresses that were checked, so a name that answers differently later cannot lead elsewhere.
//
//   auto http = media_network::agent(std::chrono::seconds(20), "Corvenzo", /*https_only=*/false);
//   auto reply = http->get("https://example.com/a.png", {.headers = {{"Accept", "image/*"}}});

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "corvenzo/media_network/url.hpp"
#include "mail_platform/http.hpp"

namespace corvenzo::media_network {

using IpAddress = mail_platform::http::IpAddress;
using SocketAddress = mail_platform::http::SocketAddress;

// True when the URL may be fetched at all: http on port 80 or https on 443, no user name or password,
// a host. The host's addresses are the resolver's to judge.
bool allowed_url(const Url& url);
// True when the address belongs to the public internet (IPv4-mapped IPv6 judged as IPv4).
bool public_ip(const IpAddress& ip);

using Clock = std::chrono::steady_clock;

// Why a request failed. A refused host or address is indistinguishable from a name that does not exist.
enum class NetError : uint8_t {
  HostNotFound,
  Timeout,
  Connect,
  NotHttps,
  TooManyRedirects,
  BodyTooLarge,
  Aborted,
  Transfer,
};

struct Failure {
  NetError kind = NetError::Transfer;
  std::string detail;
};

// Asked now and then while a lookup or a transfer runs; false gives it up at once.
using KeepGoing = std::function<bool()>;

// Turns a URL into the addresses to connect to, within the deadline.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual base::expected<std::vector<SocketAddress>, Failure> resolve(const Url& url,
                                                                      Clock::time_point deadline,
                                                                      const KeepGoing& keep_going) const = 0;
  virtual std::string debug_text() const = 0;
};

// The system's name resolution (c-ares: A and AAAA, at most 16 addresses), on the URL's port. IP literals
// are their own address.
class SystemResolver final : public Resolver {
 public:
  base::expected<std::vector<SocketAddress>, Failure> resolve(const Url& url, Clock::time_point deadline,
                                                              const KeepGoing& keep_going) const override;
  std::string debug_text() const override { return "SystemResolver"; }
};

using AddressPolicy = std::function<bool(const IpAddress&)>;

// The inner resolver behind the URL and address checks: any refused URL, empty answer or address outside
// the policy fails the whole name as host-not-found (the public addresses of a mixed answer are not used).
class PublicResolver final : public Resolver {
 public:
  explicit PublicResolver(std::shared_ptr<const Resolver> inner, AddressPolicy is_public = public_ip);
  base::expected<std::vector<SocketAddress>, Failure> resolve(const Url& url, Clock::time_point deadline,
                                                              const KeepGoing& keep_going) const override;
  std::string debug_text() const override { return "PublicResolver(" + inner_->debug_text() + ")"; }

 private:
  std::shared_ptr<const Resolver> inner_;
  AddressPolicy is_public_;
};

// What an agent is built on. The defaults are the real ones; only tests set them.
struct AgentOptions {
  std::shared_ptr<const Resolver> resolver;  // none: SystemResolver
  AddressPolicy is_public;                   // none: public_ip
  std::string ca_file;                       // an authority trusted besides the system's
};

struct Request {
  std::vector<std::pair<std::string, std::string>> headers{};
  // The body is refused past this many bytes (the transfer stops there).
  size_t max_body = SIZE_MAX;
  // Asked while the transfer runs; false stops it at once as aborted.
  KeepGoing keep_going{};
};

struct Response {
  long status = 0;
  std::string url;  // the address that answered, after the redirects followed
  std::vector<std::pair<std::string, std::string>> headers;  // the final response's own
  std::string body;
  std::optional<std::string_view> header(std::string_view name) const;
};

class Agent {
 public:
  virtual ~Agent() = default;
  // GET with the agent's deadline over the whole request, redirects (at most 5) included. An error status
  // is an ordinary response. Callable from any thread.
  virtual base::expected<Response, Failure> get(std::string_view url, const Request& request) const = 0;
};

// An agent shared by reference among its callers: the program's one HTTP client with a policy of this
// module's checks (the PublicResolver as the address veto) and the limits above.
std::shared_ptr<const Agent> agent(std::chrono::milliseconds timeout, std::string user_agent, bool https_only,
                                   AgentOptions options = {});

}  // namespace corvenzo::media_network
