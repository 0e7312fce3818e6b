#include "corvenzo/views/composer/send_text.hpp"

#include <array>

#include "corvenzo/app/fold.hpp"

namespace corvenzo::views::composer {

std::string plain_body(std::string_view body, const std::optional<std::string>& signature,
                       std::string_view quoted) {
  std::string out(body);
  if (signature) {
    out += "\n\n-- \n";
    out += *signature;
  }
  if (!quoted.empty()) {
    out += "\n\n";
    out += quoted;
  }
  return out;
}

std::string html_body(std::string_view body, const std::optional<std::string>& signature,
                      std::string_view quoted) {
  static constexpr std::string_view kOpen =
      "<div style=\"font-family:-apple-system,'Helvetica Neue',Helvetica,Arial,sans-serif;font-size:14px;"
      "color:#18181b;\">";
  static_assert(kOpen.size() == 113);
  std::string out(kOpen);
  out += body;
  if (signature) {
    out += "<br><br>";
    out += *signature;
  }
  out += quoted;
  out += "</div>";
  return out;
}

bool mentions_attachment(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kWords = {
      "allegat", "attach", "anhang", "angehängt", "pièce jointe", "joint",
      "adjunt",  "anexo",  "anexad", "bijlage",   "添付",         "附件"};
  const std::string folded = app::fold(text);
  for (std::string_view word : kWords)
    if (folded.find(app::fold(word)) != std::string::npos) return true;
  return false;
}

namespace {

// bytes / unit, halves away from zero, without overflowing near the top of the range.
uint64_t rounded_quotient(uint64_t bytes, uint64_t unit) {
  return bytes / unit + (bytes % unit >= unit - unit / 2 ? 1 : 0);
}

}  // namespace

std::string file_size(uint64_t bytes, std::string_view language) {
  if (bytes < 1'000) return std::to_string(bytes) + " byte";
  if (bytes < 1'000'000) return std::to_string(rounded_quotient(bytes, 1'000)) + " KB";
  const bool giga = bytes >= 1'000'000'000;
  const uint64_t tenths = rounded_quotient(bytes, giga ? 100'000'000 : 100'000);
  std::string out = std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    const bool point = language == "en" || language == "ja" || language == "zh-Hans";
    out += point ? '.' : ',';
    out += static_cast<char>('0' + tenths % 10);
  }
  return out + (giga ? " GB" : " MB");
}

}  // namespace corvenzo::views::composer
