/*
 * Matches messages to the user's labels with tf-idf weights and one averaged term vector per
 * label, helped by sender patterns written in label descriptions. message_terms turns a message
 * into weighted term counts; training weighs those counts by rarity and sums them into a
 * unit-length centroid per label. suggest weighs a new message the same way, scores it against
 * each centroid, raises labels whose sender pattern matches and keeps at most two. Training also
 * stores the weights in a numbered index, which suggest uses when it is set; the index and the
 * maps must keep the same values and key order, or the two scoring paths drift apart.
 */
#include "mail_core/labels.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include "base/unicode.hpp"
#include "mail_core/foundation.hpp"
#include "mail_core/models/ids.hpp"
#include "mail_core/text.hpp"

namespace mail_core::labels {

namespace {

// Entries are lower-case and without accents ("piu"), because the lookup comes after lower-casing
// and folding; an accented or capitalised entry would never match. The transparent comparator lets
// a string_view be looked up without building a string.
const std::set<std::string, std::less<>>& stop_words() {
  static const std::set<std::string, std::less<>> words = {
      "the",   "and",        "for",       "you",    "your",   "with",     "this",    "that",   "from",
      "are",   "have",       "has",       "was",    "will",   "our",      "not",     "but",    "all",
      "can",   "una",        "uno",       "gli",    "dei",    "del",      "della",   "delle",  "degli",
      "dal",   "dalla",      "nel",       "nella",  "per",    "con",      "che",     "non",    "sono",
      "come",  "alla",       "alle",      "agli",   "questo", "questa",   "anche",   "piu",    "suo",
      "sua",   "tuo",        "tua",       "vostro", "vostra", "nostro",   "nostra",  "essere", "hai",
      "ciao",  "buongiorno", "buonasera", "grazie", "saluti", "cordiali", "gentile", "www",    "http",
      "https", "com",        "mailto"};
  return words;
}

// ASCII is decided here without a Unicode lookup. Hyphens, apostrophes and underscores end a word,
// so "e-mail" gives "e", later dropped as too short, and "mail".
bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return unicode::is_alphanumeric(c);
}

// Expects a lower-case character: capitals with accents pass through unchanged, so callers
// lower-case first. Only the listed Latin-1 ranges lose their accent; U+00E5, for one, stays as it
// is.
char32_t fold(char32_t c) {
  if (c >= 0xE0 && c <= 0xE4) return 'a';
  if (c == 0xE7) return 'c';
  if (c >= 0xE8 && c <= 0xEB) return 'e';
  if (c >= 0xEC && c <= 0xEF) return 'i';
  if (c == 0xF1) return 'n';
  if (c >= 0xF2 && c <= 0xF6) return 'o';
  if (c >= 0xF9 && c <= 0xFC) return 'u';
  return c;
}

bool is_stop_word(std::string_view word) {
  return stop_words().find(word) != stop_words().end();
}

// Brings singular, plural and gendered forms to one term: "ordine" and "ordini" both become
// "ordin", "invoices" and "invoice" both "invoic". Each cut needs more than four characters at
// that moment, so "notes" stops at "note". The word must not be empty, and chars counts
// characters, not bytes.
void strip_endings(std::string& word, size_t chars) {
  if (chars > 4 && word.back() == 's') {
    word.pop_back();
    --chars;
  }
  char last = word.back();
  if (chars > 4 && (last == 'a' || last == 'e' || last == 'i' || last == 'o')) word.pop_back();
}

// Adds to the term's value instead of replacing it, so the map holds weighted counts: a word found
// twice in a subject at weight 2 and once in a body at weight 1 ends at 5. Stop words are tested
// before the endings go, since the list holds whole words.
void add_word(TermMap& terms, std::string_view piece, float weight) {
  // Most words are ASCII: their full lower-case mapping is the ASCII one and no accent folds.
  if (std::all_of(piece.begin(), piece.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    if (piece.size() < 3 || piece.size() > 24) return;
    // Pure numbers, such as amounts or order numbers, are dropped; a mix such as "2fa" stays.
    if (std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) return;
    std::string word(piece);
    for (char& c : word)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (is_stop_word(word)) return;
    strip_endings(word, word.size());
    terms[word] += weight;
    return;
  }
  // Length is measured in code points because accented letters take several bytes: "più" is 3
  // characters but 4 bytes.
  size_t chars = unicode::scalar_count(piece);
  if (chars < 3 || chars > 24) return;
  bool all_numeric = true;
  for (size_t pos = 0; pos < piece.size() && all_numeric;)
    all_numeric = unicode::is_numeric(unicode::decode_next(piece, pos));
  if (all_numeric) return;
  // In the root locale the full lower-case mapping differs from the per-character one only for U+0130 and
  // for the final form of U+03A3; only words holding one of them need the full mapping.
  bool simple = true;
  for (size_t pos = 0; pos < piece.size() && simple;) {
    char32_t c = unicode::decode_next(piece, pos);
    simple = c != 0x130 && c != 0x3A3;
  }
  std::string word;
  word.reserve(piece.size());
  // Counted again while the word is written, since full lower-casing can change the length: U+0130
  // becomes "i" plus a combining dot. strip_endings needs the count of the final text.
  chars = 0;
  if (simple) {
    for (size_t pos = 0; pos < piece.size(); ++chars)
      unicode::append_utf8(
          word,
          fold(static_cast<char32_t>(u_tolower(static_cast<UChar32>(unicode::decode_next(piece, pos))))));
  } else {
    std::string lowered = unicode::to_lower(piece);
    for (size_t pos = 0; pos < lowered.size(); ++chars)
      unicode::append_utf8(word, fold(unicode::decode_next(lowered, pos)));
  }
  if (is_stop_word(word)) return;
  // The endings stripped are ASCII letters, so cutting bytes keeps the text whole.
  strip_endings(word, chars);
  terms[word] += weight;
}

// Sum of products over the terms present in both, in the key order of the message's vector whatever the
// sizes, so that both scoring paths add the same products in the same order.
float dot(const TermMap& message, const TermMap& centroid) {
  // With both vectors at unit length the sum is their cosine; it is 0 when they share no term.
  float sum = 0;
  for (const auto& [term, w] : message) {
    auto it = centroid.find(term);
    if (it != centroid.end()) sum += w * it->second;
  }
  return sum;
}

void scale_to_unit(TermMap& terms) {
  float s = 0;
  for (const auto& [term, w] : terms)
    s += w * w;
  // An empty map gives s = 0 and would divide by zero below; the negated test also catches NaN.
  // The cleared vector then scores 0 everywhere. Otherwise weights 3 and 4 give s = 25 and become
  // 0.6 and 0.8.
  if (!(s > 0)) {
    terms.clear();
    return;
  }
  float k = 1.0f / std::sqrt(s);
  for (auto& [term, w] : terms)
    w *= k;
}

}  // namespace

MailLabel MailLabel::create(std::string name, std::string color_hex) {
  return MailLabel{models::new_id(), std::move(name), std::move(color_hex), "", 0};
}

// Each run of white space between words becomes one space and the outer ones vanish, so "  Work \t
// mail " gives "Work mail". The cut to 60 code points comes after the joining, so dropped blanks
// don't use up the limit. Text with nothing but white space gives nullopt.
std::optional<std::string> MailLabel::clean_name(std::string_view text) {
  std::string joined;
  size_t pos = 0, piece = std::string_view::npos;
  // piece is the byte offset where the current word began, or npos between words, which makes a
  // flush on repeated blanks do nothing.
  auto flush = [&](size_t end) {
    if (piece == std::string_view::npos) return;
    if (!joined.empty()) joined += ' ';
    joined.append(text.substr(piece, end - piece));
    piece = std::string_view::npos;
  };
  while (pos < text.size()) {
    size_t at = pos;
    char32_t c = unicode::decode_next(text, pos);
    if (unicode::is_white_space(c)) {
      flush(at);
    } else if (piece == std::string_view::npos) {
      piece = at;
    }
  }
  flush(text.size());
  std::string cut(unicode::prefix_scalars(joined, 60));
  if (cut.empty()) return std::nullopt;
  return cut;
}

// Takes the first palette colour that no label uses, ignoring ASCII case so "#ab12cd" and
// "#AB12CD" count as one. Once all are taken it cycles by label count: were the palette 8 long, 10
// labels would give entry 2.
std::string MailLabel::next_color(const std::vector<MailLabel>& labels) {
  auto uses = [](const MailLabel& l, std::string_view color) {
    if (l.colorHex.size() != color.size()) return false;
    for (size_t i = 0; i < color.size(); ++i) {
      char a = l.colorHex[i], b = color[i];
      if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
      if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
      if (a != b) return false;
    }
    return true;
  };
  for (std::string_view color : kPalette) {
    if (std::none_of(labels.begin(), labels.end(), [&](const MailLabel& l) { return uses(l, color); }))
      return std::string(color);
  }
  return std::string(kPalette[labels.size() % kPalette.size()]);
}

// Splits the text at non-word characters and may be called repeatedly on one map, the weights
// adding up. The offset is saved before each decode, so a word ends before its separator; a word
// running to the end of the text is added after the loop.
void add_words(TermMap& terms, std::string_view text, float weight) {
  size_t pos = 0, piece = std::string_view::npos;
  while (pos < text.size()) {
    size_t at = pos;
    char32_t c = unicode::decode_next(text, pos);
    if (is_word_char(c)) {
      if (piece == std::string_view::npos) piece = at;
    } else if (piece != std::string_view::npos) {
      add_word(terms, text.substr(piece, at - piece), weight);
      piece = std::string_view::npos;
    }
  }
  if (piece != std::string_view::npos) add_word(terms, text.substr(piece), weight);
}

// Training and suggestion must both take their terms from here, or the weights would not be
// comparable. The "from:" and "domain:" keys contain a colon, which no word from add_words can, so
// a word in the text never collides with them.
TermMap message_terms(const models::MailMessage& m) {
  TermMap terms;
  models::MailAddress sender = m.from();
  terms["from:" + sender.address] = 3;
  if (auto domain = sender.brand_domain()) terms["domain:" + *domain] = 2;
  add_words(terms, m.subject, 2);
  std::string body;
  // Real plain text comes first; a text part that is blank or really HTML is passed over for the
  // fetched HTML body, and the snippet serves when neither is usable.
  if (m.textBody && !unicode::trim(*m.textBody).empty() && !text::looks_like_html(*m.textBody)) {
    body = unicode::prefix_scalars(*m.textBody, 4000);
  } else if (m.bodyFetched && m.htmlBody) {
    // The markup is cut before conversion to bound the work on huge messages, and the result is
    // cut again so that each source gives at most 4000 characters.
    std::string plain = text::plain_text(unicode::prefix_scalars(*m.htmlBody, 40'000));
    body = unicode::prefix_scalars(plain, 4000);
  } else {
    body = unicode::prefix_scalars(m.snippet, 4000);
  }
  add_words(terms, body, 1);
  return terms;
}

std::vector<std::string> sender_patterns(std::string_view description) {
  std::vector<std::string> out;
  auto take = [&](std::string_view token) {
    // A full stop ending the sentence would otherwise stay in the pattern and keep it from
    // equalling any sender's domain.
    while (!token.empty() && token.back() == '.')
      token.remove_suffix(1);
    std::string t = unicode::to_lower(token);
    size_t at = t.find('@');
    if (at == std::string::npos) return;
    std::string_view rest = std::string_view(t).substr(at + 1);
    if (rest.find('.') == std::string_view::npos || rest.find('@') != std::string_view::npos) return;
    out.push_back(std::move(t));
  };
  size_t pos = 0, token = std::string_view::npos;
  while (pos < description.size()) {
    size_t at = pos;
    char32_t c = unicode::decode_next(description, pos);
    bool separator =
        unicode::is_white_space(c) || c == '(' || c == ')' || c == ',' || c == ';' || c == '<' || c == '>';
    if (!separator) {
      if (token == std::string_view::npos) token = at;
    } else if (token != std::string_view::npos) {
      take(description.substr(token, at - token));
      token = std::string_view::npos;
    }
  }
  if (token != std::string_view::npos) take(description.substr(token));
  return out;
}

// An inverted index: a term's number selects its entry in both idf and postings, and the centroid
// number in a posting is a position in centroids. Reordering or erasing centroids after training
// would credit scores to the wrong label.
struct LabelClassifier::Index {
  std::unordered_map<std::string, uint32_t> ids;
  std::vector<float> idf;                                         // by term number
  std::vector<std::vector<std::pair<uint32_t, float>>> postings;  // by term number: (centroid, weight)
};

// The messages in others add to no label; they only show how common each term is.
LabelClassifier LabelClassifier::train(
    const std::vector<MailLabel>& labels,
    const std::vector<std::pair<models::MailMessage, std::vector<std::string>>>& examples,
    const std::vector<models::MailMessage>& others) {
  std::vector<TermMap> other_terms;
  other_terms.reserve(others.size());
  for (const auto& m : others)
    other_terms.push_back(message_terms(m));
  return train_with_terms(labels, examples, other_terms);
}

LabelClassifier LabelClassifier::train_with_terms(
    const std::vector<MailLabel>& labels,
    const std::vector<std::pair<models::MailMessage, std::vector<std::string>>>& examples,
    const std::vector<TermMap>& other_terms) {
  LabelClassifier c;
  std::vector<TermMap> example_docs;
  example_docs.reserve(examples.size());
  for (const auto& [m, ids] : examples)
    example_docs.push_back(message_terms(m));
  std::vector<TermMap> label_docs;
  label_docs.reserve(labels.size());
  for (const auto& l : labels) {
    TermMap doc;
    add_words(doc, l.name, 3);
    add_words(doc, l.description, 2);
    label_docs.push_back(std::move(doc));
  }

  // Terms are numbered in key order, so walking numbers in order walks the maps' order.
  std::unordered_map<std::string, uint64_t> df;
  // Counts documents, not occurrences: a term adds one per map whatever its weight there.
  auto count = [&](const TermMap& doc) {
    for (const auto& [term, w] : doc)
      ++df[term];
  };
  for (const auto& d : example_docs)
    count(d);
  for (const auto& t : other_terms)
    count(t);
  for (const auto& d : label_docs)
    count(d);
  std::vector<std::pair<std::string, uint64_t>> terms(df.begin(), df.end());
  df.clear();
  std::sort(terms.begin(), terms.end());
  const float n = static_cast<float>(examples.size() + other_terms.size() + labels.size());
  auto index = std::make_shared<Index>();
  index->ids.reserve(terms.size());
  index->idf.reserve(terms.size());
  for (const auto& [term, f] : terms) {
    // With n = 9, a term in one document weighs ln(10/2) + 1 = 2.61 and a term in all nine weighs
    // 1. The count never exceeds n, so no weight falls below 1 and none is zero or negative.
    const float w = std::log((n + 1.0f) / (static_cast<float>(f) + 1.0f)) + 1.0f;
    c.idf.emplace_hint(c.idf.end(), term, w);
    index->ids.emplace(term, static_cast<uint32_t>(index->idf.size()));
    index->idf.push_back(w);
  }
  // The same formula for a term found in no training document; n = 9 gives 3.30.
  c.default_idf = std::log(n + 1.0f) + 1.0f;

  for (const auto& l : labels) {
    auto patterns = sender_patterns(l.description);
    if (!patterns.empty()) c.sender_rules.emplace_back(l.id, std::move(patterns));
  }

  // weigh() by term number: the same products and sums in the same order. Every training term has a number.
  std::vector<std::pair<uint32_t, float>> weighed;
  // Refills the shared buffer on every call, so its contents must be used before the next one. The
  // logarithm damps repetition: a count of 3 gives a factor of 2.10, not 3.
  auto weigh_numbered = [&](const TermMap& doc) {
    weighed.clear();
    float s = 0;
    for (const auto& [term, tf] : doc) {
      const uint32_t id = index->ids.at(term);
      const float w = (1.0f + std::log(tf)) * index->idf[id];
      s += w * w;
      weighed.emplace_back(id, w);
    }
    if (!(s > 0)) {
      weighed.clear();
      return;
    }
    const float k = 1.0f / std::sqrt(s);
    for (auto& [id, w] : weighed)
      w *= k;
  };

  index->postings.resize(terms.size());
  std::vector<float> sum(terms.size());
  for (size_t i = 0; i < labels.size(); ++i) {
    // Weights are positive, so a zero entry is a term the label's sum never had.
    std::fill(sum.begin(), sum.end(), 0.0f);
    uint64_t e = 0;
    for (size_t k = 0; k < examples.size(); ++k) {
      const auto& ids = examples[k].second;
      // An example with several labels counts in full for each of them.
      if (std::find(ids.begin(), ids.end(), labels[i].id) == ids.end()) continue;
      weigh_numbered(example_docs[k]);
      for (const auto& [id, w] : weighed)
        sum[id] += w;
      ++e;
    }
    // The mean keeps a label with many examples from drowning its own name and description, which
    // are added next. From five examples on, that text counts only half.
    if (e > 0) {
      const float inv = 1.0f / static_cast<float>(e);
      for (float& w : sum)
        w *= inv;
    }
    const float factor = e >= 5 ? 0.5f : 1.0f;
    weigh_numbered(label_docs[i]);
    for (const auto& [id, w] : weighed)
      sum[id] += factor * w;
    float s = 0;
    for (float w : sum)
      if (w != 0) s += w * w;
    // A label without examples or usable words gets no centroid, though a sender rule can still
    // suggest it.
    if (!(s > 0)) continue;
    const float k = 1.0f / std::sqrt(s);
    TermMap centroid;
    // Taken from centroids and not from i, because skipped labels would shift the numbers.
    const auto label_number = static_cast<uint32_t>(c.centroids.size());
    for (size_t id = 0; id < sum.size(); ++id) {
      if (sum[id] == 0) continue;
      // One computed value goes into both the map and the postings, so the two scoring paths
      // multiply identical floats.
      const float w = sum[id] * k;
      centroid.emplace_hint(centroid.end(), terms[id].first, w);
      index->postings[id].emplace_back(label_number, w);
    }
    c.centroids.emplace_back(labels[i].id, std::move(centroid));
  }
  c.index = std::move(index);
  return c;
}

// A term unknown to training matches no centroid but still lengthens the vector, so unfamiliar
// text lowers every score.
TermMap LabelClassifier::weigh(const TermMap& terms) const {
  TermMap out;
  for (const auto& [term, tf] : terms) {
    auto it = idf.find(term);
    out.emplace(term, (1.0f + std::log(tf)) * (it != idf.end() ? it->second : default_idf));
  }
  scale_to_unit(out);
  return out;
}

std::vector<LabelSuggestion> LabelClassifier::suggest(const models::MailMessage& message) const {
  return suggest(message, message_terms(message));
}

// The terms should be those of the same message, from message_terms; the message itself is read
// here only for its sender address.
std::vector<LabelSuggestion> LabelClassifier::suggest(const models::MailMessage& message,
                                                      const TermMap& terms) const {
  std::vector<LabelSuggestion> out;
  if (index) {
    // weigh() and the dot products of the map path, term by term in key order.
    std::vector<std::pair<const std::vector<std::pair<uint32_t, float>>*, float>> v;
    v.reserve(terms.size());
    float s = 0;
    for (const auto& [term, tf] : terms) {
      auto it = index->ids.find(term);
      float w = (1.0f + std::log(tf)) * (it != index->ids.end() ? index->idf[it->second] : default_idf);
      s += w * w;
      // An unknown term keeps its weight in s, as in weigh(), but has no postings to score.
      v.emplace_back(it != index->ids.end() ? &index->postings[it->second] : nullptr, w);
    }
    std::vector<float> scores(centroids.size(), 0.0f);
    if (s > 0) {
      const float k = 1.0f / std::sqrt(s);
      for (const auto& [postings, w] : v) {
        if (!postings) continue;
        const float scaled = w * k;
        for (const auto& [c, cw] : *postings)
          scores[c] += scaled * cw;
      }
    }
    for (size_t i = 0; i < centroids.size(); ++i)
      out.push_back({centroids[i].first, scores[i]});
  } else {
    TermMap v = weigh(terms);
    for (const auto& [id, centroid] : centroids)
      out.push_back({id, dot(v, centroid)});
  }

  std::string sender = unicode::to_lower(message.fromAddress);
  size_t last_at = sender.rfind('@');
  std::string domain = last_at == std::string::npos ? "" : sender.substr(last_at + 1);
  // "@example.com" accepts the domain itself and "mail.example.com", but not "notexample.com",
  // because the character before the suffix must be a dot. A pattern with a local part must equal
  // the whole address.
  auto matches = [&](const std::string& pattern) {
    if (pattern.empty() || pattern[0] != '@') return pattern == sender;
    std::string_view bare = std::string_view(pattern).substr(1);
    if (domain == bare) return true;
    return domain.size() > bare.size() &&
           domain.compare(domain.size() - bare.size(), bare.size(), bare) == 0 &&
           domain[domain.size() - bare.size() - 1] == '.';
  };
  for (const auto& rule : sender_rules) {
    // A named copy of the id: clang 14 cannot capture a structured binding in the lambda below.
    const auto& id = rule.first;
    const auto& patterns = rule.second;
    if (std::none_of(patterns.begin(), patterns.end(), matches)) continue;
    auto it =
        std::find_if(out.begin(), out.end(), [&](const LabelSuggestion& s) { return s.label_id == id; });
    // A match lifts the score to at least 0.9 and never lowers it. A label without a centroid is
    // not in the list yet and is added.
    if (it != out.end()) {
      it->confidence = std::max(it->confidence, 0.9f);
    } else {
      out.push_back({id, 0.9f});
    }
  }
  std::erase_if(out, [](const LabelSuggestion& s) { return s.confidence < 0.16f; });
  // Must run before the next steps, which take the front as the best score and keep the first two.
  // Being stable, it leaves equal scores in their earlier order.
  std::stable_sort(out.begin(), out.end(), [](const LabelSuggestion& a, const LabelSuggestion& b) {
    return a.confidence > b.confidence;
  });
  if (!out.empty()) {
    // Keeps only labels close to the best: a top score of 0.40 sets the floor at 0.34, and a
    // sender match at 0.9 sets it at 0.765, which most weak text matches won't reach.
    const float floor = 0.85f * out.front().confidence;
    std::erase_if(out, [&](const LabelSuggestion& s) { return s.confidence < floor; });
  }
  if (out.size() > 2) out.resize(2);
  return out;
}

}  // namespace mail_core::labels
