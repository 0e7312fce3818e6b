/*
 * Checks the text guide that a writing profile produces, comparing the whole string so that line
 * order, punctuation and the absence of a final line break count too. One test uses a well-filled
 * profile. The other starts from a bare profile that yields only the length line and applies one
 * change per case, so any further line in the result comes from that change. The guide takes an
 * optional recipient, and a matching contact adds a section at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mail_core/models/style.hpp"

using namespace mail_core::style;

namespace {

// Both rates are 0.5, well above the limits of 0.2 for exclamation marks and 0.05 for emoji, so
// neither of those lines appears. What is left unset adds no line either.
WritingStyleProfile bare() {
  WritingStyleProfile p;
  p.medianWords = 40;
  p.averageSentenceWords = 10;
  p.exclamationRate = 0.5;
  p.emojiRate = 0.5;
  return p;
}

// Only the address and the count are set, so the section for this contact is a heading without
// list items. The 7 is the number shown in "(7 emails sent)".
ContactStyle contact(std::string address) {
  ContactStyle c;
  c.address = std::move(address);
  c.messageCount = 7;
  return c;
}

}  // namespace

TEST(StyleGuide, ExampleProfile) {
  WritingStyleProfile p;
  p.medianWords = 84;
  // A half rounds up, so the guide says 15.
  p.averageSentenceWords = 14.5;
  // The placeholder makes the guide add the explanation in brackets. The count of 12 is not
  // printed, nor are those of the closing and the phrases.
  p.topGreetings = {{"Ciao {nome},", 12}};
  p.topClosings = {{"Un saluto", 9}};
  p.signOffName = "Marco";
  p.overallRegister = Register::tu;
  p.exclamationRate = 0.1;
  p.emojiRate = 0;
  p.commonPhrases = {{"fammi sapere se", 5}, {"ti allego il file", 4}};
  EXPECT_EQ(p.prompt_guide(),
            "Typical length: about 84 words, sentences of about 15 words.\n"
            "Usual opening greeting: \"Ciao {nome},\" ({nome} = the recipient's first name).\n"
            "Usual closing: \"Un saluto\".\n"
            "Signs off as: \"Marco\".\n"
            "Usual register: informal (first-name terms, e.g. Italian \"tu\").\n"
            "Rarely uses exclamation marks.\n"
            "Never uses emoji.\n"
            "Recurring phrases: \"fammi sapere se\", \"ti allego il file\".");
}

TEST(StyleGuide, LinesByCondition) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    // A plain function pointer accepts only lambdas without captures, so each change must work on
    // its argument alone and spell out any value it needs.
    void (*change)(WritingStyleProfile&);
    std::optional<std::string> recipient;
    std::string expected;
  };
  const std::string length = "Typical length: about 40 words, sentences of about 10 words.";
  // Both rate limits are strict: 0.2 itself gives no line about exclamation marks, while 0.049 is
  // below 0.05 and gives the emoji line. An empty summary counts as none; otherwise a blank "Style
  // description:" line would lead the guide.
  const Case cases[] = {
      {"only the length line", [](WritingStyleProfile&) {}, std::nullopt, length},
      {"halves round up", [](WritingStyleProfile& p) { p.averageSentenceWords = 12.5; }, std::nullopt,
       "Typical length: about 40 words, sentences of about 13 words."},
      {"below a half rounds down", [](WritingStyleProfile& p) { p.averageSentenceWords = 12.49; },
       std::nullopt, "Typical length: about 40 words, sentences of about 12 words."},
      {"negative is 0", [](WritingStyleProfile& p) { p.averageSentenceWords = -3; }, std::nullopt,
       "Typical length: about 40 words, sentences of about 0 words."},
      {"not a number is 0, and no rate lines",
       [](WritingStyleProfile& p) {
         // Converting a NaN to an integer is undefined in C++, so the length must be settled as 0
         // before it is rounded.
         p.averageSentenceWords = std::numeric_limits<double>::quiet_NaN();
         // A NaN is not less than any limit, so neither rate line appears, although a rate of 0
         // would give both.
         p.exclamationRate = std::numeric_limits<double>::quiet_NaN();
         p.emojiRate = std::numeric_limits<double>::quiet_NaN();
       },
       std::nullopt, "Typical length: about 40 words, sentences of about 0 words."},
      {"greeting without a name",
       [](WritingStyleProfile& p) {
         // Without {nome} in the greeting there is nothing to explain, so the bracketed note is
         // left out.
         p.topGreetings = {{"Buongiorno a tutti,", 3}};
       },
       std::nullopt, length + "\nUsual opening greeting: \"Buongiorno a tutti,\"."},
      {"exactly 0.2 is not rare", [](WritingStyleProfile& p) { p.exclamationRate = 0.2; }, std::nullopt,
       length},
      {"below 0.05 emoji", [](WritingStyleProfile& p) { p.emojiRate = 0.049; }, std::nullopt,
       length + "\nNever uses emoji."},
      {"summary first, empty summary nothing",
       [](WritingStyleProfile& p) { p.aiSummary = "Breve e cordiale."; }, std::nullopt,
       "Style description: Breve e cordiale.\n" + length},
      {"empty summary", [](WritingStyleProfile& p) { p.aiSummary = ""; }, std::nullopt, length},
      {"seven phrases, six shown",
       [](WritingStyleProfile& p) {
         // The guide stops after six, so "s t u" is missing from the expected line.
         for (const char* t : {"a b c", "d e f", "g h i", "j k l", "m n o", "p q r", "s t u"})
           p.commonPhrases.push_back({t, 3});
       },
       std::nullopt,
       length + "\nRecurring phrases: \"a b c\", \"d e f\", \"g h i\", \"j k l\", \"m n o\", \"p q r\"."},
      {"lei and mixed registers", [](WritingStyleProfile& p) { p.overallRegister = Register::lei; },
       std::nullopt, length + "\nUsual register: formal (polite form, e.g. Italian \"Lei\"/\"Voi\")."},
      {"recipient trimmed and lower-cased",
       [](WritingStyleProfile& p) {
         // The stored address is in lower case already; the recipient passed in is trimmed and
         // lowered to meet it. This contact stands second in the list, so the first cannot simply
         // be taken. The heading uses the name when there is one, and the address otherwise.
         auto c = contact("marco@cliente.it");
         c.name = "Marco Rossi";
         c.greeting = "Ciao Marco,";
         c.closing = "A presto";
         c.contactRegister = Register::mixed;
         p.contacts = {contact("anna@x.it"), c};
       },
       "  Marco@Cliente.IT ",
       length +
           "\nWith Marco Rossi (7 emails sent):\n- opens with \"Ciao Marco,\"\n- closes with \"A presto\"\n"
           "- register: mixed formal and informal"},
      {"bare contact shows its address", [](WritingStyleProfile& p) { p.contacts = {contact("anna@x.it")}; },
       "anna@x.it", length + "\nWith anna@x.it (7 emails sent):"},
      {"no matching contact", [](WritingStyleProfile& p) { p.contacts = {contact("anna@x.it")}; },
       "luca@x.it", length},
      {"no recipient", [](WritingStyleProfile& p) { p.contacts = {contact("anna@x.it")}; }, std::nullopt,
       length},
  };
  (void)nan;
  for (const auto& c : cases) {
    // A fresh profile for each case, so no change carries over into the next.
    WritingStyleProfile p = bare();
    c.change(p);
    EXPECT_EQ(p.prompt_guide(c.recipient), c.expected) << c.what;
  }
}
