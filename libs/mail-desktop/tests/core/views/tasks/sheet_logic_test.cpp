// The task sheet's decisions without a window: the time field's forms, the due moments in Rome around its
// clock changes, the calendar's grid and months, label edits and how reasons split for translation.
#include "corvenzo/views/tasks/sheet_logic.hpp"

#include <gtest/gtest.h>

#include "test_support/result.hpp"

namespace corvenzo::views::tasks {
namespace {

using base::CivilTime;
using base::UtcInstant;

TEST(TaskSheetTime, AcceptedAndRefusedForms) {
  const struct {
    const char* text;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"18:30", 18 * 3600 + 30 * 60},
      {"18.30", 18 * 3600 + 30 * 60},
      {"9:05", 9 * 3600 + 5 * 60},
      {"1830", 18 * 3600 + 30 * 60},
      {"18", 18 * 3600},
      {" 18 : 30 ", 18 * 3600 + 30 * 60},
      {"7.5", 7 * 3600 + 5 * 60},
      {"0930", 9 * 3600 + 30 * 60},
      {"+9:+05", 9 * 3600 + 5 * 60},
      {"7", 7 * 3600},
      {"00:00", 0},
      {"23:59", 23 * 3600 + 59 * 60},
      {"\u00a018:00\u2003", 18 * 3600},  // Unicode white space around it
      {"930", std::nullopt},             // 930 hours
      {"24:00", std::nullopt},
      {"18:60", std::nullopt},
      {"1830h", std::nullopt},
      {"-1:00", std::nullopt},
      {"18:", std::nullopt},
      {":30", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1\xc3\xa9"
       "2",
       std::nullopt},                      // four bytes: a digit, a two-byte letter and a digit
      {"\xd9\xa1\xd9\xa8", std::nullopt},  // Arabic-Indic 18
      {"\xd9\xa1\xd9\xa8:\xd9\xa0\xd9\xa0", std::nullopt},
      {"18:30:00", std::nullopt},
      {"1 8:30", std::nullopt},
      {"99999999999999999999:00", std::nullopt},
      {"++9:00", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_time(c.text), c.seconds) << "\"" << c.text << "\"";
    if (c.seconds) {
      EXPECT_EQ(parse_time(format_time(*c.seconds)), c.seconds) << c.text;
    }
  }
  EXPECT_EQ(format_time(7 * 3600 + 5 * 60), "07:05");
  EXPECT_EQ(format_time(kDefaultDueTime), "18:00");
}

TEST(TaskSheetTime, DueMomentsInRome) {
  const auto rome = test_support::ok(base::LocalZone::named("Europe/Rome"));
  const auto utc = [](int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi) {
    return base::from_civil_utc(CivilTime{y, mo, d, h, mi});
  };
  // 18:00 on the chosen day, as universal time.
  EXPECT_EQ(due_moment({2026, 9, 22}, kDefaultDueTime, rome), utc(2026, 9, 22, 16, 0));
  EXPECT_EQ(due_moment({2026, 12, 22}, kDefaultDueTime, rome), utc(2026, 12, 22, 17, 0));
  // The gap: 02:30 on the spring-forward day is kept as 03:30 local; the repeated hour keeps its earlier
  // instant.
  EXPECT_EQ(due_moment({2027, 3, 28}, 2 * 3600 + 30 * 60, rome), utc(2027, 3, 28, 1, 30));
  EXPECT_EQ(rome.to_local(due_moment({2027, 3, 28}, 2 * 3600 + 30 * 60, rome)).hour, 3u);
  EXPECT_EQ(due_moment({2026, 10, 25}, 2 * 3600 + 30 * 60, rome), utc(2026, 10, 25, 0, 30));

  // The sheet's first due moment: 18:00 on the day 24 hours on. At 23:30 before a change, across the
  // 23-hour day 24 hours on is already the day after tomorrow; across the 25-hour day it is tomorrow.
  const struct {
    const char* what;
    UtcInstant now;
    UtcInstant due;
  } defaults[] = {
      {"an ordinary afternoon", utc(2026, 9, 21, 14, 13), utc(2026, 9, 22, 16, 0)},
      {"23:30 before spring forward", rome.from_local({2027, 3, 27, 23, 30}), utc(2027, 3, 29, 16, 0)},
      {"23:30 before fall back", rome.from_local({2026, 10, 24, 23, 30}), utc(2026, 10, 25, 17, 0)},
  };
  for (const auto& d : defaults)
    EXPECT_EQ(default_due(d.now, rome), d.due) << d.what;
}

TEST(TaskSheetCalendar, RowsNeighboursAndMonths) {
  const auto feb = calendar_days({2021, 2, 1});
  ASSERT_EQ(feb.size(), 28u) << "a Monday-first February of 28 days: four rows";
  EXPECT_EQ(iso_day(feb.front()), "2021-02-01");
  EXPECT_EQ(iso_day(feb.back()), "2021-02-28");
  const auto march = calendar_days({2020, 3, 1});
  ASSERT_EQ(march.size(), 42u) << "31 days from a Sunday: six rows";
  EXPECT_EQ(iso_day(march.front()), "2020-02-24");
  EXPECT_EQ(iso_day(march[6]), "2020-03-01");
  EXPECT_EQ(iso_day(march.back()), "2020-04-05");
  EXPECT_EQ(calendar_days({2026, 9, 1}).size(), 35u);

  EXPECT_EQ(add_months({2026, 12, 1}, 1), (CivilTime{2027, 1, 1}));
  EXPECT_EQ(add_months({2026, 1, 1}, -1), (CivilTime{2025, 12, 1}));
  EXPECT_EQ(add_months({9999, 12, 1}, 1), std::nullopt) << "the last month kept";
  EXPECT_EQ(add_months({1, 1, 1}, -1), std::nullopt);
  EXPECT_EQ(add_months({9999, 11, 1}, 1), (CivilTime{9999, 12, 1}));
}

TEST(TaskSheetLabels, KindsCustomsAndToggles) {
  using mail_core::tasks::TaskLabel;
  EXPECT_EQ(stored_label(" Fattura "), "pagamento");
  EXPECT_EQ(stored_label("Clienti"), "cliente");
  EXPECT_EQ(stored_label("Progetto Alfa"), "progetto alfa");
  EXPECT_EQ(kind_key(TaskLabel::Amministrazione), "amministrazione");

  // Two labels of one kind: one click removes the first, the kind stays chosen.
  std::vector<std::string> labels = {"clienti", "progetto", "cliente"};
  toggle_kind(labels, TaskLabel::Cliente);
  EXPECT_EQ(labels, (std::vector<std::string>{"progetto", "cliente"}));
  EXPECT_TRUE(has_kind(labels, TaskLabel::Cliente));
  toggle_kind(labels, TaskLabel::Ordine);
  EXPECT_EQ(labels, (std::vector<std::string>{"progetto", "cliente", "ordine"}));
  toggle_label(labels, "progetto");
  toggle_label(labels, "Nuovo");
  EXPECT_EQ(labels, (std::vector<std::string>{"cliente", "ordine", "Nuovo"}));
  EXPECT_EQ(without_line_breaks("Prima\r\nseconda\nriga"), "Primasecondariga");
}

TEST(TaskSheetReasons, PatternsAndTheirNumbers) {
  using K = ReasonText::Kind;
  const struct {
    const char* reason;
    bool has_due;
    K kind;
    int64_t number;
    const char* rest;
  } cases[] = {
      {"Scaduto da 3 giorni", true, K::Overdue, 3, ""},
      {"Scaduto da  -2  giorni", true, K::Overdue, -2, ""},
      {"Contatto abituale (14 email inviate)", true, K::Contact, 14, ""},
      {"Aspetta da 5 giorni", false, K::Waiting, 5, ""},
      {"Veloce: circa 10 min", false, K::Quick, 10, ""},
      {"Veloce: circa dieci min", false, K::Plain, 0, "Veloce: circa dieci min"},
      {"Scaduto da giorni", false, K::Plain, 0, "Scaduto da giorni"},
      {"Scaduto da  giorni", false, K::Plain, 0, "Scaduto da  giorni"},
      {"Scade il 3 mar", true, K::DueOn, 0, ""},
      {"Scade il 3 mar", false, K::Plain, 0, "Scade il 3 mar"},
      {"Etichetta Cliente", false, K::Label, 0, "Cliente"},
      {"Scade oggi", true, K::Plain, 0, "Scade oggi"},
      {"Priorità urgente", false, K::Plain, 0, "Priorità urgente"},
  };
  for (const auto& c : cases) {
    const ReasonText r = classify_reason(c.reason, c.has_due);
    EXPECT_EQ(r.kind, c.kind) << c.reason;
    EXPECT_EQ(r.number, c.number) << c.reason;
    EXPECT_EQ(r.rest, c.rest) << c.reason;
  }
  EXPECT_EQ(classify_reason("Scaduto da 3 giorni", true).source(), "Scaduto da %lld giorni");
}

}  // namespace
}  // namespace corvenzo::views::tasks
