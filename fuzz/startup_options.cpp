// The command line as the program reads it: the input is split at NUL bytes into arguments, which go through
// the same checks as at start-up (text, "--help", the options, the demo rule).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corvenzo/startup/options.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  if (!corvenzo::startup::check_text(args)) return 0;
  if (corvenzo::startup::help_requested(args)) return 0;
  auto options = corvenzo::startup::StartupOptions::parse(args);
  if (!options) {
    if (options.error().message().empty()) __builtin_trap();
    return 0;
  }
  // Only a crash or a sanitizer's report counts here; whether the input parses does not.
  (void)corvenzo::startup::check_demo(*options);
  const auto& size_value = options->window_size;
  if (size_value.width < 1080 || size_value.height < 640) __builtin_trap();
  return 0;
}
