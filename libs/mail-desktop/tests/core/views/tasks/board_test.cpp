// The board's decisions without a window: label order and titles, the exact-byte filter, the sort orders
// among equal keys, the due chip's state and day around Rome's calendar, the card's sender and the tiers.
#include "corvenzo/views/tasks/board.hpp"

#include <gtest/gtest.h>

#include "test_support/result.hpp"

namespace corvenzo::views::tasks {
namespace {

using base::UtcInstant;
constexpr int64_t kNow = 1'790'000'000;  // 2026-09-21 14:13:20 UTC, 16:13:20 in Rome

// Gives the task a fixed id that the expectations can name. The move into t.id has to come after
// new_at, which still reads id.
TaskItem task(std::string id, std::vector<std::string> labels = {}) {
  TaskItem t = TaskItem::new_at(id, "Tu", UtcInstant::from_unix(kNow));
  t.id = std::move(id);
  t.labels = std::move(labels);
  return t;
}

TEST(TasksBoardLabels, OrderIsRankThenBytesThenLengthAndTitlesCapitaliseEachPiece) {
  // Known kinds by their rank, whatever their keyword; customs after them, in byte order, a prefix first.
  const std::vector<TaskItem> tasks = {task("a", {"pagamento", "zeta", "cliente"}),
                                       task("b", {"assistenza", "alfa progetto", "alfa", "cliente"}),
                                       task("c", {"Zeta", "supplier"})};
  // A label carried by several tasks appears once. Custom labels compare as raw bytes without case
  // folding, so "Zeta" comes before "alfa": Z is 0x5A and a is 0x61.
  EXPECT_EQ(labels_in_order(tasks),
            (std::vector<std::string>{"cliente", "pagamento", "assistenza", "supplier", "Zeta", "alfa",
                                      "alfa progetto", "zeta"}));
  EXPECT_TRUE(label_before("alfa", "alfa progetto"));
  EXPECT_FALSE(label_before("alfa progetto", "alfa"));
  EXPECT_TRUE(label_before("personale", "aaa")) << "rank 9 before any custom label";

  // A kind is recognised after trimming and without regard to case, and by synonyms too: " Invoice
  // " is Pagamento. The whole label has to match, so "clienti vip" stays custom. Custom labels
  // share one colour and rank 99, which places them after the known kinds.
  const struct {
    const char* label;
    std::optional<TaskLabel> kind;
    const char* color;
    int rank;
  } looks[] = {
      {"cliente", TaskLabel::Cliente, "#4C6FFF", 0},       {" Invoice ", TaskLabel::Pagamento, "#E5484D", 2},
      {"riunione", TaskLabel::Appuntamento, "#B15CF0", 7}, {"personal", TaskLabel::Personale, "#D6409F", 9},
      {"progetto", std::nullopt, "#8E8E98", 99},           {"clienti vip", std::nullopt, "#8E8E98", 99},
  };
  for (const auto& c : looks) {
    const LabelLook look = label_look(c.label);
    EXPECT_EQ(look.kind, c.kind) << c.label;
    EXPECT_EQ(look.color, c.color) << c.label;
    EXPECT_EQ(look.rank, c.rank) << c.label;
  }
  EXPECT_EQ(kind_title(TaskLabel::Pagamento), "Fattura/Pagamento");
  EXPECT_EQ(kind_title(TaskLabel::Cliente), "Cliente");

  // Pieces are split at spaces only, and every space is kept, leading and double ones included; a
  // tab doesn't start a new piece. Only the first letter of a piece changes, the rest keeps its
  // case. Upper-casing follows Unicode and can lengthen the text: ß becomes SS.
  const std::pair<const char*, const char*> titles[] = {
      {"progetto alfa", "Progetto Alfa"},
      {"due  parole", "Due  Parole"},
      {"ßtudio", "SStudio"},
      {" lead", " Lead"},
      {"già Fatto", "Già Fatto"},
      {"élan vital", "Élan Vital"},
      {"", ""},
      {"x", "X"},
      {"tab\tstays", "Tab\tstays"},
  };
  for (const auto& [label, title] : titles)
    EXPECT_EQ(capitalize_pieces(label), title) << label;
}

// A task passes when it carries at least one of the chosen labels, and the tasks that pass keep
// their input order. An empty choice means no filter, not an empty board.
TEST(TasksBoardLabels, TheFilterMatchesWholeBytesOnly) {
  const std::vector<TaskItem> tasks = {task("both", {"cliente", "progetto x"}), task("capital", {"Cliente"}),
                                       task("none"), task("customer", {"customer"})};
  const auto ids = [](const std::vector<TaskItem>& v) {
    std::vector<std::string> out;
    for (const auto& t : v)
      out.push_back(t.id);
    return out;
  };
  EXPECT_EQ(ids(filter_by_labels(tasks, {})),
            (std::vector<std::string>{"both", "capital", "none", "customer"}));
  EXPECT_EQ(ids(filter_by_labels(tasks, {"cliente"})), (std::vector<std::string>{"both"}))
      << "no case folding, no kinds";
  EXPECT_EQ(ids(filter_by_labels(tasks, {"Cliente", "customer"})),
            (std::vector<std::string>{"capital", "customer"}));
  EXPECT_TRUE(filter_by_labels(tasks, {"gone"}).empty());
}

TEST(TasksBoardSort, EqualKeysKeepTheScoreOrder) {
  const UtcInstant now = UtcInstant::from_unix(kNow);
  // In the prioritiser's order; the scores only name them.
  std::vector<TaskPair> pairs;
  // The due, source and created arguments are seconds relative to now; nullopt leaves the date
  // unset.
  const auto add = [&](std::string id, std::optional<int64_t> due, std::optional<int64_t> source,
                       int64_t created) {
    TaskItem t = task(id);
    if (due) t.dueDate = now.plus_seconds(*due);
    if (source) t.sourceDate = now.plus_seconds(*source);
    t.createdAt = now.plus_seconds(created);
    Assessment a;
    // Read before the pair is appended, so the scores run 90, 89, 88 and so on, and insertion
    // order is also score order.
    a.score = 90 - static_cast<int64_t>(pairs.size());
    pairs.emplace_back(std::move(t), std::move(a));
  };
  add("undated-1", std::nullopt, -86'400, 0);  // from yesterday's message
  add("tomorrow", 86'400, std::nullopt, -10);
  add("undated-2", std::nullopt, std::nullopt, 0);  // made by hand now, the same key as undated-3
  add("today", 3'600, std::nullopt, -20);
  add("undated-3", std::nullopt, std::nullopt, 0);
  add("tomorrow-too", 86'400, std::nullopt, -30);
  // Sorts a fresh copy each time, so every sort starts from score order. Sorting pairs itself
  // would let one sort's result decide the ties of the next.
  const auto order = [&](TaskSort sort) {
    auto copy = pairs;
    order_by(copy, sort);
    std::vector<std::string> out;
    for (const auto& p : copy)
      out.push_back(p.first.id);
    return out;
  };
  EXPECT_EQ(order(TaskSort::Priority), (std::vector<std::string>{"undated-1", "tomorrow", "undated-2",
                                                                 "today", "undated-3", "tomorrow-too"}));
  // Earliest due first, undated tasks last. The two tasks due in 86,400 seconds tie and keep their
  // score order, as do the three undated ones; an unstable sort could swap them.
  EXPECT_EQ(order(TaskSort::DueDate), (std::vector<std::string>{"today", "tomorrow", "tomorrow-too",
                                                                "undated-1", "undated-2", "undated-3"}));
  // The key is the source date when there is one, otherwise the creation date, newest first.
  // undated-1 was created at now, but its source date of -86,400 puts it last, behind the creation
  // offsets 0, 0, -10, -20 and -30.
  EXPECT_EQ(order(TaskSort::Recent), (std::vector<std::string>{"undated-2", "undated-3", "tomorrow", "today",
                                                               "tomorrow-too", "undated-1"}))
      << "the hand-made task before yesterday's message; equal keys in score order";
  EXPECT_EQ(sort_title(TaskSort::DueDate), "Scadenza");
}

// State and day are independent answers: the state compares elapsed seconds, the day compares
// local dates. One second under 48 hours is still Soon though its date is neither today nor
// tomorrow, and at exactly 48 hours Soon ends. Being done clears Overdue but leaves the day as it
// is.
TEST(TasksBoardCards, DueChipStateAndDayUnderRomesCalendar) {
  const auto rome = test_support::ok(base::LocalZone::named("Europe/Rome"));
  const UtcInstant now = UtcInstant::from_unix(kNow);
  const struct {
    const char* what;
    int64_t due_in;
    bool done;
    DueState state;
    DueDay day;
  } cases[] = {
      {"30 hours on: 22:13 tomorrow in Rome", 30 * 3600, false, DueState::Soon, DueDay::Tomorrow},
      {"8 hours on: 00:13 tomorrow in Rome", 8 * 3600, false, DueState::Soon, DueDay::Tomorrow},
      {"50 hours on", 50 * 3600, false, DueState::Normal, DueDay::Other},
      {"just under 48 hours", kSoonSeconds - 1, false, DueState::Soon, DueDay::Other},
      {"exactly 48 hours", kSoonSeconds, false, DueState::Normal, DueDay::Other},
      {"one minute past", -60, false, DueState::Overdue, DueDay::Today},
      {"done and past", -60, true, DueState::Normal, DueDay::Today},
      {"yesterday evening", -20 * 3600, false, DueState::Overdue, DueDay::Yesterday},
  };
  for (const auto& c : cases) {
    TaskItem t = task("t");
    // Has to be set before the checks below, since due_day takes a date and the optional is
    // dereferenced without a test.
    t.dueDate = now.plus_seconds(c.due_in);
    if (c.done) t.status = TaskStatus::done;
    EXPECT_EQ(due_state(t, now), c.state) << c.what;
    EXPECT_EQ(due_day(*t.dueDate, now, rome), c.day) << c.what;
  }
  // 30 hours from 20:00 in Rome is 02:00 the day after tomorrow: the short day.
  const UtcInstant evening = rome.from_local({2026, 9, 21, 20, 0});
  // The same 30 hours gave Tomorrow in the table, where now is 16:13; the starting hour decides,
  // not the distance.
  EXPECT_EQ(due_day(evening.plus_seconds(30 * 3600), evening, rome), DueDay::Other);
  // Across the 25-hour day of the autumn change: 23:30 on Saturday to 23:30 on Sunday is one day.
  const UtcInstant saturday = rome.from_local({2026, 10, 24, 23, 30});
  // The distance has to be 25 hours: 24 would reach only 22:30 on Sunday, because the clock goes
  // back in between.
  EXPECT_EQ(due_day(saturday.plus_seconds(25 * 3600), saturday, rome), DueDay::Tomorrow);
  TaskItem undated = task("u");
  EXPECT_EQ(due_state(undated, now), DueState::Normal);
}

TEST(TasksBoardCards, TheSenderIsTheFirstReadableAddressAndTheTiersLightTheirBars) {
  const std::pair<const char*, const char*> senders[] = {
      {"Anna Rossi <anna@example.com>; Bruno <bruno@example.com>", "Anna Rossi"},
      {"\"Rossi, Mario\" <m@x.it>", "Mario\""},  // split at every comma, as stored texts are read
      {"Mario.Rossi@example.com, anna@example.com", "Mario.Rossi"},
      {"Ufficio acquisti; Carla <carla@example.com>", "Carla"},
      {" ; <ufficio@example.com>", "ufficio"},
      {"Ufficio acquisti", "Ufficio acquisti"},
      {" , ; ", " , ; "},
      {"", ""},
  };
  for (const auto& [text, shown] : senders)
    EXPECT_EQ(source_sender(text), shown) << text;

  // The bars count down from the top tier, 3, 2, 1, 0, so the lowest tier has a name but lights
  // nothing.
  const struct {
    Tier tier;
    int lit;
    const char* name;
  } tiers[] = {
      {Tier::one, 3, "Critica"}, {Tier::two, 2, "Alta"}, {Tier::three, 1, "Media"}, {Tier::four, 0, "Bassa"}};
  for (const auto& c : tiers) {
    EXPECT_EQ(lit_bars(c.tier), c.lit) << c.name;
    EXPECT_EQ(tier_name(c.tier), c.name);
  }
  // The same statuses have separate wordings for separate uses, so changing one function's text
  // leaves the others alone.
  EXPECT_EQ(status_name(TaskStatus::waiting), "waiting");
  EXPECT_EQ(status_menu_name(TaskStatus::done), "Done");
  EXPECT_EQ(status_title(TaskStatus::doing), "In corso");
  EXPECT_EQ(status_empty_text(TaskStatus::done), "I completati restano qui 14 giorni");
}

}  // namespace
}  // namespace corvenzo::views::tasks
