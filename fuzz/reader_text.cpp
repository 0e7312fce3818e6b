// The reader's plain-text analysis and attachment names on any bytes: every range lies inside the text, on
// character boundaries of valid text, in order and without overlap, and a link's range holds its URL; the
// preview name is never empty, valid, without path or control characters and within its length.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "corvenzo/views/reader/text.hpp"

namespace {

namespace reader = corvenzo::views::reader;

bool boundary(std::string_view text, size_t at) {
  return at == 0 || at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

void check_range(std::string_view text, const reader::TextRange& r, size_t& last_end) {
  if (r.start >= r.end || r.end > text.size() || r.start < last_end) std::abort();
  if (base::unicode::is_valid_utf8(text) && (!boundary(text, r.start) || !boundary(text, r.end)))
    std::abort();
  if (text.substr(r.start, r.end - r.start).find('\n') != std::string_view::npos) std::abort();
  last_end = r.end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const reader::PlainBody body = reader::PlainBody::build(input);
  if (body.text.find("\r\n") != std::string::npos && input.find("\r\r\n") == std::string_view::npos)
    std::abort();
  size_t last = 0;
  for (const auto& link : body.links) {
    check_range(body.text, link.range, last);
    if (body.text.substr(link.range.start, link.range.end - link.range.start) != link.url) std::abort();
    if (link.url.size() <= reader::kMinLinkBytes) std::abort();
    if (!link.url.starts_with("http://") && !link.url.starts_with("https://")) std::abort();
  }
  last = 0;
  for (const auto& quote : body.quotes) {
    check_range(body.text, quote, last);
    for (const auto& link : body.links)
      if (quote.start < link.range.end && link.range.start < quote.end) std::abort();
  }

  const std::string name = reader::preview_name(input);
  if (name.empty() || !base::unicode::is_valid_utf8(name)) std::abort();
  if (base::unicode::scalar_count(name) > reader::kPreviewNameCharacters) std::abort();
  for (const unsigned char c : name)
    if (c < 0x20 || c == 0x7F ||
        std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos)
      std::abort();
  // The cut to 120 characters comes after the trim, so only the start is sure to be neither dot nor space.
  if (name.front() == '.') std::abort();
  reader::previewable(input);
  const std::string saved = reader::suggested_save_name(input);
  if (saved.find_first_of(std::string_view("/:\\\0", 4)) != std::string::npos) std::abort();
  return 0;
}
