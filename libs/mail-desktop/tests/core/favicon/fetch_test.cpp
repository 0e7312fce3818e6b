// Discovery and download against a fixture web site on loopback (our HTTPS peer with the run's test CA), and
// a second server on another loopback address that the address policy counts as private: it must never see
// a connection.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../media_network/loopback.hpp"
#include "corvenzo/favicon/discovery.hpp"
#include "corvenzo/untrusted_media/untrusted_media.hpp"
#include "test_peers/https_server.hpp"
#include "test_peers/test_ca.hpp"

namespace corvenzo::favicon {
namespace {

using media_network::SocketAddress;
using media_network::testing::ip;
using test_peers::HttpReply;
using test_peers::HttpRequest;
using test_peers::HttpsServer;

// Every byte is 200, alpha included, so the picture is an even, slightly transparent grey. The
// encoder's result is used without a check, so ask for sizes it can encode.
std::string png_of(uint32_t w, uint32_t h) {
  untrusted_media::RgbaImage img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 200)};
  auto png = untrusted_media::encode_png(img);
  return std::string(png->begin(), png->end());
}

// The target goes into the header as given, so a test can send an absolute address or a bare path.
HttpReply redirect(const std::string& to) {
  return HttpReply{.status = 302, .reason = "Found", .headers = {{"Location", to}}};
}
HttpReply not_found() {
  return HttpReply{.status = 404, .reason = "Not Found", .body = "no"};
}

// The webmail host, whose icon is not announced on its home page but kept at an address of our own.
constexpr const char* kWebmail = "mail.google.com";
// This name and the webmail host both lead to the same server, so the Host header is what tells
// their requests apart.
constexpr const char* kWebmailIcons = "ssl.gstatic.com";
constexpr const char* kWebmailIconPath = "/ui/v1/icons/mail/rfr/gmail.ico";

// One fixture per test: a public server run by the test's handler, a private one that counts
// connections, and a resolver that maps the names to them. Members are initialised in the order
// they are declared, so the certificate has to stay above the two servers that load its files.
struct Site {
  // The private names and addresses are covered as well, so a refusal to go there cannot be put
  // down to a certificate that does not match.
  test_peers::IssuedCertificate cert =
      test_peers::TestCa::shared().issue({"shop.fixture.net", "www.shop.fixture.net", "cdn.fixture.net",
                                          "private.fixture.net", kWebmail, kWebmailIcons},
                                         {"127.0.0.1", "127.0.0.2"});
  HttpsServer server;
  HttpsServer private_server;
  std::shared_ptr<media_network::testing::ScriptedResolver> resolver =
      std::make_shared<media_network::testing::ScriptedResolver>();

  // The private server would answer with a good icon, so a request that got through could also
  // show up as a found icon, not just as a connection.
  explicit Site(HttpsServer::Handler handler)
      : server(std::move(handler), {cert.cert_file, cert.key_file, "127.0.0.1"}),
        private_server([](const HttpRequest&) { return HttpReply{.body = png_of(32, 32)}; },
                       {cert.cert_file, cert.key_file, "127.0.0.2"}) {
    // The ports are known once the servers exist, hence the constructor body. The resolver hands
    // out the port with the address, which is how addresses without a port in the tests reach
    // these servers.
    const SocketAddress pub{ip("127.0.0.1"), server.port()};
    const SocketAddress priv{ip("127.0.0.2"), private_server.port()};
    for (const char* name : {"shop.fixture.net", "www.shop.fixture.net", "cdn.fixture.net", "127.0.0.1",
                             kWebmail, kWebmailIcons})
      resolver->set(name, {{pub}});
    for (const char* name : {"private.fixture.net", "127.0.0.2", "10.0.0.1"})
      resolver->set(name, {{priv}});
  }

  // The timeout limits one request; the budget given to lookup() limits the whole search. The
  // address policy has to be replaced because the public server itself sits on a loopback address.
  FetchOptions options(std::chrono::milliseconds timeout = std::chrono::milliseconds(8000)) const {
    return {.agent = {.resolver = resolver,
                      .is_public = media_network::testing::only_first_loopback_public,
                      .ca_file = test_peers::TestCa::shared().cert_file()},
            .request_timeout = timeout};
  }

