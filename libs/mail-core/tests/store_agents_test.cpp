/*
 * Checks how the archive keeps the drafts written by agents and the audit trail of their calls.
 * Each test opens its own empty archive, in memory except for the location test, writes through
 * the store's calls and reads back through agent_drafts or audit_log. Where a value cannot be
 * expressed in the store's types, or the query plan matters, the test reaches the database through
 * with_db. An audit row can be written in two stages: log_attempt inserts it and returns its id,
 * then finish_agent_audit rewrites the row under that id.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/date_text.hpp"
#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

using namespace mail_core;
using namespace mail_core::models;
using mail_core::sqlite::Connection;
using mail_core::sqlite::Value;
using mail_core::store::MailStore;

namespace {

// Throws instead of asserting because a gtest ASSERT needs a void function; the exception fails
// the calling test.
MailStore memory_store() {
  auto s = MailStore::open_in_memory();
  if (!s) throw std::runtime_error(s.error().to_string());
  return std::move(*s);
}

// Goes past the store's typed calls, so a test can plant column values that those calls could not
// write.
void run_sql(const MailStore& s, const std::string& sql, const std::vector<Value>& params = {}) {
  test_support::ok(with_db(s, [&](Connection& c) { return c.run(sql, params); }));
}

// Leaves cc, inReplyToMessageId and bodyFormat unset, so a test that needs them must fill them in
// itself.
AgentDraft draft(std::string id, int64_t seconds, DraftStatus status = DraftStatus::pending) {
  AgentDraft d;
  d.id = std::move(id);
  d.accountId = "acc-1";
  d.to = "anna@example.com";
  d.subject = "Preventivo";
  d.body = "Buongiorno";
  d.agentName = "Claude";
  d.createdAt = UtcInstant::from_unix(seconds);
  d.status = status;
  return d;
}

// The id stays empty because the archive assigns it on insert and hands it back to the caller.
AgentAuditEntry entry(std::string tool, int64_t seconds, bool allowed = false) {
  return AgentAuditEntry{std::nullopt, std::move(tool), "Claude: richiesta avviata", allowed,
                         UtcInstant::from_unix(seconds)};
}

std::vector<std::string> ids(const std::vector<AgentDraft>& drafts) {
  std::vector<std::string> out;
  for (const auto& d : drafts)
    out.push_back(d.id);
  return out;
}

}  // namespace

TEST(StoreAgentDrafts, EmptyArchiveListsNothing) {
  auto s = memory_store();
  EXPECT_TRUE(s.agent_drafts()->empty());
  EXPECT_TRUE(s.agent_drafts(DraftStatus::pending)->empty());
  EXPECT_TRUE(s.audit_log(50)->empty());
}

// The drafts are saved from oldest to newest, so a list in insertion order would come out exactly
// reversed and fail.
TEST(StoreAgentDrafts, ListsNewestFirstWithAndWithoutStatus) {
  auto s = memory_store();
  ASSERT_TRUE(s.save_agent_draft(draft("old", 1000, DraftStatus::sent)));
  ASSERT_TRUE(s.save_agent_draft(draft("mid", 2000, DraftStatus::discarded)));
  ASSERT_TRUE(s.save_agent_draft(draft("new", 3000)));
  ASSERT_TRUE(s.save_agent_draft(draft("newer", 4000)));

  EXPECT_EQ(ids(*s.agent_drafts()), (std::vector<std::string>{"newer", "new", "mid", "old"}));
  EXPECT_EQ(ids(*s.agent_drafts(DraftStatus::pending)), (std::vector<std::string>{"newer", "new"}));
  EXPECT_EQ(ids(*s.agent_drafts(DraftStatus::sent)), (std::vector<std::string>{"old"}));
  // A status that no draft carries gives a successful, empty list, not an error.
  EXPECT_TRUE(s.agent_drafts(DraftStatus::opened)->empty());
}

TEST(StoreAgentDrafts, SavingAgainRewritesEveryColumn) {
  auto s = memory_store();
  auto d = draft("d1", 1000);
  d.cc = "luca@example.com";
  d.inReplyToMessageId = "m-7";
  d.bodyFormat = R"({"runs":[]})";
  ASSERT_TRUE(s.save_agent_draft(d));
  EXPECT_EQ(s.agent_drafts()->at(0), d);

  // Built afresh under the same id, so the three optional fields set on the first draft are absent
  // here. The second save must clear them and not merge with the old row.
  auto changed = draft("d1", 5000, DraftStatus::opened);
  changed.subject = "Re: Preventivo";
  changed.body = "Nuovo testo";
  ASSERT_TRUE(s.save_agent_draft(changed));
  auto all = *s.agent_drafts();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], changed);  // absent optionals were written as NULL
  // Each IS NULL yields 1 or 0, so the sum is 2 only when both columns hold NULL; an empty string
  // in either would give 1.
  auto nulls = with_db(s, [](Connection& c) {
    return c.query_int("SELECT (inReplyToMessageId IS NULL)+(bodyFormat IS NULL) FROM agentDraft");
  });
  EXPECT_EQ(**nulls, 2);
}

TEST(StoreAgentDrafts, CreationTimeKeepsMilliseconds) {
  auto s = memory_store();
  auto d = draft("d1", 1000);
  // The second argument is in nanoseconds: 123,456,789 comes back as 123,000,000, since the stored
  // time has three decimals.
  d.createdAt = UtcInstant::from_unix(1000, 123'456'789);
  ASSERT_TRUE(s.save_agent_draft(d));
  EXPECT_EQ(s.agent_drafts()->at(0).createdAt, UtcInstant::from_unix(1000, 123'000'000));
}

TEST(StoreAgentDrafts, UnknownStatusFailsTheWholeList) {
  auto s = memory_store();
  ASSERT_TRUE(s.save_agent_draft(draft("good", 1000)));
  ASSERT_TRUE(s.save_agent_draft(draft("bad", 2000)));
  // The status has to be planted by SQL because DraftStatus has no value for it. The good row does
  // not rescue the list: one undecodable record makes the call return an error instead of a
  // shorter list.
  run_sql(s, "UPDATE agentDraft SET status='archived' WHERE id='bad'");
  auto r = s.agent_drafts();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Decode agentDraft record");
}

TEST(StoreAgentAudit, AttemptThenCompletionRewritesTheSameRow) {
  auto s = memory_store();
  auto first = s.log_attempt(entry("list_accounts", 1000));
  // Identical to the first entry on purpose: equal calls are not merged, and each attempt gets its
  // own row with the next id.
  auto second = s.log_attempt(entry("list_accounts", 1000));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*second, *first + 1);

  // Carries no id of its own; the row to rewrite is chosen by the first argument of
  // finish_agent_audit.
  AgentAuditEntry done{std::nullopt, "list_accounts", "Claude: completato", true,
                       UtcInstant::from_unix(1000)};
  ASSERT_TRUE(s.finish_agent_audit(*first, done));
  auto log = *s.audit_log(10);
  ASSERT_EQ(log.size(), 2u);
  // Both rows share the time 1000, so their order in the log is not defined and they are looked up
  // by id instead of position.
  std::map<int64_t, AgentAuditEntry> by_id;
  for (const auto& e : log)
    by_id.emplace(*e.id, e);
  EXPECT_EQ(by_id.at(*first).summary, "Claude: completato");
  EXPECT_TRUE(by_id.at(*first).allowed);
  EXPECT_EQ(by_id.at(*second).summary, "Claude: richiesta avviata");
  EXPECT_FALSE(by_id.at(*second).allowed);
}

TEST(StoreAgentAudit, CompletingAMissingRowFails) {
  auto s = memory_store();
  // Completion never inserts: without an earlier attempt under that id, the call fails and names
  // the missing attempt.
  auto r = s.finish_agent_audit(42, entry("ping", 1000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Agent audit attempt missing");
}

TEST(StoreAgentAudit, LogIsTheSameInsert) {
  auto s = memory_store();
  auto id = s.log(entry("demo", 1000, true));
  ASSERT_TRUE(id);
  auto log = *s.audit_log(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0],
            (AgentAuditEntry{*id, "demo", "Claude: richiesta avviata", true, UtcInstant::from_unix(1000)}));
}

TEST(StoreAgentAudit, NewestFirstAndLimits) {
  auto s = memory_store();
  // Inserted out of time order, so sorting by id would put 2000 first and be caught.
  for (int64_t t : {3000, 1000, 2000})
    ASSERT_TRUE(s.log_attempt(entry("t" + std::to_string(t), t)));
  auto two = *s.audit_log(2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].tool, "t3000");
  EXPECT_EQ(two[1].tool, "t2000");
  // Zero means no rows, not "no limit".
  EXPECT_TRUE(s.audit_log(0)->empty());
  // The largest unsigned value does not fit SQLite's signed 64-bit integers, yet it must still act
  // as a limit above the row count and return all three.
  EXPECT_EQ(s.audit_log(std::numeric_limits<uint64_t>::max())->size(), 3u);
}

TEST(StoreAgentAudit, NonZeroAllowedReadsAsAllowed) {
  auto s = memory_store();
  // A bool in AgentAuditEntry cannot carry 5, so the row is inserted directly; reading must treat
  // anything but zero as true.
  run_sql(s, "INSERT INTO agentAudit(tool,summary,allowed,at) VALUES('x','y',5,'2026-01-01 00:00:00.000')");
  EXPECT_TRUE(s.audit_log(1)->at(0).allowed);
}

// ---- Locating the archive ------------------------------------------------------------------------------

// The archive path comes from the environment as it is written (AppPaths); a name that looks like an SQLite
// URI is still a plain file name.
TEST(ArchiveLocation, OpensAUriLikeNameAsAPlainFile) {
  test_support::TempDir tmp("corvenzo-agents");
  const std::string dir = tmp.path();
  const auto previous = std::filesystem::current_path();
  // The name has to be passed relative, since SQLite recognises a URI only when the name starts
  // with "file:"; a directory in front would hide the case under test.
  std::filesystem::current_path(dir);
  {
    // The inner scope closes the archive before the file is looked for. Read as a URI, mode=memory
    // would leave no file on disk.
    auto s = MailStore::open("file:mail.sqlite?mode=memory");
    ASSERT_TRUE(s) << s.error().to_string();
    ASSERT_TRUE(s->log_attempt(entry("ping", 1000)));
  }
  EXPECT_TRUE(std::filesystem::exists(dir + "/file:mail.sqlite?mode=memory"));
  // The working directory belongs to the whole process, so it is put back for the tests that
  // follow.
  std::filesystem::current_path(previous);
}

// The newest activity walks the index on `at` and answers as the full sort did: the same times in the same
// order and, within a time shared by several calls, the same calls (their order among themselves was never
// defined). 3,000 calls on 2,000 distinct times, so ties fall inside and at the edge of every limit.
TEST(StoreAgentAudit, NewestActivityWalksTheTimeIndexAndAnswersAsTheFullSort) {
  auto s = memory_store();
  // 7919 shares no factor with 2000, so the first 2,000 values of i hit each time once and the
  // last 1,000 repeat the times of i = 0 to 999. For example, i = 321 and i = 2321 both land on
  // 101,999, the newest time.
  for (int64_t i = 0; i < 3000; ++i)
    ASSERT_TRUE(s.log(entry("search_messages", 100'000 + (i * 7919) % 2000, i % 3 == 0)));
  const auto plan = test_support::ok(with_db(s, [](Connection& c) -> base::Result<std::string> {
    std::string out;
    // Column 3 of EXPLAIN QUERY PLAN is the readable detail of a step. The plan is that of the SQL
    // text written here; audit_log itself is compared by its rows below.
    auto r = c.for_each_row(
        "EXPLAIN QUERY PLAN SELECT * FROM agentAudit ORDER BY at DESC LIMIT ?", {Value(int64_t{50})},
        [&](const sqlite::Statement& row) { out += std::string(row.column_text(3)) + ";"; });
    if (!r) return base::fail(std::move(r.error()));
    return out;
  }));
  EXPECT_NE(plan.find("agentAudit_at"), std::string::npos) << plan;
  // SQLite reports a temporary B-tree when it has to sort separately, so its absence shows that
  // the index already delivers the order.
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;

  using Row = std::pair<std::string, int64_t>;  // (at, id)
  // Limit 1 cuts the pair at the newest time, 2999 cuts the pair at the oldest, 3000 fits exactly
  // and 5000 exceeds the table.
  for (int64_t limit : {1, 2, 50, 2999, 3000, 5000}) {
    std::vector<Row> indexed;
    for (const auto& e : test_support::ok(s.audit_log(static_cast<uint64_t>(limit))))
      indexed.emplace_back(base::sqlite_date(e.at), *e.id);
    std::vector<Row> plain;
    test_support::ok(with_db(s, [&](Connection& c) {
      // NOT INDEXED forbids the index on `at`, which forces the full sort that serves as the
      // reference.
      return c.for_each_row("SELECT at,id FROM agentAudit NOT INDEXED ORDER BY at DESC LIMIT ?",
                            {Value(limit)}, [&](const sqlite::Statement& row) {
                              plain.emplace_back(std::string(row.column_text(0)), row.column_int(1));
                            });
    }));
    ASSERT_EQ(indexed.size(), plain.size()) << limit;
    for (size_t i = 0; i < plain.size(); ++i)
      EXPECT_EQ(indexed[i].first, plain[i].first) << limit << " at " << i;
    // Whole groups of one time agree as sets; only the last group may be cut differently by the limit.
    const std::string last = plain.empty() ? "" : plain.back().first;
    // For limit 1 the only row belongs to the last group, so both sets stay empty and the
    // comparison of times decides alone. From 3000 on nothing is cut, so the last group is
    // compared as well.
    std::set<Row> a, b;
    for (size_t i = 0; i < plain.size(); ++i) {
      if (indexed[i].first != last || limit >= 3000) a.insert(indexed[i]);
      if (plain[i].first != last || limit >= 3000) b.insert(plain[i]);
    }
    EXPECT_EQ(a, b) << limit;
  }
}
