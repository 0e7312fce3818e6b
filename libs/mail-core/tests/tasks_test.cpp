/*
 * Checks tasks from creation to ranking: making a task and tying it to a mail, its JSON text, the
 * loose reading of labels, and the score, tier and reasons worked out for it. The assessments get
 * the current time through a PriorityContext and the zone as an argument, so the results do not
 * hang on the clock or zone of the machine. The scoring tests start from one plain task and change
 * a few of its fields, which lets a different score be traced to that change. Wording such as
 * today or tomorrow is tested against local midnights, including the night when the clocks change.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/codec.hpp"
#include "mail_core/tasks.hpp"

using namespace mail_core;
using namespace mail_core::tasks;

namespace {

const UtcInstant kNow = from_civil_utc({2024, 3, 14, 10, 0, 0, 0});  // a Thursday, 11:00 in Rome

// Negative hours give past instants. The product is rounded to whole seconds, so -71 lands exactly
// 255'600 seconds before kNow.
UtcInstant hours_from_now(double h) {
  return UtcInstant{kNow.seconds + static_cast<int64_t>(std::llround(h * 3600)), 0};
}

// Created at kNow with no due date, labels or source. Assessed at kNow it scores 18, the baseline
// for the other rows of the score table.
TaskItem plain_task() {
  TaskItem t = TaskItem::new_at("Rispondere a Giulia", "Tu", kNow);
  return t;
}

LocalZone rome() {
  return *LocalZone::named("Europe/Rome");
}

}  // namespace

TEST(TaskItem, NewAtAndSource) {
  UtcInstant at{1'700'000'000, 123'456'000};
  TaskItem t = TaskItem::new_at("Titolo", "Tu", at);
  EXPECT_EQ(t.id.size(), 36u);
  EXPECT_EQ(t.status, TaskStatus::todo);
  EXPECT_EQ(t.priority, TaskPriority::normal);
  EXPECT_EQ(t.createdAt, at);
  EXPECT_EQ(t.updatedAt, at);
  // The sort order is the creation time in seconds, kept to the millisecond: of 123'456'000 ns
  // only .123 remains.
  EXPECT_DOUBLE_EQ(t.sortOrder, 1'700'000'000.123);
  EXPECT_TRUE(t.notes.empty() && t.labels.empty() && !t.dueDate && !t.sourceFrom);

  models::MailMessage m;
  m.id = "A|INBOX|7";
  m.accountId = "A";
  m.subject = "Preventivo";
  m.date = kNow;
  m.fromName = "Giulia Rossi";
  m.fromAddress = "Giulia@Example.IT";
  // The sender is stored as `Name <address>` with the address in lower case, which is also the
  // form of the keys in the sent counts. With an empty name the bare address is stored, without
  // angle brackets.
  TaskItem s = TaskItem::with_source(t, m);
  EXPECT_EQ(s.sourceFrom, "Giulia Rossi <giulia@example.it>");
  EXPECT_EQ(s.sourceMessageId, "A|INBOX|7");
  EXPECT_EQ(s.sourceDate, kNow);
  m.fromName = "";
  EXPECT_EQ(TaskItem::with_source(t, m).sourceFrom, "giulia@example.it");
  EXPECT_EQ(TaskItem::with_source(t, m).title, "Titolo");
}

TEST(TaskItem, JsonForm) {
  TaskItem t = plain_task();
  t.labels = {"Cliente", "urgente"};
  std::string text = codec::to_text(t);
  EXPECT_EQ(text.find("{\"id\":"), 0u);
  EXPECT_NE(text.find("\"labels\":[\"Cliente\",\"urgente\"],\"dueDate\":null"), std::string::npos) << text;
  auto back = codec::from_text<TaskItem>(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, t);
  auto missing =
      codec::from_text<TaskItem>(R"({"id":"x","title":"t","notes":"","status":"todo","priority":"normal"})");
  ASSERT_FALSE(missing);
  // rfind with position 0 can match only at the very start, so this is a prefix test and leaves
  // room for whatever follows in the message.
  EXPECT_EQ(missing.error().message().rfind("missing field `labels`", 0), 0u);
  auto bad = codec::from_text<TaskItem>(
      R"({"id":"x","title":"t","notes":"","status":"Todo","priority":"normal","labels":[]})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind(
                "unknown variant `Todo`, expected one of `todo`, `doing`, `waiting`, `done`", 0),
            0u);
}

TEST(TaskLabel, Loose) {
  struct Case {
    const char* text;
    std::optional<TaskLabel> label;
  };
  // The whole text has to match after trimming and without regard to letter case, so "cliente vip"
  // finds nothing. Trimming covers U+00A0 and U+3000 too, but spaces inside stay, which is why
  // "fattura / pagamento" fails where "fattura/pagamento" matches.
  const Case cases[] = {
      {"  Fatture ", TaskLabel::Pagamento},
      {"fattura/pagamento", TaskLabel::Pagamento},
      {"fattura / pagamento", std::nullopt},
      {"cliente vip", std::nullopt},
      {"", std::nullopt},
      {"RIUNIONE", TaskLabel::Appuntamento},
      {"Supplier", TaskLabel::Fornitore},
      {"\u00A0ticket\u3000", TaskLabel::Assistenza},
  };
  for (const auto& c : cases)
    EXPECT_EQ(loose(c.text), c.label) << c.text;
}

TEST(TaskPrioritizer, Scores) {
  struct Case {
    const char* what;
    void (*edit)(TaskItem&);
    std::map<std::string, int64_t> sent;
    int64_t score;
    Tier tier;
    std::vector<std::string> reasons;
  };
  // The rows bracket the tiers: 24 is still four and 30 is three, 43 is three and 57 is two, 63 is
  // two and 79 is one. Days overdue are elapsed time rounded up, so 30 hours read as 2 days
  // although the local dates are one day apart, and 1 hour gives no number. Due days go by the
  // local date instead: 16 hours ahead is 03:00 the next morning in Rome, hence "Scade domani".
  const Case cases[] = {
      {"plain", [](TaskItem&) {}, {}, 18, Tier::four, {}},
      {"due in 36 h",
       [](TaskItem& t) { t.dueDate = hours_from_now(36); },
       {},
       30,
       Tier::three,
       {"Scade domani"}},
      {"due in 3 days",
       [](TaskItem& t) { t.dueDate = hours_from_now(72); },
       {},
       24,
       Tier::four,
       {"Scade il 17 Mar"}},
      {"later today",
       [](TaskItem& t) { t.dueDate = hours_from_now(5); },
       {},
       43,
       Tier::three,
       {"Scade oggi"}},
      {"tomorrow",
       [](TaskItem& t) { t.dueDate = hours_from_now(16); },
       {},
       36,
       Tier::three,
       {"Scade domani"}},
      {"overdue 30 h",
       [](TaskItem& t) { t.dueDate = hours_from_now(-30); },
       {},
       63,
       Tier::two,
       {"Scaduto da 2 giorni"}},
      {"overdue 1 h", [](TaskItem& t) { t.dueDate = hours_from_now(-1); }, {}, 60, Tier::two, {"Scaduto"}},
      {"done and overdue",
       [](TaskItem& t) {
         t.dueDate = hours_from_now(-1);
         // Being done brings the same overdue task from 60 down to 13, yet the due reason is still
         // listed.
         t.status = TaskStatus::done;
       },
       {},
       13,
       Tier::four,
       {"Scaduto"}},
      {"done", [](TaskItem& t) { t.status = TaskStatus::done; }, {}, 0, Tier::four, {}},
      {"doing", [](TaskItem& t) { t.status = TaskStatus::doing; }, {}, 24, Tier::four, {"Già in corso"}},
      {"waiting, old source",
       [](TaskItem& t) {
         t.status = TaskStatus::waiting;
         // A source ten days old would otherwise give an "Aspetta da" reason, as seven days do
         // further down. While the task waits on others that reason is absent, and the score falls
         // below the plain 18.
         t.sourceDate = hours_from_now(-24 * 10);
       },
       {},
       8,
       Tier::four,
       {"In attesa di altri"}},
      {"urgent invoice from a regular, quick",
       [](TaskItem& t) {
         t.priority = TaskPriority::urgent;
         t.labels = {"fattura", "cliente", "nonsense"};
         t.sourceFrom = "Rossi, \"Giulia\" <Giulia@Example.IT>";
         // Ten minutes is the longest estimate here that earns the quick reason; the row with
         // eleven minutes gets none.
         t.estimatedMinutes = 10;
         t.sourceDate = hours_from_now(-24 * 3);
       },
       {{"giulia@example.it", 7}},
       57,
       Tier::two,
       {"Priorità urgente", "Etichetta Fattura/Pagamento", "Veloce: circa 10 min"}},
      {"two sent mails give no reason",
       [](TaskItem& t) { t.sourceFrom = "x@example.it"; },
       {{"x@example.it", 2}},
       22,
       Tier::four,
       {}},
      {"three sent mails do",
       [](TaskItem& t) { t.sourceFrom = "x@example.it"; },
       {{"x@example.it", 3}},
       24,
       Tier::four,
       {"Contatto abituale (3 email inviate)"}},
      {"eleven minutes", [](TaskItem& t) { t.estimatedMinutes = 11; }, {}, 23, Tier::four, {}},
      {"high priority",
       [](TaskItem& t) { t.priority = TaskPriority::high; },
       {},
       23,
       Tier::four,
       {"Priorità alta"}},
      {"urgent, overdue 3 days, client",
       [](TaskItem& t) {
         t.priority = TaskPriority::urgent;
         t.labels = {"Cliente"};
         // 71 hours ago, which rounds up to 3 days.
         t.dueDate = hours_from_now(-24 * 3 + 1);
       },
       {},
       79,
       Tier::one,
       {"Scaduto da 3 giorni", "Priorità urgente", "Etichetta Cliente"}},
  };
  for (const auto& c : cases) {
    TaskItem t = plain_task();
    c.edit(t);
    PriorityContext ctx{c.sent, kNow};
    Assessment a = TaskPrioritizer::assess(t, ctx, rome());
    EXPECT_EQ(a.score, c.score) << c.what;
    EXPECT_EQ(a.tier, c.tier) << c.what;
    EXPECT_EQ(a.reasons, c.reasons) << c.what;
    // Stops the test before the indexing below if the number of factors changes. The order of the
    // factors is part of what is checked.
    ASSERT_EQ(a.factors.size(), 5u);
    EXPECT_EQ(a.factors[0].name, "Urgenza");
    EXPECT_EQ(a.factors[4].name, "Rapidità");
  }
}

TEST(TaskPrioritizer, FactorValues) {
  TaskItem t = plain_task();
  PriorityContext ctx{{}, kNow};
  Assessment a = TaskPrioritizer::assess(t, ctx, rome());
  EXPECT_DOUBLE_EQ(a.factors[0].value, 0.15);
  EXPECT_DOUBLE_EQ(a.factors[1].value, 0.43);
  t.dueDate = hours_from_now(36);
  EXPECT_DOUBLE_EQ(TaskPrioritizer::assess(t, ctx, rome()).factors[0].value, 0.5);
  t.dueDate.reset();
  t.sourceFrom = "x@example.it";
  ctx.sent_counts["x@example.it"] = 2;
  // Two sent mails give log2(3) / 5, about 0.32. For 100 the same formula would give about 1.33,
  // so the expected 1.0 shows the cap.
  EXPECT_DOUBLE_EQ(TaskPrioritizer::assess(t, ctx, rome()).factors[2].value, std::log2(3.0) / 5);
  ctx.sent_counts["x@example.it"] = 100;
  EXPECT_DOUBLE_EQ(TaskPrioritizer::assess(t, ctx, rome()).factors[2].value, 1.0);
  // A first piece without "@" is skipped.
  t.sourceFrom = "Bianchi, Marco <x@example.it>";
  EXPECT_DOUBLE_EQ(TaskPrioritizer::assess(t, ctx, rome()).factors[2].value, 1.0);
}

TEST(TaskPrioritizer, ReasonOrderKeepsTiesAndDropsTheFourth) {
  TaskItem t = plain_task();
  t.priority = TaskPriority::high;         // 13.5
  t.labels = {"preventivo"};               // 9.0
  t.estimatedMinutes = 5;                  // 10
  t.sourceDate = hours_from_now(-24 * 7);  // waiting 1.0: 12
  PriorityContext ctx{{}, kNow};
  // By weight the order is 13.5, 12, 10, 9.0, so the label reason is the one dropped, although its
  // field was set second.
  auto a = TaskPrioritizer::assess(t, ctx, rome());
  EXPECT_EQ(a.reasons,
            (std::vector<std::string>{"Priorità alta", "Aspetta da 7 giorni", "Veloce: circa 5 min"}));
  // Equal weights keep production order: speed (10) and a due reason of weight 10 would tie.
  TaskItem u = plain_task();
  u.estimatedMinutes = 1;
  u.labels = {"cliente"};        // 7.8
  u.status = TaskStatus::doing;  // 6
  auto b = TaskPrioritizer::assess(u, ctx, rome());
  EXPECT_EQ(b.reasons,
            (std::vector<std::string>{"Veloce: circa 1 min", "Etichetta Cliente", "Già in corso"}));
}

TEST(TaskPrioritizer, LocalDaysAcrossDaylightSaving) {
  // Rome moves to summer time at 02:00 on 31 March 2024. 23:30 on the 30th local is 22:30 UTC.
  UtcInstant now = from_civil_utc({2024, 3, 30, 22, 30, 0, 0});
  // Local 31 March lasts 23 hours, from 23:00 UTC on the 30th to 22:00 UTC on the 31st. Adding 24
  // hours to its start would put the next midnight at 23:00 UTC and call the last case tomorrow.
  PriorityContext ctx{{}, now};
  struct Case {
    CivilTime due_utc;
    const char* text;
  };
  const Case cases[] = {
      {{2024, 3, 30, 22, 59, 0, 0}, "Scade oggi"},     // 23:59 local on the 30th
      {{2024, 3, 30, 23, 0, 0, 0}, "Scade domani"},    // 00:00 local on the 31st
      {{2024, 3, 31, 21, 59, 0, 0}, "Scade domani"},   // 23:59 summer time on the 31st
      {{2024, 3, 31, 22, 0, 0, 0}, "Scade il 1 Apr"},  // 00:00 on 1 April
  };
  for (const auto& c : cases) {
    TaskItem t = plain_task();
    // plain_task() stamps kNow, 16 days before this test's now; moving the creation date keeps
    // that age out of the assessment.
    t.createdAt = now;
    t.dueDate = from_civil_utc(c.due_utc);
    auto a = TaskPrioritizer::assess(t, ctx, rome());
    // Must come before the reasons are indexed, since a task can have none.
    ASSERT_FALSE(a.reasons.empty());
    EXPECT_EQ(a.reasons[0], c.text);
  }
  // The same instants in Tokyo fall on other days.
  TaskItem t = plain_task();
  t.createdAt = now;
  // Tokyo is nine hours ahead: now is 07:30 on the 31st and the due time 07:59 the same morning.
  t.dueDate = from_civil_utc({2024, 3, 30, 22, 59, 0, 0});
  EXPECT_EQ(TaskPrioritizer::assess(t, ctx, *LocalZone::named("Asia/Tokyo")).reasons[0], "Scade oggi");
  // 15:00 UTC is midnight in Tokyo, the first instant of 1 April and so already tomorrow there.
  t.dueDate = from_civil_utc({2024, 3, 31, 15, 0, 0, 0});
  EXPECT_EQ(TaskPrioritizer::assess(t, ctx, *LocalZone::named("Asia/Tokyo")).reasons[0], "Scade domani");
}

TEST(TaskPrioritizer, SortedOrder) {
  PriorityContext ctx{{}, kNow};
  TaskItem a = plain_task(), b = plain_task(), c = plain_task(), d = plain_task();
  a.title = "a";
  b.title = "b";
  c.title = "c";
  d.title = "d";
  // b and c share score and due date: createdAt decides. a has the same score with no due date: last of them.
  b.dueDate = c.dueDate = hours_from_now(24 * 30);
  b.createdAt = c.createdAt = kNow;
  // Ten seconds later than c, so c, the older one, comes first.
  b.createdAt.seconds += 10;
  d.priority = TaskPriority::urgent;
  auto sorted = TaskPrioritizer::sorted({a, b, c, d}, ctx, rome());
  std::vector<std::string> order;
  for (const auto& [t, as] : sorted)
    order.push_back(t.title);
  // With unequal scores the order would follow from the score alone, and the rules for due date
  // and creation time would go untested. As the list runs from high to low, equality of the second
  // and the last covers the one between them.
  EXPECT_EQ(sorted[1].second.score, sorted[3].second.score) << "fixture must tie";
  EXPECT_GT(sorted[0].second.score, sorted[1].second.score);
  EXPECT_EQ(order, (std::vector<std::string>{"d", "c", "b", "a"}));
}

TEST(TaskTier, Labels) {
  EXPECT_EQ(tier_label(Tier::one), "P1 · Critica");
  EXPECT_EQ(tier_label(Tier::two), "P2 · Alta");
  EXPECT_EQ(tier_label(Tier::three), "P3 · Media");
  EXPECT_EQ(tier_label(Tier::four), "P4 · Bassa");
}
