// The address rule, the feed address, versions and the choice of the release, without a network.

#include "corvenzo/services/updates.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace corvenzo::services {
namespace {

TEST(UpdateAddress, TheRuleOnNormalisedSchemesAndHosts) {
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://updates.example.com/updates/latest.json", true},
      {"https://example.com:8443/x", true},
      {"https://10.0.0.1/x", true},
      {"HTTPS://EXAMPLE.COM/x", true},
      {"http://localhost:8080/latest.json", true},
      {"HTTP://LOCALHOST:8080/x", true},
      {"http://127.0.0.1:9/x", true},
      {"http://[::1]:9/", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},
      {"http://0x7f000001/", true},  // read as 127.0.0.1
      {"http://127.1/", true},
      {"http://localhost./", false},
      {"http://example.com/", false},
      {"http://127.0.0.2/", false},
      {"http://[::2]/", false},
      {"https://user@h/", false},
      {"https://:pw@h/", false},
      {"https://user:pw@h/", false},
      {"https://@h/", true},  // an empty user name
      {"ftp://example.com/", false},
      {"file:///etc/passwd", false},
      {"//example.com/", false},
      {"/updates/latest.json", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updater::allowed_url(c.url), c.allowed) << c.url;
}

// Sets CORVENZO_UPDATE_FEED for one case and clears it afterwards.
struct FeedVariable {
  // A null pointer stands for an unset variable, an empty string for one set to nothing. The table
  // below needs both.
  explicit FeedVariable(const char* value) {
    if (value) {
      setenv("CORVENZO_UPDATE_FEED", value, 1);
    } else {
      unsetenv("CORVENZO_UPDATE_FEED");
    }
  }
  ~FeedVariable() { unsetenv("CORVENZO_UPDATE_FEED"); }
};

TEST(UpdateAddress, TheFeedComesFromTheEnvironmentWhenItPassesTheRule) {
  // This build carries no address of its own, so a refused variable leaves no feed at all.
  ASSERT_EQ(builtin_update_feed(), "");
  // The value is trimmed before the address rule sees it, and Unicode spaces count too: U+00A0 in
  // front and U+3000 behind are removed from the ::1 case.
  const struct {
    const char* value;
    std::optional<std::string> feed;
  } cases[] = {
      {nullptr, std::nullopt},
      {"http://localhost:8080/updates/latest.json", "http://localhost:8080/updates/latest.json"},
      {"  https://example.com/latest.json \n\t", "https://example.com/latest.json"},
      {"\u00a0http://[::1]:9/\u3000", "http://[::1]:9/"},
      {"http://example.com/latest.json", std::nullopt},
      {"https://user:pw@example.com/latest.json", std::nullopt},
      {"https://user@example.com/latest.json", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    // Built inside the loop, so the variable is cleared before the next case sets its own value.
    FeedVariable v(c.value);
    EXPECT_EQ(update_feed(), c.feed) << (c.value ? c.value : "(unset)");
  }
  // Read at every call.
  FeedVariable first("https://a.example/x");
  EXPECT_EQ(update_feed(), "https://a.example/x");
  // Changed behind the guard on purpose, to show that no earlier answer is kept. The destructor of
  // "first" still clears the variable.
  setenv("CORVENZO_UPDATE_FEED", "https://b.example/x", 1);
  EXPECT_EQ(update_feed(), "https://b.example/x");
}

// Turns a failed parse into "none", so one string comparison covers both outcomes.
std::string text_of(std::string_view s) {
  auto v = parse_version(s);
  return v ? v->text() : "none";
}

// The lenient step trims, drops leading v letters in either case and fills missing numbers with
// zeros, ahead of any suffix: "1.2-beta.1" becomes "1.2.0-beta.1". The strict parse then refuses
// leading zeros in the numbers, though build metadata may have them, as "007" shows. Each number
// must fit in 64 unsigned bits: 18446744073709551615 is the largest, and one more fails.
TEST(Versions, TheLenientReadingThenTheStrictParse) {
  const struct {
    const char* text;
    const char* version;
  } cases[] = {
      {" v1.2 ", "1.2.0"},
      {"2", "2.0.0"},
      {"1.2-beta.1", "1.2.0-beta.1"},
      {"1.2+7", "1.2.0+7"},
      {"Vv1.0.1", "1.0.1"},
      {"1.0.0-alpha-1.x-y+build.007", "1.0.0-alpha-1.x-y+build.007"},
      {"1.0.0-0.3.7", "1.0.0-0.3.7"},
      {"1.2.3.4", "none"},
      {"01.2", "none"},
      {"1.02.3", "none"},
      {"", "none"},
      {"latest", "none"},
      {"1.0.0-01", "none"},  // numeric pre-release identifiers have no leading zeros
      {"1.0.0-", "none"},
      {"1.0.0-a..b", "none"},
      {"1.0.0+", "none"},
      {"1.0.0+a_b", "none"},
      {"1..0", "none"},
      {"1.0.0 beta", "none"},
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
      {"18446744073709551616.0.0", "none"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text_of(c.text), c.version) << c.text;
}

// Numeric parts compare as numbers, so beta.2 comes before beta.11, and a numeric part sorts below
// a textual one, so alpha.1 comes before alpha.beta. A pre-release sorts below its release.
TEST(Versions, PrecedenceThenBuildMetadataLast) {
  // semver.org's chain, then build metadata: without sorts first.
  const std::vector<std::string> chain = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                          "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                          "1.0.0-rc.1",  "1.0.0",         "1.0.0+1",
                                          "1.0.0+2",     "1.0.0+a",       "2.0.0",
                                          "2.1.0",       "2.1.1",         "10.0.0"};
  for (size_t i = 0; i < chain.size(); ++i) {
    for (size_t j = 0; j < chain.size(); ++j) {
      // The chain is strictly rising, so the positions alone give the answer. Running each pair in
      // both orders also catches a comparison that is not symmetric. Entries added to the chain
      // must parse, since the results are dereferenced unchecked.
      const int expected = i < j ? -1 : i > j ? 1 : 0;
      EXPECT_EQ(compare(*parse_version(chain[i]), *parse_version(chain[j])), expected)
          << chain[i] << " vs " << chain[j];
    }
  }
  // Both sides go through the lenient reading, so "1.1" equals "v1.1.0". Build metadata counts as
  // a difference, and texts that cannot be read are never the same, even when identical.
  EXPECT_TRUE(same_version("1.1", "v1.1.0"));
  EXPECT_TRUE(same_version("1.1", "1.1.0"));
  EXPECT_FALSE(same_version("1.2", "1.1"));
  EXPECT_FALSE(same_version("1.1.0", "1.1.0+7"));
  EXPECT_FALSE(same_version("1.1.0-rc.1", "1.1.0"));
  EXPECT_FALSE(same_version("latest", "latest"));
}

// A release with neither page address nor package, for comparing whole values with what the feed
// gives.
Release release(std::string version, std::string notes = "") {
  return Release{std::move(version), std::move(notes), std::nullopt, std::nullopt};
}

TEST(Feed, TheReleaseNewerThanTheCurrentVersion) {
  const std::string stable_beta = R"({"version":"1.2.0","beta":{"version":"1.3.0-beta.1"}})";
  const std::string tie = R"({"version":"1.2.0","notes":"stable","beta":{"version":"1.2.0","notes":"beta"}})";
  const struct {
    std::string feed;
    bool beta;
    std::optional<Release> offered;
  } cases[] = {
      {R"({"version":"1.2.0"})", false, release("1.2.0")},
      {R"({"version":"1.2.0","beta":null})", true, release("1.2.0")},
      {R"({"version":"1.2.0"})", true, release("1.2.0")},
      {stable_beta, true, release("1.3.0-beta.1")},
      {stable_beta, false, release("1.2.0")},
      {tie, true, release("1.2.0", "beta")},
      {R"({"version":"1.0.1"})", false, std::nullopt},
      {R"({"version":"v1.0.1"})", false, std::nullopt},
      {R"({"version":"1.0.1-rc.1"})", false, std::nullopt},
      {R"({"version":"1.0.0"})", false, std::nullopt},
      {R"({"version":"1.2.3.4","beta":{"version":"1.1"}})", true, release("1.1")},
      {R"({"version":"latest"})", true, std::nullopt},
      // The version stays as the feed wrote it: the package signature covers these characters.
      {R"({"version":" v1.1 "})", false, release(" v1.1 ")},
      // Extra keys anywhere are ignored, also when repeated.
      {R"({"x":1,"version":"1.1","x":{"y":2},"macos":null,"beta":{"z":[],"version":"1.0"}})", true,
       release("1.1")},
  };
  for (const auto& c : cases) {
    auto r = newer_release(c.feed, c.beta, "1.0.1");
    // Two levels are checked: a feed that was read correctly is a success even when it offers
    // nothing, which is an empty optional inside the result.
    ASSERT_TRUE(r) << c.feed << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.offered) << c.feed << " beta " << c.beta;
  }
}

TEST(Feed, PagesAndPackagesAreKeptOnlyWhenSafe) {
  // Splices one entry into a valid feed for 2.0.0. ASSERT_TRUE cannot be used in a lambda that
  // returns a value, so a failure is recorded and an empty Release returned.
  auto offered = [](const std::string& entry) {
    auto r = newer_release(R"({"version":"2.0.0",)" + entry + "}", false, "1.0.1");
    EXPECT_TRUE(r) << entry << ": " << r.error().to_string();
    return r && *r ? **r : Release{};
  };
  // The unknown key "extra" shows that packages ignore fields they do not know, just as the feed
  // does.
  auto payload = [](const std::string& url) {
    return R"({"url":")" + url + R"(","size":5,"sha256":"ab","signature":"c2ln","extra":1})";
  };
  EXPECT_EQ(offered(R"("url":"https://example.com/r")").url, "https://example.com/r");
  EXPECT_EQ(offered(R"("url":"http://example.com/r")").url, std::nullopt);
  EXPECT_EQ(offered(R"("url":"HTTPS://example.com/r")").url, std::nullopt);  // a byte comparison
  EXPECT_EQ(offered(R"("url":null)").url, std::nullopt);

  const auto https = offered(R"("macos":)" + payload("https://cdn.example.com/c.zip"));
  ASSERT_TRUE(https.macos);
  EXPECT_EQ(*https.macos, (updater::Payload{"https://cdn.example.com/c.zip", 5, "ab", "c2ln"}));
  EXPECT_FALSE(offered(R"("macos":)" + payload("http://cdn.example.com/c.zip")).macos);
  EXPECT_TRUE(offered(R"("macos":)" + payload("http://127.0.0.1:8080/c.zip")).macos);
  // A whole Windows package is read and not carried over.
  const auto windows = offered(R"("windows":)" + payload("https://cdn.example.com/c.exe"));
  EXPECT_FALSE(windows.macos);
  EXPECT_EQ(windows.notes, "");
}

// The exact wording and position are checked. Columns count from one: a missing field is reported
// at the closing brace of its object, so column 13 for the first case, and a repeated key at the
// colon after it. Known fields may not repeat, unlike the extra keys above. A broken Windows
// package fails the whole feed, although that package is not carried over.
TEST(Feed, DocumentsThatFail) {
  const struct {
    std::string feed;
    std::string error;
  } cases[] = {
      {R"({"notes":"x"})", "missing field `version` at line 1 column 13"},
      {R"({"version":"1.2","version":"1.3"})", "duplicate field `version` at line 1 column 27"},
      {R"({"version":"1.2","beta":null,"beta":null})", "duplicate field `beta` at line 1 column 36"},
      {R"({"version":"1.2","beta":{"version":"1.3","notes":"a","notes":"b"}})",
       "duplicate field `notes` at line 1 column 61"},
      {R"({"version":"1.2","windows":{"url":"https://e.com/w","size":1,"sha256":"ab"}})",
       "missing field `signature` at line 1 column 75"},
      {R"({"version":"1.2","macos":{"url":"https://e.com/m","size":-1,"sha256":"a","signature":"b"}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 59"},
      {R"({"version":1.2})", "invalid type: floating point `1.2`, expected a string at line 1 column 14"},
      {R"([])", "invalid type: sequence, expected struct Feed at line 1 column 2"},
      {R"({"version":"1.2"} x)", "trailing characters at line 1 column 19"},
  };
  for (const auto& c : cases) {
    auto r = newer_release(c.feed, true, "1.0.1");
    ASSERT_FALSE(r) << c.feed;
    EXPECT_EQ(r.error().message(), c.error) << c.feed;
  }
  // The feed is valid here, so the error comes from the current version, which must itself be
  // readable.
  auto bad_current = newer_release(R"({"version":"1.2"})", false, "current");
  ASSERT_FALSE(bad_current);
  EXPECT_EQ(bad_current.error().message(), "versione corrente non valida");
}

}  // namespace
}  // namespace corvenzo::services
