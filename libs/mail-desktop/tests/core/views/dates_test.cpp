// The long date texts of the mailbox views, in every language and around a zone's offset.
#include "corvenzo/views/mailbox/dates.hpp"

#include <gtest/gtest.h>

#include "test_support/clock.hpp"
#include "test_support/result.hpp"

namespace corvenzo::views::mailbox {
namespace {

struct ZoneScope {
  explicit ZoneScope(std::string_view name) {
    base::set_local_zone(test_support::ok(base::LocalZone::named(name)));
  }
  ~ZoneScope() { base::set_local_zone(base::LocalZone::utc()); }
};

TEST(LongDate, EveryLanguage) {
  ZoneScope zone("UTC");
  const auto friday = test_support::at(2024, 1, 5, 9, 30);
  const struct {
    const char* code;
    const char* text;
  } cases[] = {
      {"it", "venerdì 5 gennaio 2024, 09:30"},   {"en", "Friday, 5 January 2024, 09:30"},
      {"de", "Freitag, 5. Januar 2024, 09:30"},  {"es", "viernes, 5 de enero de 2024, 09:30"},
      {"fr", "vendredi, 5 janvier 2024, 09:30"}, {"pt-BR", "sexta-feira, 5 de janeiro de 2024, 09:30"},
      {"pt", "venerdì 5 gennaio 2024, 09:30"},   {"nl", "vrijdag 5 januari 2024, 09:30"},
      {"ja", "2024年1月5日 金曜日 09:30"},       {"zh-Hans", "2024年1月5日 星期五 09:30"},
      {"", "venerdì 5 gennaio 2024, 09:30"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(long_date(friday, c.code), c.text) << c.code;
}

TEST(LongDate, LocalTimeDecidesTheDay) {
  ZoneScope zone("Europe/Rome");
  // 23:30 UTC on Sunday 31 December is 00:30 on Monday 1 January in Rome.
  EXPECT_EQ(long_date(test_support::at(2023, 12, 31, 23, 30), "it"), "lunedì 1 gennaio 2024, 00:30");
  EXPECT_EQ(with_year(base::CivilTime{2024, 3, 7}, "es", false), "7 mar 2024");
  EXPECT_EQ(with_year(base::CivilTime{2024, 3, 7}, "pt-BR", false), "7 de mar. 2024");
  EXPECT_EQ(day_month(base::CivilTime{2024, 9, 2}, "de", false), "2. Sept.");
}

}  // namespace
}  // namespace corvenzo::views::mailbox
