#pragma once
// The values bound to SQL placeholders, apart from the connection layer: query builders name them without
// seeing statements or connections.

#include <cstdint>
#include <string>
#include <variant>

namespace mail_core::sqlite {

// A bound parameter: NULL, INTEGER, REAL or TEXT.
using Value = std::variant<std::monostate, int64_t, double, std::string>;

}  // namespace mail_core::sqlite
