/*
 * Splits a mail text into greeting, body, closing and sign-off and measures how formal it is.
 * lines cuts a text into trimmed, non-empty strings; parse takes such a list, checks its first and
 * last lines against the formula tables, and counts words and register patterns over the greeting,
 * body and closing. register_of turns the two pattern counts into a verdict. The compiled patterns
 * are shared by the whole process, while each thread has its own matchers.
 */
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/unicode.hpp"
#include "mail_core/style.hpp"
#include "mail_core/text.hpp"

namespace mail_core::style {

namespace unicode = base::unicode;

const std::array<std::string_view, 58> GREETING_FORMULAS = {
    "buongiorno a tutti",
    "buonasera a tutti",
    "ciao a tutti",
    "buon pomeriggio",
    "buongiorno",
    "buonasera",
    "carissimo",
    "carissima",
    "gentilissimo",
    "gentilissima",
    "gentilissimi",
    "gentile",
    "gentili",
    "egregio",
    "egregia",
    "egregi",
    "spett.le",
    "spettabile",
    "ciao",
    "salve",
    "caro",
    "cara",
    "cari",
    "good morning",
    "good afternoon",
    "hello",
    "hi",
    "hey",
    "dear",
    "sehr geehrte damen und herren",
    "sehr geehrter",
    "sehr geehrte",
    "guten tag",
    "guten morgen",
    "hallo",
    "liebe",
    "lieber",
    "bonjour",
    "bonsoir",
    "chère",
    "cher",
    "madame",
    "monsieur",
    "buenos días",
    "buenas tardes",
    "estimado",
    "estimada",
    "hola",
    "querido",
    "querida",
    "bom dia",
    "boa tarde",
    "olá",
    "prezado",
    "prezada",
    "beste",
    "geachte",
    "goedemorgen",
};

// "ciao" is in this table and in the greeting table. A mail consisting of just "Ciao" counts as a
// greeting, because parse tests the first line for a greeting and then looks for a closing below
// it.
const std::array<std::string_view, 43> CLOSING_FORMULAS = {
    "un cordiale saluto",
    "cordiali saluti",
    "distinti saluti",
    "un caro saluto",
    "un saluto",
    "saluti",
    "buona giornata",
    "buona serata",
    "buon lavoro",
    "buon weekend",
    "a presto",
    "grazie mille",
    "grazie ancora",
    "grazie",
    "ciao",
    "best regards",
    "kind regards",
    "warm regards",
    "regards",
    "best wishes",
    "sincerely",
    "yours sincerely",
    "many thanks",
    "cheers",
    "thanks",
    "thank you",
    "mit freundlichen grüßen",
    "freundliche grüße",
    "viele grüße",
    "beste grüße",
    "liebe grüße",
    "bien cordialement",
    "cordialement",
    "bien à vous",
    "salutations",
    "un saludo",
    "saludos",
    "atentamente",
    "un abrazo",
    "atenciosamente",
    "abraços",
    "met vriendelijke groet",
    "groeten",
};

namespace register_matches {
// The patterns without (?i) rely on capitals: "Lei" counts as the polite form, while "lei" does
// not count. Those with (?im)^ match at the start of any line, so the counted text has to keep its
// line breaks.
const std::array<std::string_view, 11> FORMAL = {
    R"(\bLei\b)",
    R"(\bLe (invio|scrivo|confermo|chiedo|comunico|allego|giro|inoltro|segnalo|ricordo|faccio))",
    R"(\bLa (ringrazio|contatto|informo|saluto|aggiorno))",
    R"(\bSu[oaie]\b)",
    R"(\bVi\b)",
    R"(\bVostr[oaie]\b)",
    R"((?i)cordiali saluti)",
    R"((?i)distinti saluti)",
    R"((?i)resto a disposizione)",
    R"((?im)^gentil)",
    R"((?im)^egregi)",
};
// Each occurrence counts, not each pattern: "se hai tempo puoi" scores two through the fourth
// pattern alone.
const std::array<std::string_view, 5> INFORMAL = {
    R"(\b(ti|te|tuo|tua|tuoi|tue)\b)",     R"((?i)fammi sapere)", R"((?i)\bdimmi\b)",
    R"(\b(puoi|potresti|hai|sei|vuoi)\b)", R"((?im)^ciao\b)",
};
}  // namespace register_matches

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // The <= lets a text without a final line break yield its last line. After that line, start is
  // size + 1 and the loop ends. An empty text makes one pass and yields nothing.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    piece = unicode::trim(piece);
    if (!piece.empty()) out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

namespace detail {

// Returns the longest formula that starts the text, so "buongiorno a tutti" wins over "buongiorno"
// whatever their order; on equal length the later one wins. The comparison is byte for byte, so
// text and formulas must both be lower-case. An empty formula would match any text that does not
// begin with a letter.
std::optional<std::string_view> match_formula(std::string_view lowered, const std::string_view* formulas,
                                              size_t count) {
  std::optional<std::string_view> best;
  size_t best_chars = 0;
  for (size_t i = 0; i < count; ++i) {
    std::string_view f = formulas[i];
    if (lowered.substr(0, f.size()) != f) continue;
    // The formula must end where a word ends: "cari" is refused for "carissimo" because a letter
    // follows, but accepted for "cari," or at the end of the text.
    if (f.size() < lowered.size()) {
      size_t pos = f.size();
      if (unicode::is_alphabetic(unicode::decode_next(lowered, pos))) continue;
    }
    const size_t chars = unicode::scalar_count(f);
    if (!best || chars >= best_chars) {
      best = f;
      best_chars = chars;
    }
  }
  return best;
}

}  // namespace detail

bool is_closing_line(std::string_view line) {
  // A long sentence that happens to start with a closing word, such as "grazie", stays in the
  // body.
  if (unicode::scalar_count(line) > 50) return false;
  return keyword(unicode::trim(line), CLOSING_FORMULAS).has_value();
}

namespace {

// The address patterns need a Unicode word boundary ("tè" written with a combining accent must not match
// \bte\b), which RE2's ASCII-only \b cannot give; ICU's regular expressions can, so they are the one place
// that does not use RE2. Every counted text is turned into UTF-16 once and the matchers reset on it.
struct CompiledPatterns {
  std::vector<std::unique_ptr<icu::RegexPattern>> formal;
  std::vector<std::unique_ptr<icu::RegexPattern>> informal;
};

std::unique_ptr<icu::RegexPattern> compile(std::string_view source) {
  // ICU calls do nothing when handed a status that already holds a failure, so it has to start as
  // U_ZERO_ERROR.
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(source.data(), static_cast<int32_t>(source.size()))), 0,
      where, status));
  // The sources are constants of the program, so a pattern that does not compile cannot be worked
  // around at run time and ends the process. A new entry in the tables must be valid ICU syntax.
  if (U_FAILURE(status) || !p) {
    std::fputs("static style pattern\n", stderr);
    std::abort();
  }
  return p;
}

