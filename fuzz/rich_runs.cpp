// The rich-text runs reader on arbitrary bytes: it must never crash; what it accepts must write back to
// text that reads to the same runs; normalising is idempotent and keeps runs that fit their text fitting.
// The input is the JSON text, optionally followed by a 0xFF byte and the text to check the runs against.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "corvenzo/rich/runs.hpp"

using namespace corvenzo::rich;

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t sep = in.find('\xFF');
  const std::string_view json = in.substr(0, sep);
  const std::string_view text = sep == std::string_view::npos ? std::string_view() : in.substr(sep + 1);

  auto runs = read_json(json);
  if (!runs) return 0;
  const std::string written = write_json(*runs);
  auto back = read_json(written);
  check(back.has_value() && *back == *runs && write_json(*back) == written);

  const bool fit = runs->fits(text);
  Runs normal = *runs;
  normal.normalize();
  Runs again = normal;
  again.normalize();
  check(again == normal);
  check(normal.total() == runs->total());
  if (fit) {
    check(normal.fits(text));
    check(runs->slice(0, text.size()).fits(text));
    for (size_t pos : {size_t{0}, text.size() / 2, text.size()})
      (void)runs->attrs_at(pos);
  }
  auto normal_back = read_json(write_json(normal));
  check(normal_back.has_value() && *normal_back == normal);
  return 0;
}
