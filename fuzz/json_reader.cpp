// The strict JSON reader on arbitrary bytes: it must never crash, and whatever it accepts must write back
// to text that reads to the same document. The same bytes also go through the record codec, from text and
// from the document: a record it reads must write to text that reads back to the same record, by either path.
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
  bool operator==(const Inner&) const = default;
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
    static const auto t =
        table<Sample>(field("id", &Sample::id), field("flag", &Sample::flag), field("port", &Sample::port),
                      field("score", &Sample::score), field("at", &Sample::at),
                      field("colour", &Sample::colour).with_default(Colour::red),
                      field("items", &Sample::items).with_default({}));
    return t;
  }
  bool operator==(const Sample&) const = default;
};
}  // namespace

template <>
struct base::codec::EnumTraits<Colour> {
  static constexpr std::array<std::pair<Colour, std::string_view>, 3> values{
      {{Colour::red, "red"}, {Colour::green, "green"}, {Colour::blue, "blue"}}};
};

namespace {

// A record read by the codec writes to text that reads back to an equal record, which writes to the same
// text; the document form of the record reads back to it too.
void check_round_trip(const Sample& rec) {
  const std::string written = base::codec::to_text(rec);
  auto back = base::codec::from_text<Sample>(written);
  if (!back || !(*back == rec)) std::abort();
  if (base::codec::to_text(*back) != written) std::abort();
  auto via_doc = base::codec::from_json<Sample>(base::codec::to_json(rec));
  if (!via_doc || !(*via_doc == rec)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = base::json::parse(text);
  if (doc) {
    std::string written = base::json::write(*doc);
    auto again = base::json::parse(written);
    if (!again || *again != *doc) std::abort();
    if (base::json::write(*again) != written) std::abort();
    if (auto rec = base::codec::from_json<Sample>(*doc)) check_round_trip(*rec);
  }
  if (auto rec = base::codec::from_text<Sample>(text)) check_round_trip(*rec);
  return 0;
}
