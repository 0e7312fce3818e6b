// The agent against real HTTPS servers on loopback: a public one on 127.0.0.1 and a private one on
// 127.0.0.2, which no request may ever reach.

#include <gtest/gtest.h>

#include <cstdlib>

#include "corvenzo/media_network/media_network.hpp"
#include "loopback.hpp"

namespace corvenzo::media_network {
namespace {

using test_peers::HttpReply;
using test_peers::HttpRequest;

HttpReply redirect(std::string location) {
  return HttpReply{.status = 302, .reason = "Found", .headers = {{"Location", std::move(location)}}};
}

// The path decides the answer, so a test's URL tells what it will receive; an unknown path gets a
// plain ok.
HttpReply serve(const HttpRequest& request) {
  const std::string& p = request.path;
  // Returns the request headers joined by bars, an absent one as nothing, which lets a test see
  // what was really sent.
  if (p == "/echo")
    return {.body = request.header("user-agent").value_or("") + "|" + request.header("accept").value_or("") +
                    "|" + request.header("accept-encoding").value_or("")};
  // Counts down by redirecting: /r/5 takes five redirects to reach /r/0, which answers done.
  if (p.starts_with("/r/")) {
    const int n = std::stoi(p.substr(3));
    return n == 0 ? HttpReply{.body = "done"} : redirect("/r/" + std::to_string(n - 1));
  }
  if (p == "/to-private") return redirect("https://private.test/x");
  if (p == "/to-private-ip") return redirect("https://127.0.0.2/x");
  if (p == "/to-http") return redirect("http://public.test/echo");
  if (p.starts_with("/size/")) return {.body = std::string(std::stoul(p.substr(6)), 'x')};
  if (p == "/stall") return {.stall_head = true};
  // The redirect itself carries 2000 bytes while its target has 10, so a body limit between the
  // two can trip only on the redirect.
  if (p == "/loud-redirect") {
    HttpReply r = redirect("/size/10");
    r.body = std::string(2000, 'r');
    return r;
  }
  if (p == "/missing") return {.status = 404, .reason = "Not Found", .body = "<html>gone</html>"};
  return {.body = "ok"};
}

struct AgentTest : ::testing::Test {
  // Must be declared before the agent, which is built from its options: members are initialised in
  // order and destroyed in reverse, so the servers also outlive the agent.
  testing::Loopback net{serve};
  std::shared_ptr<const Agent> http = agent(std::chrono::seconds(20), "Corvenzo", false, net.options());

  // Runs after each test of this fixture, so a request that strays to the private server fails
  // that test even when its own checks pass.
  void TearDown() override {
    EXPECT_EQ(net.private_server.connections(), 0u) << "the private server was reached";
  }
};

TEST_F(AgentTest, FetchesWithItsOwnHeadersAndNoEncodings) {
  auto reply = http->get("https://public.test/echo", {.headers = {{"Accept", "image/*"}}});
  ASSERT_TRUE(reply) << reply.error().detail;
  EXPECT_EQ(reply->status, 200);
  // Nothing after the last bar means that no Accept-Encoding header was sent.
  EXPECT_EQ(reply->body, "Corvenzo|image/*|");
}

TEST_F(AgentTest, FollowsFiveRedirectsAndAnErrorStatusIsAnAnswer) {
  // Five is the most that is followed; the next test has /r/6 refused.
  auto five = http->get("https://public.test/r/5", {});
  ASSERT_TRUE(five) << five.error().detail;
  EXPECT_EQ(five->body, "done");
  auto missing = http->get("https://public.test/missing", {});
  ASSERT_TRUE(missing);
  // An error status still comes back as a reply with its body. Errors are kept for requests that
  // got no acceptable answer, so callers must look at the status themselves.
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "<html>gone</html>");
}

TEST_F(AgentTest, RefusesEveryHopThatLeavesThePublicNetwork) {
  const auto https_only = agent(std::chrono::seconds(20), "Corvenzo", true, net.options());
  struct Case {
    std::string url;
    bool https_only;
    NetError kind;
  };
  // A private address is refused as HostNotFound whether it is asked for directly or reached by a
  // redirect, and so are another port, a user name in the URL and an unknown scheme. The to-http
  // row starts on HTTPS and fails on its second hop, which shows that the rule holds for redirects
  // too.
  const Case cases[] = {
      {"https://private.test/a.png", false, NetError::HostNotFound},
      {"https://public.test/to-private", false, NetError::HostNotFound},
      {"https://public.test/to-private-ip", false, NetError::HostNotFound},
      {"https://mixed.test/a.png", false, NetError::HostNotFound},
      {"https://public.test:8443/a.png", false, NetError::HostNotFound},
      {"https://user@public.test/a.png", false, NetError::HostNotFound},
      {"gopher://public.test/", false, NetError::HostNotFound},
      {"https://unknown.test/", false, NetError::HostNotFound},
      {"https://public.test/r/6", false, NetError::TooManyRedirects},
      {"https://public.test/to-http", true, NetError::NotHttps},
      {"http://public.test/echo", true, NetError::NotHttps},
  };
  for (const Case& c : cases) {
    const size_t before = net.public_server.requests().size();
    auto reply = (c.https_only ? https_only : http)->get(c.url, {});
    ASSERT_FALSE(reply) << c.url;
    EXPECT_EQ(reply.error().kind, c.kind) << c.url << ": " << reply.error().detail;
    // These two kinds of URL must fail before any connection is made. The redirect rows are left
    // out, because they do reach the public server first.
    if (c.url.starts_with("https://mixed") || c.url.starts_with("https://private")) {
      EXPECT_EQ(net.public_server.requests().size(), before) << "no address of a refused answer is used";
    }
  }
}

TEST_F(AgentTest, ConnectsOnlyToTheAddressesItChecked) {
  // The name answers with the public address first and the private one afterwards: the connection goes
  // where the checked answer pointed, and the next lookup is refused.
  auto first = http->get("https://rebind.test/echo", {});
  ASSERT_TRUE(first) << first.error().detail;
  // A second lookup for the same request would have received the private address, so the count
  // must be exactly one.
  EXPECT_EQ(net.resolver->lookups("rebind.test"), 1u);
  auto second = http->get("https://rebind.test/echo", {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, NetError::HostNotFound);
}

TEST_F(AgentTest, StopsAtTheBodyLimitAtTheDeadlineAndWhenTold) {
  // The limit is inclusive: 1000 bytes pass and 1001 do not.
  EXPECT_TRUE(http->get("https://public.test/size/1000", {.max_body = 1000}));
  auto over = http->get("https://public.test/size/1001", {.max_body = 1000});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, NetError::BodyTooLarge);
  auto loud = http->get("https://public.test/loud-redirect", {.max_body = 1000});
  ASSERT_FALSE(loud) << "the body of a redirect counts too";
  EXPECT_EQ(loud.error().kind, NetError::BodyTooLarge);
  // The redirect's 2000 bytes and the target's 10 pass under a limit of 2000, so each hop is
  // measured by itself and not added up.
  EXPECT_TRUE(http->get("https://public.test/loud-redirect", {.max_body = 2000}));

  // The callback refuses at once, and the caller can tell this Aborted from a timeout or a network
  // failure.
  auto told = http->get("https://public.test/size/1000", {.keep_going = [] { return false; }});
  ASSERT_FALSE(told);
  EXPECT_EQ(told.error().kind, NetError::Aborted);

  // A separate agent with a short deadline keeps the stalled request from holding up the test for
  // the fixture's 20 seconds.
  const auto quick = agent(std::chrono::milliseconds(200), "Corvenzo", false, net.options());
  auto late = quick->get("https://public.test/stall", {});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, NetError::Timeout);
}

