/*
 * Checks two small pieces without any network: the validation of a host and port, and the life of
 * a secret string. The endpoint tests reduce a result to one string, so accepted and refused
 * inputs are compared the same way. The secret test follows one value through move, clone and
 * wipe, looking at the source after each step.
 */
#include "mail_sync/smtp/endpoint.hpp"

#include <gtest/gtest.h>

#include <string>

#include "mail_core/secret_string.hpp"

namespace {

using mail_sync::smtp::kBadEndpoint;
using mail_sync::smtp::kBadHostName;
using mail_sync::smtp::validate_endpoint;

// Success becomes "ok" and failure the full error text, so an unexpected refusal shows its reason
// in the test output.
std::string outcome(std::string_view host, uint16_t port) {
  auto r = validate_endpoint(host, port);
  return r ? "ok" : r.error().to_string();
}

TEST(ValidateEndpoint, AcceptsNamesAndAddresses) {
  std::string label63(63, 'a');
  // Three labels of 63, three dots and a last label of 61 give 189 + 3 + 61 = 253, the longest
  // name allowed, built from labels of the greatest length.
  std::string host253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  ASSERT_EQ(host253.size(), 253u);
  for (std::string host : {"imap.example.com", "localhost", "127.0.0.1", "::1", "2001:db8::1",
                           "mail-1.ex-2.it", host253.c_str()}) {
    EXPECT_EQ(outcome(host, 993), "ok") << host;
  }
}

TEST(ValidateEndpoint, RefusesWithTheRightText) {
  std::string label64(64, 'a');
  struct Case {
    std::string host;
    uint16_t port;
    std::string_view error;
  };
  // An empty host, port 0 and a space at either end give kBadEndpoint; a malformed name gives
  // kBadHostName. The row with the NUL passes the length 6, as the string would otherwise end at
  // "imap".
  const Case cases[] = {
      {"", 993, kBadEndpoint},
      {"imap.example.com", 0, kBadEndpoint},
      {"imap.example.com ", 993, kBadEndpoint},
      {" imap.example.com", 993, kBadEndpoint},
      {"imaps://imap.example.com", 993, kBadHostName},
      {"imap_1.example.com", 993, kBadHostName},
      {label64 + ".example.com", 993, kBadHostName},
      {"-imap.example.com", 993, kBadHostName},
      {"imap-.example.com", 993, kBadHostName},
      {"imap.example.com.", 993, kBadHostName},
      {"imap.example.com:993", 993, kBadHostName},
      {"imap.example.com/path", 993, kBadHostName},
      {"[::1]", 993, kBadHostName},
      {"imap\r\n.example.com", 993, kBadHostName},
      {std::string("imap\0x", 6), 993, kBadHostName},
      {"a.." + std::string("b"), 993, kBadHostName},
      {std::string(254, 'a'), 993, kBadHostName},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(c.host, c.port), c.error) << c.host;
}

TEST(SecretString, HoldsMovesAndWipes) {
  mail_core::SecretString a(std::string_view("pa\"ss\\è"));
  EXPECT_EQ(a.view(), "pa\"ss\\è");
  mail_core::SecretString b(std::move(a));
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(b.view(), "pa\"ss\\è");
  std::string long_text(100, 'x');
  // Moving from a string also scrubs the source's characters, which is why long_text is read after
  // the move.
  mail_core::SecretString c(std::move(long_text));
  EXPECT_EQ(long_text.find('x'), std::string::npos);  // the source holds no copy afterwards
  EXPECT_EQ(c.size(), 100u);
  // The clone owns its own characters: wiping c must leave d whole.
  mail_core::SecretString d = c.clone();
  c.wipe();
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(d.view(), std::string(100, 'x'));
}

}  // namespace
