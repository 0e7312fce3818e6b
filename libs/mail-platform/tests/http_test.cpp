// The HTTP client's policy against real HTTPS servers on loopback: which schemes it speaks, redirects
// followed or handed back, the address veto and the pinned connection, and the limits of one request. The
// model download and the media network test the same client through their own policies.

#include "mail_platform/http.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "test_peers/https_server.hpp"
#include "test_peers/test_ca.hpp"

namespace mail_platform::http {
namespace {

using test_peers::HttpReply;
using test_peers::HttpRequest;
using test_peers::HttpsServer;

HttpReply serve(const HttpRequest& r) {
  HttpReply reply;
  reply.body = "ok";
  if (r.path == "/r/0") {
    reply.body = "final";
  } else if (r.path.starts_with("/r/")) {
    reply.status = 302;
    reply.reason = "Found";
    reply.headers = {{"Location", "/r/" + std::to_string(std::stoi(r.path.substr(3)) - 1)}};
    reply.body = "moved";
  } else if (r.path == "/stall") {
    reply.stall_head = true;
  } else if (r.path == "/kilo") {
    reply.body = std::string(1000, 'k');
  }
  return reply;
}

struct Fetched {
  base::expected<Completion, Failure> outcome;
  Response head;
  std::string body;
};

Fetched fetch(const Client& client, const std::string& url, const Policy& policy) {
  Fetched f{Completion{}, {}, {}};
  f.outcome = client.get(
      url, {},
      [&](const Response& h) -> base::Result<void> {
        f.head = h;
        return {};
      },
      [&](std::string_view bytes) -> base::Result<void> {
        f.body.append(bytes);
        return {};
      },
      policy);
  return f;
}

Options trusting_test_ca() {
  Options o;
  o.user_agent = "Corvenzo-test";
  o.extra_ca_files = {test_peers::TestCa::shared().cert_file()};
  return o;
}

TEST(HttpClient, FollowsRedirectsToTheFinalAddressOrHandsThemBack) {
  HttpsServer server(serve);
  const Client client(trusting_test_ca());

  auto followed = fetch(client, server.url("/r/2"), {});
  ASSERT_TRUE(followed.outcome) << followed.outcome.error().error.to_string();
  EXPECT_EQ(followed.head.status, 200);
  EXPECT_EQ(followed.head.url, server.url("/r/0"));
  EXPECT_EQ(followed.body, "final") << "a followed redirect's body is not handed on";

  // The update feed judges every redirect itself.
  auto handed_back = fetch(client, server.url("/r/2"), {.redirects = Redirects::HandBack});
  ASSERT_TRUE(handed_back.outcome);
  EXPECT_EQ(handed_back.head.status, 302);
  EXPECT_EQ(handed_back.head.header("location"), "/r/1");
  EXPECT_EQ(handed_back.head.url, server.url("/r/2"));
  EXPECT_EQ(handed_back.body, "moved");

  auto too_many = fetch(client, server.url("/r/3"), {.max_redirects = 2});
  ASSERT_FALSE(too_many.outcome);
  EXPECT_EQ(too_many.outcome.error().kind, FailureKind::TooManyRedirects);
  EXPECT_FALSE(too_many.outcome.error().head_seen);
}

TEST(HttpClient, RefusesAnAddressOutsideThePolicyBeforeConnecting) {
  HttpsServer server(serve);
  const Client client(trusting_test_ca());
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string url;
    std::vector<std::string> schemes;
    FailureKind kind;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "/", {"https"}, FailureKind::SchemeRefused},
      // Listing a scheme does not make the client speak it.
      {"ftp://127.0.0.1:" + port + "/", {"https", "ftp"}, FailureKind::SchemeRefused},
      {"gopher://127.0.0.1:" + port + "/", {"https"}, FailureKind::SchemeRefused},
      {"no address at all", {"https"}, FailureKind::BadUrl},
  };
  for (const Case& c : cases) {
    auto f = fetch(client, c.url, {.schemes = c.schemes});
    ASSERT_FALSE(f.outcome) << c.url;
    EXPECT_EQ(f.outcome.error().kind, c.kind) << c.url << ": " << f.outcome.error().error.to_string();
  }
  EXPECT_EQ(server.connections(), 0u);
}

