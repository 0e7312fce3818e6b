/*
 * Builds a writing style profile from a user's messages: lengths, punctuation and emoji rates,
 * register, language, usual greetings and closings, contacts and sample texts. Both analyze
 * methods only choose a signature for each message and hand over to run, which reduces every
 * message to its authored lines, strips footers that recur across messages, parses the rest into
 * records and computes all figures from those records. Footers can be told apart only once all
 * messages have been read, so stripping needs a pass of its own before parsing. Counting of
 * greetings, closings and sign-offs goes through top_counts, for the whole profile and for each
 * contact alike.
 */
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/unicode.hpp"
#include "mail_core/style.hpp"
#include "mail_core/text.hpp"

namespace mail_core::style {

namespace unicode = base::unicode;
using models::MailMessage;

namespace {

struct Language {
  std::string_view code;
  std::vector<std::string_view> words;
};

// The position in this table is the language's index in dominant_language, and ties go to the
// earlier entry, so the order matters. Words must be lower case and purely alphabetic, because
// they are compared with lowercased runs of letters.
const std::vector<Language>& language_words() {
  static const std::vector<Language> table = {
      {"it",
       {"il", "la", "di", "che", "per", "con", "allegato", "invio", "disposizione", "chiarimento",
        "documento", "ti", "grazie"}},
      {"en",
       {"the", "and", "you", "this", "that", "with", "please", "attached", "regards", "thanks", "file"}},
      {"de", {"der", "die", "das", "und", "ich", "sie", "mit", "danke", "grüßen"}},
      {"fr", {"le", "les", "des", "et", "vous", "je", "avec", "merci", "cordialement"}},
      {"es", {"el", "los", "las", "usted", "gracias", "para", "adjunto", "saludo"}},
      {"pt", {"os", "uma", "você", "obrigado", "obrigada", "atenciosamente", "abraços"}},
      {"nl", {"het", "een", "voor", "van", "met", "vriendelijke", "groet", "bedankt"}},
  };
  return table;
}

bool in_emoji_set(char32_t c) {
  if (c >= 0x1F000 && c <= 0x1FAFF) return true;
  // U+FE0F asks for the emoji form of the character before it, so a heart written as U+2764 U+FE0F
  // counts although U+2764 alone is not in the ranges below.
  if (c == 0xFE0F) return true;
  static constexpr std::pair<char32_t, char32_t> ranges[] = {
      {0x231A, 0x231B}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0}, {0x23F3, 0x23F3}, {0x25FD, 0x25FE},
      {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693}, {0x26A1, 0x26A1},
      {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5}, {0x26CE, 0x26CE}, {0x26D4, 0x26D4},
      {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5}, {0x26FA, 0x26FA}, {0x26FD, 0x26FD},
      {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C}, {0x274E, 0x274E},
      {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF},
      {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55},
  };
  for (const auto& [lo, hi] : ranges)
    if (c >= lo && c <= hi) return true;
  return false;
}

// Newest first, then by message id.
void sort_newest_first(std::vector<const Parsed*>& records) {
  std::stable_sort(records.begin(), records.end(), [](const Parsed* a, const Parsed* b) {
    if (a->source->date != b->source->date) return b->source->date < a->source->date;
    return a->source->id < b->source->id;
  });
}

// Null when the message has no To address; callers must test for it unless they have already
// grouped by that address.
const models::MailAddress* first_to(const Parsed& p) {
  return p.source->toList.empty() ? nullptr : &p.source->toList.front();
}

std::string join_lines(const std::vector<std::string>& ls) {
  std::string out;
  for (size_t i = 0; i < ls.size(); ++i) {
    if (i) out.push_back('\n');
    out += ls[i];
  }
  return out;
}

std::optional<std::string> first_entry(const std::vector<std::string_view>& texts) {
  auto counted = top_counts(texts);
  if (counted.empty()) return std::nullopt;
  return std::move(counted.front().text);
}

// signatures runs parallel to messages and needs an entry for each, empty where there is no
// signature. The result is empty when no message has any text left after stripping.
std::optional<WritingStyleProfile> run(const std::vector<MailMessage>& messages,
                                       const std::vector<std::optional<std::string_view>>& signatures,
                                       const Clock& clock) {
  // 1. What the user wrote in each message.
  struct Authored {
    const MailMessage* message;
    std::vector<std::string> lines;
  };
  std::vector<Authored> authored;
  for (size_t i = 0; i < messages.size(); ++i) {
    std::string body = text::authored_text(messages[i].plain_body(), signatures[i]);
    // A message without authored text is left out here, so it weighs neither on the repeat
    // threshold nor on the averages.
    if (body.empty()) continue;
    authored.push_back({&messages[i], lines(body)});
  }
  const size_t a = authored.size();
  // 2. Lines repeated across many messages: footers and the like.
  std::unordered_map<std::string, uint64_t> line_counts;
  for (const auto& m : authored) {
    // A line that occurs twice in one message counts once, so the counts are numbers of messages
    // and can be compared with the threshold.
    std::unordered_set<std::string_view> seen;
    for (const auto& l : m.lines)
      if (seen.insert(l).second) ++line_counts[l];
  }
  // 35 percent of the messages, rounded down, but at least 3: 20 messages give 7, while 5 would
  // give 1 and are raised to 3.
  const uint64_t threshold = std::max<uint64_t>(3, a * 35 / 100);
  std::unordered_set<std::string> repeated;
  // Closing lines recur by nature and are wanted for the statistics, so they are exempt, as are
  // lines of one or two characters.
  for (const auto& [l, count] : line_counts)
    if (count >= threshold && unicode::scalar_count(l) > 2 && !is_closing_line(l)) repeated.insert(l);
  // 3 and 4. Strip repeated lines off the ends, then parse.
  std::vector<Parsed> records;
  for (auto& m : authored) {
    auto& ls = m.lines;
    // Works upwards from the last line and stops at the first one that is not repeated, so a
    // repeated line in the middle of the text stays. A line directly under a closing is kept even
    // when repeated, since that is where the sign-off name stands: of closing, name, footer only
    // the footer goes.
    while (!ls.empty() && repeated.count(ls.back())) {
      if (ls.size() >= 2 && is_closing_line(ls[ls.size() - 2])) break;
      ls.pop_back();
    }
    if (ls.empty()) continue;
    records.push_back(parse(std::move(ls), *m.message));
  }
  // The divisions by n and the access to words[n / 2] below rely on at least one record.
  if (records.empty()) return std::nullopt;
  const uint64_t n = records.size();

  WritingStyleProfile p;
  p.analyzedCount = n;
  // 5. Length.
  std::vector<uint64_t> words;
  uint64_t sum = 0;
  for (const auto& r : records) {
    words.push_back(r.words);
    sum += r.words;
  }
  std::sort(words.begin(), words.end());
  // For an even count this is the upper of the two middle values: 10, 20, 30, 40 gives 30. The
  // average drops its fraction.
  p.medianWords = words[n / 2];
  p.averageWords = sum / n;
  // 6. Sentences.
  std::string joined;
  // The newline between bodies also ends a sentence in the scan below, so no sentence runs from
  // one message into the next.
  for (size_t i = 0; i < records.size(); ++i) {
    if (i) joined.push_back('\n');
    joined += records[i].body_text;
  }
  uint64_t sentences = 0;
  uint64_t sentence_words = 0;
  {
    size_t start = 0;
    // Goes one step past the end so that a last sentence without a closing mark is counted as
    // well.
    for (size_t i = 0; i <= joined.size(); ++i) {
      if (i < joined.size() && joined[i] != '.' && joined[i] != '!' && joined[i] != '?' && joined[i] != '\n')
        continue;
      const size_t w = text::word_count(std::string_view(joined).substr(start, i - start));
      // Pieces under three words are ignored, which keeps the empty pieces of an ellipsis and
      // short interjections from pulling the average down. "Ok. See you tomorrow" counts as one
      // sentence of three words.
      if (w >= 3) {
        ++sentences;
        sentence_words += w;
      }
      start = i + 1;
    }
  }
  p.averageSentenceWords =
      sentences ? static_cast<double>(sentence_words) / static_cast<double>(sentences) : 0.0;
  // 7. Rates over the bodies.
  uint64_t exclaim = 0, question = 0, emoji = 0, formal = 0, informal = 0;
  // The three marks add at most one per message, so their rates are shares of messages between 0
  // and 1. The formal and informal hits are summed in full, so one long message can weigh more
  // than several short ones.
  for (const auto& r : records) {
    exclaim += r.body_text.find('!') != std::string::npos;
    question += r.body_text.find('?') != std::string::npos;
    emoji += contains_emoji(r.body_text);
    formal += r.formal_hits;
    informal += r.informal_hits;
  }
  const double dn = static_cast<double>(n);
  p.exclamationRate = static_cast<double>(exclaim) / dn;
  p.questionRate = static_cast<double>(question) / dn;
  p.emojiRate = static_cast<double>(emoji) / dn;
  // 8. Register.
  p.leiShare =
      formal + informal == 0 ? 0.0 : static_cast<double>(formal) / static_cast<double>(formal + informal);
  // Takes the two counts and not the share, which is 0.0 both when there are no hits at all and
  // when every hit is informal.
  p.overallRegister = register_of(formal, informal);
  // 9. Language.
  p.language = dominant_language(joined);
  // 10. Greetings, closings, sign-off.
  std::vector<std::string_view> greetings, closings, sign_offs;
  // The lists hold views into the records, which must stay unchanged until the counting is done.
  // Greetings are counted here by template, whereas contacts() counts the greeting line itself.
  for (const auto& r : records) {
    if (r.greeting_template) greetings.push_back(*r.greeting_template);
    if (r.closing_line) closings.push_back(*r.closing_line);
    if (r.sign_off_line) sign_offs.push_back(*r.sign_off_line);
  }
  p.topGreetings = top_counts(greetings);
  if (p.topGreetings.size() > 6) p.topGreetings.resize(6);
  p.topClosings = top_counts(closings);
  if (p.topClosings.size() > 6) p.topClosings.resize(6);
  p.signOffName = first_entry(sign_offs);
  // 11 to 13.
  p.commonPhrases = common_phrases(records, n);
  p.contacts = contacts(records);
  p.samples = samples(records);
  // 14.
  p.analyzedAt = clock.now();
  return p;
}

}  // namespace

