// The web-address reader on arbitrary text: nothing may crash, every address it accepts must read back as
// itself from its own serialisation, and where libcurl's own parser also accepts a plain address (no
// escapes, credentials or spellings that browsers and libcurl are known to read differently), both must
// agree on the scheme, the host and the port.
#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "corvenzo/media_network/media_network.hpp"
#include "corvenzo/media_network/url.hpp"

namespace {

using namespace corvenzo::media_network;

void check(bool ok) {
  if (!ok) std::abort();
}

// Lower-case letters, digits, "-" and "." in the host, one "//" after "http:" or "https:", an optional
// decimal port, and a path of safe characters: the common ground of both readers.
bool plain(std::string_view s) {
  size_t i = s.starts_with("http://") ? 7 : s.starts_with("https://") ? 8 : 0;
  if (i == 0 || i >= s.size()) return false;
  bool letter = false;
  for (; i < s.size() && s[i] != ':' && s[i] != '/'; ++i) {
    const char c = s[i];
    if (c >= 'a' && c <= 'z')
      letter = true;
    else if (!((c >= '0' && c <= '9') || c == '-' || c == '.'))
      return false;
  }
  if (!letter) return false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' || c == ':' ||
          c == '_'))
      return false;
  }
  return true;
}

std::string part(CURLU* u, CURLUPart what, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, what, &text, flags) != CURLUE_OK) return "";
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto url = parse_url(input);
  if (!url) return 0;
  const std::string href = url->href();
  const auto again = parse_url(href);
  check(again && *again == *url && again->href() == href);
  (void)allowed_url(*url);
  if (url->host_kind != HostKind::Domain) {
    IpAddress ip;
    ip.v6 = url->host_kind == HostKind::Ipv6;
    ip.bytes = url->ip;
    (void)public_ip(ip);
  }
  const auto relative = parse_url(input, &*url);
  if (relative) check(parse_url(relative->href()) == relative);

  // Browsers read more IPv4 forms than libcurl does ("0x", "127.1"): only names are compared.
  if (!plain(input) || url->host_kind != HostKind::Domain) return 0;
  CURLU* u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, input.c_str(), 0) == CURLUE_OK) {
    check(part(u, CURLUPART_SCHEME) == url->scheme);
    check(part(u, CURLUPART_HOST) == url->host_text());
    check(part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT) == std::to_string(url->port_or_default()));
  }
  curl_url_cleanup(u);
  return 0;
}
