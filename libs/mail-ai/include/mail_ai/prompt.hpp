#pragma once
// Requests to the local model about a received message (summary, to-do) and the readers of its answers.
// Everything here is a pure function: the model's output echoes untrusted mail, so every reader accepts any
// bytes and bounds what it gives back.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mail_ai::prompt {

// One request to the local model. The values built here stay inside the engine's limits.
struct Prompt {
  std::string system;
  std::string user;
  uint32_t max_tokens = 0;
  float temperature = 0;  // 0 means greedy sampling
  uint32_t n_ctx = 0;
  uint32_t seed = 0;
};

// The same sampler seed for every request, so that an answer can be reproduced.
inline constexpr uint32_t kSeed = 0x43565A21;

// A to-do proposed by the model.
struct TodoDraft {
  std::string title;                    // 4 to 200 characters, plus "…" when cut
  std::string notes;                    // empty, or at most 1000 characters plus "…"
  std::optional<std::string> due;       // YYYY-MM-DD, not checked as a calendar date
  std::optional<std::string> priority;  // "low", "normal", "high" or "urgent"
  std::vector<std::string> labels;      // at most two of kTodoCategories
  std::optional<uint32_t> minutes;      // 2 to 240

  friend bool operator==(const TodoDraft&, const TodoDraft&) = default;
};

inline constexpr std::array<std::string_view, 10> kTodoCategories = {
    "cliente",   "preventivo",      "pagamento",    "assistenza", "ordine",
    "fornitore", "amministrazione", "appuntamento", "interno",    "personale"};

// The text itself when it has at most n characters, otherwise its first n characters and "…".
std::string clip(std::string_view text, size_t n);

// The English name of an interface language code, for the prompts; unknown codes are English.
std::string_view language_name(std::string_view code);
// The lead of a summary's closing action line in that language ("Da fare:", "To do:", ...).
std::string_view todo_label(std::string_view code);

Prompt summary(std::string_view sender, std::string_view subject, std::string_view body,
               std::string_view language);
// `today` is the caller's local date text, e.g. "Friday 6 March 2026 (2026-03-06)".
Prompt todo(std::string_view sender, std::string_view subject, std::string_view body,
            std::string_view language, std::string_view today);

// The summary as bullet lines: emphasis removed, list markers turned into "• ", empty lines dropped.
std::string tidy(std::string_view output);
// The to-do in the model's keyed answer; none when the model says NONE or gives no usable title.
std::optional<TodoDraft> parse_todo(std::string_view output);

}  // namespace mail_ai::prompt