std::string dominant_language(std::string_view text) {
  // The first 20,000 characters are enough for a guess and bound the cost on a large collection of
  // mail.
  const std::string lowered = unicode::to_lower(unicode::prefix_scalars(text, 20'000));
  const auto& table = language_words();
  std::unordered_map<std::string_view, std::vector<size_t>> owners;
  for (size_t l = 0; l < table.size(); ++l)
    for (auto w : table[l].words)
      owners[w].push_back(l);
  std::vector<uint64_t> scores(table.size());
  size_t pos = 0;
  size_t start = std::string::npos;
  // Scores the run of letters from start to end and marks that no word is open. A word listed
  // under several languages would score for each of them.
  auto token = [&](size_t end) {
    auto it = owners.find(std::string_view(lowered).substr(start, end - start));
    if (it != owners.end())
      for (size_t l : it->second)
        ++scores[l];
    start = std::string::npos;
  };
  while (pos < lowered.size()) {
    // decode_next moves pos past the character, so its own offset has to be saved first. Anything
    // that is not a letter ends a word: "l'allegato" is read as "l" and "allegato", and the second
    // scores for Italian.
    const size_t at = pos;
    if (unicode::is_alphabetic(unicode::decode_next(lowered, pos))) {
      if (start == std::string::npos) start = at;
    } else if (start != std::string::npos) {
      token(at);
    }
  }
  // Text that ends in a letter leaves its last word open.
  if (start != std::string::npos) token(lowered.size());
  size_t best = 0;
  // The strict comparison leaves a tie with the earlier language: two hits each for Italian and
  // English give "it". Text without any listed word gives "it" too.
  for (size_t l = 1; l < scores.size(); ++l)
    if (scores[l] > scores[best]) best = l;
  return std::string(scores[best] == 0 ? "it" : table[best].code);
}

bool contains_emoji(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size())
    if (in_emoji_set(unicode::decode_next(text, pos))) return true;
  return false;
}

// Counts without regard to case but reports the spelling met first: "Ciao", "ciao", "Hi" gives
// "Ciao" with 2, then "Hi" with 1.
std::vector<PhraseCount> top_counts(const std::vector<std::string_view>& texts) {
  struct Entry {
    std::string lowered;
    PhraseCount value;
  };
  std::vector<Entry> entries;
  std::unordered_map<std::string, size_t> index;
  for (auto t : texts) {
    std::string lowered = unicode::to_lower(t);
    // The map copies the key, so lowered can still be moved into the new entry below. The stored
    // index is the position that entry is about to take.
    auto [it, inserted] = index.try_emplace(lowered, entries.size());
    if (inserted) entries.push_back({std::move(lowered), PhraseCount{std::string(t), 0}});
    ++entries[it->second].value.count;
  }
  // The lowered texts are distinct, so the order is fully determined and does not depend on the
  // order of the input.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.value.count != b.value.count) return a.value.count > b.value.count;
    return a.lowered < b.lowered;
  });
  std::vector<PhraseCount> out;
  out.reserve(entries.size());
  for (auto& e : entries)
    out.push_back(std::move(e.value));
  return out;
}

