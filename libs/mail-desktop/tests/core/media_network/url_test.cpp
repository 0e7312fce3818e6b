// Addresses as a browser reads them, and which of them may be fetched.

#include "corvenzo/media_network/url.hpp"

#include <gtest/gtest.h>

#include "corvenzo/media_network/media_network.hpp"

namespace corvenzo::media_network {
namespace {

struct ParseCase {
  std::string input;
  std::optional<std::string> href;  // none: does not parse
};

TEST(Url, ParsesAsBrowsersDo) {
  const ParseCase cases[] = {
      {"http://0x7f000001/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://0300.0250.0.1/", "http://192.168.0.1/"},
      {"http://3232235521/x", "http://192.168.0.1/x"},
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
      {"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://user:pass@example.com/", "http://user:pass@example.com/"},
      {"http://a@b@example.com/", "http://a%40b@example.com/"},
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      {"http:example.com/a", "http://example.com/a"},
      {"http://exa\tmple.com/", "http://example.com/"},
      {"  http://example.com/\n", "http://example.com/"},
      {"http://ex%61mple.com/", "http://example.com/"},
      {"http://b\xC3\xBC"
       "cher.example/",
       "http://xn--bcher-kva.example/"},
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/", "http://127.0.0.1/"},
      {"HTTP://EXAMPLE.COM:80/a/./b/../c", "http://example.com/a/c"},
      {"https://example.com:443/", "https://example.com/"},
      {"https://example.com:80/", "https://example.com:80/"},
      {"http://example.com./", "http://example.com./"},
      {"http://example.com/%2e%2E/a/.%2e/b", "http://example.com/b"},
      {"https://example.com/a b?c d'#e f", "https://example.com/a%20b?c%20d%27#e%20f"},
      {"https://example.com/\xC3\xA9", "https://example.com/%C3%A9"},
      {"http://exa%09mple.com/", std::nullopt},
      {"http://ex ample.com/", std::nullopt},
      {"http://%zz.com/", std::nullopt},
      {"http://4294967296/", std::nullopt},
      {"http://1.2.3.4.5/", std::nullopt},
      {"http://256.0.0.1/", std::nullopt},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://[::1/", std::nullopt},
      {"http://[1:2:3:4:5:6:7:8:9]/", std::nullopt},
      {"http://example.com:65536/", std::nullopt},
      {"http://example.com:8a/", std::nullopt},
      {"http://user@/", std::nullopt},
      {"http:///", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"data:image/png;base64,AAAA", std::nullopt},
      {"/relative/without/base", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.input);
    ASSERT_EQ(url.has_value(), c.href.has_value()) << c.input;
    if (!url) continue;
    EXPECT_EQ(url->href(), *c.href) << c.input;
    EXPECT_EQ(parse_url(url->href()), url) << "a serialisation reads back as itself: " << c.input;
  }
}

TEST(Url, ResolvesRedirectTargetsAgainstTheCurrentAddress) {
  const auto base = parse_url("https://a.example/dir/page?q=1#top");
  ASSERT_TRUE(base);
  const std::pair<std::string, std::string> cases[] = {
      {"../img.png", "https://a.example/img.png"},
      {"img.png", "https://a.example/dir/img.png"},
      {"/root.png", "https://a.example/root.png"},
      {"\\root.png", "https://a.example/root.png"},
      {"//b.example/x", "https://b.example/x"},
      {"?z=2", "https://a.example/dir/page?z=2"},
      {"#frag", "https://a.example/dir/page?q=1#frag"},
      {"", "https://a.example/dir/page?q=1"},
      {"https:other.png", "https://a.example/dir/other.png"},
      {"http://192.168.0.1/", "http://192.168.0.1/"},
  };
  for (const auto& [input, want] : cases) {
    const auto url = parse_url(input, &*base);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url->href(), want) << input;
  }
}

TEST(AllowedUrl, OnlyWebSchemesOnTheirPortsWithoutCredentials) {
  const std::pair<std::string, bool> cases[] = {
      {"http://example.com/a.png", true},
      {"http://example.com:80/a.png", true},
      {"https://example.com/a.png", true},
      {"https://127.0.0.1/", true},  // IP literals are the resolver's to judge
      {"http://example.com:8080/", false},
      {"https://example.com:80/", false},
      {"http://example.com:443/", false},
      {"ftp://example.com/", false},
      {"wss://example.com/", false},
      {"http://user@example.com/", false},
      {"http://:secret@example.com/", false},
      {"http://user:secret@example.com/", false},
  };
  for (const auto& [input, allowed] : cases) {
    const auto url = parse_url(input);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(allowed_url(*url), allowed) << input;
  }
}

TEST(PublicIp, RefusesEveryReservedRange) {
  const std::pair<std::string, bool> cases[] = {
      {"127.0.0.1", false},
      {"10.1.2.3", false},
      {"100.64.0.1", false},
      {"169.254.169.254", false},
      {"172.16.0.1", false},
      {"192.168.1.1", false},
      {"198.18.0.1", false},
      {"224.0.0.1", false},
      {"0.1.2.3", false},
      {"192.0.0.8", false},
      {"192.0.2.1", false},
      {"192.88.99.1", false},
      {"198.51.100.1", false},
      {"203.0.113.1", false},
      {"255.255.255.255", false},
      {"100.128.0.1", true},
      {"172.32.0.1", true},
      {"192.0.1.1", true},
      {"198.20.0.1", true},
      {"8.8.8.8", true},
      {"100.63.255.255", true},
      {"::1", false},
      {"::", false},
      {"fe80::1", false},
      {"fc00::1", false},
      {"ff02::1", false},
      {"64:ff9b::a00:1", false},
      {"2001:db8::1", false},
      {"2001:0:1::1", false},
      {"2001:1ff::1", false},
      {"2002::1", false},
      {"3ffe::1", false},
      {"3fff::1", false},
      {"::10.0.0.1", false},
      {"2001:4860::8888", true},
      {"2a00:1450::1", true},
      {"2001:200::1", true},
      {"::ffff:10.0.0.1", false},
      {"::ffff:8.8.8.8", true},
  };
  for (const auto& [text, want] : cases) {
    const auto ip = IpAddress::parse(text);
    ASSERT_TRUE(ip) << text;
    EXPECT_EQ(public_ip(*ip), want) << text;
  }
}

}  // namespace
}  // namespace corvenzo::media_network
