// How an attachment chip words a size, and which bodies speak of an attachment.
#include "corvenzo/views/composer/send_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"

namespace corvenzo::views::composer {
namespace {

TEST(SendBodies, JoinBodySignatureAndQuoteInTheirOrder) {
  // The two forms differ in more than markup. Plain text sets the signature off with the usual "--
  // " line and puts a blank line before the quote; the HTML uses two breaks without the dashes and
  // adds the quote directly. The quote enters the HTML unescaped, as "> prima" shows, so html_body
  // must be given a quote that is already HTML.
  struct Case {
    const char* title;
    // No value means no signature; an empty text still writes the separator, as the last case
    // shows.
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

// Europe/Rome, in force for each test and given back after it.
class RomeTime : public ::testing::Test {
 protected:
  void SetUp() override { base::set_local_zone(base::LocalZone::named("Europe/Rome").value()); }
  void TearDown() override { base::set_local_zone(saved_); }
  static base::UtcInstant utc(unsigned month, unsigned day, unsigned hour, unsigned minute,
                              unsigned second = 0) {
    // The year is fixed at 2026, so the expected instants depend on that year's calendar and clock
    // changes.
    return base::from_civil_utc({2026, month, day, hour, minute, second, 0});
  }
  // This is initialised when the fixture is built, before SetUp changes the zone, so it holds the
  // zone that TearDown must give back.
  base::LocalZone saved_ = base::local_zone();
};

TEST_F(RomeTime, LaterOptionsFollowTheHourAndTheWeekday) {
  // An hour from now moves up to the next multiple of five minutes and keeps its seconds: 10:02:30
  // gives 11:02:30, then 11:05:30, while 11:05:10 already fits. This evening means 18:00 and is
  // offered only before 17:00. The mornings are at 08:00, which is 07:00 UTC in winter time and
  // 06:00 UTC from 29 March on. Monday is offered from Friday to Sunday, on Sunday at the same
  // instant as tomorrow.
  struct Case {
    const char* title;
    base::CivilTime now;
    std::vector<LaterOption> options;
  };
  // March 2026 before the 29th is an hour east of UTC; the 23rd is a Monday.
  const Case cases[] = {
      {"Monday 16:59: this evening too",
       {2026, 3, 23, 16, 59},
       {{"Tra un'ora", utc(3, 23, 17, 0)},
        {"Stasera", utc(3, 23, 17, 0)},
        {"Domani mattina", utc(3, 24, 7, 0)}}},
      {"Monday 17:00: no longer",
       {2026, 3, 23, 17, 0},
       {{"Tra un'ora", utc(3, 23, 17, 0)}, {"Domani mattina", utc(3, 24, 7, 0)}}},
      {"10:02:30 moves on to 11:05:30",
       {2026, 3, 23, 10, 2, 30},
       {{"Tra un'ora", utc(3, 23, 10, 5, 30)},
        {"Stasera", utc(3, 23, 17, 0)},
        {"Domani mattina", utc(3, 24, 7, 0)}}},
      {"10:05:10 stays at 11:05:10",
       {2026, 3, 23, 10, 5, 10},
       {{"Tra un'ora", utc(3, 23, 10, 5, 10)},
        {"Stasera", utc(3, 23, 17, 0)},
        {"Domani mattina", utc(3, 24, 7, 0)}}},
      {"Thursday: no Monday",
       {2026, 3, 26, 20, 0},
       {{"Tra un'ora", utc(3, 26, 20, 0)}, {"Domani mattina", utc(3, 27, 7, 0)}}},
      {"Friday: Monday in three days",
       {2026, 3, 27, 20, 0},
       {{"Tra un'ora", utc(3, 27, 20, 0)},
        {"Domani mattina", utc(3, 28, 7, 0)},
        {"Lunedì mattina", utc(3, 30, 6, 0)}}},
      {"Saturday: in two, over the spring change",
       {2026, 3, 28, 20, 0},
       {{"Tra un'ora", utc(3, 28, 20, 0)},
        {"Domani mattina", utc(3, 29, 6, 0)},
        {"Lunedì mattina", utc(3, 30, 6, 0)}}},
      {"Sunday: Monday is tomorrow",
       {2026, 3, 29, 20, 0},
       {{"Tra un'ora", utc(3, 29, 19, 0)},
        {"Domani mattina", utc(3, 30, 6, 0)},
        {"Lunedì mattina", utc(3, 30, 6, 0)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Whole lists are compared, so the order of the options and the absence of extra ones count
    // too.
    EXPECT_EQ(later_options(c.now), c.options);
  }
}

TEST_F(RomeTime, ScheduleTimeDropsTheGapAndTakesTheEarlierOfTheOverlap) {
  // The offset counts days from the clock's local date, and the hour and minute are local: at
  // 23:30 UTC on the 23rd it is already the 24th in Rome, so offset 0 at 09:00 gives 08:00 UTC on
  // the 24th. On 25 October 02:30 comes twice, at 00:30 and 01:30 UTC, and the first is taken; on
  // 29 March it does not exist and gives nothing. Hour 24 is refused, not carried into the next
  // day.
  struct Case {
    const char* title;
    base::UtcInstant now;
    int64_t day_offset;
    uint32_t hour, minute;
    std::optional<base::UtcInstant> at;
  };
  const Case cases[] = {
      {"today", utc(3, 23, 9, 0), 0, 15, 45, utc(3, 23, 14, 45)},
      {"in three days, across the month", utc(3, 30, 9, 0), 3, 8, 0,
       base::from_civil_utc({2026, 4, 2, 6, 0, 0, 0})},
      {"hour 24", utc(3, 23, 9, 0), 0, 24, 0, std::nullopt},
      {"minute 60", utc(3, 23, 9, 0), 0, 10, 60, std::nullopt},
      {"the spring gap", utc(3, 28, 9, 0), 1, 2, 30, std::nullopt},
      {"the autumn overlap", utc(10, 24, 9, 0), 1, 2, 30, utc(10, 25, 0, 30)},
      {"the local date, not UTC's", utc(3, 23, 23, 30), 0, 9, 0, utc(3, 24, 8, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    base::FixedClock clock(c.now);
    EXPECT_EQ(schedule_time(c.day_offset, c.hour, c.minute, clock), c.at);
  }
}

TEST(FileSize, WordsEachRangeWithTheLanguagesDecimalMark) {
  // Units are powers of 1000 and are chosen before rounding, so 999,500 bytes stay in KB and read
  // "1000 KB". KB are whole numbers with halves rounded up; MB and GB have one decimal, dropped
  // when it is zero: 1,960,000 rounds to 2.0 and reads "2 MB". GB is the largest unit.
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
  // Only the text is passed, so the words of every language are tried whatever the interface
  // speaks. They are found as parts of longer words, which accepts a needless hit such as
  // "conjointement".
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
