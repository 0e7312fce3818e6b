#pragma once
// The writing-style analysis: how one sent message is taken apart (greeting, body, closing, sign-off, forms
// of address), which phrases recur across messages, and the analysis that turns the sent mail into a
// `WritingStyleProfile`. All of it is pure computation; the only lasting state is the compiled lists of the
// address patterns.
//
// Characters are Unicode scalar values; letters, white space, digits and lower-casing follow the Unicode
// properties.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unicode.hpp"
#include "mail_core/foundation.hpp"
#include "mail_core/models/message.hpp"
#include "mail_core/models/style.hpp"

namespace mail_core::style {

// ---- one message ------------------------------------------------------------------------------------------

extern const std::array<std::string_view, 58> GREETING_FORMULAS;
extern const std::array<std::string_view, 43> CLOSING_FORMULAS;

// The text split at line breaks, a trailing "\r" dropped, each piece trimmed, empty pieces left out.
std::vector<std::string> lines(std::string_view text);

// The longest formula of the table that the lower-cased text begins with, followed by the end or by a
// character that is not a letter; of two equally long ones the later. The formula as the table holds it.
template <size_t N>
std::optional<std::string_view> keyword(std::string_view text, const std::array<std::string_view, N>& table);

// At most 50 characters and a closing formula at its start.
bool is_closing_line(std::string_view line);

struct Parsed {
  std::vector<std::string> body_lines;
  std::string body_text;
  std::optional<std::string> greeting_line;
  std::optional<std::string> greeting_template;  // present exactly when greeting_line is
  std::optional<std::string> closing_line;
  std::optional<std::string> sign_off_line;
  const models::MailMessage* source = nullptr;  // outlives the record
  uint64_t words = 0;
  uint64_t formal_hits = 0;
  uint64_t informal_hits = 0;
};

Parsed parse(std::vector<std::string> lines, const models::MailMessage& message);

namespace register_matches {
// The formal (11) and informal (5) address patterns, in their order.
extern const std::array<std::string_view, 11> FORMAL;
extern const std::array<std::string_view, 5> INFORMAL;
}  // namespace register_matches

// Non-overlapping matches of the formal and of the informal patterns in the text: (formal, informal).
std::pair<uint64_t, uint64_t> count_register_matches(std::string_view text);

// The register rule: unknown without evidence, lei when 1.5 × informal <= formal, mixed when
// 1.5 × formal > informal, else tu.
Register register_of(uint64_t formal, uint64_t informal);

// ---- recurring phrases ------------------------------------------------------------------------------------

extern const std::array<std::string_view, 51> PHRASE_STOP_WORDS;

// The phrases of 3 to 6 words that recur across the records' bodies, at most 12, most frequent first.
std::vector<PhraseCount> common_phrases(const std::vector<Parsed>& records, uint64_t n);

// One phrase made of two whose ends overlap by at least 2 words (a's end on b's start first), or none.
std::optional<std::string> merge_overlapping(std::string_view a, std::string_view b);

// ---- the analysis -----------------------------------------------------------------------------------------

// The code of the language whose marker words are most frequent in the first 20,000 characters; "it" when
// none is found.
std::string dominant_language(std::string_view text);
bool contains_emoji(std::string_view text);
// Texts counted under their lower-cased form, each keeping its first spelling, most frequent first, then by
// lower-cased text.
std::vector<PhraseCount> top_counts(const std::vector<std::string_view>& texts);
std::vector<ContactStyle> contacts(const std::vector<Parsed>& records);
std::vector<std::string> samples(const std::vector<Parsed>& records);

class WritingStyleAnalyzer {
 public:
  // None when not a single message has text left to analyse. `clock` gives `analyzedAt`.
  static std::optional<WritingStyleProfile> analyze(const std::vector<models::MailMessage>& messages,
                                                    std::optional<std::string_view> signature,
                                                    const Clock& clock = system_clock());
  // Each message uses its account's signature; an account without an entry has none.
  static std::optional<WritingStyleProfile> analyze_with_signatures(
      const std::vector<models::MailMessage>& messages, const std::map<std::string, std::string>& signatures,
      const Clock& clock = system_clock());
};

// ---- templates
// ----------------------------------------------------------------------------------------------

namespace detail {
// The formula of `text` (already lower-cased) among `formulas`, as keyword() defines it.
std::optional<std::string_view> match_formula(std::string_view lowered, const std::string_view* formulas,
                                              size_t count);
}  // namespace detail

template <size_t N>
std::optional<std::string_view> keyword(std::string_view text, const std::array<std::string_view, N>& table) {
  return detail::match_formula(base::unicode::to_lower(text), table.data(), N);
}

}  // namespace mail_core::style
