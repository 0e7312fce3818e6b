/*
 * Finds wordings of three to six words that recur across many mails. common_phrases lower-cases
 * each body, cuts it into segments, replaces words by numbers and counts word windows by length,
 * using each finished length to prune the next. Windows that reach the threshold become
 * candidates, sorted by frequency, then reduced by dropping or merging overlapping texts to at
 * most twelve. The words are views into the lower-cased bodies, which must therefore live until
 * the candidate texts are built.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "base/unicode.hpp"
#include "mail_core/style.hpp"

namespace mail_core::style {

namespace unicode = base::unicode;

// The entries are compared with lower-cased words, so they must be lower-case themselves. They
// still count as part of a phrase, but a candidate needs at least two words outside this list.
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
  // Both apostrophes belong to the word, so "dell'ordine" stays whole. Digits, commas and hyphens
  // end a word but not the segment: "entro 5 giorni" leaves "entro" and "giorni" as neighbours.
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
    // A new segment is opened only after a filled one, so "..." does not pile up empty ones. The
    // last segment may still be empty, as after a final full stop.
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

// Joins two phrases when the end of one is the start of the other, trying a before b first and the
// longest overlap first. "resto in attesa di" and "attesa di un riscontro" share two words and
// give "resto in attesa di un riscontro". The overlap must be at least two words and shorter than
// the shorter phrase.
std::optional<std::string> merge_overlapping(std::string_view a, std::string_view b) {
  const auto wa = split_words(a);
  const auto wb = split_words(b);
  const size_t c = std::min(wa.size(), wb.size());
  // Besides ruling out overlaps that are too short, this keeps c - 1 from wrapping around when one
  // text has no words, which would send overlap outside the vectors.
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

namespace {

// A phrase while counting: up to six interned words. Counting keys on word numbers instead of texts keeps
// the hundreds of thousands of windows of a large analysis free of allocations.
struct WindowKey {
  // The generated comparison looks at all six entries, so those beyond length must stay zero for
  // equal phrases to be equal. A length of zero marks a free slot in WindowTable and must not be
  // used as a real key.
  std::array<uint32_t, 6> words{};
  uint32_t length = 0;
  bool operator==(const WindowKey&) const = default;
};

struct WindowHash {
  size_t operator()(const WindowKey& k) const {
    uint64_t h = k.length;
    for (uint32_t i = 0; i < k.length; ++i) {
      h += 0x9e3779b97f4a7c15ull + k.words[i];
      h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
      h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
      h ^= h >> 31;
    }
    return static_cast<size_t>(h);
  }
};

struct Tally {
  uint32_t count = 0;
  // UINT32_MAX stands for "no record yet", so it must not occur as a record number.
  uint32_t last_record = UINT32_MAX;
};

// Open addressing with linear probing: one probe sequence in one array per window, no allocation per phrase.
class WindowTable {
 public:
  struct Slot {
    WindowKey key;
    Tally tally;
  };
  // The size starts as a power of two and doubles, which lets a mask replace the modulo when
  // probing.
  WindowTable() : slots_(1 << 10) {}
  // Growing comes before inserting and keeps the table at most half full, so a free slot exists to
  // end each probe. The returned reference is good until the next call, which may move the slots.
  Tally& operator[](const WindowKey& key) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    return insert(slots_, key).tally;
  }
  // Does not insert: reaching a free slot proves the key absent, since entries are never removed.
  const Tally* find(const WindowKey& key) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = WindowHash{}(key)&mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.key.length == 0) return nullptr;
      if (s.key == key) return &s.tally;
    }
  }
  template <class F>
  void for_each(F&& f) const {
    for (const auto& s : slots_)
      if (s.key.length) f(s.key, s.tally);
  }

 private:
  // Takes the array as a parameter so that grow can fill the new one with it. It raises used_ for
  // each new key, which is why grow sets the counter to zero first.
  Slot& insert(std::vector<Slot>& slots, const WindowKey& key) {
    const size_t mask = slots.size() - 1;
    for (size_t i = WindowHash{}(key)&mask;; i = (i + 1) & mask) {
      Slot& s = slots[i];
      if (s.key.length == 0) {
        s.key = key;
        ++used_;
        return s;
      }
      if (s.key == key) return s;
    }
  }
  void grow() {
    std::vector<Slot> bigger(slots_.size() * 2);
    used_ = 0;
    for (const auto& s : slots_)
      if (s.key.length) insert(bigger, s.key).tally = s.tally;
    slots_ = std::move(bigger);
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

}  // namespace

std::vector<PhraseCount> common_phrases(const std::vector<Parsed>& records, uint64_t n) {
  // The interned words point into the lower-cased bodies, which stay put: the vector never grows past its
  // reserved size.
  std::vector<std::string> lowered;
  lowered.reserve(records.size());
  std::unordered_map<std::string_view, uint32_t> word_ids;
  std::vector<std::string_view> word_texts;
  std::vector<bool> content_word;
  // Every segment as word numbers, with its record.
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> segment_ids;
  for (size_t r = 0; r < records.size(); ++r) {
    lowered.push_back(unicode::to_lower(records[r].body_text));
    for (const auto& words : segments(lowered.back())) {
      if (words.size() < 3) continue;
      std::vector<uint32_t> ids;
      ids.reserve(words.size());
      for (auto w : words) {
        // A new word gets the next index of word_texts. That vector and content_word must grow
        // together, since the number is used to look up both.
        auto [it, inserted] = word_ids.try_emplace(w, static_cast<uint32_t>(word_texts.size()));
        if (inserted) {
          word_texts.push_back(w);
          content_word.push_back(!is_stop_word(w));
        }
        ids.push_back(it->second);
      }
      segment_ids.emplace_back(static_cast<uint32_t>(r), std::move(ids));
    }
  }
  // A phrase must occur in at least three records, or in one out of 25 when n is larger: n = 60
  // still gives 3, n = 200 gives 8.
  const uint64_t threshold = std::max<uint64_t>(3, n / 25);
  // Windows of each length, counted once per record. A window can reach the threshold only when both of its
  // windows one word shorter do, so each length counts only those: the tables stay small on real mail.
  std::array<WindowTable, 7> tallies;
  auto window = [](const std::vector<uint32_t>& ids, size_t start, size_t len) {
    WindowKey key;
    key.length = static_cast<uint32_t>(len);
    std::copy_n(ids.begin() + static_cast<ptrdiff_t>(start), len, key.words.begin());
    return key;
  };
  // The lengths must go upwards, because each one reads the finished table of the length before.
  // Three-word windows are all counted; tables 0 to 2 stay unused.
  for (size_t len = 3; len <= 6; ++len) {
    for (const auto& [r, ids] : segment_ids) {
      for (size_t start = 0; start + len <= ids.size(); ++start) {
        if (len > 3) {
          const Tally* head = tallies[len - 1].find(window(ids, start, len - 1));
          if (!head || head->count < threshold) continue;
          const Tally* tail = tallies[len - 1].find(window(ids, start + 1, len - 1));
          if (!tail || tail->count < threshold) continue;
        }
        Tally& t = tallies[len][window(ids, start, len)];
        // The segments of one record follow each other in segment_ids, so remembering the last
        // record is enough to count a phrase once per mail, however often the mail repeats it.
        if (t.last_record != r) {
          t.last_record = r;
          ++t.count;
        }
      }
    }
  }
  struct Candidate {
    std::string text;
    uint64_t count;
    size_t chars;
  };
  std::vector<Candidate> candidates;
  auto add_candidate = [&](const WindowKey& key, const Tally& tally) {
    if (tally.count < threshold) return;
    size_t content_words = 0;
    for (uint32_t i = 0; i < key.length; ++i)
      content_words += content_word[key.words[i]] ? 1 : 0;
    // "per la vostra" has one content word and is dropped; "grazie per la disponibilità" has two
    // and stays.
    if (content_words < 2) return;
    std::string text;
    for (uint32_t i = 0; i < key.length; ++i) {
      if (i) text.push_back(' ');
      text += word_texts[key.words[i]];
    }
    const size_t chars = unicode::scalar_count(text);
    candidates.push_back({std::move(text), tally.count, chars});
  };
  for (size_t len = 3; len <= 6; ++len)
    tallies[len].for_each(add_candidate);
  // The final comparison by text makes the result independent of slot order in the tables. At
  // equal counts the longer phrase comes first, so the pass below keeps it and drops its parts.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
    if (x.count != y.count) return x.count > y.count;
    if (x.chars != y.chars) return x.chars > y.chars;
    return x.text < y.text;
  });
  std::vector<PhraseCount> kept;
  for (auto& cand : candidates) {
    bool discarded = false;
    for (const auto& k : kept) {
      // Whichever of two nested phrases comes first in the sort order survives. The test works on
      // characters, not on whole words.
      if (contains(cand.text, k.text) || contains(k.text, cand.text)) {
        discarded = true;
        break;
      }
    }
    if (discarded) continue;
    // Two phrases merge only if their counts are close: a candidate seen 12 times tolerates a
    // difference of 3, one seen 3 times a difference of 1.
    const uint64_t tolerance = std::max<uint64_t>(1, cand.count / 4);
    bool absorbed = false;
    for (auto& k : kept) {
      const uint64_t diff = k.count > cand.count ? k.count - cand.count : cand.count - k.count;
      if (diff > tolerance) continue;
      if (auto merged = merge_overlapping(k.text, cand.text)) {
        k.text = std::move(*merged);
        // The merged text may be longer than six words and was not counted as a whole, so it takes
        // the lower count of its parts.
        k.count = std::min(k.count, cand.count);
        absorbed = true;
        break;
      }
    }
    if (!absorbed) kept.push_back({std::move(cand.text), cand.count});
  }
  std::vector<PhraseCount> out;
  // Merging can lengthen a kept phrase until it contains another one, which the pass above could
  // not foresee. Those contained phrases are left out here, before the limit of twelve applies.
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
