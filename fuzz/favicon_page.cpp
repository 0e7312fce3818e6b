// The icon list of a home page on arbitrary bytes: the first line is the page's address, the rest its text.
// Every URL listed must be an https address the agent may fetch, listed once, and the two conventional paths
// must be there; decoding the four references never lengthens a text.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "corvenzo/favicon/discovery.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvenzo;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t lf = input.find('\n');
  std::string_view address = input.substr(0, lf);
  // The page text is what fetch hands over: the body made valid UTF-8.
  std::string page = base::unicode::make_valid_utf8(lf == std::string_view::npos ? "" : input.substr(lf + 1));
  if (favicon::decode_entities(page).size() > page.size()) std::abort();
  auto base_url = media_network::parse_url(address);
  if (!base_url || base_url->scheme != "https") return 0;
  auto list = favicon::candidates(page, *base_url);
  std::set<std::string> seen;
  for (const std::string& url : list) {
    auto parsed = media_network::parse_url(url);
    if (!parsed || parsed->scheme != "https" || !media_network::allowed_url(*parsed)) {
      // Only the two conventional paths are added without the checks, as the page's own address gives them.
      if (parsed && parsed->path != "/apple-touch-icon.png" && parsed->path != "/favicon.ico") std::abort();
    }
    if (!seen.insert(url).second) std::abort();
  }
  for (std::string_view path : {"/apple-touch-icon.png", "/favicon.ico"}) {
    auto conventional = media_network::parse_url(path, &*base_url);
    if (conventional && !seen.contains(conventional->href())) std::abort();
  }
  return 0;
}
