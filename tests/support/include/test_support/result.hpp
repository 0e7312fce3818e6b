#pragma once
// The value of a result that the test or benchmark cannot go on without.
//
//   ok(r)    for tests: a failure throws std::runtime_error with the error's full text, which GoogleTest
//            reports as the failure of the calling test (SetUp and fixture constructors included);
//   must(r)  for benchmarks, which have nobody to catch: a failure prints the error as the programs do and
//            ends the process with status 1.

#include <stdexcept>
#include <utility>

#include "base/error.hpp"

namespace test_support {

template <class T>
T ok(base::Result<T> r) {
  if (!r) throw std::runtime_error(r.error().to_string());
  return std::move(*r);
}
inline void ok(base::Result<void> r) {
  if (!r) throw std::runtime_error(r.error().to_string());
}

// Prints the error in the programs' failure form on standard error and exits with status 1.
[[noreturn]] void die(const base::Error& error);

template <class T>
T must(base::Result<T> r) {
  if (!r) die(r.error());
  return std::move(*r);
}
inline void must(base::Result<void> r) {
  if (!r) die(r.error());
}

}  // namespace test_support
