#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/unicode.hpp"
#include "mail_core/style.hpp"

namespace mail_core::style {

namespace unicode = base::unicode;

const std::array<std::string_view, 51> PHRASE_STOP_WORDS = {
    "il",  "lo",  "la",  "i",   "gli",   "le",  "un",    "uno", "una",  "di",  "a",    "da",   "in",
    "con", "su",  "per", "tra", "fra",   "e",   "o",     "ma",  "che",  "non", "si",   "mi",   "ti",
    "ci",  "vi",  "è",   "del", "della", "dei", "delle", "al",  "alla", "ai",  "alle", "nel",  "nella",
    "the", "and", "to",  "of",  "is",    "it",  "for",   "on",  "you",  "we",  "this", "that",
};

namespace {

bool is_stop_word(std::string_view w) {
  static const std::unordered_set<std::string_view> set(PHRASE_STOP_WORDS.begin(), PHRASE_STOP_WORDS.end());
  return set.count(w) != 0;
}

bool is_word_char(char32_t c) {
  return c == U'\'' || c == U'\u2019' || unicode::is_alphabetic(c);
}

bool is_segment_break(char32_t c) {
  return c == U'\n' || c == U'!' || c == U'.' || c == U':' || c == U';' || c == U'?';
}

// The words of each segment of a lower-cased text.
std::vector<std::vector<std::string_view>> segments(std::string_view text) {
  std::vector<std::vector<std::string_view>> out(1);
  size_t pos = 0;
  size_t word_start = std::string_view::npos;
  while (pos < text.size()) {
    const size_t at = pos;
    const char32_t c = unicode::decode_next(text, pos);
    if (is_word_char(c)) {
      if (word_start == std::string_view::npos) word_start = at;
      continue;
    }
    if (word_start != std::string_view::npos) {
      out.back().push_back(text.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    }
    if (is_segment_break(c) && !out.back().empty()) out.emplace_back();
  }
  if (word_start != std::string_view::npos) out.back().push_back(text.substr(word_start));
  return out;
}

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  size_t start = std::string_view::npos;
  while (pos < s.size()) {
    const size_t at = pos;
    if (unicode::is_white_space(unicode::decode_next(s, pos))) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string join(const std::vector<std::string_view>& words, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out.push_back(' ');
    out += words[i];
  }
  return out;
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> merge_overlapping(std::string_view a, std::string_view b) {
  const auto wa = split_words(a);
  const auto wb = split_words(b);
  const size_t c = std::min(wa.size(), wb.size());
  if (c <= 2) return std::nullopt;
  auto overlap = [](const std::vector<std::string_view>& x, const std::vector<std::string_view>& y,
                    size_t k) { return std::equal(x.end() - static_cast<ptrdiff_t>(k), x.end(), y.begin()); };
  for (size_t k = c - 1; k >= 2; --k) {
    if (overlap(wa, wb, k)) {
      std::vector<std::string_view> all(wa);
      all.insert(all.end(), wb.begin() + static_cast<ptrdiff_t>(k), wb.end());
      return join(all, 0, all.size());
    }
  }
  for (size_t k = c - 1; k >= 2; --k) {
    if (overlap(wb, wa, k)) {
      std::vector<std::string_view> all(wb);
      all.insert(all.end(), wa.begin() + static_cast<ptrdiff_t>(k), wa.end());
      return join(all, 0, all.size());
    }
  }
  return std::nullopt;
}

std::vector<PhraseCount> common_phrases(const std::vector<Parsed>& records, uint64_t n) {
  struct Tally {
    uint64_t count = 0;
    size_t last_record = SIZE_MAX;
  };
  std::unordered_map<std::string, Tally> tallies;
  std::string key;
  for (size_t r = 0; r < records.size(); ++r) {
    const std::string lowered = unicode::to_lower(records[r].body_text);
    for (const auto& words : segments(lowered)) {
      std::vector<bool> content(words.size());
      for (size_t i = 0; i < words.size(); ++i)
        content[i] = !is_stop_word(words[i]);
      for (size_t start = 0; start < words.size(); ++start) {
        size_t content_words = 0;
        key.clear();
        for (size_t len = 1; len <= 6 && start + len <= words.size(); ++len) {
          if (len > 1) key.push_back(' ');
          key += words[start + len - 1];
          content_words += content[start + len - 1] ? 1 : 0;
          if (len < 3 || content_words < 2) continue;
          auto [it, inserted] = tallies.try_emplace(key);
          if (it->second.last_record != r) {
            it->second.last_record = r;
            ++it->second.count;
          }
        }
      }
    }
  }
  const uint64_t threshold = std::max<uint64_t>(3, n / 25);
  struct Candidate {
    std::string text;
    uint64_t count;
    size_t chars;
  };
  std::vector<Candidate> candidates;
  for (auto& [text, tally] : tallies)
    if (tally.count >= threshold) candidates.push_back({text, tally.count, unicode::scalar_count(text)});
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
    if (x.count != y.count) return x.count > y.count;
    if (x.chars != y.chars) return x.chars > y.chars;
    return x.text < y.text;
  });
  std::vector<PhraseCount> kept;
  for (auto& cand : candidates) {
    bool discarded = false;
    for (const auto& k : kept) {
      if (contains(cand.text, k.text) || contains(k.text, cand.text)) {
        discarded = true;
        break;
      }
    }
    if (discarded) continue;
    const uint64_t tolerance = std::max<uint64_t>(1, cand.count / 4);
    bool absorbed = false;
    for (auto& k : kept) {
      const uint64_t diff = k.count > cand.count ? k.count - cand.count : cand.count - k.count;
      if (diff > tolerance) continue;
      if (auto merged = merge_overlapping(k.text, cand.text)) {
        k.text = std::move(*merged);
        k.count = std::min(k.count, cand.count);
        absorbed = true;
        break;
      }
    }
    if (!absorbed) kept.push_back({std::move(cand.text), cand.count});
  }
  std::vector<PhraseCount> out;
  for (size_t i = 0; i < kept.size(); ++i) {
    bool inside = false;
    for (size_t j = 0; j < kept.size() && !inside; ++j)
      inside = j != i && kept[j].text != kept[i].text && contains(kept[j].text, kept[i].text);
    if (!inside) out.push_back(kept[i]);
    if (out.size() == 12) break;
  }
  return out;
}

}  // namespace mail_core::style
