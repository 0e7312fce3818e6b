// The readers of the local model's answers on arbitrary bytes. The model echoes untrusted mail, so these must
// never crash, must keep every field within its clip, and must turn valid UTF-8 into valid UTF-8.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "mail_ai/compose.hpp"
#include "mail_ai/prompt.hpp"

namespace {

namespace uni = base::unicode;

// Aborts instead of using `assert`, so the checks also hold in builds with NDEBUG, and the fuzzer
// records the input as a crash.
void check(bool ok) {
  if (!ok) std::abort();
}

// At most `n` characters and the "…" that marks a cut.
bool within(std::string_view s, size_t n) {
  // The extra one is for the ellipsis: a limit of 200 accepts 201 characters.
  return uni::scalar_count(s) <= n + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mail_ai;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool valid = uni::is_valid_utf8(input);
  // Tests an implication: broken input may give broken output, but valid input must not. Every
  // text taken from an answer goes through here.
  auto valid_out = [&](std::string_view s) { check(!valid || uni::is_valid_utf8(s)); };

  valid_out(prompt::tidy(input));

  if (auto todo = prompt::parse_todo(input)) {
    check(uni::scalar_count(todo->title) >= 4 && within(todo->title, 200));
    check(within(todo->notes, 1000));
    valid_out(todo->title);
    valid_out(todo->notes);
    if (todo->due) {
      const std::string& d = *todo->due;
      // Tests the shape only: ten bytes with dashes after the fourth and the seventh, as in
      // dddd-dd-dd.
      check(d.size() == 10 && d[4] == '-' && d[7] == '-');
    }
    if (todo->priority) {
      const std::string& p = *todo->priority;
      check(p == "low" || p == "normal" || p == "high" || p == "urgent");
    }
    check(todo->labels.size() <= 2);
    for (const std::string& l : todo->labels)
      check(std::find(prompt::kTodoCategories.begin(), prompt::kTodoCategories.end(), l) !=
            prompt::kTodoCategories.end());
    if (todo->minutes) check(*todo->minutes >= 2 && *todo->minutes <= 240);
  }

  // Every brief reads the same input, since each has its own slots and so its own set of keys that
  // may come back.
  for (compose::Brief brief : compose::Brief::all()) {
    const compose::Facts facts = compose::parse_extracted(brief, input);
    // Reads as "if the brief is Free, there are no facts"; other briefs pass whatever they found.
    check(brief != compose::Brief::Free || facts.empty());
    check(facts.size() <= brief.slots().size());
    for (const auto& fact : facts) {
      check(std::any_of(brief.slots().begin(), brief.slots().end(),
                        [&](const compose::Slot& s) { return s.key == fact.first; }));
      check(!fact.second.empty() && within(fact.second, 500));
      valid_out(fact.second);
    }
    // Also runs with no facts at all, so the empty case is covered on every input that yields
    // none.
    valid_out(compose::details(brief, facts));
  }

  const compose::SubjectAndBody split = compose::split_subject(input);
  if (split.subject) {
    check(!split.subject->empty() && within(*split.subject, 200));
    valid_out(*split.subject);
  }
  valid_out(split.body);

  // Detection may answer only with these three; any other brief coming back counts as a failure.
  if (auto brief = compose::Brief::detect(input))
    check(*brief == compose::Brief::Offer || *brief == compose::Brief::Reminder ||
          *brief == compose::Brief::Meeting);
  return 0;
}
