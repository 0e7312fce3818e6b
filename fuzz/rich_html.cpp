// Rich text to HTML on arbitrary text and runs: the HTML, parsed again with gumbo, holds only the elements
// and attributes the conversion writes, and its lines are the text's lines without list markers. The same
// text read as Markdown gives runs that fit, and goes through the same check.
// The input is the text, optionally followed by a 0xFF byte and runs in their JSON form; without usable
// runs, runs are derived from the text's own bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../libs/mail-desktop/tests/core/rich/html_check.hpp"
#include "base/unicode.hpp"
#include "corvenzo/rich/conversions.hpp"
#include "corvenzo/rich/runs.hpp"

using namespace corvenzo::rich;

namespace {

const char* const kLinks[] = {"https://example.com/a?b=1&c='2'", "mailto:anna@example.com",
                              "HTTP://x.example/\"q\"", "javascript:alert(1)", "example.com"};

// Cuts at character boundaries picked by the bytes themselves, marks and links from their bits.
Runs derived_runs(std::string_view text) {
  Runs runs;
  size_t start = 0;
  for (size_t k = 1; k <= text.size(); ++k) {
    if (k < text.size() && ((static_cast<unsigned char>(text[k]) & 0xC0) == 0x80 || (text[k] ^ k) % 3 != 0))
      continue;
    const auto c = static_cast<unsigned char>(text[start]);
    Attrs a;
    a.b = c & 1;
    a.i = c & 2;
    a.u = c & 4;
    a.s = (c & 24) == 24;
    if (c & 32) a.a = kLinks[c % 5];
    runs.push_back(k - start, a);
    start = k;
  }
  return runs;
}

void check_html(std::string_view text, const Runs& runs) {
  const std::string html = to_html(text, runs);
  const std::string problem = rich_check::check_html(html, text);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\nhtml: %s\n", problem.c_str(), html.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t sep = in.find('\xFF');
  // Texts of the system are UTF-8.
  const std::string text = base::unicode::make_valid_utf8(in.substr(0, sep));

  Runs runs;
  bool have = false;
  if (sep != std::string_view::npos) {
    if (auto read = read_json(in.substr(sep + 1))) {
      runs = std::move(*read);
      have = true;
    }
  }
  if (!have) runs = derived_runs(text);
  check_html(text, runs);

  const RichText md = from_markdown(text);
  if (!md.runs.fits(md.text)) {
    std::fprintf(stderr, "Markdown runs do not fit their text\n");
    std::abort();
  }
  check_html(md.text, md.runs);
  return 0;
}
