/*
 * Supplies contact details that the build can override, builds a mailto link, and prepares an
 * archive's size and a site address for display. The functions keep no state.
 */
#include "corvenzo/views/settings/support.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#ifndef CORVENZO_SUPPORT_EMAIL
#define CORVENZO_SUPPORT_EMAIL "supporto@corvenzo.example"
#endif
#ifndef CORVENZO_MAKER_NAME
#define CORVENZO_MAKER_NAME "Belvanti"
#endif

namespace corvenzo::views::settings::product {

std::string_view support_email() {
  return CORVENZO_SUPPORT_EMAIL;
}

std::string_view maker_name() {
  return CORVENZO_MAKER_NAME;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, because a negative char would shift to a negative index into kHex. "é" is the
    // bytes C3 A9 and becomes "%C3%A9"; a space becomes "%20".
    const auto b = static_cast<unsigned char>(c);
    const bool kept = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                      b == '-' || b == '.' || b == '_' || b == '~';
    if (kept) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

std::string support_mailto(std::string_view address, std::string_view subject, std::string_view body) {
  return "mailto:" + std::string(address) + "?subject=" + percent_encode(subject) +
         "&body=" + percent_encode(body);
}

uint64_t archive_size(const std::string& archive_path) {
  uint64_t total = 0;
  // An SQLite database in write-ahead mode keeps data in these side files as well. One that
  // doesn't exist adds nothing.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    if (::stat((archive_path + suffix).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      total += static_cast<uint64_t>(st.st_size);
  }
  return total;
}

std::string size_text(uint64_t bytes, std::string_view language) {
  if (bytes <= 999) return std::to_string(bytes) + " byte";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB"};
  // Units are decimal: 1,500 bytes is "1.5 KB" in the languages listed below and "1,5 KB"
  // elsewhere. GB is the last unit, so larger sizes just get a longer number.
  double value = static_cast<double>(bytes) / 1000.0;
  size_t unit = 0;
  while (value >= 1000.0 && unit < 2) {
    value /= 1000.0;
    ++unit;
  }
  std::string number = fmt::format("{:.1f}", value);
  if (language != "en" && language != "ja" && language != "zh-Hans")
    for (char& c : number)
      if (c == '.') c = ',';
  return number + " " + kUnits[unit];
}

std::string site_text(std::string_view url) {
  while (url.starts_with("https://"))
    url.remove_prefix(8);
  while (url.starts_with("http://"))
    url.remove_prefix(7);
  while (url.ends_with('/'))
    url.remove_suffix(1);
  return std::string(url);
}

}  // namespace corvenzo::views::settings::product
