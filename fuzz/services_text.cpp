// The launch-at-login entry's Exec quoting must give every program path back unchanged, whatever bytes it
// holds, and the locale mapping must answer one of the supported languages for any identifier.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "corvenzo/services/language.hpp"
#include "corvenzo/services/launch_at_login.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace services = corvenzo::services;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string quoted = services::exec_quote(input);
  // One line of the entry: no raw line break or carriage return may reach the file.
  if (quoted.find_first_of("\n\r") != std::string::npos) std::abort();
  const auto back = services::exec_unquote(quoted);
  if (!back || *back != input) std::abort();
  // Any text at all is read without harm; what is read back quotes to a value that reads back the same.
  if (const auto read = services::exec_unquote(input)) {
    if (services::exec_unquote(services::exec_quote(*read)) != *read) std::abort();
  }

  const std::string_view code = services::language_for_locale(input);
  if (std::find(services::kSupportedLanguages.begin(), services::kSupportedLanguages.end(), code) ==
      services::kSupportedLanguages.end())
    std::abort();
  return 0;
}
