#pragma once
// The error type shared by every library and program: a chain of messages, outermost first.
//
//   return base::fail("no such table: message");
//   return base::context(store.open(path), "Open " + path);

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"

namespace base {

// A kind that a library gives some of its errors so that callers can recognise them without reading their
// text; each kind is one static object, compared by address.
struct ErrorKind {
  const char* name;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }
  Error(std::string message, const ErrorKind& kind) : Error(std::move(message)) { kind_ = &kind; }

  // Wraps the error in an outer message; the former message becomes the first cause.
  Error& context(std::string outer) & {
    chain_.insert(chain_.begin(), std::move(outer));
    return *this;
  }
  Error&& context(std::string outer) && { return std::move(context(std::move(outer))); }

  // The outermost message ("" for an empty error).
  const std::string& message() const;
  // Every message, outermost first; causes are chain()[1..].
  const std::vector<std::string>& chain() const { return chain_; }
  // The innermost message: what actually went wrong.
  const std::string& root_cause() const;
  // The whole chain on one line, "outer: inner: root".
  std::string to_string() const;
  // The kind given at construction; kept by context(). None for most errors.
  const ErrorKind* kind() const { return kind_; }

  bool operator==(const Error&) const = default;

 private:
  std::vector<std::string> chain_;
  const ErrorKind* kind_ = nullptr;
};

template <class T>
using Result = expected<T, Error>;

inline unexpected<Error> fail(std::string message) {
  return unexpected<Error>(Error(std::move(message)));
}
inline unexpected<Error> fail(Error error) {
  return unexpected<Error>(std::move(error));
}

// Adds an outer message to a failed result; a success passes through untouched.
template <class T>
Result<T> context(Result<T>&& result, std::string outer) {
  if (!result) return unexpected<Error>(std::move(result.error()).context(std::move(outer)));
  return std::move(result);
}

// The programs' failure output: "Error: " + message, then, when there are causes, a blank line, "Caused by:"
// and each cause on its own line (four spaces of indent for one cause; for several, the number from 0
// right-aligned in five columns and ": "). Ends with a newline.
std::string render_failure(const Error& error);

}  // namespace base
