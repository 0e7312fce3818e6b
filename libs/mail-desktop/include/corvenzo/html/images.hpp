#pragma once
// What an `img` of a mail body can show: the pieces of the document builder's image step that stand on
// their own (data URLs and their base64), for the builder and for the fuzz targets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvenzo::html {

inline constexpr size_t kMaxDataUrlPayload = 62'914'560;
inline constexpr size_t kMaxImageSources = 128;

// Standard-alphabet base64 with optional padding; trailing bits must be zero. No white space allowed.
std::optional<std::string> decode_base64(std::string_view text);

struct DataUrl {
  std::string media_type;  // lower case, without parameters
  std::string bytes;
};

// The text after "data:": base64 (white space removed) or percent-decoded payload.
std::optional<DataUrl> decode_data_url(std::string_view text);

}  // namespace corvenzo::html