TEST(HttpClient, AVetoJudgesEveryHopAndTheConnectionGoesOnlyWhereItAllowed) {
  const auto cert = test_peers::TestCa::shared().issue({"pinned.test"}, {"127.0.0.1", "127.0.0.2"});
  HttpsServer server(serve, {cert.cert_file, cert.key_file, "127.0.0.1"});
  HttpsServer elsewhere(serve, {cert.cert_file, cert.key_file, "127.0.0.2"});
  const Client client(trusting_test_ca());
  const SocketAddress pinned{*IpAddress::parse("127.0.0.1"), server.port()};

  std::mutex mutex;
  std::vector<std::string> hops;
  Policy policy;
  policy.veto = [&](const std::string& url, SteadyClock::time_point,
                    const KeepGoing&) -> base::expected<std::vector<SocketAddress>, Failure> {
    std::lock_guard lock(mutex);
    hops.push_back(url);
    if (url.ends_with("/r/0") && hops.size() > 2) {
      return base::unexpected<Failure>(Failure{base::Error("refused"), false, FailureKind::HostNotFound});
    }
    return std::vector<SocketAddress>{pinned};
  };

  // "pinned.test" is in no name server: the connection goes to the allowed address on its port, and TLS
  // checks the name of the address asked for.
  auto f = fetch(client, "https://pinned.test/r/1", policy);
  ASSERT_TRUE(f.outcome) << f.outcome.error().error.to_string();
  EXPECT_EQ(f.body, "final");
  EXPECT_EQ(hops, (std::vector<std::string>{"https://pinned.test/r/1", "https://pinned.test/r/0"}));

  // A refused redirect target ends the request with the veto's own failure, before it is asked.
  const size_t before = server.requests().size();
  auto refused = fetch(client, "https://pinned.test/r/1", policy);
  ASSERT_FALSE(refused.outcome);
  EXPECT_EQ(refused.outcome.error().kind, FailureKind::HostNotFound);
  EXPECT_EQ(refused.outcome.error().error.message(), "refused");
  EXPECT_EQ(server.requests().size(), before + 1);

  // Even an address that needs no lookup is taken where the veto pointed, not where it names.
  const size_t pinned_before = server.requests().size();
  auto literal = fetch(client, elsewhere.url("/"), policy);
  ASSERT_TRUE(literal.outcome) << literal.outcome.error().error.to_string();
  EXPECT_EQ(server.requests().size(), pinned_before + 1);
  EXPECT_EQ(elsewhere.connections(), 0u);
}

TEST(HttpClient, OneRequestStopsAtItsByteLimitItsTimeAndWhenTold) {
  HttpsServer server(serve);
  const Client client(trusting_test_ca());

  EXPECT_TRUE(fetch(client, server.url("/kilo"), {.max_body = 1000}).outcome);
  auto over = fetch(client, server.url("/kilo"), {.max_body = 999});
  ASSERT_FALSE(over.outcome);
  EXPECT_EQ(over.outcome.error().kind, FailureKind::BodyTooLarge);
  auto loud = fetch(client, server.url("/r/1"), {.max_body = 4});
  ASSERT_FALSE(loud.outcome) << "a followed redirect's body counts too";
  EXPECT_EQ(loud.outcome.error().kind, FailureKind::BodyTooLarge);

  // The request's own time, well below the client's.
  auto late = fetch(client, server.url("/stall"), {.timeout = std::chrono::milliseconds(200)});
  ASSERT_FALSE(late.outcome);
  EXPECT_EQ(late.outcome.error().kind, FailureKind::Timeout);

  auto told = fetch(client, server.url("/kilo"), {.keep_going = [] { return false; }});
  ASSERT_FALSE(told.outcome);
  EXPECT_EQ(told.outcome.error().kind, FailureKind::Aborted);
}

}  // namespace
}  // namespace mail_platform::http
