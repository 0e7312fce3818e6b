#include "mail_ai/prompt.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "golden.hpp"
#include "test_support/text.hpp"

namespace mail_ai::prompt {

// Readable failures for the to-do tables.
void PrintTo(const TodoDraft& d, std::ostream* os) {
  *os << "{title=\"" << d.title << "\" notes=\"" << d.notes << "\" due=" << d.due.value_or("-")
      << " priority=" << d.priority.value_or("-") << " labels=[";
  // Each label is followed by a comma, so a repeated label shows up as "ordine,ordine,".
  for (const auto& l : d.labels)
    *os << l << ",";
  *os << "] minutes=" << (d.minutes ? std::to_string(*d.minutes) : "-") << "}";
}

namespace {

using mail_ai::testing::expect_engine_accepts;
using mail_ai::testing::expect_golden;
using test_support::repeat;

// The limit counts characters: "èèèè" is 8 bytes, yet a limit of 4 leaves it whole and 2 gives
// "èè…". The mark comes on top of the limit, so a cut text has one character more than asked for.
// With limit 0 a text becomes the mark alone, while an empty one stays empty.
TEST(PromptClip, CountsCharactersAndMarksTheCut) {
  struct Case {
    std::string text;
    size_t n;
    std::string expected;
  } cases[] = {
      {"abcdef", 3, "abc…"}, {"abc", 3, "abc"}, {"èèèè", 2, "èè…"},     {"èèèè", 4, "èèèè"},
      {"", 0, ""},           {"a", 0, "…"},     {"待办事项", 1, "待…"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clip(c.text, c.n), c.expected) << c.text << " / " << c.n;
}

TEST(PromptLanguage, NamesAndLabelsByExactCode) {
  struct Case {
    std::string_view code, name, label;
  } cases[] = {
      {"it", "Italian", "Da fare:"},
      {"de", "German", "Zu erledigen:"},
      {"es", "Spanish", "Por hacer:"},
      {"fr", "French", "À faire :"},
      {"ja", "Japanese", "やること："},
      {"nl", "Dutch", "Te doen:"},
      {"pt", "Portuguese (Brazil)", "A fazer:"},
      {"pt-BR", "Portuguese (Brazil)", "A fazer:"},
      {"zh", "Chinese (Simplified)", "待办："},
      {"zh-Hans", "Chinese (Simplified)", "待办："},
      {"en", "English", "To do:"},
      // Codes are compared exactly: anything else is English.
      {"EN", "English", "To do:"},
      {"pt-br", "English", "To do:"},
      {"zh-hans", "English", "To do:"},
      {"It", "English", "To do:"},
      {"", "English", "To do:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(language_name(c.code), c.name) << c.code;
    EXPECT_EQ(todo_label(c.code), c.label) << c.code;
  }
  // The French label's space and the full-width colons, by bytes.
  EXPECT_EQ(todo_label("fr"), "\xC3\x80 faire :");
  EXPECT_TRUE(todo_label("ja").ends_with("\xEF\xBC\x9A"));
  EXPECT_TRUE(todo_label("zh").ends_with("\xEF\xBC\x9A"));
}

// A marker is a dash, star, bullet or one or two digits with "." or ")", and it needs a space
// after it: "12. a" is an item, "123. a" and "1.a" are not. Emphasis has to go before the action
// label is looked for, or "- **Da fare:** rispondere" would keep its bullet. The label is matched
// with its capitals, so "da fare:" remains an ordinary item. A line holding only "**" becomes
// empty and is dropped like other blank lines.
TEST(PromptTidy, MarkersEmphasisAndActionLines) {
  struct Case {
    std::string output, expected;
  } cases[] = {
      {"**Marco** chiede un preventivo.", "Marco chiede un preventivo."},
      {"- Marco chiede un preventivo", "• Marco chiede un preventivo"},
      {"* Marco chiede", "• Marco chiede"},
      {"• già puntato", "• già puntato"},
      {"– trattino lungo", "• trattino lungo"},
      {"1) a", "• a"},
      {"12. a", "• a"},
      {"123. a", "123. a"},
      {"1.a", "1.a"},
      {"-a", "-a"},
      {"-    spazi dopo il segno", "• spazi dopo il segno"},
      {"__sottolineato__ e **grassetto**", "sottolineato e grassetto"},
      {"  Testo senza segno  ", "Testo senza segno"},
      // The closing action line of a summary carries no bullet, in any catalogue language.
      {"- Da fare: rispondere", "Da fare: rispondere"},
      {"* To do: reply to Marco", "To do: reply to Marco"},
      {"• À faire : répondre", "À faire : répondre"},
      {"2. 待办：回复", "待办：回复"},
      {"– A fazer: responder", "A fazer: responder"},
      {"- **Da fare:** rispondere", "Da fare: rispondere"},
      {"Da fare: rispondere", "Da fare: rispondere"},
      {"- da fare: rispondere", "• da fare: rispondere"},
      // Lines, empty ones and carriage returns.
      {"- a\r\n\r\n   \n**\n- b\n", "• a\n• b"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tidy(c.output), c.expected) << c.output;
}

// The expected result when an answer yields nothing but a title; the other fields keep their
// defaults.
TodoDraft titled(std::string title) {
  TodoDraft d;
  d.title = std::move(title);
  return d;
}

TEST(ParseTodo, KeyRules) {
  TodoDraft full = titled("Richiamare Marco per il preventivo");
  full.notes = "Chiede lo sconto sul listino 2026";
  full.due = "2026-03-05";
  full.priority = "urgent";
  // The answer names three labels, but only the first two categories are kept.
  full.labels = {"cliente", "pagamento"};
  // From "about 1 hour (60)" the parser takes the first run of digits, 1 and not 60, and raises it
  // to the minimum of 2.
  full.minutes = 2;

  // Takes the draft by value, so each row changes its own copy and `call` stays as it is for the
  // next one.
  auto with = [](TodoDraft d, auto&& change) {
    change(d);
    return d;
  };
  const TodoDraft call = titled("Call");

  // An expected nullopt means that no to-do comes out at all: the model said NONE, or no usable
  // title was found ("Go" is too short, "Call" is enough). When a key occurs twice the later line
  // wins, even if its value cannot be read: "PRIORITY: medium" clears an earlier "high". DUE
  // differs for blank values only: "none" keeps the earlier date, "soon" removes it. For minutes,
  // 18446744073709551615 still fits 64 bits and is clamped to 240, while one more gives no value.
  struct Case {
    std::string output;
    std::optional<TodoDraft> expected;
  } cases[] = {
      {"TITLE: Richiamare Marco per il preventivo\nNOTES: Chiede lo sconto sul listino 2026\n"
       "DUE: 2026-03-05 (venerdì)\nPRIORITY: Urgente\nLABELS: Cliente / pagamento, fattura\n"
       "MINUTES: about 1 hour (60)\n",
       full},
      // NONE ends the parse, whatever came before.
      {"NONE", std::nullopt},
      {"None.", std::nullopt},
      {"TITLE: Richiamare Marco\nnone...", std::nullopt},
      {"- **NONE**", std::nullopt},
      // Title length and marks.
      {"TITLE: Call", call},
      {"TITLE: Go", std::nullopt},
      {"**TITLE:** <Richiamare Marco>", titled("Richiamare Marco")},
      {"- title: \"Pagare la fattura\"", titled("Pagare la fattura")},
      {"TITLE: First\nTITLE: Second", titled("Second")},
      {"TITLE: " + repeat("a", 250), titled(repeat("a", 200) + "…")},
      {"TITLE: Call\nNOTES: " + repeat("è", 1001),
       with(call, [](TodoDraft& d) { d.notes = repeat("è", 1000) + "…"; })},
      // Due dates: ten bytes of the date form, a later key replacing an earlier one, a blank keeping it.
      {"TITLE: Call\nDUE: 2026-03-05 (venerdì)", with(call, [](TodoDraft& d) { d.due = "2026-03-05"; })},
      {"TITLE: Call\nDUE: 5 March", call},
      {"TITLE: Call\nDUE: 2026-3-05", call},
      {"TITLE: Call\nDUE: 2026-03-05\nDUE: none", with(call, [](TodoDraft& d) { d.due = "2026-03-05"; })},
      {"TITLE: Call\nDUE: 2026-03-05\nDUE: soon", call},
      // Priority by prefix.
      {"TITLE: Call\nPRIORITY: Urgente", with(call, [](TodoDraft& d) { d.priority = "urgent"; })},
      {"TITLE: Call\nPRIORITY: HIGH!", with(call, [](TodoDraft& d) { d.priority = "high"; })},
      {"TITLE: Call\nPRIORITY: normale", with(call, [](TodoDraft& d) { d.priority = "normal"; })},
      {"TITLE: Call\nPRIORITY: <low>", with(call, [](TodoDraft& d) { d.priority = "low"; })},
      {"TITLE: Call\nPRIORITY: medium", call},
      {"TITLE: Call\nPRIORITY: high\nPRIORITY: medium", call},
      // Labels: split, lower-cased, the first two categories, a repeat counting twice.
      {"TITLE: Call\nLABELS: Cliente / pagamento, fattura", with(call,
                                                                 [](TodoDraft& d) {
                                                                   // Both "/" and "," separate labels, and "Cliente" is
                                                                   // compared in lower case.
                                                                   d.labels = {"cliente", "pagamento"};
                                                                 })},
      {"TITLE: Call\nLABELS: fattura", call},
      {"TITLE: Call\nLABEL: ordine; ordine; cliente", with(call,
                                                           [](TodoDraft& d) {
                                                             // The repeated "ordine" fills both places, so
                                                             // "cliente" is never reached.
                                                             d.labels = {"ordine", "ordine"};
                                                           })},
      {"TITLE: Call\nLABELS: interno\nLABELS: none", call},
      // Minutes: the first digit run, clamped; none without digits or past 64 bits.
      {"TITLE: Call\nMINUTES: about 1 hour (60)", with(call, [](TodoDraft& d) { d.minutes = 2; })},
      {"TITLE: Call\nMINUTES: 500", with(call, [](TodoDraft& d) { d.minutes = 240; })},
      {"TITLE: Call\nMINUTES: 30 min", with(call, [](TodoDraft& d) { d.minutes = 30; })},
      {"TITLE: Call\nMINUTES: 18446744073709551615", with(call, [](TodoDraft& d) { d.minutes = 240; })},
      {"TITLE: Call\nMINUTES: 18446744073709551616", call},
      {"TITLE: Call\nMINUTES: 30\nMINUTES: a few", call},
      // Title candidates: lines without a key or with an unknown one, the first one only, as cleaned.
      {"Chiamare il fornitore per l'ordine", titled("Chiamare il fornitore per l'ordine")},
      {"  *•- **Richiamare** Marco  \nSeconda riga", titled("Richiamare Marco")},
      {"* • Richiamare Marco", titled("• Richiamare Marco")},
      {"Oggetto: ordine 42\nPRIORITY: high",
       with(titled("Oggetto: ordine 42"), [](TodoDraft& d) { d.priority = "high"; })},
      {repeat("x", 300), titled(repeat("x", 200) + "…")},
      {"PRIORITY: high\nMINUTES: 30", std::nullopt},
      {"Ok", std::nullopt},
      {"", std::nullopt},
      // A keyed line with a blank value is never the title (the model answers "none" for a newsletter, or
      // puts the title on the next line).
      {"TITLE: none\nNOTES: none\nDUE: none\nPRIORITY: low\nLABELS: none\nMINUTES: 5", std::nullopt},
      {"TITLE:\r\nRichiamare Marco\r\nPRIORITY: high\r\n",
       with(titled("Richiamare Marco"), [](TodoDraft& d) { d.priority = "high"; })},
      {"NOTES: n/a\nTITLE: -\nDUE: nothing", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_todo(c.output), c.expected) << c.output;
}

TEST(ReaderPrompts, SummaryAndTodoWholeTexts) {
  // Starts and ends with white space, so the golden files also fix how the edges of a body are
  // treated.
  const std::string body = "\n  Buongiorno,\nmi mandate un preventivo per 3 sedie?\n\nGrazie, Marco  \n";
  // Compares the system and user texts with separate files. Any change in wording, even a single
  // space, has to be made in those files too.
  expect_golden(summary("Marco Rossi <marco@example.com>", "Preventivo sedie", body, "fr"), "summary_fr");
  expect_golden(todo("Marco Rossi <marco@example.com>", "Preventivo sedie", body, "it",
                     "venerdì 6 marzo 2026 (2026-03-06)"),
                "todo_it");
}

// Sender and subject are cut at 512 characters in a summary, the body at 3500 there and at 2400 in
// a to-do.
TEST(ReaderPrompts, ClipsEveryInput) {
  const std::string sender = repeat("s", 600), subject = repeat("o", 600),
                    body = "  " + repeat("b", 4000) + " ";
  const Prompt s = summary(sender, subject, body, "it");
  EXPECT_EQ(s.user, "From: " + repeat("s", 512) + "…\nSubject: " + repeat("o", 512) + "…\n\n" +
                        repeat("b", 3500) + "…");
  // Only the end is compared, as this test is after the body's own limit.
  const Prompt t = todo(sender, subject, body, "it", "oggi");
  EXPECT_TRUE(t.user.ends_with("\n\n" + repeat("b", 2400) + "…"));
}

TEST(ReaderPrompts, ValuesAndEngineLimits) {
  // The largest inputs, in four-byte characters, still fit the engine's byte limit.
  const std::string big = repeat("𝄞", 5000);
  // In the big summary each field is 20,000 bytes before clipping. Afterwards sender and subject
  // take 2,048 bytes each and the body 14,000, about 18,100 with the marks, which leaves ample
  // room below 65,536 for the instructions.
  struct Case {
    const char* name;
    Prompt prompt;
    uint32_t max_tokens;
    float temperature;
    uint32_t n_ctx;
  } cases[] = {
      {"summary", summary("a", "b", "c", "en"), 320, 0.2f, 3072},
      {"summary big", summary(big, big, big, "ja"), 320, 0.2f, 3072},
      {"todo", todo("a", "b", "c", "en", "Friday 6 March 2026 (2026-03-06)"), 200, 0.1f, 3072},
      {"todo big", todo(big, big, big, "zh-Hans", "Friday 6 March 2026 (2026-03-06)"), 200, 0.1f, 3072},
  };
  for (const auto& c : cases) {
    // The shared helper reports failures at its own lines; the trace adds which row was being
    // checked.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.prompt.max_tokens, c.max_tokens);
    EXPECT_EQ(c.prompt.temperature, c.temperature);
    EXPECT_EQ(c.prompt.n_ctx, c.n_ctx);
    // Ties these prompts to the engine's accepted ranges and also fixes the seed, so a changed
    // default is noticed here and not at run time.
    expect_engine_accepts(c.prompt);
  }
}

}  // namespace
}  // namespace mail_ai::prompt