  // Paths in the order they arrived, without their hosts; a test that cares about the host reads
  // the header of the request.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const HttpRequest& r : server.requests())
      out.push_back(r.path);
    return out;
  }
};

// The deadline starts to run when this is called, not when the fetch begins, and each call makes
// its own cancel flag, unset.
Lookup lookup(std::chrono::milliseconds budget = std::chrono::seconds(20)) {
  return {std::make_shared<std::atomic<bool>>(false), Clock::now() + budget};
}

// Found icons come out as 128 × 128 whatever their source size, so the bytes as served, 16 × 16 to
// 48 × 48 in these tests, would not pass.
bool is_icon(const std::optional<std::vector<uint8_t>>& png) {
  if (!png) return false;
  untrusted_media::PixelBudget budget;
  auto img = untrusted_media::raster_with_budget(*png, budget);
  return img && img->width == 128 && img->height == 128;
}

TEST(FaviconFetch, FindsTheAnnouncedIconOnTheHomePage) {
  // Tag and attribute names and the rel value are in mixed case and must still match, while the
  // path must keep its capitals or the server answers 404.
  Site site([](const HttpRequest& r) {
    if (r.path == "/")
      return HttpReply{.body = R"(<html><LINK Rel="Shortcut Icon" HREF="/Static/Fav.png"></html>)"};
    if (r.path == "/Static/Fav.png") return HttpReply{.body = png_of(48, 48)};
    return not_found();
  });
  EXPECT_TRUE(is_icon(fetch("shop.fixture.net", {"shop.fixture.net"}, lookup(), site.options())));
  // The list is exact: after a usable icon the conventional paths are not asked for.
  EXPECT_EQ(site.paths(), (std::vector<std::string>{"/", "/Static/Fav.png"}));
  // Every request says who asks, as a browser would.
  EXPECT_NE(site.server.requests().front().header("user-agent").value_or("").find("Safari/605.1.15"),
            std::string::npos);
}

TEST(FaviconFetch, TheWebmailIconComesFromItsOwnAddressFirst) {
  for (bool icon_there : {true, false}) {
    SCOPED_TRACE(icon_there ? "icon there" : "icon gone");
    // The handler looks at the path alone, so with the icon gone the search runs on until
    // /favicon.ico gives it a picture.
    Site site([icon_there](const HttpRequest& r) {
      if (r.path == kWebmailIconPath && icon_there) return HttpReply{.body = png_of(32, 32)};
      if (r.path == "/favicon.ico") return HttpReply{.body = png_of(16, 16)};
      return not_found();
    });
    EXPECT_TRUE(is_icon(fetch(kWebmail, {kWebmail}, lookup(), site.options())));
    const auto& requests = site.server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().path, kWebmailIconPath);
    EXPECT_EQ(requests.front().header("host").value_or(""), kWebmailIcons);
    // Without it, the home page and the conventional paths of the webmail host itself.
    if (icon_there) {
      EXPECT_EQ(site.paths(), (std::vector<std::string>{kWebmailIconPath}));
    } else {
      EXPECT_EQ(site.paths(),
                (std::vector<std::string>{kWebmailIconPath, "/", "/apple-touch-icon.png", "/favicon.ico"}));
      // The last request is the one for /favicon.ico, and it must go to the webmail host, not to
      // the icon host tried first.
      EXPECT_EQ(requests.back().header("host").value_or(""), kWebmail);
    }
  }
}

TEST(FaviconFetch, RelativeIconsResolveAgainstTheRedirectedHomePage) {
  Site site([](const HttpRequest& r) {
    if (r.path == "/") return redirect("https://shop.fixture.net/it/home/");
    if (r.path == "/it/home/") return HttpReply{.body = R"(<link rel="icon" href="icon.png">)"};
    return not_found();
  });
  // No icon exists, so the fetch walks its whole list and the paths show it: icon.png is taken
  // relative to /it/home/, while the conventional paths stay at the root of the site.
  EXPECT_FALSE(fetch("shop.fixture.net", {"shop.fixture.net"}, lookup(), site.options()));
  EXPECT_EQ(site.paths(), (std::vector<std::string>{"/", "/it/home/", "/it/home/icon.png",
                                                    "/apple-touch-icon.png", "/favicon.ico"}));
}

