/*
 * Covers the steps that turn one message body into a parsed record: splitting into trimmed lines,
 * recognising greeting and closing formulas, separating greeting, body, closing and sign-off, and
 * counting formal and informal forms. The steps build on each other, since the parser takes lines
 * that are already trimmed and free of blanks. Most tests are tables whose neighbouring rows lie
 * on either side of a limit. The counts then feed the rule that names a register.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "mail_core/style.hpp"

using namespace mail_core;
using namespace mail_core::style;

namespace {

// Passed where the parser wants the message; it is empty, so what is checked here comes from the
// lines alone.
const models::MailMessage kMessage{};

Parsed parse_text(std::string_view text) {
  return parse(lines(text), kMessage);
}

}  // namespace

TEST(StyleParse, LinesAreTrimmedWithoutBlanksOrCarriageReturns) {
  // The third line holds only a carriage return and the fifth only spaces; both vanish, so
  // positions counted from the end later on refer to lines with text.
  EXPECT_EQ(lines("  Ciao Marco,\r\n\r\n\tti scrivo\r\n   \nA presto\r\n"),
            (std::vector<std::string>{"Ciao Marco,", "ti scrivo", "A presto"}));
  EXPECT_EQ(lines(""), std::vector<std::string>{});
}

TEST(StyleParse, Keyword) {
  struct Case {
    const char* text;
    std::optional<std::string_view> greeting;
  };
  // A formula must start the text and end where the word ends: "Ciaone" and "Hiking" run on with
  // letters and fail, while a digit or a mark ends the word, so "ciao2" and "CIAO!" pass. The
  // result is the lower-case formula from the list, not the text as written.
  const Case cases[] = {
      {"Ciao Marco", "ciao"},
      {"Ciaone", std::nullopt},
      {"ciao2", "ciao"},
      {"CIAO!", "ciao"},
      {"Buongiorno a tutti,", "buongiorno a tutti"},
      {"Buongiorno Anna", "buongiorno"},
      {"Gentilissima dott.ssa", "gentilissima"},
      {"Sehr geehrte Damen und Herren,", "sehr geehrte damen und herren"},
      {"Olá João", "olá"},
      {"Hi", "hi"},
      {"Hiking", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(keyword(c.text, GREETING_FORMULAS), c.greeting) << c.text;
  // The longest formula wins over the shorter ones it begins with.
  EXPECT_EQ(keyword("Yours sincerely", CLOSING_FORMULAS), "yours sincerely");
  EXPECT_EQ(keyword("Grazie mille!", CLOSING_FORMULAS), "grazie mille");
}

TEST(StyleParse, ClosingLineTest) {
  EXPECT_TRUE(is_closing_line("Un caro saluto a tutti"));
  EXPECT_TRUE(is_closing_line("Cordiali saluti,"));
  EXPECT_FALSE(is_closing_line("Salutissimi"));
  // "Saluti " has 7 characters, so 43 dots make 50, the longest line still taken as a closing; one
  // more makes it 51.
  EXPECT_TRUE(is_closing_line("Saluti " + std::string(43, '.')));
  EXPECT_FALSE(is_closing_line("Saluti " + std::string(44, '.')));
  EXPECT_FALSE(is_closing_line("Ti scrivo per il preventivo"));
}

TEST(StyleParse, Greetings) {
  struct Case {
    std::string first;
    std::optional<std::string> tmpl;
  };
  // Whatever follows the formula becomes {nome}, however many words it has, and a final comma,
  // exclamation mark or colon is kept. A question mark is not, so "Buongiorno Marco, come stai?"
  // ends without one. The limit is 70 characters: "Ciao " plus 65 letters passes, plus 66 does
  // not.
  const Case cases[] = {
      {"Ciao Marco,", "Ciao {nome},"},
      {"Buongiorno a tutti!", "Buongiorno a tutti!"},
      {"Buongiorno a tutti,", "Buongiorno a tutti,"},
      {"Gentile Dottore", "Gentile {nome}"},
      {"Buongiorno Marco, come stai?", "Buongiorno {nome}"},
      {"Ciao,", "Ciao,"},
      {"Ciao Marco e Luca!", "Ciao {nome}!"},
      {"Ciaone", std::nullopt},
      {"Ciao " + std::string(65, 'a'), "Ciao {nome}"},
      {"Ciao " + std::string(66, 'a'), std::nullopt},
      {"Gentilissima Sig.ra Bianchi:", "Gentilissima {nome}:"},
  };
  for (const auto& c : cases) {
    Parsed p = parse_text(c.first + "\nti scrivo per il preventivo");
    EXPECT_EQ(p.greeting_template, c.tmpl) << c.first;
    EXPECT_EQ(p.greeting_line.has_value(), c.tmpl.has_value()) << c.first;
    // Reading an empty optional is undefined, so the line is compared only where a greeting is
    // expected.
    if (c.tmpl) {
      EXPECT_EQ(*p.greeting_line, c.first);
    }
    // A recognised greeting leaves the body; an unrecognised first line stays in it, which makes
    // two lines.
    EXPECT_EQ(p.body_lines.size(), c.tmpl ? 1u : 2u) << c.first;
  }
}

TEST(StyleParse, ClosingsAndSignOffs) {
  struct Case {
    const char* what;
    const char* text;
    std::optional<std::string> greeting, closing, sign_off;
    std::vector<std::string> body;
  };
  // The closing is looked for in the last four lines, and the latest match wins, so an earlier
  // "Grazie" stays in the body. The line after the closing is the sign-off if it has at most four
  // words and no digit. Anything after the closing leaves the body even when it is no sign-off, as
  // with "Tel. 0123" or the phone number.
  const Case cases[] = {
      {"single greeting line", "Ciao", "Ciao", std::nullopt, std::nullopt, {}},
      {"closing alone", "Grazie mille", std::nullopt, "Grazie mille", std::nullopt, {}},
      {"full message",
       "Ciao Marco,\nti allego il file.\nUn saluto\nAnna\nTel. 0123",
       "Ciao Marco,",
       "Un saluto",
       "Anna",
       {"ti allego il file."}},
      {"closing fifth from the end is not seen",
       "Riga uno\nCordiali saluti\nb\nc\nd\ne",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"Riga uno", "Cordiali saluti", "b", "c", "d", "e"}},
      {"fourth from the end is",
       "Riga uno\nCordiali saluti\nb\nc\nd",
       std::nullopt,
       "Cordiali saluti",
       "b",
       {"Riga uno"}},
      {"five words are no sign-off",
       "Testo\nA presto\nAnna Maria de la Cruz",
       std::nullopt,
       "A presto",
       std::nullopt,
       {"Testo"}},
      {"a digit is no sign-off",
       "Testo\nA presto\n+39 333 1234",
       std::nullopt,
       "A presto",
       std::nullopt,
       {"Testo"}},
      {"the last closing wins",
       "Testo\nGrazie\nA presto\nAnna",
       std::nullopt,
       "A presto",
       "Anna",
       {"Testo", "Grazie"}},
  };
  for (const auto& c : cases) {
    Parsed p = parse_text(c.text);
    EXPECT_EQ(p.greeting_line, c.greeting) << c.what;
    EXPECT_EQ(p.closing_line, c.closing) << c.what;
    EXPECT_EQ(p.sign_off_line, c.sign_off) << c.what;
    EXPECT_EQ(p.body_lines, c.body) << c.what;
  }
}

TEST(StyleParse, CountsWordsAndForms) {
  Parsed p =
      parse_text("Ciao Marco,\nLei mi ha chiesto il tuo file, e Lei lo avrà.\nCordiali saluti\nAnna Bianchi");
  // Greeting, body and closing; the sign-off is not counted.
  EXPECT_EQ(p.words, 2u + 11u + 2u);
  EXPECT_EQ(p.formal_hits, 3u);    // Lei twice, "Cordiali saluti"
  EXPECT_EQ(p.informal_hits, 2u);  // tuo, ^Ciao
  struct Case {
    const char* text;
    uint64_t formal, informal;
  };
  // The pronouns of the polite form count only with a capital, so "lei" gives 0, whereas "gentile"
  // and "Egregio" count in either case at the start of a line. Words must match whole: "tè" is not
  // "te", and "Ciaone" is not "ciao".
  const Case cases[] = {
      {"lei in minuscolo", 0, 0},
      {"Le invio il file e La ringrazio", 2, 0},
      {"Vi mando Vostra copia; Suo, Sue", 4, 0},
      {"gentile cliente\nEgregio signore", 2, 0},
      {"fammi sapere se puoi. Dimmi tutto, hai visto? sei qui", 0, 5},
      {"ti te tuo tua tuoi tue", 0, 6},
      {"tè e caffè", 0, 0},
      {"te\u0300 e caffe\u0300", 0, 0},  // a combining accent keeps the word whole
      {"Perché te?", 0, 1},
      {"Ciaone\nciao a te", 0, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(count_register_matches(c.text), std::pair(c.formal, c.informal)) << c.text;
}

TEST(StyleParse, PatternsAreSharedAcrossThreads) {
  std::vector<std::thread> threads;
  std::vector<uint64_t> found(4);
  // The vector has its full size before any thread starts, and each thread writes only its own
  // element, so no lock is needed. The index is captured by value because the loop goes on
  // changing it.
  for (size_t i = 0; i < found.size(); ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 200; ++k)
        found[i] += count_register_matches("Le invio il tuo file, Lei lo sa").first;
    });
  // Joining comes before the totals are read, and a thread still joinable when destroyed would end
  // the program.
  for (auto& t : threads)
    t.join();
  for (auto f : found)
    EXPECT_EQ(f, 400u);
}

TEST(StyleParse, RegisterRule) {
  EXPECT_EQ(register_of(0, 0), Register::unknown);
  // The formal count comes first. One side must lead clearly: 3 to 2 is enough, a tie is mixed,
  // and a single hit against none decides.
  EXPECT_EQ(register_of(3, 2), Register::lei);
  EXPECT_EQ(register_of(2, 2), Register::mixed);
  EXPECT_EQ(register_of(1, 2), Register::tu);
  EXPECT_EQ(register_of(1, 0), Register::lei);
  EXPECT_EQ(register_of(0, 1), Register::tu);
}
