/*
 * Builds small lists of messages, runs them through the analyzer under a fixed clock and compares
 * the resulting profile with figures worked out by hand. The bodies and recipients come from one
 * helper, and the dates it sets matter as much as the text, because samples are ordered newest
 * first. A profile is optional: input without usable text gives none, so the tests assert that it
 * exists before they read it. Two tests also write a profile to its stored text and read it back,
 * which must give an equal value.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/codec.hpp"
#include "mail_core/style.hpp"

using namespace mail_core;
using namespace mail_core::style;
using models::MailAddress;
using models::MailMessage;

namespace {

// The fraction of a second is not zero, so the profiles that go through stored text below carry a
// fraction in analyzedAt as well.
const UtcInstant kNow = from_civil_utc(CivilTime{2025, 5, 14, 8, 21, 7, 123'456'000});

// Makes a message dated 09:00 on a day of January 2025, so day must stay within 1 to 31. The
// counter behind the default ids is shared by the whole test program, which makes an id depend on
// the tests run before. A test that needs a certain id order has to pass its own ids; as text,
// "m10" also sorts before "m9".
MailMessage mail(std::string body, std::string to = "marco@x.it", int64_t day = 1, std::string id = "") {
  static int serial = 0;
  MailMessage m;
  m.id = id.empty() ? "m" + std::to_string(++serial) : id;
  m.accountId = "acc";
  m.textBody = std::move(body);
  m.bodyFetched = true;
  // An empty recipient leaves the list empty instead of adding a blank address, which is how a
  // message without any recipient is made.
  if (!to.empty()) m.toList.push_back(MailAddress{std::nullopt, to});
  m.date = from_civil_utc(CivilTime{2025, 1, static_cast<unsigned>(day), 9, 0, 0, 0});
  return m;
}

// Runs the analyzer at the fixed time kNow, without a signature unless one is given, so a profile
// depends on the messages alone.
std::optional<WritingStyleProfile> analyze(const std::vector<MailMessage>& ms,
                                           std::optional<std::string_view> signature = std::nullopt) {
  FixedClock clock(kNow);
  return WritingStyleAnalyzer::analyze(ms, signature, clock);
}

}  // namespace

TEST(StyleAnalysis, NothingToAnalyse) {
  EXPECT_FALSE(analyze({}));
  // Spaces and line breaks alone count as no text, the same as an empty body.
  EXPECT_FALSE(analyze({mail(""), mail("   \n\n")}));
}

TEST(StyleAnalysis, RepeatedLines) {
  struct Case {
    const char* what;
    std::vector<MailMessage> messages;
    // The messages that still have text once repeated lines are gone, which can be fewer than were
    // passed in.
    uint64_t count;
    std::optional<std::string> sign_off;
    std::string first_sample;
  };
  // The number in the first line keeps that line unique, so only the tail can count as repeated.
  // Every message has its own recipient and a later day than the one before, so the newest, and
  // with it the first sample, is number n - 1. Since i + 1 is the day, n must not exceed 31.
  auto many = [](size_t n, const std::string& tail) {
    std::vector<MailMessage> out;
    for (size_t i = 0; i < n; ++i)
      out.push_back(mail("Testo numero " + std::to_string(i) + " del messaggio\n" + tail,
                         "p" + std::to_string(i) + "@x.it", static_cast<int64_t>(i + 1)));
    return out;
  };
  std::vector<MailMessage> footer =
      many(20, "Cordiali saluti\nAnna Bianchi\nStudio Bianchi srl\nVia Roma 1, Milano");
  std::vector<MailMessage> short_line = many(5, "ok");
  std::vector<MailMessage> closing = many(5, "Cordiali saluti,");
  std::vector<MailMessage> two = many(2, "Studio Bianchi srl");
  std::vector<MailMessage> only_footer = many(5, "Studio Bianchi srl");
  // This is the newest message, on day 28, yet the first sample expected is number 4 from day 5.
  // Its only line is stripped as repeated, so it drops out of both the samples and the count: 5,
  // not 6.
  only_footer.push_back(mail("Studio Bianchi srl", "solo@x.it", 28));
  const Case cases[] = {
      {"footer lines stripped, the name kept", footer, 20, "Anna Bianchi",
       "Testo numero 19 del messaggio\nCordiali saluti\nAnna Bianchi"},
      {"two characters are never stripped", short_line, 5, std::nullopt, "Testo numero 4 del messaggio\nok"},
      {"a closing line is never stripped", closing, 5, std::nullopt,
       "Testo numero 4 del messaggio\nCordiali saluti,"},
      {"two messages: threshold 3, nothing stripped", two, 2, std::nullopt,
       "Testo numero 1 del messaggio\nStudio Bianchi srl"},
      {"a message of repeated lines only does not count", only_footer, 5, std::nullopt,
       "Testo numero 4 del messaggio"},
  };
  for (const auto& c : cases) {
    auto p = analyze(c.messages);
    ASSERT_TRUE(p) << c.what;
    EXPECT_EQ(p->analyzedCount, c.count) << c.what;
    EXPECT_EQ(p->signOffName, c.sign_off) << c.what;
    ASSERT_FALSE(p->samples.empty()) << c.what;
    EXPECT_EQ(p->samples[0], c.first_sample) << c.what;
  }
  // With 20 messages the threshold is 7: a line in 6 of them stays at the end.
  std::vector<MailMessage> six = many(14, "");
  for (size_t i = 0; i < 6; ++i)
    six.push_back(mail("Altro testo " + std::to_string(i) + "\nStudio legale Bianchi e associati", "q@x.it",
                       static_cast<int64_t>(20 + i)));
  auto p = analyze(six);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->samples[0], "Altro testo 5\nStudio legale Bianchi e associati");
}

TEST(StyleAnalysis, Figures) {
  auto words = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
      s += (i ? " parola" : "parola");
    return s;
  };
  auto p = analyze({mail(words(10)), mail(words(20)), mail(words(30)), mail(words(40))});
  ASSERT_TRUE(p);
  // With an even number of messages the median is the upper of the two middle values: 30 out of
  // 10, 20, 30, 40, not their mean of 25.
  EXPECT_EQ(p->medianWords, 30u);
  EXPECT_EQ(p->averageWords, 25u);
  EXPECT_EQ(p->analyzedAt, kNow);
  EXPECT_EQ(p->aiSummary, std::nullopt);

  // One word and two words are both too short to count as sentences, so there is nothing to
  // average and the result is 0 instead of a division by zero.
  auto none = analyze({mail("Ok.\nVa bene")});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->averageSentenceWords, 0.0);

  // A line break ends a sentence just as a full stop does. Otherwise "No" would join the next line
  // into a sentence of five words, and the mean would no longer be (5 + 3 + 4) / 3 = 4.
  auto sentences = analyze({mail("Una frase di cinque parole. Poi tre parole! No\nQuattro parole in riga")});
  ASSERT_TRUE(sentences);
  EXPECT_DOUBLE_EQ(sentences->averageSentenceWords, 4.0);  // 5, 3 and 4 words; "No" is too short

  // The rates are shares of messages, not counts of marks: the first body has two exclamation
  // marks but adds one message out of four, hence 0.25.
  auto rates = analyze({mail("Che bello! davvero!"), mail("Ciao Luca!\nniente qui"),
                        mail("Come stai?\n\u2764"), mail("Tutto bene\n\u2764\uFE0F")});
  ASSERT_TRUE(rates);
  EXPECT_DOUBLE_EQ(rates->exclamationRate, 0.25);  // the greeting's "!" does not count
  EXPECT_DOUBLE_EQ(rates->questionRate, 0.25);
  EXPECT_DOUBLE_EQ(rates->emojiRate, 0.25);  // U+2764 alone is no emoji; with U+FE0F it is
}

TEST(StyleAnalysis, RegisterAndShare) {
  struct Case {
    const char* body;
    Register expected;
    double share;
  };
  // The share is formal hits divided by all hits. The first body has Le invio, Lei and Suo against
  // tuo and te, so 3 / 5 = 0.6; the third has 1 against 2, so 1 / 3. Without any hit the share is
  // 0 and the register unknown, so there is no division by zero.
  const Case cases[] = {
      {"Le invio il file, Lei lo sa, Suo fratello\nil tuo amico e te", Register::lei, 0.6},
      {"Lei e Suo\ntuo e te", Register::mixed, 0.5},
      {"Lei\ntuo e te", Register::tu, 1.0 / 3},
      {"Lei sola", Register::lei, 1.0},
      {"niente di niente", Register::unknown, 0.0},
  };
  for (const auto& c : cases) {
    auto p = analyze({mail(c.body)});
    ASSERT_TRUE(p) << c.body;
    EXPECT_EQ(p->overallRegister, c.expected) << c.body;
    EXPECT_DOUBLE_EQ(p->leiShare, c.share) << c.body;
  }
}

TEST(StyleAnalysis, DominantLanguage) {
  struct Case {
    const char* text;
    const char* code;
  };
  // Text without a known word falls back to "it", as the first case shows. Matching ignores case
  // and copes with accented letters.
  const Case cases[] = {
      {"xyz qwerty", "it"},
      {"the file and the attachment", "en"},
      {"the and und die la", "en"},  // en 2, de 2, it 1: the earlier of the tied
      {"der die das und the", "de"},
      {"merci et vous", "fr"},
      {"Obrigado você", "pt"},
      {"Met vriendelijke groet", "nl"},
      {"GRAZIE per il documento", "it"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dominant_language(c.text), c.code) << c.text;
  // Only the first 20,000 characters count.
  EXPECT_EQ(dominant_language(std::string(20'000, 'x') + " the the the"), "it");
}

TEST(StyleAnalysis, CountedLists) {
  // Entries that differ only in case are counted together and shown as first met: "Ciao {nome},"
  // stands for 3 although the lower-case spelling is more frequent. Equal counts are ordered
  // alphabetically without regard to case, so "alfa" comes before "Zeta", which plain byte order
  // would reverse.
  EXPECT_EQ(top_counts(
                {"Ciao {nome},", "ciao {nome},", "Buongiorno", "ciao {nome},", "buongiorno", "Zeta", "alfa"}),
            (std::vector<PhraseCount>{{"Ciao {nome},", 3}, {"Buongiorno", 2}, {"alfa", 1}, {"Zeta", 1}}));
  // Three different names become one template, so the greetings add up to 3 instead of giving
  // three entries of 1.
  auto p = analyze({mail("Ciao Marco,\nprimo", "a@x.it", 3), mail("ciao Luca,\nsecondo", "b@x.it", 2),
                    mail("ciao Anna,\nterzo", "c@x.it", 1)});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->topGreetings, (std::vector<PhraseCount>{{"Ciao {nome},", 3}}));
}

TEST(StyleAnalysis, Contacts) {
  // The address is written with capitals here and without them below; both must end up in one
  // contact under the lower-case form. Only this oldest message has a name, so the contact has to
  // take it from here.
  MailMessage older = mail("Gentile Marco,\nLe invio il file\nCordiali saluti", "Marco@X.it", 1, "b");
  older.toList[0].name = "Marco R.";
  MailMessage newer = mail("Ciao Marco,\nti mando il file\nA presto", "marco@x.it", 5, "a");
  // It shares its date with the message above, so only the ids "a" and "c" can settle which of the
  // two becomes the sample.
  MailMessage same_day = mail("Ciao Marco,\nancora il file, Lei\nA presto", "marco@x.it", 5, "c");
  MailMessage nobody = mail("Nota per me", "", 9);
  auto p = analyze({older, newer, same_day, nobody, mail("Ciao Anna,\nciao", "anna@x.it", 2)});
  ASSERT_TRUE(p);
  // The message without a recipient makes no contact. Contacts are listed by message count, so
  // Marco with 3 precedes Anna with 1.
  ASSERT_EQ(p->contacts.size(), 2u);
  const ContactStyle& marco = p->contacts[0];
  EXPECT_EQ(marco.address, "marco@x.it");
  EXPECT_EQ(marco.name, "Marco R.");
  EXPECT_EQ(marco.messageCount, 3u);
  // The contact keeps the line as it was written, not the template with {nome}. "Ciao Marco," wins
  // with two uses against one of "Gentile Marco,".
  EXPECT_EQ(marco.greeting, "Ciao Marco,");
  EXPECT_EQ(marco.closing, "A presto");
  // Four to three is too narrow a lead for lei, while three to two is enough in the test of
  // registers above.
  EXPECT_EQ(marco.contactRegister,
            Register::mixed);  // formal 4 (^gentil, Le invio, Cordiali saluti, Lei), informal 3
  EXPECT_EQ(marco.lastSent, newer.date);
  EXPECT_EQ(p->contacts[1].address, "anna@x.it");
  // Samples: newest first, one per first recipient, the message without one included.
  ASSERT_EQ(p->samples.size(), 3u);
  EXPECT_EQ(p->samples[0], "Nota per me");
  EXPECT_EQ(p->samples[1], "Ciao Marco,\nti mando il file\nA presto");  // "a" before "c" on the same date
  EXPECT_EQ(p->samples[2], "Ciao Anna,\nciao");
  // A generated profile reads back from its stored text as it was.
  auto back = base::codec::from_text<WritingStyleProfile>(base::codec::to_text(*p));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, *p);
}

TEST(StyleAnalysis, SamplesBounded) {
  std::vector<MailMessage> nine;
  // Days run from 20 down to 12, so message 0 is the newest, and the ninth, "Testo 8", is the one
  // left out. Each body has 708 characters, which the sample cuts to 600.
  for (int i = 0; i < 9; ++i)
    nine.push_back(mail("Testo " + std::to_string(i) + " " + std::string(700, 'a'),
                        "p" + std::to_string(i) + "@x.it", 20 - i));
  auto p = analyze(nine);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->samples.size(), 8u);
  EXPECT_EQ(p->samples[0].substr(0, 8), "Testo 0 ");
  EXPECT_EQ(p->samples[7].substr(0, 8), "Testo 7 ");
  EXPECT_EQ(base::unicode::scalar_count(p->samples[0]), 600u);
}

TEST(StyleAnalysis, SignaturesPerAccount) {
  MailMessage a = mail("Ciao,\ntesto del messaggio\nAnna Bianchi\nStudio legale Bianchi\n", "x@x.it");
  MailMessage b = a;
  b.accountId = "other";
  FixedClock clock(kNow);
  // The signature belongs to "acc" only. Two messages are below the threshold of 3 for repeated
  // lines, so nothing is stripped for repetition and the lower average comes from the signature
  // alone.
  auto p = WritingStyleAnalyzer::analyze_with_signatures(
      {a, b}, {{"acc", "Anna Bianchi\nStudio legale Bianchi"}}, clock);
  ASSERT_TRUE(p);
  auto none = WritingStyleAnalyzer::analyze_with_signatures({a, b}, {}, clock);
  ASSERT_TRUE(none);
  EXPECT_LT(p->averageWords, none->averageWords);
}

// The figures that are divided by the number of messages or sentences never come out non-finite, since a
// profile exists only with at least one message and an empty division gives 0: the stored text always
// reads back.
TEST(StyleAnalysis, DegenerateInputGivesFiniteFiguresThatRoundTrip) {
  // Bodies that leave little or nothing to divide by: a lone greeting, a lone closing, no word at
  // all, an emoji without a recipient, and six lines of one letter each.
  const std::vector<std::vector<MailMessage>> inputs = {
      {mail("Ciao")},
      {mail("Grazie mille")},
      {mail("!")},
      {mail("\u2764\uFE0F", "")},
      {mail("a\nb\nc\nd\ne\nf")},
  };
  for (const auto& in : inputs) {
    auto p = analyze(in);
    ASSERT_TRUE(p) << in[0].textBody.value();
    for (double v : {p->averageSentenceWords, p->exclamationRate, p->questionRate, p->emojiRate, p->leiShare})
      EXPECT_TRUE(std::isfinite(v)) << in[0].textBody.value();
    auto back = base::codec::from_text<WritingStyleProfile>(base::codec::to_text(*p));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, *p);
  }
}
