/*
 * Pins the observable behaviour of the compose code: the vocabulary of briefs and rewrites, brief
 * detection, the prompts sent to the model and the parsing of its answers. Most tests walk a table
 * of cases and name the failing row in the message. Complete prompts are compared with golden
 * texts, while narrower tests check single rules such as clipping or language choice. The three
 * context builders in the middle supply the inputs that the prompt tests share and adjust.
 */
#include "mail_ai/compose.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "golden.hpp"
#include "test_support/text.hpp"

namespace mail_ai::compose {
namespace {

using mail_ai::testing::expect_engine_accepts;
using mail_ai::testing::expect_golden;
using test_support::repeat;

// The numeric values are stored and compared by the assistant.
TEST(ComposeVocabulary, OrderIsTheNumericValue) {
  // Fixing the first and last brief by number and then checking that all() runs in value order
  // ties every brief to its position. A new entry placed before Free would move it from 4 to 5 and
  // fail here.
  EXPECT_EQ(Brief(Brief::Offer).value(), 0);
  EXPECT_EQ(Brief(Brief::Free).value(), 4);
  const auto briefs = Brief::all();
  for (size_t i = 0; i < briefs.size(); ++i)
    EXPECT_EQ(Brief(briefs[i]).value(), i);
  const auto rewrites = Rewrite::all();
  for (size_t i = 0; i < rewrites.size(); ++i)
    EXPECT_EQ(Rewrite(rewrites[i]).value(), i);
  // Length and Creativity are pinned at both ends, so a value inserted between them or a
  // reordering of the ends is noticed.
  EXPECT_EQ(static_cast<int>(Length::Short), 0);
  EXPECT_EQ(static_cast<int>(Length::Detailed), 2);
  EXPECT_EQ(static_cast<int>(Creativity::Precise), 0);
  EXPECT_EQ(static_cast<int>(Creativity::Creative), 2);
}

TEST(ComposeVocabulary, BriefsAndTheirSlots) {
  // Mirrors the Slot fields, with choices as a vector so that a row can be written with braces and
  // compared with ==.
  struct Row {
    std::string_view key, question;
    std::vector<std::string_view> choices;
    bool required, append_choice;
  };
  struct Case {
    Brief brief;
    std::string_view label, description;
    // Slot order matters as well as content: rows are compared by index, and details() writes its
    // lines in this order. Free has no slots, which is why later tests expect nothing from it.
    std::vector<Row> slots;
  } cases[] = {
      {Brief::Offer,
       "Offerta commerciale",
       "a commercial offer (quote) to a customer",
       {{"items", "Cosa offri? Prodotti o servizi e quantità", {}, true, false},
        {"price", "Qual è il prezzo?", {"IVA esclusa", "IVA inclusa"}, true, true},
        {"validity",
         "Per quanto tempo vale l'offerta?",
         {"7 giorni", "15 giorni", "30 giorni"},
         false,
         false},
        {"delivery",
         "Quali sono i tempi di consegna?",
         {"Pronta consegna", "1 settimana", "2-3 settimane"},
         false,
         false},
        {"payment",
         "Come si paga?",
         {"Bonifico anticipato", "Bonifico a 30 giorni", "Alla consegna"},
         false,
         false}}},
      {Brief::Reminder,
       "Sollecito di pagamento",
       "a payment reminder for an unpaid invoice",
       {{"invoice", "Quale fattura? Numero e data", {}, true, false},
        {"amount", "Qual è l'importo da pagare?", {}, true, false},
        {"due_date", "Quando scadeva?", {}, false, false},
        {"tone", "Che tono vuoi usare?", {"Cordiale", "Fermo", "Ultimo avviso"}, false, false}}},
      {Brief::Meeting,
       "Fissa un appuntamento",
       "a proposal to meet, with the suggested dates",
       {{"purpose", "Qual è il motivo dell'incontro?", {}, true, false},
        {"slots", "Quali date e orari proponi?", {"Questa settimana", "La prossima settimana"}, true, false},
        {"place",
         "Dove, o in che modo?",
         {"In ufficio", "Da voi", "Videochiamata", "Telefono"},
         false,
         false}}},
      {Brief::Reply,
       "Rispondi",
       "a reply to the email below",
       {{"answer",
         "Cosa vuoi rispondere?",
         {"Accetto", "Rifiuto con cortesia", "Chiedo più informazioni", "Confermo la ricezione"},
         true,
         false}}},
      {Brief::Free, "Email libera", "the email the user describes", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.brief.label(), c.label);
    EXPECT_EQ(c.brief.description(), c.description);
    // ASSERT rather than EXPECT, because the loop below indexes slots() by the expected count and
    // would run past the end of a shorter table.
    ASSERT_EQ(c.brief.slots().size(), c.slots.size());
    for (size_t i = 0; i < c.slots.size(); ++i) {
      const Slot& s = c.brief.slots()[i];
      const Row& r = c.slots[i];
      EXPECT_EQ(s.key, r.key);
      EXPECT_EQ(s.question, r.question);
      // The choices are copied into a vector so both sides have the same type; the slot key is
      // printed to show which row differs.
      EXPECT_EQ(std::vector<std::string_view>(s.choices.begin(), s.choices.end()), r.choices) << r.key;
      EXPECT_EQ(s.required, r.required) << r.key;
      EXPECT_EQ(s.append_choice, r.append_choice) << r.key;
    }
  }
}

// The instruction texts are pinned word for word because they are what rewrite() receives as its
// request, as the English case in WholeTexts shows.
TEST(ComposeVocabulary, Rewrites) {
  struct Case {
    Rewrite rewrite;
    std::string_view label, instruction;
  } cases[] = {
      {Rewrite::Shorter, "Più breve", "Make it noticeably shorter, keeping every fact."},
      {Rewrite::Formal, "Più formale", "Make it more formal and professional."},
      {Rewrite::Friendly, "Più cordiale", "Make it warmer and friendlier, still professional."},
      {Rewrite::Fix, "Correggi", "Only fix spelling, grammar and punctuation; change nothing else."},
      {Rewrite::English, "In inglese", "Translate it into English."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rewrite.label(), c.label);
    EXPECT_EQ(c.rewrite.instruction(), c.instruction);
  }
}

// Covers the matching rules from both sides. "calling" matches by its beginning but "recall" does
// not, so a match must start at a word. "ri-offerta" and "richiesta_preventivo" are accepted, so a
// hyphen and an underscore both separate words. "rispondi di sì" expects no result even though a
// Reply brief exists.
TEST(BriefDetect, DetectsByWordPrefixAndPhraseInOrder) {
  struct Case {
    std::string text;
    std::optional<Brief> expected;
  } cases[] = {
      {"Mi fai un preventivo per 3 sedie?", Brief::Offer},
      {"ricordagli la fattura scaduta", Brief::Reminder},
      {"proponi un incontro giovedì", Brief::Meeting},
      {"rispondi di sì", std::nullopt},
      {"", std::nullopt},
      // Offer is tested first over the whole text.
      {"fissiamo una riunione per il preventivo", Brief::Offer},
      {"sollecito per la riunione", Brief::Reminder},
      // Phrases need their space; words are matched by prefix after Unicode lower-casing.
      {"Fattura NON PAGATA da marzo", Brief::Reminder},
      {"NONPAGATO", std::nullopt},
      {"SOLLECITARE il cliente", Brief::Reminder},
      {"ORÇAMENTO para cadeiras", Brief::Offer},
      {"REUNIÓN el lunes", Brief::Meeting},
      {"Überfällige Mahnung schicken", Brief::Reminder},
      {"possiamo incontrarci?", Brief::Meeting},
      {"calling about the roof", Brief::Meeting},
      {"un rendez-vous mardi", Brief::Meeting},
      {"recall the order", std::nullopt},
      {"ri-offerta", Brief::Offer},
      {"richiesta_preventivo", Brief::Offer},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Brief::detect(c.text), c.expected) << c.text;
}

// A new message: no subject and no original. The style guide and instructions are padded with
// blanks so that the golden text also covers how padding is treated.
Context new_message() {
  Context c;
  c.sender = "Anna Bianchi <anna@example.com>";
  c.recipient = "marco@example.com";
  c.interface_language = "it";
  c.style_guide = "  Greets with \"Ciao\".\nSigns off with \"A presto\".  ";
  c.instructions = " Use the informal tu. ";
  c.length = Length::Short;
  c.creativity = Creativity::Creative;
  return c;
}

// A reply: it has a subject and an original whose text is padded. The style guide and instructions
// hold only white space, which exercises fields that are set but blank.
Context reply_message() {
  Context c;
  c.sender = "Anna Bianchi <anna@example.com>";
  c.recipient = "Marco Rossi <marco@example.com>";
  c.subject = "Re: Sedie";
  c.interface_language = "it";
  c.original = Original{"Marco Rossi <marco@example.com>", "Sedie", "  Potete consegnare entro venerdì?\n "};
  c.style_guide = " \n\t ";
  c.instructions = "   ";
  c.length = Length::Detailed;
  c.creativity = Creativity::Precise;
  return c;
}

// Only the sender is set; the remaining fields keep their defaults, so a test that starts here
// shows the effect of just what it adds.
Context plain() {
  Context c;
  c.sender = "Anna Bianchi <anna@example.com>";
  return c;
}

// Compares complete prompts, so a change of wording, spacing or order anywhere in them shows up.
// The calls cover drafting, refining, rewriting and extracting, including a draft with no facts,
// request or details.
TEST(ComposePrompts, WholeTexts) {
  expect_golden(draft(new_message(), Brief::Offer, " preventivo per 3 sedie ",
                      "- items: 3 sedie\n- price: 300 € IVA esclusa\n"),
                "draft_new");
  expect_golden(draft(reply_message(), Brief::Reply, "accetto volentieri", "- answer: accetto volentieri\n"),
                "draft_reply");
  Context empty;
  empty.interface_language = "en";
  expect_golden(draft(empty, Brief::Free, "", ""), "draft_empty");

  Context reply_de = reply_message();
  // The interface language stays "it" and the original is Italian, so German can only come from
  // the explicitly chosen language.
  reply_de.language = "de";
  expect_golden(refine(reply_de, " Ciao Marco,\nsì.\n ", "più formale"), "refine");

  expect_golden(rewrite(plain(), "Ci vediamo domani.", Rewrite(Rewrite::English).instruction()),
                "rewrite_english");
  // The same instruction as above with one trailing space, held to a golden of its own so that the
  // two results are pinned separately.
  expect_golden(rewrite(plain(), "Ci vediamo domani.", "Translate it into English. "),
                "rewrite_english_space");

  expect_golden(extract(plain(), Brief::Offer, "3 sedie a 300 €, consegna in 2 settimane"), "extract_offer");
  // Free has no slots to fill, so this covers an extraction prompt for a brief with no keys to ask
  // about.
  expect_golden(extract(plain(), Brief::Free, "scrivi a Marco"), "extract_free");
}

// A sender and recipient made of white space count as missing. facts() then returns an empty
// string, and the user part of a draft begins directly with the newline before "Write".
TEST(ComposePrompts, FactsAreEmptyWithNothingToSay) {
  Context c;
  c.sender = " \t";
  c.recipient = "\n";
  EXPECT_EQ(c.facts(), "");
  EXPECT_TRUE(draft(c, Brief::Free, "", "").user.starts_with("\nWrite "));
}

TEST(ComposePrompts, SubjectLineOnlyForANewMessageWithoutSubject) {
  // The leading newline is part of the searched text, so the instruction has to begin a line of
  // its own.
  const std::string line =
      "\nBefore the body write one line exactly in the form \"SUBJECT: <subject>\", then an empty line.";
  Context with_subject = new_message();
  with_subject.subject = "Offerta";
  Context blank_subject = new_message();
  // Two spaces stand for a subject field that is present but blank. It must count as no subject,
  // so the draft made from it still asks for the line.
  blank_subject.subject = "  ";
  struct Case {
    const char* name;
    std::string system;
    bool has_line;
  } cases[] = {
      {"new, blank subject", draft(blank_subject, Brief::Offer, "x", "").system, true},
      {"new, with subject", draft(with_subject, Brief::Offer, "x", "").system, false},
      {"reply", draft(reply_message(), Brief::Reply, "x", "").system, false},
      {"refine", refine(blank_subject, "bozza", "più breve").system, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.system.find(line) != std::string::npos, c.has_line) << c.name;
}

// Checks the order of choice: an explicit language wins, then the language of the email being
// answered, then the interface language. reply_message() sets the interface to Italian but expects
// the original's language, so the second step outranks the third.
TEST(ComposePrompts, WritingLanguage) {
  Context reply_it = reply_message();
  reply_it.language = "it";
  Context fresh;
  fresh.interface_language = "ja";
  Context fresh_code = fresh;
  fresh_code.language = "pt-BR";
  struct Case {
    const char* name;
    Context context;
    std::string line;
  } cases[] = {
      {"chosen language wins over the original", reply_it, "\nAlways write in Italian.\n"},
      {"the original's language", reply_message(),
       "\nAlways write in the same language as the email being answered.\n"},
      {"interface language", fresh, "\nAlways write in Japanese.\n"},
      {"chosen language", fresh_code, "\nAlways write in Portuguese (Brazil).\n"},
  };
  // Each expected line includes the newline on both sides, so it must appear as a whole line and
  // not as part of a longer sentence.
  for (const auto& c : cases)
    EXPECT_NE(writer_system(c.context, false).find(c.line), std::string::npos) << c.name;
}

// Both texts are trimmed before they are cut. The style guide's 1300 letters become 1200 plus an
// ellipsis, and the 700 letters of instructions become 600 plus an ellipsis; the added blanks do
// not count towards either limit.
TEST(ComposePrompts, StyleGuideAndInstructionsClippedAndOnlyWhenPresent) {
  Context c = plain();
  c.style_guide = " " + repeat("g", 1300) + " ";
  c.instructions = "\n" + repeat("i", 700);
  const std::string s = writer_system(c, false);
  // ends_with also fixes the order: style guide first, instructions last, nothing after them.
  EXPECT_TRUE(s.ends_with("\nImitate the user's writing style:\n" + repeat("g", 1200) +
                          "…\nThe user's standing instructions: " + repeat("i", 600) + "…"));
  // An unset style guide and an empty instruction string must both leave no heading behind, so the
  // prompt ends with the sentence that comes before them.
  c.style_guide.reset();
  c.instructions = "";
  EXPECT_TRUE(writer_system(c, false).ends_with("\nKeep it concise and complete."));
}

// "Greets" and "informal" occur in the style guide and instructions of new_message(), so finding
// either would mean that the user's style leaked into a rewrite. The last check also shows the
// passage trimmed from "  Ciao  " to "Ciao" between its markers.
TEST(ComposePrompts, RewriteCarriesNoStyleOrInstructions) {
  const Prompt p = rewrite(new_message(), "  Ciao  ", "Più breve, grazie");
  EXPECT_EQ(p.system.find("Greets"), std::string::npos);
  EXPECT_EQ(p.system.find("informal"), std::string::npos);
  EXPECT_EQ(p.user.find("Greets"), std::string::npos);
  EXPECT_TRUE(p.user.ends_with("\nPassage:\n---\nCiao\n---\nPiù breve, grazie"));
}

TEST(ComposePrompts, ValuesAndEngineLimits) {
  // The largest inputs, in four-byte characters, still fit the engine's byte limit.
  const std::string big = repeat("𝄞", 5000);
  Context huge;
  huge.sender = huge.recipient = huge.subject = huge.instructions = big;
  huge.original = Original{big, big, big};
  huge.style_guide = big;
  // Varies creativity alone, so a different temperature between cases can come from nothing else.
  auto with = [](Creativity creativity) {
    Context c = plain();
    c.creativity = creativity;
    return c;
  };
  // Drafts and refinements follow creativity: 0.3, 0.55 and 0.8 from Precise to Creative. Rewrites
  // stay at 0.3 and extractions at 0.0 even when Creative is asked for. The huge cases leave
  // creativity unset and expect the Balanced value.
  struct Case {
    const char* name;
    Prompt prompt;
    uint32_t max_tokens;
    float temperature;
  } cases[] = {
      {"draft precise", draft(with(Creativity::Precise), Brief::Offer, "r", "d"), 700, 0.3f},
      {"draft balanced", draft(with(Creativity::Balanced), Brief::Offer, "r", "d"), 700, 0.55f},
      {"draft creative", draft(with(Creativity::Creative), Brief::Offer, "r", "d"), 700, 0.8f},
      {"draft huge", draft(huge, Brief::Meeting, big, big), 700, 0.55f},
      {"refine precise", refine(with(Creativity::Precise), "d", "c"), 700, 0.3f},
      {"refine balanced", refine(with(Creativity::Balanced), "d", "c"), 700, 0.55f},
      {"refine creative", refine(with(Creativity::Creative), "d", "c"), 700, 0.8f},
      {"refine huge", refine(huge, big, big), 700, 0.55f},
      {"rewrite", rewrite(with(Creativity::Creative), "p", "i"), 600, 0.3f},
      {"rewrite huge", rewrite(huge, big, big), 600, 0.3f},
      {"extract", extract(with(Creativity::Creative), Brief::Offer, "r"), 200, 0.0f},
      {"extract huge", extract(huge, Brief::Offer, big), 200, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.prompt.max_tokens, c.max_tokens);
    // Exact comparison is sound here because the values are plain constants, not results of
    // arithmetic.
    EXPECT_EQ(c.prompt.temperature, c.temperature);
    EXPECT_EQ(c.prompt.n_ctx, 6144u);
    expect_engine_accepts(c.prompt);
  }
}

// The first stated value of a key wins, so the later price of 900 is ignored. A value such as "not
// stated" is dropped, and a key outside the brief's slots, like colour, is left out. A closing
// NONE does not discard what was already read, unlike in the to-do reader.
TEST(ComposeAnswers, ParseExtracted) {
  // The letter takes two bytes, so the expected 500 copies plus an ellipsis show that the cap
  // counts characters and not bytes.
  const std::string long_value = repeat("é", 600);
  // In the case of blank values, two unusable places come before "da voi". The key is still
  // filled, so a blank value does not count as the first occurrence. The Reminder case gives its
  // keys as "INVOICE" and "due_date" and expects lower-case names, listed in the order of the
  // answer.
  struct Case {
    const char* name;
    Brief brief;
    std::string answer;
    Facts expected;
  } cases[] = {
      {"first occurrence, known keys, stated values",
       Brief::Offer,
       "**Price**: 1.200 € + IVA\nprice: 900\nvalidity: not stated\ncolour: red\nNONE",
       {{"price", "1.200 € + IVA"}}},
      {"marks, quotes, carriage returns, answer order",
       Brief::Reminder,
       "- **amount**: \"300 €\"\r\n• INVOICE: *n. 7 del 3 marzo*\r\n* due_date :  fine mese \r\n",
       {{"amount", "300 €"}, {"invoice", "n. 7 del 3 marzo"}, {"due_date", "fine mese"}}},
      {"blank values, any ASCII case",
       Brief::Meeting,
       "purpose: N/A\nslots: -\nplace: Unknown\npurpose: NOT STATED\nslots: None\nplace: \"\"\nplace: da voi",
       {{"place", "da voi"}}},
      {"value after the first colon",
       Brief::Meeting,
       "slots: lunedì alle 10:30",
       {{"slots", "lunedì alle 10:30"}}},
      {"none", Brief::Offer, "NONE", {}},
      {"free takes nothing", Brief::Free, "answer: sì\nitems: sedie", {}},
      {"reply", Brief::Reply, "answer: Accetto", {{"answer", "Accetto"}}},
      {"clipped value", Brief::Reply, "answer: " + long_value, {{"answer", repeat("é", 500) + "…"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_extracted(c.brief, c.answer), c.expected) << c.name;
}

// details() goes the other way, from values to the "- key: value" lines that draft() takes as its
// last argument. Output follows the slot table and not the input: invoice is given last but
// printed first. A blank amount is passed over in favour of the later "300 €", and " 900 € " is
// trimmed and beats the second price.
TEST(ComposeAnswers, Details) {
  const std::string long_value = repeat("é", 600);
  struct Case {
    const char* name;
    Brief brief;
    Facts values;
    std::string expected;
  } cases[] = {
      {"table order, blank value passed over",
       Brief::Reminder,
       {{"amount", "  "}, {"amount", "300 €"}, {"invoice", "n. 7 del 3 marzo"}},
       "- invoice: n. 7 del 3 marzo\n- amount: 300 €\n"},
      {"unknown keys left out, first value wins, trimmed",
       Brief::Offer,
       {{"colour", "red"}, {"price", " 900 € "}, {"price", "1000 €"}},
       "- price: 900 €\n"},
      {"reply answer", Brief::Reply, {{"answer", "accetto volentieri"}}, "- answer: accetto volentieri\n"},
      {"free", Brief::Free, {{"answer", "sì"}}, ""},
      {"clipped value", Brief::Reply, {{"answer", long_value}}, "- answer: " + repeat("é", 500) + "…\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(details(c.brief, c.values), c.expected) << c.name;
}

// A subject is recognized only at the start of the text and only with its colon, so "Subject"
// alone and a mention in mid-sentence both stay in the body. "SUBJECT:" with nothing after it
// yields no subject, yet its line is still removed.
TEST(ComposeAnswers, SplitSubject) {
  // Line endings differ between the two outcomes. When a subject is split off, "\r\n" in the body
  // becomes "\n"; when none is found, the text is only trimmed and keeps its "\r\n". A subject of
  // 250 letters is cut to 200 plus an ellipsis.
  struct Case {
    std::string text;
    std::optional<std::string> subject;
    std::string body;
  } cases[] = {
      {"Oggetto: Preventivo\n\nGentile cliente,\n…", "Preventivo", "Gentile cliente,\n…"},
      {"SUBJECT:\nCiao", std::nullopt, "Ciao"},
      {"Ciao a tutti", std::nullopt, "Ciao a tutti"},
      {"**Subject:** Offerta n. 12\n\nBuongiorno,\r\nle invio l'offerta.\r\n", "Offerta n. 12",
       "Buongiorno,\nle invio l'offerta."},
      {" \n\t subject: * Visita *\r\nCiao", "Visita", "Ciao"},
      {"Oggetto: solo oggetto", "solo oggetto", ""},
      {"Ti scrivo per il subject: della riunione\nCiao", std::nullopt,
       "Ti scrivo per il subject: della riunione\nCiao"},
      {"Subject", std::nullopt, "Subject"},
      {"Subject: " + repeat("s", 250) + "\nCiao", repeat("s", 200) + "…", "Ciao"},
      {"  Ciao,\r\na presto  ", std::nullopt, "Ciao,\r\na presto"},
  };
  for (const auto& c : cases) {
    const SubjectAndBody got = split_subject(c.text);
    EXPECT_EQ(got.subject, c.subject) << c.text;
    EXPECT_EQ(got.body, c.body) << c.text;
  }
}

}  // namespace
}  // namespace mail_ai::compose
