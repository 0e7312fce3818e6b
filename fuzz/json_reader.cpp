// The strict JSON reader on arbitrary bytes: it must never crash, and whatever it accepts must write back
// to text that reads to the same document. The same bytes also go through the record codec from text.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.hpp"
#include "base/json.hpp"

namespace {
enum class Colour { red, green, blue };

struct Inner {
  std::string name;
  std::optional<int64_t> count;
  static constexpr std::string_view kTypeName = "Inner";
  static const auto& fields() {
    static const auto t = base::codec::table<Inner>(base::codec::field("name", &Inner::name),
                                                         base::codec::field("count", &Inner::count));
    return t;
  }
};

struct Sample {
  std::string id;
  bool flag = false;
  uint16_t port = 0;
  double score = 0;
  base::UtcInstant at;
  Colour colour = Colour::red;
  std::vector<Inner> items;
  static constexpr std::string_view kTypeName = "Sample";
  static const auto& fields() {
    using namespace base::codec;
    static const auto t = table<Sample>(field("id", &Sample::id), field("flag", &Sample::flag),
                                        field("port", &Sample::port), field("score", &Sample::score),
                                        field("at", &Sample::at), field("colour", &Sample::colour).with_default(Colour::red),
                                        field("items", &Sample::items).with_default({}));
    return t;
  }
};
}  // namespace

template <>
struct base::codec::EnumTraits<Colour> {
  static constexpr std::array<std::pair<Colour, std::string_view>, 3> values{
      {{Colour::red, "red"}, {Colour::green, "green"}, {Colour::blue, "blue"}}};
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = base::json::parse(text);
  if (doc) {
    std::string written = base::json::write(*doc);
    auto again = base::json::parse(written);
    if (!again || *again != *doc) std::abort();
    if (base::json::write(*again) != written) std::abort();
    (void)base::codec::from_json<Sample>(*doc);
  }
  auto rec = base::codec::from_text<Sample>(text);
  if (rec) {
    auto back = base::codec::from_text<Sample>(base::codec::to_text(*rec));
    if (!back) std::abort();
  }
  return 0;
}
