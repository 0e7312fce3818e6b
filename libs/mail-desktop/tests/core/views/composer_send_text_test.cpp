// How an attachment chip words a size, and which bodies speak of an attachment.
#include "corvenzo/views/composer/send_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace corvenzo::views::composer {
namespace {

TEST(SendBodies, JoinBodySignatureAndQuoteInTheirOrder) {
  struct Case {
    const char* title;
    std::optional<std::string> signature;
    const char* quoted;
    const char* plain;
    const char* html_inside;
  };
  const Case cases[] = {
      {"body alone", std::nullopt, "", "Ciao", "Ciao"},
      {"with a signature", "Anna", "", "Ciao\n\n-- \nAnna", "Ciao<br><br>Anna"},
      {"with a quote", std::nullopt, "> prima", "Ciao\n\n> prima", "Ciao> prima"},
      {"all three", "Anna", "> prima", "Ciao\n\n-- \nAnna\n\n> prima", "Ciao<br><br>Anna> prima"},
      {"an empty signature still signs", "", "", "Ciao\n\n-- \n", "Ciao<br><br>"},
  };
  const std::string open =
      R"(<div style="font-family:-apple-system,'Helvetica Neue',Helvetica,Arial,sans-serif;font-size:14px;color:#18181b;">)";
  ASSERT_EQ(open.size(), 113u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(plain_body("Ciao", c.signature, c.quoted), c.plain);
    EXPECT_EQ(html_body("Ciao", c.signature, c.quoted), open + c.html_inside + "</div>");
  }
}

TEST(FileSize, WordsEachRangeWithTheLanguagesDecimalMark) {
  struct Case {
    uint64_t bytes;
    const char* language;
    const char* shown;
  };
  const Case cases[] = {
      {0, "it", "0 byte"},
      {999, "it", "999 byte"},
      {1'000, "it", "1 KB"},
      {1'499, "it", "1 KB"},
      {1'500, "it", "2 KB"},
      {999'499, "it", "999 KB"},
      {999'500, "it", "1000 KB"},
      {1'000'000, "it", "1 MB"},
      {1'500'000, "it", "1,5 MB"},
      {1'500'000, "en", "1.5 MB"},
      {1'500'000, "ja", "1.5 MB"},
      {1'500'000, "zh-Hans", "1.5 MB"},
      {1'500'000, "de", "1,5 MB"},
      {1'500'000, "EN", "1,5 MB"},  // the code exactly as the catalogue names it
      {1'549'999, "it", "1,5 MB"},
      {1'550'000, "it", "1,6 MB"},
      {1'960'000, "it", "2 MB"},
      {2'000'000, "it", "2 MB"},
      {999'999'999, "it", "1000 MB"},
      {3'000'000'000, "it", "3 GB"},
      {3'250'000'000, "en", "3.3 GB"},
      {UINT64_MAX, "en", "18446744073.7 GB"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(file_size(c.bytes, c.language), c.shown) << c.bytes << " in " << c.language;
}

TEST(MentionsAttachment, FindsEachWordFoldedAnywhereInTheText) {
  struct Case {
    const char* text;
    bool mentions;
  };
  const Case cases[] = {
      {"", false},
      {"Ci vediamo domani alle 10.", false},
      {"Ti mando l'allegato.", true},
      {"In ALLEGATO il preventivo", true},
      {"see the attached file", true},
      {"Reattaching it now", true},  // inside a word too
      {"siehe Anhang", true},
      {"Datei angehängt", true},
      {"Datei ANGEHANGT", true},  // accents and case fold away on both sides
      {"voir la pièce jointe", true},
      {"voir la PIECE JOINTE", true},
      {"ci-joint", true},
      {"conjointement", true},  // "joint" without regard to word boundaries
      {"Te envío el adjunto", true},
      {"segue em anexo", true},
      {"documento anexado", true},
      {"zie bijlage", true},
      {"ファイルを添付します", true},
      {"请查收附件", true},
      {"allega", false},  // the stem is "allegat"
  };
  for (const Case& c : cases)
    EXPECT_EQ(mentions_attachment(c.text), c.mentions) << c.text;
}

}  // namespace
}  // namespace corvenzo::views::composer