TEST_F(AgentTest, ProxyVariablesAreIgnored) {
  // Points at the private server, so using the proxy would also be caught by TearDown.
  const std::string proxy = "http://127.0.0.2:" + std::to_string(net.private_server.port());
  const char* names[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
  for (const char* n : names)
    setenv(n, proxy.c_str(), 1);
  auto reply = http->get("https://public.test/echo", {});
  // Cleared before the assert: a failed ASSERT leaves the test at once, and the variables would
  // stay set for later tests in this process.
  for (const char* n : names)
    unsetenv(n);
  ASSERT_TRUE(reply) << reply.error().detail;
}

TEST(SystemResolver, RealLookupsOfLoopbackNamesAreRefused) {
  const SystemResolver system;
  const auto localhost = parse_url("https://localhost/");
  // The plain resolver does find localhost, with the port taken from the https scheme. Refusing
  // such addresses is left to PublicResolver, which wraps it.
  auto found = system.resolve(*localhost, Clock::now() + std::chrono::seconds(5), {});
  ASSERT_TRUE(found) << found.error().detail;
  EXPECT_NE(std::find_if(found->begin(), found->end(), [](const SocketAddress& a) { return a.port == 443; }),
            found->end());

  // A lookup that is no longer wanted is given up (quitting must not wait for a slow name server).
  auto unwanted = system.resolve(*parse_url("https://images.example.org/"),
                                 Clock::now() + std::chrono::seconds(20), [] { return false; });
  ASSERT_FALSE(unwanted);
  EXPECT_EQ(unwanted.error().kind, NetError::Aborted);

  const PublicResolver checked(std::make_shared<SystemResolver>());
  EXPECT_EQ(checked.debug_text(), "PublicResolver(SystemResolver)");
  // Built without the loopback options, so this agent works with its default resolver and rules.
  const auto real = agent(std::chrono::seconds(5), "Corvenzo", false);
  // The same refusal must hold for a name, for IPv4 and IPv6 literals and for an address written
  // as one hex number: 0x7f000001 is 127.0.0.1. The last one is link-local, not loopback.
  for (const char* url : {"https://localhost/", "https://127.0.0.1/", "https://[::1]/", "http://0x7f000001/",
                          "http://169.254.169.254/latest/meta-data/"}) {
    auto reply = real->get(url, {});
    ASSERT_FALSE(reply) << url;
    EXPECT_EQ(reply.error().kind, NetError::HostNotFound) << url;
  }
}

}  // namespace
}  // namespace corvenzo::media_network
