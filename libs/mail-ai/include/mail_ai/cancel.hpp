#pragma once
// The error of an operation stopped through its cancel flag, recognisable anywhere in an error chain by its
// kind rather than by its text.

#include <string_view>

#include "base/error.hpp"

namespace mail_ai {

struct Cancelled {
  static constexpr std::string_view kText = "Operazione annullata";
  static constexpr std::string_view kDebug = "Cancelled";
  static const base::ErrorKind kind;

  static base::Error error() { return base::Error(std::string(kText), kind); }
};

inline constexpr base::ErrorKind Cancelled::kind{"Cancelled"};

// True when the error, whatever context was added around it, began as a Cancelled.
inline bool is_cancelled(const base::Error& error) {
  return error.kind() == &Cancelled::kind;
}

}  // namespace mail_ai
