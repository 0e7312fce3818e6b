// The settings rules without a window: bold marks, the menu trigger's label, and the agent activity read
// once per data revision, counted with SQLite's trace hook on a real archive file.
#include "corvenzo/views/settings/rules.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mail_core/store/direct_access.hpp"
#include "test_support/clock.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace corvenzo::views::settings {
namespace {

using Range = BoldText::Range;

// Each range is a half-open pair of byte offsets into the output text, after the markers are gone.
// In the first case "Apri " takes 5 bytes and "Claude" 6, giving {5, 11}; " e poi " takes 7 more,
// so "Impostazioni" runs from 18 to 30.
TEST(MarkdownBold, MarkersBecomeBoldRanges) {
  struct Case {
    std::string in;
    BoldText out;
  };
  // An unpaired marker is still removed from the text but yields no range, while "****" is a
  // complete pair around nothing and yields the empty range {0, 0}. "Perché" has six letters but
  // ends at 7 because é takes two bytes in UTF-8.
  const Case cases[] = {
      {"Apri **Claude** e poi **Impostazioni**.", {"Apri Claude e poi Impostazioni.", {{5, 11}, {18, 30}}}},
      {"Solo **un marcatore", {"Solo un marcatore", {}}},
      {"**Tutto**", {"Tutto", {{0, 5}}}},
      {"**a** e **b", {"a e b", {{0, 1}}}},
      {"****", {"", {{0, 0}}}},
      {"testo semplice", {"testo semplice", {}}},
      {"", {"", {}}},
      {"**Perché** così", {"Perché così", {{0, 7}}}},  // ranges are bytes
  };
  for (const Case& c : cases)
    EXPECT_EQ(markdown_bold(c.in), c.out) << c.in;
}

TEST(CurrentLabel, FirstMatchOrADash) {
  using Options = std::vector<std::pair<int, std::string>>;
  EXPECT_EQ(current_label(2, Options{{1, "Uno"}, {2, "Due"}}), "Due");
  EXPECT_EQ(current_label(3, Options{{1, "Uno"}, {2, "Due"}}), "\u2014")
      << "a stored value no option carries";
  EXPECT_EQ(current_label(1, Options{}), "\u2014") << "no options";
  EXPECT_EQ(current_label(1, Options{{1, "Primo"}, {1, "Secondo"}}), "Primo") << "equal values: the first";
  using Texts = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(current_label(std::string(""), Texts{{"", "Automatica"}, {"en", "English"}}), "Automatica");
}

class AuditCacheTest : public ::testing::Test {
 protected:
  test_support::TempDir dir{"corvenzo-audit"};
  std::shared_ptr<base::FixedClock> clock =
      std::make_shared<base::FixedClock>(base::UtcInstant::from_unix(1'790'000'000));
  // Members are initialised in declaration order, so dir and clock must stay above store, whose
  // initialiser uses both.
  mail_core::store::MailStore store =
      test_support::must(mail_core::store::MailStore::open(dir.file("mail.sqlite"), clock));
  std::vector<std::string> statements;

  // The rows are one second apart, so "call 59" is the newest. There must be at least kAuditLimit
  // of them, or the size check on a full log fails.
  void SetUp() override {
    for (int i = 0; i < 60; ++i)
      test_support::must(store.log_attempt({std::nullopt, "search_messages", "call " + std::to_string(i),
                                            true, base::UtcInstant::from_unix(1'790'000'000 + i)}));
    // The hook goes in after the seeding, so the 60 inserts are not recorded and the counts start
    // from zero.
    test_support::must(mail_core::store::with_db(store, [this](mail_core::sqlite::Connection& c) {
      c.trace_statements([this](std::string_view sql) { statements.emplace_back(sql); });
      return base::Result<void>{};
    }));
  }
  // Counts every recorded statement that mentions the table, so inserts are included as well as
  // selects.
  size_t audit_reads() const {
    size_t n = 0;
    for (const auto& s : statements)
      if (s.find("agentAudit") != std::string::npos) ++n;
    return n;
  }
};

TEST_F(AuditCacheTest, OneReadPerRevisionHoweverOftenAsked) {
  std::optional<AuditCache> cache;
  for (int frame = 0; frame < 5; ++frame) {
    const auto log = cached_audit_log(cache, 1, store);
    // A fatal check, because front() on an empty log would be undefined.
    ASSERT_EQ(log.size(), kAuditLimit);
    EXPECT_EQ(log.front().summary, "call 59") << "newest first";
  }
  EXPECT_EQ(audit_reads(), 1u);
  EXPECT_EQ(statements.size(), 1u) << "nothing else is read";

  // Stamped 41 seconds after the last seeded row, so it sorts first once read. The write does not
  // touch the cache: only a changed revision number passed by the caller makes the new row
  // visible.
  test_support::must(store.log_attempt(
      {std::nullopt, "create_task", "new", false, base::UtcInstant::from_unix(1'790'000'100)}));
  EXPECT_EQ(cached_audit_log(cache, 1, store).front().summary, "call 59") << "the same revision: cached";
  EXPECT_EQ(cached_audit_log(cache, 2, store).front().summary, "new");
  // The result is dropped on purpose; the call is here to show that repeating revision 2 adds
  // nothing to the count below.
  cached_audit_log(cache, 2, store);
  // The first read for revision 1, the insert and the read for revision 2 make three.
  EXPECT_EQ(audit_reads(), 3u) << "one insert, one read for revision 2";
}

TEST_F(AuditCacheTest, AFailedReadIsNoActivityUntilTheRevisionMoves) {
  std::optional<AuditCache> cache;
  const auto run = [this](const char* sql) {
    test_support::must(
        mail_core::store::with_db(store, [sql](mail_core::sqlite::Connection& c) { return c.exec(sql); }));
  };
  // Without its table the audit query fails, which stands for any failed read.
  run("DROP TABLE agentAudit");
  EXPECT_TRUE(cached_audit_log(cache, 7, store).empty());
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->revision, 7u) << "the failure is kept for its revision";

  // The table is back with one row: the failed revision still shows nothing, the next one reads it.
  run("CREATE TABLE agentAudit(id INTEGER PRIMARY KEY AUTOINCREMENT, tool TEXT NOT NULL, summary TEXT NOT "
      "NULL,"
      " allowed BOOLEAN NOT NULL, at DATETIME NOT NULL)");
  test_support::must(store.log_attempt(
      {std::nullopt, "list_accounts", "back", true, base::UtcInstant::from_unix(1'790'000'000)}));
  // The DROP, CREATE and INSERT above all name agentAudit and would be counted by audit_reads().
  statements.clear();
  EXPECT_TRUE(cached_audit_log(cache, 7, store).empty());
  EXPECT_EQ(audit_reads(), 0u);
  const auto log = cached_audit_log(cache, 8, store);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.front().summary, "back");
  EXPECT_EQ(audit_reads(), 1u);
}

}  // namespace
}  // namespace corvenzo::views::settings

namespace corvenzo::views::settings {
namespace {

TEST(NearestStep, AStrictlyNearerLaterStepWinsAndATieKeepsTheSmaller) {
  const std::vector<float> zooms{0.9f, 1.0f, 1.15f, 1.3f, 1.5f};
  struct Case {
    float factor;
    size_t index;
  };
  // 1.2 is 0.05 from 1.15 and 0.1 from 1.3, so index 2 wins. Factors outside the list, such as 2.0
  // and -3.0, land on the nearest end.
  const Case cases[] = {{1.2f, 2}, {2.0f, 4}, {0.5f, 0}, {1.0f, 1}, {1.5f, 4}, {-3.0f, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(nearest_step(c.factor, zooms), c.index) << c.factor;
  // Exactly halfway (all exact in binary): the first of the two.
  EXPECT_EQ(nearest_step(1.5f, {1.0f, 2.0f}), 0u);
  EXPECT_EQ(nearest_step(2.5f, {1.0f, 2.0f, 3.0f}), 1u);
  // With no steps the result is still 0, which is not a valid index into the empty list, so a
  // caller must check for that before using it.
  EXPECT_EQ(nearest_step(7.0f, {}), 0u);
}

TEST(LatestSync, TheLatestOfTheAccountsAndTheApplication) {
  using base::UtcInstant;
  const auto at = [](int64_t s) { return UtcInstant::from_unix(s); };
  const auto account = [](std::optional<UtcInstant> last) {
    mail_core::models::Account a;
    a.lastSyncAt = last;
    return a;
  };
  EXPECT_EQ(latest_sync({}, std::nullopt), std::nullopt);
  EXPECT_EQ(latest_sync({account(std::nullopt)}, std::nullopt), std::nullopt);
  // An account that has never synced is passed over without hiding the later one behind it.
  EXPECT_EQ(latest_sync({account(at(50)), account(std::nullopt), account(at(70))}, std::nullopt), at(70));
  // This case and the next swap which side is later, so neither the accounts nor the application's
  // own time takes precedence.
  EXPECT_EQ(latest_sync({account(at(50))}, at(60)), at(60));
  EXPECT_EQ(latest_sync({account(at(90))}, at(60)), at(90));
}

}  // namespace
}  // namespace corvenzo::views::settings
