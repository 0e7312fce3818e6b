/*
 * Tests how recurring phrases are drawn from parsed bodies: which word sequences qualify, how
 * often they must occur, and how overlapping ones are merged or dropped. The first tests feed
 * small hand-made sets of records with known answers. The last one generates random text and
 * compares the result with a second, straightforward implementation kept here. A change to the
 * phrase rules therefore has to be made in that reference as well, or the comparison fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "mail_core/style.hpp"

using namespace mail_core::style;

namespace {

// `copies` records with the body `text`, then `filler` records with unrelated text.
std::vector<Parsed> records(std::vector<std::pair<std::string, size_t>> bodies, size_t filler = 0) {
  // Only the body text is filled in, as it is what the phrases are taken from.
  std::vector<Parsed> out;
  for (const auto& [text, copies] : bodies)
    for (size_t i = 0; i < copies; ++i) {
      Parsed p;
      p.body_text = text;
      out.push_back(std::move(p));
    }
  for (size_t i = 0; i < filler; ++i) {
    Parsed p;
    // A digit is no part of a word, so this leaves the single word "riga", too short for a phrase.
    // Filler raises the number of records without adding candidates.
    p.body_text = "riga " + std::to_string(i);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::string> texts(const std::vector<PhraseCount>& phrases) {
  std::vector<std::string> out;
  for (const auto& p : phrases)
    out.push_back(p.text);
  return out;
}

}  // namespace

TEST(StylePhrases, Thresholds) {
  struct Case {
    size_t copies, filler;
    bool found;
  };
  // The threshold is a twenty-fifth of the records, rounded down, but at least 3: 100 / 25 = 4,
  // while 74 / 25 gives 2 and the minimum applies.
  const Case cases[] = {
      {4, 96, true}, {3, 97, false},  // 100 records: at least 4
      {3, 71, true}, {2, 72, false},  // 74 records: at least 3
      {2, 0, false},                  // fewer than 3 records
  };
  for (const auto& c : cases) {
    auto rs = records({{"Ti allego il preventivo", c.copies}}, c.filler);
    auto found = common_phrases(rs, rs.size());
    EXPECT_EQ(!found.empty(), c.found) << c.copies << " of " << rs.size();
  }
}

TEST(StylePhrases, WordsAndSegments) {
  struct Case {
    const char* what;
    const char* body;
    std::vector<std::string> expected;
  };
  // A phrase needs at least three words in one segment, two of them outside the stop words.
  // "grazie mille. a presto" splits into two segments of two words and gives nothing, while "ti
  // allego il file" has allego and file. Its shorter part "allego il file" qualifies too, but is
  // dropped as contained in the longer one.
  const Case cases[] = {
      {"one content word is no phrase", "il file di", {}},
      {"two content words", "ti allego il file", {"ti allego il file"}},
      {"apostrophes keep words whole", "ecco l'allegato richiesto ieri", {"ecco l'allegato richiesto ieri"}},
      {"digits separate words", "mando 3 copie firmate", {"mando copie firmate"}},
      {"a comma neither breaks nor stays", "grazie, a presto davvero", {"grazie a presto davvero"}},
      {"a full stop breaks", "grazie mille. a presto", {}},
      {"a colon breaks", "nota bene: tutto ok", {}},
      {"a line break breaks", "grazie mille\ndavvero tanto", {}},
      {"question and exclamation marks break", "come va? tutto bene! davvero", {}},
      {"lower-cased", "Fammi Sapere Se", {"fammi sapere se"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(texts(common_phrases(records({{c.body, 3}}), 3)), c.expected) << c.what;
}

TEST(StylePhrases, CountsOncePerRecord) {
  auto rs = records({{"fammi sapere se. fammi sapere se. fammi sapere se", 3}});
  auto found = common_phrases(rs, 3);
  ASSERT_EQ(found.size(), 1u);
  // Nine occurrences in all, but each record counts once.
  EXPECT_EQ(found[0].count, 3u);
}

TEST(StylePhrases, MergeOverlapping) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<std::string> merged;
  };
  // The end of one phrase must match the start of the other by at least two words, and the
  // arguments may come in either order. "sapere se" joins the last pair.
  const Case cases[] = {
      {"ti allego il preventivo", "allego il preventivo richiesto", "ti allego il preventivo richiesto"},
      {"allego il preventivo richiesto", "ti allego il preventivo", "ti allego il preventivo richiesto"},
      {"grazie per la risposta", "risposta molto veloce", std::nullopt},  // one shared word
      {"a b", "b c", std::nullopt},                                       // two words are too few
      {"fammi sapere se", "sapere se puoi", "fammi sapere se puoi"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(merge_overlapping(c.a, c.b), c.merged) << c.a << " + " << c.b;
}

TEST(StylePhrases, Selection) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, size_t>> bodies;
    std::vector<PhraseCount> expected;
  };
  // In the first case the full five-word phrase is itself a candidate with 10, but is dropped
  // because it contains the one kept with 12. It comes back only through the merge.
  const Case cases[] = {
      // "ti allego il preventivo" (12) is kept first; "allego il preventivo richiesto" (10, tolerance 2)
      // overlaps it and the two merge with the smaller count.
      {"merge with the smaller count",
       {{"ti allego il preventivo richiesto", 10}, {"ti allego il preventivo", 2}},
       {{"ti allego il preventivo richiesto", 10}}},
      // 10 and 4 lie further apart than the tolerance of 4 (1): no merge although the words overlap.
      {"outside the tolerance",
       {{"grazie per la risposta", 10}, {"la risposta veloce", 4}},
       {{"grazie per la risposta", 10}, {"la risposta veloce", 4}}},
      {"contained phrases are discarded",
       {{"ti allego il file firmato", 5}},
       {{"ti allego il file firmato", 5}}},
      {"ordered by count",
       {{"fammi sapere se", 3}, {"resto a disposizione per chiarimenti", 5}},
       {{"resto a disposizione per chiarimenti", 5}, {"fammi sapere se", 3}}},
  };
  for (const auto& c : cases) {
    auto rs = records(c.bodies);
    EXPECT_EQ(common_phrases(rs, rs.size()), c.expected) << c.what;
  }
}

TEST(StylePhrases, AtMostTwelve) {
  std::vector<std::pair<std::string, size_t>> bodies;
  for (int i = 0; i < 20; ++i) {
    std::string w;
    // The first added letter differs per phrase and the second per word, so no two phrases share a
    // word and none can merge. Digits would not do here, as they split words. Each of the 20
    // phrases has 3 copies among 60 records and just meets the threshold of 3, so only the limit
    // of 12 cuts the list.
    for (int k = 0; k < 3; ++k)
      w += std::string(k ? " " : "") + "parola" + std::string(1, static_cast<char>('a' + i)) +
           std::string(1, static_cast<char>('a' + k));
    bodies.push_back({w, 3});
  }
  EXPECT_EQ(common_phrases(records(bodies), 60).size(), 12u);
}

namespace {

// The phrases as the rules state them, counted the slow way: every window of every record as text.
std::vector<PhraseCount> reference_phrases(const std::vector<Parsed>& rs) {
  std::map<std::string, uint64_t> counts;
  for (const auto& r : rs) {
    std::set<std::string> seen;
    std::string segment;
    // Splits the collected segment into words, records its qualifying windows and empties it, so
    // no window reaches across a sentence or line end.
    auto flush = [&] {
      std::vector<std::string> words;
      std::string w;
      // The added space closes the last word, which would otherwise never be stored.
      for (char c : segment + " ") {
        // The cast is needed because isalpha is undefined for negative values. It works byte by
        // byte, and nothing here lowers the case, so this reference suits only plain lower-case
        // text such as the vocabulary below.
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '\'') {
          w += c;
        } else if (!w.empty()) {
          words.push_back(w);
          w.clear();
        }
      }
      for (size_t len = 3; len <= 6; ++len)
        for (size_t s = 0; s + len <= words.size(); ++s) {
          size_t content = 0;
          std::string text;
          for (size_t k = s; k < s + len; ++k) {
            content += std::find(PHRASE_STOP_WORDS.begin(), PHRASE_STOP_WORDS.end(), words[k]) ==
                       PHRASE_STOP_WORDS.end();
            text += (k > s ? " " : "") + words[k];
          }
          // A set, so a phrase repeated within one record adds only 1 to its count below.
          if (content >= 2) seen.insert(text);
        }
      segment.clear();
    };
    for (char c : r.body_text) {
      if (c == '\n' || c == '.' || c == '!' || c == '?' || c == ':' || c == ';')
        flush();
      else
        segment += c;
    }
    // The last segment has no mark after it to trigger this.
    flush();
    for (const auto& t : seen)
      ++counts[t];
  }
  const uint64_t threshold = std::max<uint64_t>(3, rs.size() / 25);
  std::vector<PhraseCount> cands;
  for (const auto& [t, c] : counts)
    if (c >= threshold) cands.push_back({t, c});
  // The order decides what is kept: more frequent first, then longer, so that at equal counts a
  // phrase is seen before its own parts and they are dropped. The text settles the remaining ties
  // and makes the order complete.
  std::sort(cands.begin(), cands.end(), [](const PhraseCount& a, const PhraseCount& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.text.size() != b.text.size()) return a.text.size() > b.text.size();
    return a.text < b.text;
  });
  std::vector<PhraseCount> kept;
  for (auto& c : cands) {
    bool gone = false;
    for (const auto& k : kept)
      gone = gone || c.text.find(k.text) != std::string::npos || k.text.find(c.text) != std::string::npos;
    if (gone) continue;
    bool absorbed = false;
    for (auto& k : kept) {
      // The counts are unsigned, so the smaller is taken from the larger. The tolerance is a
      // quarter of the candidate's count, at least 1: for 10 against 12 the difference of 2 is
      // allowed, for 4 against 10 the difference of 6 is not.
      const uint64_t diff = k.count > c.count ? k.count - c.count : c.count - k.count;
      if (diff > std::max<uint64_t>(1, c.count / 4)) continue;
      if (auto m = merge_overlapping(k.text, c.text)) {
        // The kept entry grows in place, so later candidates are compared with the longer text.
        // Only the first entry that fits absorbs the candidate.
        k.text = *m;
        k.count = std::min(k.count, c.count);
        absorbed = true;
        break;
      }
    }
    if (!absorbed) kept.push_back(c);
  }
  std::vector<PhraseCount> out;
  // Merging can make one entry grow until it contains another that was kept separately, so
  // containment is checked again. The limit of 12 applies to what survives, and the list is not
  // sorted again after counts were lowered.
  for (size_t i = 0; i < kept.size() && out.size() < 12; ++i) {
    bool inside = false;
    for (size_t j = 0; j < kept.size(); ++j)
      inside = inside || (j != i && kept[j].text != kept[i].text &&
                          kept[j].text.find(kept[i].text) != std::string::npos);
    if (!inside) out.push_back(kept[i]);
  }
  return out;
}

}  // namespace

TEST(StylePhrases, MatchesTheRulesOnRandomText) {
  const std::vector<std::string> vocab = {"il",    "file",     "allego", "ti",  "preventivo",
                                          "la",    "risposta", "grazie", "per", "sapere",
                                          "fammi", "se",       "cliente"};
  uint64_t seed = 12345;
  auto next = [&] {
    // A linear congruential generator with a fixed start, so a failing round can be repeated.
    // Unsigned overflow wraps by definition, and the shift drops the low bits, which are the least
    // random in this kind of generator.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<size_t>(seed >> 33);
  };
  size_t phrases_found = 0;
  for (int round = 0; round < 20; ++round) {
    std::vector<Parsed> rs;
    // Between 5 and 64 records, so the threshold stays at 3 in every round.
    const size_t n = 5 + next() % 60;
    for (size_t i = 0; i < n; ++i) {
      Parsed p;
      const size_t words = 3 + next() % 30;
      for (size_t w = 0; w < words; ++w) {
        // Odd rounds draw from the first five words only, which makes repeated and overlapping
        // phrases far more frequent.
        p.body_text += vocab[next() % (round % 2 ? 5 : vocab.size())];
        // About one word in nine ends a sentence, and about one in eleven of the rest ends a line,
        // so segments vary in length.
        p.body_text += next() % 9 == 0 ? ". " : next() % 11 == 0 ? "\n" : " ";
      }
      rs.push_back(std::move(p));
    }
    const auto found = common_phrases(rs, rs.size());
    EXPECT_EQ(found, reference_phrases(rs)) << "round " << round;
    phrases_found += found.size();
  }
  // Two empty lists would also be equal; this makes sure that the rounds really produced phrases
  // to compare.
  EXPECT_GT(phrases_found, 20u);
}
