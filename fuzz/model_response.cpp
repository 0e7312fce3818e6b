// The checks of a model download response on arbitrary header bytes: the head reader keeps only the last
// response's headers, and a response is accepted only when it is exactly the range asked for.
//
// Input: one line "first last total" (decimal) naming the range asked for, then the raw header lines of one
// or more responses as a server would send them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail_ai/download.hpp"
#include "mail_platform/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t eol = input.find('\n');
  if (eol == std::string_view::npos || eol > 80) return 0;
  std::string first_line(input.substr(0, eol));
  unsigned long long first = 0, last = 0, total = 0;
  if (std::sscanf(first_line.c_str(), "%llu %llu %llu", &first, &last, &total) != 3) return 0;
  input.remove_prefix(eol + 1);

  mail_platform::http::HeadReader head;
  while (!input.empty()) {
    size_t end = input.find('\n');
    size_t n = end == std::string_view::npos ? input.size() : end + 1;
    head.line(input.substr(0, n));
    input.remove_prefix(n);
  }
  const auto& response = head.response();
  for (const auto& [name, value] : response.headers) {
    if (name.find(':') != std::string::npos) std::abort();
    if (!value.empty() && (value.front() == ' ' || value.back() == ' ')) std::abort();
  }
  auto range = response.header("Content-Range");
  auto length = response.header("Content-Length");
  auto checked = mail_ai::model::check_response(response.status, range, length, first, last, total);
  if (checked) {
    if (response.status == 206) {
      const std::string want =
          "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total);
      if (!range || *range != want || first > last || last >= total) std::abort();
    } else if (response.status != 200 || first != 0 || last + 1 != total) {
      std::abort();
    }
  }
  return 0;
}