const CompiledPatterns& patterns() {
  // A function-local static is initialised once even when several threads arrive together, and the
  // patterns are not changed afterwards.
  static const CompiledPatterns compiled = [] {
    CompiledPatterns c;
    for (auto s : register_matches::FORMAL)
      c.formal.push_back(compile(s));
    for (auto s : register_matches::INFORMAL)
      c.informal.push_back(compile(s));
    return c;
  }();
  return compiled;
}

// Matchers are not shareable between threads; each thread keeps its own set over the shared patterns.
struct Matchers {
  std::vector<std::unique_ptr<icu::RegexMatcher>> formal;
  std::vector<std::unique_ptr<icu::RegexMatcher>> informal;
};

Matchers& thread_matchers() {
  // Each matcher refers back to its pattern, so the patterns must outlive it; the static in
  // patterns() sees to that.
  thread_local Matchers m = [] {
    Matchers made;
    const auto& p = patterns();
    auto make = [](const icu::RegexPattern& pattern) {
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
      if (U_FAILURE(status) || !matcher) {
        std::fputs("static style pattern\n", stderr);
        std::abort();
      }
      return matcher;
    };
    for (const auto& f : p.formal)
      made.formal.push_back(make(*f));
    for (const auto& f : p.informal)
      made.informal.push_back(make(*f));
    return made;
  }();
  return m;
}

uint64_t count_all(std::vector<std::unique_ptr<icu::RegexMatcher>>& matchers,
                   const icu::UnicodeString& text) {
  uint64_t n = 0;
  for (auto& m : matchers) {
    // reset keeps a reference to the text instead of copying it, so the text must stay alive and
    // unchanged while find runs. Matches of one pattern do not overlap, and the counts of all
    // patterns are added up.
    m->reset(text);
    while (m->find())
      ++n;
  }
  return n;
}

bool is_template_trim(char32_t c) {
  return unicode::is_white_space(c) || c == ',' || c == '!' || c == '.' || c == ':';
}

// The text with white space and , ! . : removed from both ends.
std::string_view trim_template(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t next = start;
    if (!is_template_trim(unicode::decode_next(s, next))) break;
    start = next;
  }
  size_t end = s.size();
  while (end > start) {
    // Steps back to the start of the preceding character and decodes it from there, since a UTF-8
    // character can be several bytes long. The bound at start makes a text of nothing but trimmed
    // characters come out empty.
    size_t prev = unicode::previous_boundary(s, end);
    size_t at = prev;
    if (!is_template_trim(unicode::decode_next(s, at))) break;
    end = prev;
  }
  return s.substr(start, end - start);
}

