#pragma once
// Web addresses as browsers read them, for the schemes whose addresses name a server (http, https, ws, wss,
// ftp). Remote content is fetched from addresses written by strangers, so the host is read the way the
// browser that showed the same mail would: numeric IPv4 forms ("0x7f000001", "127.1"), IPv6 literals,
// percent-encoded and internationalised host names. Other schemes do not parse.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvenzo::media_network {

enum class HostKind : uint8_t { Domain, Ipv4, Ipv6 };

struct Url {
  std::string scheme;    // lower case
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  HostKind host_kind = HostKind::Domain;
  std::string host;  // ASCII: the domain, the dotted IPv4 address, or the IPv6 address without brackets
  std::array<uint8_t, 16> ip{};         // the address of an IP host (IPv4 in the first four bytes)
  std::optional<uint16_t> port;         // none when absent or equal to the scheme's default
  std::string path = "/";               // percent-encoded, starting with "/"
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // The port to connect to: the explicit one, else the scheme's default.
  uint16_t port_or_default() const;
  // The host as it stands in the address ("[...]" around IPv6).
  std::string host_text() const;
  std::string href() const;
  friend bool operator==(const Url&, const Url&) = default;
};

// The default port of a scheme with servers, or none.
std::optional<uint16_t> default_port(std::string_view scheme);

// Parses `input`, relative to `base` when given (a redirect's Location). None when it is no address.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace corvenzo::media_network
