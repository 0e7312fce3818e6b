// The agent is the program's one HTTP client with a policy: every hop (redirects are followed by the
// client, one at a time) is resolved and judged by the PublicResolver acting as the client's address veto,
// and the client pins the connection to the addresses it allowed.

#include <utility>

#include "corvenzo/media_network/media_network.hpp"

namespace corvenzo::media_network {

namespace {

namespace http = mail_platform::http;

constexpr int kMaxRedirects = 5;

// Carries a resolver failure through the HTTP client: the veto translates it with this function,
// and kind_of translates it back once the client has failed. The four named kinds survive the
// round trip unchanged; others come out as Transfer.
http::FailureKind client_kind(NetError kind) {
  switch (kind) {
    case NetError::HostNotFound:
      return http::FailureKind::HostNotFound;
    case NetError::Timeout:
      return http::FailureKind::Timeout;
    case NetError::Connect:
      return http::FailureKind::Connect;
    case NetError::Aborted:
      return http::FailureKind::Aborted;
    default:
      return http::FailureKind::Transfer;
  }
}

// Holds no state that changes between requests: each get builds its own policy and response, and
// reads the members only.
class ClientAgent final : public Agent {
 public:
  // A resolver supplied in the options is wrapped in PublicResolver just like the system one, so
  // replacing it does not bypass the address policy. Changing the policy itself takes
  // options.is_public.
  ClientAgent(std::chrono::milliseconds timeout, std::string user_agent, bool https_only,
              AgentOptions options)
      : https_only_(https_only),
        resolver_(std::make_shared<PublicResolver>(
            options.resolver ? options.resolver : std::make_shared<SystemResolver>(), options.is_public)),
        client_(client_options(timeout, std::move(user_agent), std::move(options.ca_file))) {}

  // Parses the URL, describes the limits in a policy, lets the client run the exchange and
  // collects head and body in `out` through callbacks. The request goes out with url->href(), the
  // normalised form, so the client sees the same spelling of the host that the parser judged. Text
  // that does not parse fails as HostNotFound before the client is called.
  base::expected<Response, Failure> get(std::string_view url_text, const Request& request) const override {
    auto url = parse_url(url_text);
    if (!url) return base::unexpected<Failure>(Failure{NetError::HostNotFound, "host not found"});
    http::Policy policy;
    // Applies to the scheme; the port and credentials are checked later, by allowed_url inside the
    // resolver.
    policy.schemes =
        https_only_ ? std::vector<std::string>{"https"} : std::vector<std::string>{"http", "https"};
    policy.max_redirects = kMaxRedirects;
    policy.max_body = request.max_body;
    policy.keep_going = request.keep_going;
    // Each hop arrives as text and is parsed anew, then resolved within the deadline the client
    // passes in. Returning addresses permits the hop, and returning a failure stops it. The lambda
    // captures `this` for resolver_, so the agent must stay alive while the request runs.
    policy.veto =
        [this](const std::string& hop, Clock::time_point deadline,
               const KeepGoing& keep_going) -> base::expected<std::vector<SocketAddress>, http::Failure> {
      auto parsed = parse_url(hop);
      if (!parsed) return refused(http::FailureKind::HostNotFound, "host not found");
      auto found = resolver_->resolve(*parsed, deadline, keep_going);
      if (!found) return refused(client_kind(found.error().kind), std::move(found.error().detail));
      return std::move(*found);
    };

    Response out;
    auto on_head = [&out](const http::Response& head) -> base::Result<void> {
      out.status = head.status;
      out.url = head.url;
      out.headers = head.headers;
      return {};
    };
    auto on_body = [&out](std::string_view bytes) -> base::Result<void> {
      out.body.append(bytes);
      return {};
    };
    auto done = client_.get(url->href(), request.headers, on_head, on_body, policy);
    if (!done)
      return base::unexpected<Failure>(Failure{kind_of(done.error().kind), done.error().error.message()});
    // A body that was cut short is turned into a failure, because the caller could not otherwise
    // tell it from a complete one.
    if (done->truncated) return base::unexpected<Failure>(Failure{NetError::Transfer, "risposta incompleta"});
    return out;
  }

 private:
  static http::Options client_options(std::chrono::milliseconds timeout, std::string user_agent,
                                      std::string ca_file) {
    http::Options o;
    o.user_agent = std::move(user_agent);
    o.total_timeout = timeout;
    // An empty path means no additional certificate file.
    if (!ca_file.empty()) o.extra_ca_files.push_back(std::move(ca_file));
    return o;
  }

  static base::unexpected<http::Failure> refused(http::FailureKind kind, std::string detail) {
    return base::unexpected<http::Failure>(http::Failure{base::Error(std::move(detail)), false, kind});
  }

  // A refused scheme is a refused host, unless the agent is https-only and says so.
  NetError kind_of(http::FailureKind kind) const {
    // Each kind is listed without a default, so a compiler that warns about unhandled enumerators
    // can point out a new one. The return after the switch covers values outside the enumeration.
    switch (kind) {
      case http::FailureKind::BadUrl:
      case http::FailureKind::HostNotFound:
        return NetError::HostNotFound;
      case http::FailureKind::SchemeRefused:
        // The same refusal reads differently per agent: an http address gives NotHttps on an
        // https-only agent, while a scheme such as ftp gives HostNotFound on the other kind.
        return https_only_ ? NetError::NotHttps : NetError::HostNotFound;
      case http::FailureKind::Connect:
        return NetError::Connect;
      case http::FailureKind::Timeout:
        return NetError::Timeout;
      case http::FailureKind::TooManyRedirects:
        return NetError::TooManyRedirects;
      case http::FailureKind::BodyTooLarge:
        return NetError::BodyTooLarge;
      case http::FailureKind::Aborted:
        return NetError::Aborted;
      case http::FailureKind::Callback:
      case http::FailureKind::Transfer:
        return NetError::Transfer;
    }
    return NetError::Transfer;
  }

  bool https_only_;
  // Set once in the constructor and used by the veto for each hop.
  std::shared_ptr<const Resolver> resolver_;
  http::Client client_;
};

}  // namespace

std::shared_ptr<const Agent> agent(std::chrono::milliseconds timeout, std::string user_agent, bool https_only,
                                   AgentOptions options) {
  return std::make_shared<ClientAgent>(timeout, std::move(user_agent), https_only, std::move(options));
}

}  // namespace corvenzo::media_network