TEST(FaviconFetch, AFailedPageStillTriesTheConventionalPaths) {
  for (bool too_large : {true, false}) {
    SCOPED_TRACE(too_large ? "300,001 bytes" : "404");
    Site site([too_large](const HttpRequest& r) {
      if (r.path == "/") {
        if (!too_large) return not_found();
        // The link is 31 characters long, so the padding brings the page to exactly 300,001 bytes.
        // Its /x.png is missing from the expected paths: a page over the limit is dropped whole,
        // not read up to the limit.
        return HttpReply{.body = R"(<link rel="icon" href="/x.png">)" + std::string(300'001 - 31, ' ')};
      }
      if (r.path == "/favicon.ico") return HttpReply{.body = png_of(16, 16)};
      return not_found();
    });
    EXPECT_TRUE(is_icon(fetch("shop.fixture.net", {"shop.fixture.net"}, lookup(), site.options())));
    EXPECT_EQ(site.paths(), (std::vector<std::string>{"/", "/apple-touch-icon.png", "/favicon.ico"}));
  }
}

TEST(FaviconFetch, FiveRedirectsPassAndSixFail) {
  // With 5 hops, /r0 leads through /r1 to /r4 and ends at /r5 after five redirects. With 6, /r5
  // redirects once more and the icon at /r6 is out of reach.
  for (int hops : {5, 6}) {
    SCOPED_TRACE(hops);
    Site site([hops](const HttpRequest& r) {
      if (r.path == "/") return HttpReply{.body = R"(<link rel="icon" href="/r0">)"};
      // The conventional paths do not begin with /r, so the number can be read from each path that
      // gets here, and the fallbacks end in a 404.
      if (r.path.starts_with("/r")) {
        int n = std::stoi(r.path.substr(2));
        if (n < hops) return redirect("/r" + std::to_string(n + 1));
        return HttpReply{.body = png_of(20, 20)};
      }
      return not_found();
    });
    auto png = fetch("shop.fixture.net", {"shop.fixture.net"}, lookup(), site.options());
    EXPECT_EQ(is_icon(png), hops == 5);
  }
}

TEST(FaviconFetch, RefusesPlainHttpRedirectsAndLoops) {
  Site site([](const HttpRequest& r) {
    if (r.path == "/")
      return HttpReply{.body = R"(<link rel="icon" href="/a"><link rel="icon" href="/loop">)"};
    // The redirect stays on the same host and changes just the scheme, so the scheme alone is what
    // rules it out.
    if (r.path == "/a") return redirect("http://shop.fixture.net/a.png");
    // Points to itself, so following it has to be ended by the fetch; the server would go on for
    // as long as it is asked.
    if (r.path == "/loop") return redirect("/loop");
    return not_found();
  });
  EXPECT_FALSE(fetch("shop.fixture.net", {"shop.fixture.net"}, lookup(), site.options()));
}

TEST(FaviconFetch, ATrickleEndsAtTheDeadline) {
  Site site([](const HttpRequest& r) {
    if (r.path == "/") return HttpReply{.body = std::string(1000, ' '), .stall_after = 10};
    return not_found();
  });
  // The 300 ms budget is far below the 8 seconds one request may take, so finishing under 8
  // seconds shows that the deadline cut the stalled reply short, not the request's own timeout.
  auto started = Clock::now();
  EXPECT_FALSE(fetch("shop.fixture.net", {"shop.fixture.net", "www.shop.fixture.net"},
                     lookup(std::chrono::milliseconds(300)), site.options()));
  // Nothing is sent after the deadline: only the stalled home page was asked for.
  EXPECT_EQ(site.paths(), std::vector<std::string>{"/"});
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(8));
}

TEST(FaviconFetch, HostileIconsAreRefused) {
  // A PNG header announcing 100,000 × 100,000 pixels, and an SVG whose entities would expand without end.
  std::string huge = png_of(1, 1);
  // Writes a number with its high byte first, as PNG stores it; offsets 16 and 20 are the width
  // and the height.
  auto put32 = [&huge](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      huge[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put32(16, 100'000);
  put32(20, 100'000);
  // Each entity repeats the one before ten times: a is 10 characters, b is 100, and g comes to ten
  // million from a few hundred bytes.
  const std::string bomb =
      R"(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;"><!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">
<!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;"><!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;">]>
<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><text>&g;</text></svg>)";
  // Both bodies are captured by reference. They are declared before the site and so outlive its
  // server.
  Site site([&](const HttpRequest& r) {
    if (r.path == "/")
      return HttpReply{.body = R"(<link rel="icon" href="/huge.png"><link rel="icon" href="/bomb.svg">)"};
    if (r.path == "/huge.png") return HttpReply{.body = huge};
    if (r.path == "/bomb.svg") return HttpReply{.body = bomb};
    return not_found();
  });
  EXPECT_FALSE(fetch("shop.fixture.net", {"shop.fixture.net"}, lookup(), site.options()));
}

TEST(FaviconFetch, PrivateAddressesSeeNoConnection) {
  // The page names the private server by address, by host name and as an IPv4 address mapped into
  // IPv6, and adds a link-local address.
  Site site([](const HttpRequest& r) {
    if (r.path == "/")
      return HttpReply{
          .body =
              R"(<link rel="icon" href="https://127.0.0.2/a.png"><link rel="icon" href="https://private.fixture.net/b.png">
        <link rel="icon" href="https://[::ffff:127.0.0.2]/c.png"><link rel="icon" href="https://169.254.169.254/d.png">)"};
    return not_found();
  });
  // A private literal domain, a private name, and hrefs to private addresses in every form.
  EXPECT_FALSE(fetch("10.0.0.1", {"10.0.0.1", "www.10.0.0.1"}, lookup(), site.options()));
  EXPECT_FALSE(fetch("private.fixture.net", {"private.fixture.net"}, lookup(), site.options()));
  EXPECT_FALSE(fetch("shop.fixture.net", {"shop.fixture.net"}, lookup(), site.options()));
  // Counts connections, not requests, so a connection closed before any request was sent would be
  // noticed too.
  EXPECT_EQ(site.private_server.connections(), 0u);
}

TEST(FaviconFetch, ACancelledLookupReturnsNothing) {
  // Declared before the site, whose handler refers to it. The flag is held by a shared pointer, so
  // the store in the handler reaches the lookup that the fetch is working with.
  Lookup l = lookup();
  Site site([&l](const HttpRequest& r) {
    if (r.path == "/") return HttpReply{.body = R"(<link rel="icon" href="/a.png">)"};
    if (r.path == "/a.png") {
      l.cancelled->store(true);  // set while the icon is on its way
      return HttpReply{.body = png_of(32, 32)};
    }
    return not_found();
  });
  // The reply is a usable icon, yet the result is empty, and the second host is not asked: the
  // flag counts even after a download has arrived.
  EXPECT_FALSE(fetch("shop.fixture.net", {"shop.fixture.net", "www.shop.fixture.net"}, l, site.options()));
  EXPECT_EQ(site.paths(), (std::vector<std::string>{"/", "/a.png"}));
}

TEST(FaviconFetch, FiftyThousandLinkTags) {
  std::string page;
  // The addresses repeat after 100, so 50,000 tags give 100 different icons; the two conventional
  // paths bring the list to 102.
  for (int i = 0; i < 50'000; ++i)
    page += "<link rel=\"icon\" href=\"/i" + std::to_string(i % 100) + ".png\">";
  auto base = *media_network::parse_url("https://shop.fixture.net/");
  EXPECT_EQ(candidates(page, base).size(), 102u);
}

}  // namespace
}  // namespace corvenzo::favicon
