/*
 * Decides which URLs and addresses may be contacted. PublicResolver::resolve screens the URL with
 * allowed_url, asks the wrapped resolver, then holds each returned address against a policy, which
 * is public_ip unless the caller gives another. Response::header is separate: it searches the
 * headers of a received response.
 */
#include "corvenzo/media_network/media_network.hpp"

namespace corvenzo::media_network {

// Both scheme and port must match, so https on 8443 is refused, as is a URL that carries a user
// name or password.
bool allowed_url(const Url& url) {
  const uint16_t port = url.port_or_default();
  const bool web = (url.scheme == "http" && port == 80) || (url.scheme == "https" && port == 443);
  return web && url.username.empty() && url.password.empty() && !url.host.empty();
}

namespace {

// Three octets are enough because no block tested here is narrower than a /24. For example,
// 172.20.x.x is refused (16 to 31) while 172.32.x.x passes; 224 and above covers multicast,
// reserved and broadcast.
bool public_ipv4(uint8_t a, uint8_t b, uint8_t c) {
  if (a == 0 || a == 10 || a == 127 || a >= 224) return false;
  if (a == 100 && b >= 64 && b <= 127) return false;
  if (a == 169 && b == 254) return false;
  if (a == 172 && b >= 16 && b <= 31) return false;
  if (a == 192 && b == 0 && (c == 0 || c == 2)) return false;
  if (a == 192 && b == 88 && c == 99) return false;
  if (a == 192 && b == 168) return false;
  if (a == 198 && (b == 18 || b == 19)) return false;
  if (a == 198 && b == 51 && c == 100) return false;
  if (a == 203 && b == 0 && c == 113) return false;
  return true;
}

}  // namespace

bool public_ip(const IpAddress& ip) {
  const auto& x = ip.bytes;
  if (!ip.v6) return public_ipv4(x[0], x[1], x[2]);
  bool mapped = x[10] == 0xff && x[11] == 0xff;
  for (int i = 0; i < 10 && mapped; ++i)
    mapped = x[static_cast<size_t>(i)] == 0;
  if (mapped) return public_ipv4(x[12], x[13], x[14]);
  const unsigned g0 = (x[0] << 8) | x[1], g1 = (x[2] << 8) | x[3];
  // Outside 2000::/3 nothing passes, which already rules out loopback, link-local, unique local
  // and multicast; the tests below carve special blocks out of that range.
  if (g0 < 0x2000 || g0 > 0x3fff) return false;
  if (g0 == 0x2001 && g1 < 0x0200) return false;
  if (g0 == 0x2001 && g1 == 0x0db8) return false;
  if (g0 == 0x2002 || g0 == 0x3ffe || g0 == 0x3fff) return false;
  return true;
}

PublicResolver::PublicResolver(std::shared_ptr<const Resolver> inner, AddressPolicy is_public)
    : inner_(std::move(inner)), is_public_(is_public ? std::move(is_public) : AddressPolicy(public_ip)) {}

base::expected<std::vector<SocketAddress>, Failure> PublicResolver::resolve(
    const Url& url, Clock::time_point deadline, const KeepGoing& keep_going) const {
  auto not_found = [] {
    return base::unexpected<Failure>(Failure{NetError::HostNotFound, "host not found"});
  };
  if (!allowed_url(url)) return not_found();
  auto found = inner_->resolve(url, deadline, keep_going);
  if (!found) return found;
  if (found->empty()) return not_found();
  // One refused address rejects the whole answer instead of being filtered out. The failure reads
  // like an unknown host, so the caller cannot tell policy from a failed lookup.
  for (const SocketAddress& a : *found)
    if (!is_public_(a.ip)) return not_found();
  return found;
}

// Names compare without regard to ASCII case and the first match wins. The returned view points
// into this response's headers and must not outlive them.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i) {
      auto l = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
      same = l(key[i]) == l(name[i]);
    }
    if (same) return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace corvenzo::media_network