// Groups messages by their first To address in lower case; further recipients get no credit, and a
// message without a To address belongs to no contact.
std::vector<ContactStyle> contacts(const std::vector<Parsed>& records) {
  std::map<std::string, std::vector<const Parsed*>> groups;
  for (const auto& r : records)
    if (const auto* to = first_to(r)) groups[unicode::to_lower(to->address)].push_back(&r);
  std::vector<ContactStyle> out;
  for (auto& [address, group] : groups) {
    // The steps below depend on this order: the name comes from the newest message that has one,
    // lastSent is the date of the front, and top_counts keeps the newest spelling of a greeting or
    // closing.
    sort_newest_first(group);
    ContactStyle c;
    c.address = address;
    for (const Parsed* r : group) {
      const auto& name = first_to(*r)->name;
      if (name && !name->empty()) {
        c.name = *name;
        break;
      }
    }
    c.messageCount = group.size();
    std::vector<std::string_view> greetings, closings;
    uint64_t formal = 0, informal = 0;
    for (const Parsed* r : group) {
      if (r->greeting_line) greetings.push_back(*r->greeting_line);
      if (r->closing_line) closings.push_back(*r->closing_line);
      formal += r->formal_hits;
      informal += r->informal_hits;
    }
    c.greeting = first_entry(greetings);
    c.closing = first_entry(closings);
    c.contactRegister = register_of(formal, informal);
    c.lastSent = group.front()->source->date;
    out.push_back(std::move(c));
  }
  std::stable_sort(out.begin(), out.end(), [](const ContactStyle& a, const ContactStyle& b) {
    if (a.messageCount != b.messageCount) return a.messageCount > b.messageCount;
    return a.address < b.address;
  });
  // Cut after sorting, so the contacts with the fewest messages are the ones dropped.
  if (out.size() > 300) out.resize(300);
  return out;
}

