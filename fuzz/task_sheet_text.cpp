// The task sheet's time field and the prioritiser's reason texts, from arbitrary bytes: neither may crash,
// an accepted time reads back to itself once written "%H:%M", and a reason keeps its shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "corvenzo/views/tasks/sheet_logic.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace tasks = corvenzo::views::tasks;
  if (const auto t = tasks::parse_time(text)) {
    if (*t < 0 || *t >= 86'400 || *t % 60 != 0) std::abort();
    if (tasks::parse_time(tasks::format_time(*t)) != t) std::abort();
  }
  for (bool has_due : {false, true}) {
    const auto r = tasks::classify_reason(text, has_due);
    if (r.kind == tasks::ReasonText::Kind::Plain && r.rest != text) std::abort();
    if (r.kind != tasks::ReasonText::Kind::Plain && r.source().empty()) std::abort();
  }
  return 0;
}
