/*
 * Builds the message text for input that fails to decode: a value of the wrong type, a value that
 * is not allowed, or a name outside a known set.
 */
#include "base/codec.hpp"

namespace base::codec {

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

// The wording follows the number of choices: none gives "nothing", two are joined by "or", and
// three or more form a comma list after "one of".
std::string unknown_variant_message(std::string_view found, const std::vector<std::string_view>& texts) {
  std::string out = "unknown variant `" + std::string(found) + "`, expected ";
  if (texts.empty()) return out + "nothing";
  if (texts.size() == 1) return out + "`" + std::string(texts[0]) + "`";
  if (texts.size() == 2) return out + "`" + std::string(texts[0]) + "` or `" + std::string(texts[1]) + "`";
  out += "one of ";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(texts[i]) + "`";
  }
  return out;
}

}  // namespace base::codec