std::vector<std::string> samples(const std::vector<Parsed>& records) {
  std::vector<const Parsed*> order;
  for (const auto& r : records)
    order.push_back(&r);
  sort_newest_first(order);
  std::unordered_set<std::string> keys;
  std::vector<std::string> out;
  for (const Parsed* r : order) {
    const auto* to = first_to(*r);
    // Takes only the newest message for each first recipient, so one busy correspondence cannot
    // fill the samples. Messages without a To address share the empty key and supply at most one
    // between them.
    if (!keys.insert(to ? unicode::to_lower(to->address) : std::string()).second) continue;
    std::vector<std::string> parts;
    if (r->greeting_line) parts.push_back(*r->greeting_line);
    parts.insert(parts.end(), r->body_lines.begin(), r->body_lines.end());
    if (r->closing_line) parts.push_back(*r->closing_line);
    if (r->sign_off_line) parts.push_back(*r->sign_off_line);
    // The limit counts characters and not bytes, so the cut does not split a multi-byte one.
    out.emplace_back(unicode::prefix_scalars(join_lines(parts), 600));
    if (out.size() == 8) break;
  }
  return out;
}

std::optional<WritingStyleProfile> WritingStyleAnalyzer::analyze(const std::vector<MailMessage>& messages,
                                                                 std::optional<std::string_view> signature,
                                                                 const Clock& clock) {
  return run(messages, std::vector<std::optional<std::string_view>>(messages.size(), signature), clock);
}

std::optional<WritingStyleProfile> WritingStyleAnalyzer::analyze_with_signatures(
    const std::vector<MailMessage>& messages, const std::map<std::string, std::string>& signatures,
    const Clock& clock) {
  std::vector<std::optional<std::string_view>> chosen;
  chosen.reserve(messages.size());
  for (const auto& m : messages) {
    // The entries are views into the map's strings, which outlive the call to run. Each message
    // adds exactly one entry, found or not, which keeps the list in step with messages.
    auto it = signatures.find(m.accountId);
    // An empty signature text stands for an account without one.
    if (it == signatures.end() || it->second.empty())
      chosen.emplace_back();
    else
      chosen.emplace_back(it->second);
  }
  return run(messages, chosen, clock);
}

}  // namespace mail_core::style