bool has_numeric(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size())
    if (unicode::is_numeric(unicode::decode_next(s, pos))) return true;
  return false;
}

}  // namespace

std::pair<uint64_t, uint64_t> count_register_matches(std::string_view text) {
  const icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  Matchers& m = thread_matchers();
  const uint64_t formal = count_all(m.formal, u);
  const uint64_t informal = count_all(m.informal, u);
  // The matchers must not keep a reference to the text once it is gone.
  static const icu::UnicodeString empty;
  // The empty string is static because the matchers go on referring to it until the next call.
  for (auto& x : m.formal)
    x->reset(empty);
  for (auto& x : m.informal)
    x->reset(empty);
  return {formal, informal};
}

// One side must reach one and a half times the other to win; anything closer is mixed. Formal 3
// against informal 2 gives lei (3.0 <= 3), 2 against 3 gives tu, and 4 against 3 gives mixed. With
// no hits at all the register is unknown.
Register register_of(uint64_t formal, uint64_t informal) {
  if (formal + informal == 0) return Register::unknown;
  const double f = static_cast<double>(formal);
  const double i = static_cast<double>(informal);
  if (1.5 * i <= f) return Register::lei;
  if (1.5 * f > i) return Register::mixed;
  return Register::tu;
}

Parsed parse(std::vector<std::string> lines, const models::MailMessage& message) {
  Parsed p;
  // Only the address is kept, so the message must outlive the returned Parsed.
  p.source = &message;
  size_t first = 0;
  if (!lines.empty() && unicode::scalar_count(lines[0]) <= 70) {
    if (auto formula = keyword(lines[0], GREETING_FORMULAS)) {
      const std::string& line = lines[0];
      // The formula's character count is used to cut the same stretch from the original line,
      // which keeps the writer's capitals. "Buongiorno dottore," gives the head "Buongiorno", then
      // " {nome}" because text remains after trimming, then the final comma: "Buongiorno {nome},".
      // A plain "Ciao!" stays "Ciao!".
      const std::string_view head = unicode::prefix_scalars(line, unicode::scalar_count(*formula));
      std::string tmpl(head);
      if (!trim_template(std::string_view(line).substr(head.size())).empty()) tmpl += " {nome}";
      const char last = line.back();
      if (last == ',' || last == '!' || last == '.' || last == ':') tmpl.push_back(last);
      p.greeting_line = line;
      p.greeting_template = std::move(tmpl);
      first = 1;
    }
  }
  size_t end = lines.size();  // one past the last body line
  // The closing is sought in the last four lines and not in the greeting. With ten lines, indexes
  // 9 down to 6 are tested; with a greeting and two more lines, indexes 2 and 1.
  const size_t lowest = lines.size() - first > 4 ? lines.size() - 4 : first;
  // The index runs one ahead of the tested line, so it cannot wrap below zero, and after a hit
  // lines[i] is the line that follows the closing. Going upwards makes the lowest closing win.
  for (size_t i = lines.size(); i > lowest; --i) {
    if (is_closing_line(lines[i - 1])) {
      p.closing_line = lines[i - 1];
      end = i - 1;
      if (i < lines.size()) {
        const std::string& next = lines[i];
        // A short line without digits is taken as the name; a phone number or a street number
        // rules it out. Lines below the closing go into neither the body nor the counts.
        if (text::word_count(next) <= 4 && !has_numeric(next)) p.sign_off_line = next;
      }
      break;
    }
  }
  // The strings are moved out here, so lines must not be read for these indexes any more. Greeting
  // and closing were copied earlier.
  for (size_t i = first; i < end; ++i)
    p.body_lines.push_back(std::move(lines[i]));
  for (size_t i = 0; i < p.body_lines.size(); ++i) {
    if (i) p.body_text.push_back('\n');
    p.body_text += p.body_lines[i];
  }
  // The parts are joined with line breaks so that the patterns anchored at a line start can find a
  // greeting or closing.
  std::string counted;
  if (p.greeting_line) counted = *p.greeting_line;
  if (!p.body_text.empty()) {
    if (!counted.empty()) counted.push_back('\n');
    counted += p.body_text;
  }
  if (p.closing_line) {
    if (!counted.empty()) counted.push_back('\n');
    counted += *p.closing_line;
  }
  p.words = text::word_count(counted);
  auto [formal, informal] = count_register_matches(counted);
  p.formal_hits = formal;
  p.informal_hits = informal;
  return p;
}

}  // namespace mail_core::style
