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
