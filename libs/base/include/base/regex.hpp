#pragma once
// A regular expression compiled once per process, on first use, then shared read-only by every thread.
//
//   inline const base::Pattern QUOTE{R"(^>)", base::Pattern::kMultiLine};
//   RE2::PartialMatch(text, QUOTE.re());
//
// RE2 matches in linear time. Its \s and \d are ASCII only: write Unicode classes out (\p{...}).

#include <re2/re2.h>

#include <atomic>
#include <mutex>

namespace base {

class Pattern {
 public:
  enum Flags : unsigned {
    kNone = 0,
    kCaseInsensitive = 1,  // (?i)
    kDotNewline = 2,       // (?s)
    kMultiLine = 4,        // (?m): ^ and $ at line boundaries
  };

  constexpr Pattern(const char* source, unsigned flags = kNone) : source_(source), flags_(flags) {}
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // The compiled expression. A pattern that does not compile is a programming error and aborts.
  const re2::RE2& re() const;
  operator const re2::RE2&() const { return re(); }
  const char* source() const { return source_; }

 private:
  const char* source_;
  unsigned flags_;
  mutable std::once_flag once_;
  mutable std::atomic<const re2::RE2*> compiled_{nullptr};
};

}  // namespace base
