/*
 * Ends the process through std::exit, so static destructors run but the callers' locals are not
 * destroyed.
 */
#include "test_support/result.hpp"

#include <cstdio>
#include <cstdlib>

namespace test_support {

void die(const base::Error& error) {
  std::fprintf(stderr, "%s", base::render_failure(error).c_str());
  std::exit(1);
}

}  // namespace test_support
