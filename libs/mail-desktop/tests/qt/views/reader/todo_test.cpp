// The to-do task made from the model's answer, and today's date as the prompt gives it, on a test zone whose
// clocks change at 18:00.
#include "corvenzo/views/reader/todo.hpp"

#include <gtest/gtest.h>

namespace corvenzo::views::reader {
namespace {

using mail_ai::prompt::TodoDraft;
using mail_core::tasks::TaskPriority;

base::UtcInstant at(const base::LocalZone& zone, int64_t y, unsigned mo, unsigned d, unsigned h) {
  base::CivilTime c;
  c.year = y;
  c.month = mo;
  c.day = d;
  c.hour = h;
  return zone.from_local(c);
}

mail_core::models::MailMessage message(std::string subject) {
  mail_core::models::MailMessage m;
  m.id = "f|1";
  m.accountId = "a";
  m.subject = std::move(subject);
  m.fromAddress = "anna@example.com";
  return m;
}

TEST(ReaderTodo, TodayInEnglishWhateverTheLocale) {
  base::CivilTime c;
  c.year = 2026;
  c.month = 3;
  c.day = 6;
  EXPECT_EQ(today_text(c), "Friday 6 March 2026 (2026-03-06)");
  c.year = 2024;
  c.month = 12;
  c.day = 29;
  EXPECT_EQ(today_text(c), "Sunday 29 December 2024 (2024-12-29)");
}

TEST(ReaderTodo, TaskFromTheDraft) {
  const auto zone = *base::LocalZone::named("Europe/Rome");
  const auto now = at(zone, 2026, 3, 6, 10);
  struct Case {
    const char* name;
    std::optional<std::string> due, priority;
    bool kept;
    TaskPriority expected;
  };
  const Case cases[] = {
      {"yesterday", "2026-03-05", "urgent", true, TaskPriority::urgent},
      {"in 366 days", "2027-03-07", "high", true, TaskPriority::high},
      {"in 367 days", "2027-03-08", "low", false, TaskPriority::low},
      {"the day before yesterday", "2026-03-04", std::nullopt, false, TaskPriority::normal},
      {"not a date", "2026-02-30", "someday", false, TaskPriority::normal},
  };
  for (const auto& c : cases) {
    TodoDraft draft{"Richiamare Anna", "Per il preventivo", c.due, c.priority, {"cliente"}, 15};
    const auto task = todo_task(message("Preventivo"), draft, now, zone, "(nessun oggetto)");
    EXPECT_EQ(task.title, "Richiamare Anna") << c.name;
    EXPECT_EQ(task.createdBy, "Corvenzo AI") << c.name;
    EXPECT_EQ(task.notes, "Per il preventivo") << c.name;
    EXPECT_EQ(task.priority, c.expected) << c.name;
    EXPECT_EQ(task.labels, std::vector<std::string>{"cliente"}) << c.name;
    EXPECT_EQ(task.estimatedMinutes, 15) << c.name;
    EXPECT_EQ(task.sourceMessageId, "f|1") << c.name;
    EXPECT_EQ(task.dueDate.has_value(), c.kept) << c.name;
  }
  TodoDraft draft{"Richiamare Anna", "", "2026-03-07", std::nullopt, {}, std::nullopt};
  const auto task = todo_task(message("x"), draft, now, zone, "(nessun oggetto)");
  EXPECT_EQ(task.dueDate, at(zone, 2026, 3, 7, 18));
}

// The due time is 18:00 local, taken from the zone's own rules where the clocks change across it: Apia
// skipped 30 December 2011 whole (from UTC-10 to UTC+14), so that day has no 18:00 and no due time; Vostok
// went back from 23:00 at UTC+7 to 17:00 at UTC on 31 January 1994, so 18:00 came twice and the earlier one
// is due.
TEST(ReaderTodo, SixInTheEveningWhereTheClocksSkipOrRepeatIt) {
  const struct {
    const char* zone;
    int64_t now;  // noon local on the day before
    const char* due;
    std::optional<int64_t> expected;
  } cases[] = {
      {"Pacific/Apia", 1'325'196'000, "2011-12-30", std::nullopt},
      {"Pacific/Apia", 1'325'196'000, "2011-12-31", 1'325'304'000},   // 18:00 at UTC+14
      {"Antarctica/Vostok", 759'906'000, "1994-01-31", 760'014'000},  // 18:00 at UTC+7, not at UTC
  };
  for (const auto& c : cases) {
    const auto zone = base::LocalZone::named(c.zone);
    ASSERT_TRUE(zone) << c.zone;
    TodoDraft draft{"Richiamare Anna", "", std::string(c.due), std::nullopt, {}, std::nullopt};
    const auto task =
        todo_task(message("x"), draft, base::UtcInstant::from_unix(c.now), *zone, "(nessun oggetto)");
    const std::optional<base::UtcInstant> expected =
        c.expected ? std::optional(base::UtcInstant::from_unix(*c.expected)) : std::nullopt;
    EXPECT_EQ(task.dueDate, expected) << c.zone << " " << c.due;
  }
}

TEST(ReaderTodo, WithoutADraftTheSubjectMakesTheTask) {
  const auto zone = *base::LocalZone::named("UTC");
  const auto now = at(zone, 2026, 3, 6, 10);
  auto task = todo_task(message("  Fattura di marzo "), std::nullopt, now, zone, "(nessun oggetto)");
  EXPECT_EQ(task.title, "Fattura di marzo");
  EXPECT_EQ(task.createdBy, "Tu");
  EXPECT_EQ(task.dueDate, std::nullopt);
  task = todo_task(message(" "), std::nullopt, now, zone, "(nessun oggetto)");
  EXPECT_EQ(task.title, "(nessun oggetto)");
}

}  // namespace
}  // namespace corvenzo::views::reader
