// The SQLite layer on real files: row loops, values passed between statements, the open options, lock
// detection and the online backup.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mail_core/store/sqlite.hpp"
#include "store_fixture.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using mail_core::sqlite::Backup;
using mail_core::sqlite::Connection;
using mail_core::sqlite::OpenOptions;
using mail_core::sqlite::Statement;
using mail_core::sqlite::Value;
using store_fixture::ok;
namespace sqlite = mail_core::sqlite;

// Each test runs on a fixture object of its own, so two tests can both use "source.sqlite" without
// meeting. Connections made inside a test body are destroyed before the fixture and its directory,
// which keeps the files in place while they are open.
class SqliteLayer : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.file(name); }

  // A file with the numbers 1 to n in table t(n).
  Connection numbers(const std::string& name, int n) {
    Connection c = ok(Connection::open(path(name)));
    ok(c.exec("CREATE TABLE t(n INTEGER)"));
    // The recursion adds i+1 while i is below n: for n=5 the row 5 fails i<5 and ends it, leaving
    // 1 to 5. The first SELECT has no condition, so an n of 0 would still insert the row 1. On the
    // new table the rowids run along with the numbers.
    ok(c.exec("WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM s WHERE i<" + std::to_string(n) +
              ") INSERT INTO t SELECT i FROM s"));
    return c;
  }

  test_support::TempDir dir_{"corvenzo-sqlite"};
};

// The same query runs with callbacks of different return types, and each run records both its
// result and the rows seen. The entries of cases must stay in the order of want, since the check
// pairs them by index.
TEST_F(SqliteLayer, RowLoopsStopWhereTheirCallbackSays) {
  Connection c = numbers("rows.sqlite", 5);
  constexpr const char* kSql = "SELECT n FROM t WHERE n>=? ORDER BY n";
  std::vector<int64_t> seen;
  // Returns nothing, so a loop given this callback alone has no way to stop early and runs to the
  // last row.
  auto read = [&](const Statement& row) { seen.push_back(row.column_int(0)); };

  ok(c.for_each_row(kSql, {Value(int64_t{2})}, read));
  EXPECT_EQ(seen, (std::vector<int64_t>{2, 3, 4, 5}));

  struct Case {
    const char* name;
    base::Result<void> result;
    std::vector<int64_t> seen;
  };
  std::vector<Case> cases;
  seen.clear();
  // The members in braces are evaluated from left to right, so the loop has filled seen before the
  // third member copies it. Clearing seen between cases keeps the rows of one run out of the next.
  cases.push_back({"bool",
                   c.for_each_row(kSql, {Value(int64_t{1})},
                                  [&](const Statement& row) {
                                    read(row);
                                    // False at row 2 ends the loop after that row was recorded,
                                    // giving {1, 2}. Stopping this way counts as success, not as
                                    // an error.
                                    return row.column_int(0) < 2;
                                  }),
                   seen});
  seen.clear();
  cases.push_back({"Result<void>",
                   c.for_each_row(kSql, {Value(int64_t{1})},
                                  [&](const Statement& row) -> base::Result<void> {
                                    read(row);
                                    // An error from the callback ends the loop and becomes its
                                    // result. The chain holds just "three", so the loop adds no
                                    // context of its own.
                                    if (row.column_int(0) == 3) return base::fail("three");
                                    return {};
                                  }),
                   seen});
  seen.clear();
  cases.push_back({"Result<bool>",
                   c.for_each_row(kSql, {Value(int64_t{1})},
                                  [&](const Statement& row) -> base::Result<bool> {
                                    read(row);
                                    // A Result<bool> carries both signals: its value false stops
                                    // the loop with success, here after row 4 was recorded, while
                                    // an error would fail it.
                                    return row.column_int(0) < 4;
                                  }),
                   seen});
  seen.clear();
  // No n reaches 9, so the callback is not called and the loop still succeeds.
  cases.push_back({"no rows", c.for_each_row(kSql, {Value(int64_t{9})}, read), seen});
  seen.clear();
  cases.push_back({"bad SQL", c.for_each_row("SELECT n FROM nowhere", {}, read), seen});

  // Each pair holds the expected error chain, empty for success, and the rows seen before the loop
  // ended.
  const std::vector<std::pair<std::vector<std::string>, std::vector<int64_t>>> want = {
      {{}, {1, 2}}, {{"three"}, {1, 2, 3}}, {{}, {1, 2, 3, 4}}, {{}, {}}, {{"no such table: nowhere"}, {}}};
  ASSERT_EQ(cases.size(), want.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(cases[i].result ? std::vector<std::string>{} : cases[i].result.error().chain(), want[i].first);
    EXPECT_EQ(cases[i].seen, want[i].second);
  }
}

TEST_F(SqliteLayer, ColumnValuesKeepTheirKindAcrossStatements) {
  Connection c = ok(Connection::open(":memory:"));
  // The column has no declared type, so SQLite applies no conversion and the five rows keep five
  // different storage classes. The blob is the three bytes 0, 255 and 'A'.
  ok(c.exec("CREATE TABLE v(x); INSERT INTO v VALUES(NULL),(7),(2.5),('tè'),(x'00ff41')"));
  // ?1 appears twice but is one parameter: a single bind feeds both typeof and the value read back
  // from column 1.
  auto copy = ok(c.prepare("SELECT typeof(?1), ?1"));
  std::vector<std::string> kinds;
  auto st = ok(c.prepare("SELECT x FROM v ORDER BY rowid"));
  ok(st.for_each_row([&](const Statement& row) -> base::Result<void> {
    // SQLite refuses to bind on a statement that was stepped and not reset, and copy still stands
    // on its row from the previous pass.
    copy.reset();
    if (auto r = copy.bind_column(1, row, 0); !r) return r;
    // step() yields a value where this callback returns none, so the error is moved into a new
    // result instead of returning r as it is.
    if (auto r = copy.step(); !r) return base::fail(std::move(r.error()));
    kinds.emplace_back(copy.column_text(0));
    EXPECT_EQ(copy.column_type(1), row.column_type(0));
    const Statement::Stored stored = row.column_stored(0);
    EXPECT_EQ(stored.type, row.column_type(0));
    if (stored.type == sqlite::kText || stored.type == sqlite::kBlob) {
      EXPECT_EQ(stored.bytes, row.column_blob(0));
    }
    return {};
  }));
  EXPECT_EQ(kinds, (std::vector<std::string>{"null", "integer", "real", "text", "blob"}));

  // Bytes as stored: an embedded NUL is kept and no terminator is added.
  auto blob = ok(c.prepare("SELECT x FROM v WHERE typeof(x)='blob'"));
  // The column reads below need the statement standing on its row, so the test ends here if there
  // is none.
  ASSERT_TRUE(ok(blob.step()));
  // The length 3 is given because a view built from the bare pointer would end at the leading NUL.
  // The literal is split because 'A' is a hex digit and would otherwise be read as part of the
  // \xff escape.
  EXPECT_EQ(blob.column_blob(0), std::string_view("\0\xff"
                                                  "A",
                                                  3));
  EXPECT_EQ(blob.column_stored(0).type, sqlite::kBlob);

  EXPECT_EQ(ok(c.query_text("SELECT x FROM v WHERE typeof(x)='text'")), std::optional<std::string>("tè"));
  // WHERE 0 matches nothing: a query without a row answers nullopt, not an error.
  EXPECT_EQ(ok(c.query_text("SELECT x FROM v WHERE 0")), std::nullopt);
}

TEST_F(SqliteLayer, ReadOnlyOpenNeitherWritesNorCreates) {
  // The returned connection is a temporary and is gone at the end of this statement, so the file
  // is complete and closed before the read-only open.
  numbers("ro.sqlite", 3);
  OpenOptions read_only;
  read_only.read_only = true;
  read_only.checkpoint_on_close = false;
  read_only.busy_timeout_ms = 10;
  Connection c = ok(Connection::open(path("ro.sqlite"), read_only));
  EXPECT_EQ(ok(c.query_int("SELECT COUNT(*) FROM t")), std::optional<int64_t>(3));
  auto write = c.exec("INSERT INTO t VALUES(4)");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().message(), "attempt to write a readonly database");
  // A refused write is a failure but not a lock, so a caller asking busy() is not told to try
  // again.
  EXPECT_FALSE(c.busy());

  auto missing = Connection::open(path("missing.sqlite"), read_only);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "unable to open database file");
  // The error alone would not show whether the attempt left an empty file behind, so the path
  // itself is checked.
  EXPECT_FALSE(std::filesystem::exists(path("missing.sqlite")));
}

TEST_F(SqliteLayer, BusyTellsALockFromOtherFailures) {
  Connection holder = numbers("locked.sqlite", 3);
  // With a write-ahead log, SQLite lets readers go on beside BEGIN EXCLUSIVE. Exclusive locking
  // mode keeps them out too, so the count by the other connection meets a lock.
  ok(holder.exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; INSERT INTO t VALUES(4)"));
  OpenOptions quick;
  quick.busy_timeout_ms = 1;
  // Opening succeeds although the file is locked; the lock shows at the first read.
  Connection other = ok(Connection::open(path("locked.sqlite"), quick));
  auto locked = other.query_int("SELECT COUNT(*) FROM t");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(), "database is locked");
  EXPECT_TRUE(other.busy());

  // Going back to NORMAL does not free the file lock at once: SQLite drops it at the next access
  // to the database, hence the SELECT. The committed insert then makes the other connection count
  // 4.
  ok(holder.exec("COMMIT; PRAGMA locking_mode=NORMAL; SELECT COUNT(*) FROM t"));
  EXPECT_EQ(ok(other.query_int("SELECT COUNT(*) FROM t")), std::optional<int64_t>(4));
  // A syntax error fails as well, but busy() must be false after it, although it was true after
  // the lock above.
  EXPECT_FALSE(other.query_int("SELEKT 1"));
  EXPECT_FALSE(other.busy());
}

// Statements prepared again from the same text are kept ones: each must come back as a fresh one would.
TEST_F(SqliteLayer, KeptStatementsComeBackAsFreshOnes) {
  Connection c = numbers("kept.sqlite", 3);
  constexpr const char* kSql = "SELECT ?1, n FROM t ORDER BY n";
  // The statement is destroyed on return after a single step, so it goes back half read. Without a
  // bound value, parameter 1 reads as NULL and is reported as -1.
  auto first_row = [&](std::optional<int64_t> bound) {
    Statement st = ok(c.prepare(kSql));
    if (bound) ok(st.bind_int(1, *bound));
    EXPECT_TRUE(ok(st.step()));
    return std::make_pair(st.column_is_null(0) ? int64_t{-1} : st.column_int(0), st.column_int(1));
  };
  // Left after one row, with a value bound: the next use starts over, with nothing bound.
  EXPECT_EQ(first_row(7), std::make_pair(int64_t{7}, int64_t{1}));
  // A leftover binding would show 7 instead of -1, and a leftover position would show n=2 instead
  // of 1.
  EXPECT_EQ(first_row(std::nullopt), std::make_pair(int64_t{-1}, int64_t{1}));

  // The same text inside its own row loop: the two statements run apart.
  std::vector<std::pair<int64_t, int64_t>> pairs;
  // Three outer rows times three inner rows give 9 pairs, the last one (3,3). If both loops shared
  // one statement, the inner one would move the outer one's position.
  ok(c.for_each_row("SELECT n FROM t ORDER BY n", {}, [&](const Statement& outer) {
    ok(c.for_each_row("SELECT n FROM t ORDER BY n", {}, [&](const Statement& inner) {
      pairs.emplace_back(outer.column_int(0), inner.column_int(0));
    }));
  }));
  EXPECT_EQ(pairs.size(), 9u);
  EXPECT_EQ(pairs.back(), std::make_pair(int64_t{3}, int64_t{3}));

  // A statement left half read holds no lock once it is gone: another connection may write at once.
  {
    Statement st = ok(c.prepare("SELECT n FROM t"));
    EXPECT_TRUE(ok(st.step()));
  }
  OpenOptions quick;
  // With 1 ms to wait, a read lock left behind would fail the write rather than just delay it.
  quick.busy_timeout_ms = 1;
  Connection writer = ok(Connection::open(path("kept.sqlite"), quick));
  ok(writer.run("INSERT INTO t VALUES(4)"));

  // A changed table under a kept text: the statement reads the new one.
  ok(c.exec("DROP TABLE t; CREATE TABLE t(n TEXT, m INTEGER); INSERT INTO t VALUES('x', 1)"));
  // The same text as the half-read statement above, now over a table whose n has another type and
  // other content.
  Statement again = ok(c.prepare("SELECT n FROM t"));
  EXPECT_TRUE(ok(again.step()));
  EXPECT_EQ(again.column_text(0), "x");

  // More texts than are kept, then the first again; and a statement that outlives its connection.
  for (int i = 0; i < static_cast<int>(Connection::kKeptStatements) + 10; ++i)
    EXPECT_EQ(ok(c.query_int("SELECT " + std::to_string(i))), std::optional<int64_t>(i));
  EXPECT_EQ(ok(c.query_int("SELECT 0")), std::optional<int64_t>(0));
  Statement orphan = ok(c.prepare("SELECT 1"));
  // Replacing the connection lets go of the old one while orphan still exists; orphan is released
  // after it. That order is the point, and the reverse would not test it.
  c = Connection();
  orphan = Statement();
}

TEST_F(SqliteLayer, BackupCopiesEveryPageStepByStep) {
  // 20,000 rows fill far more than two steps of 4 pages, so the loop below passes through
  // intermediate states.
  Connection source = numbers("source.sqlite", 20'000);
  Connection copy = ok(Connection::open(path("copy.sqlite")));
  Backup backup = ok(Backup::start(copy, source));
  int steps = 0;
  int furthest = 0;
  for (;;) {
    auto progress = ok(backup.step(4));
    ++steps;
    if (progress == Backup::Progress::kDone) break;
    // Any other outcome ends the test here; otherwise a step that makes no progress could loop
    // forever.
    ASSERT_EQ(progress, Backup::Progress::kCopied);
    // Pages copied so far: with 50 in total and 46 remaining, 4 are reached. The number must grow
    // with each step that is not the last.
    const int reached = backup.pagecount() - backup.remaining();
    EXPECT_GT(reached, furthest);
    furthest = reached;
  }
  EXPECT_GT(steps, 2);
  // A step after the end answers kDone again and does not fail.
  EXPECT_EQ(ok(backup.step(4)), Backup::Progress::kDone);
  // The sum of 1 to 20,000 is 200,010,000, so a lost or repeated row would change it.
  EXPECT_EQ(ok(copy.query_int("SELECT sum(n) FROM t")), std::optional<int64_t>(int64_t{20'000} * 20'001 / 2));
  EXPECT_EQ(ok(copy.query_text("PRAGMA integrity_check")), std::optional<std::string>("ok"));
}

TEST_F(SqliteLayer, BackupFailsWithTheDestinationsError) {
  Connection source = numbers("source.sqlite", 10);
  Connection copy = ok(Connection::open(path("copy.sqlite")));
  // BEGIN without COMMIT leaves the insert's write transaction open on the destination.
  ok(copy.exec("CREATE TABLE x(y); BEGIN; INSERT INTO x VALUES(1)"));
  // A destination inside a write transaction cannot take a backup.
  auto started = Backup::start(copy, source);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "destination database is in use");
}

}  // namespace

namespace {

// A rowid set holds what it is given wherever the rowid falls, and statements fill and test it inside SQLite.
TEST_F(SqliteLayer, RowidSetsHoldEveryRowidAndServeTheirStatements) {
  // The values sit on both sides of the word border at 63 and 64 and at both ends of the integer
  // range. 5 and 1001 come twice and the order is mixed.
  const std::vector<int64_t> given = {5, 0, 1, 63, 64, 1000, 1001, -5, INT64_MAX, INT64_MIN, 5, 1001};
  sqlite::RowidSet set(1000);
  for (int64_t r : given)
    set.insert(r);
  const std::vector<int64_t> members = {INT64_MIN, -5, 0, 1, 5, 63, 64, 1000, 1001, INT64_MAX};
  // Twelve insertions leave ten members, in ascending order and without the two repeats.
  EXPECT_EQ(set.members(), members);
  EXPECT_EQ(set.size(), members.size());
  EXPECT_EQ(set.outside(), 3u);  // the bitmap reaches the end of its last word, 1023
  // Neighbours of members: a bit set one place off would show here.
  for (int64_t r : std::vector<int64_t>{2, 62, 65, 999, 1002, -1, INT64_MAX - 1})
    EXPECT_FALSE(set.contains(r)) << r;
  for (int64_t r : members)
    EXPECT_TRUE(set.contains(r)) << r;

  Connection c = numbers("set.sqlite", 3000);
  // Both extra rows have n=0 and so pass n%7=0, while their rowids lie beyond either end of the
  // bitmap.
  ok(c.exec("INSERT INTO t(rowid,n) VALUES(-7,0),(9223372036854775807,0)"));
  sqlite::RowidSet odd(2000);
  {
    Statement st = ok(c.prepare("SELECT rowid_collect(?,rowid) FROM t WHERE n%7=0"));
    // The statement gets the address of the set, so odd is declared outside the block and outlives
    // the statement that fills it.
    ok(st.bind_rowid_set(1, &odd));
    ok(st.run());
  }
  std::vector<int64_t> expected, kept;
  // The same filter in plain SQL gives the reference list, sorted by rowid as members() is.
  ok(c.for_each_row("SELECT rowid FROM t WHERE n%7=0 ORDER BY rowid", {},
                    [&](const Statement& row) { expected.push_back(row.column_int(0)); }));
  EXPECT_EQ(odd.members(), expected);
  {
    Statement st = ok(c.prepare("SELECT rowid FROM t WHERE rowid_in(?,rowid) ORDER BY rowid"));
    ok(st.bind_rowid_set(1, &odd));
    ok(st.for_each_row([&](const Statement& row) { kept.push_back(row.column_int(0)); }));
  }
  EXPECT_EQ(kept, expected);
  // Without a set bound: collecting fails, testing answers NULL.
  EXPECT_FALSE(c.query_int("SELECT rowid_collect(?,rowid) FROM t", {Value(int64_t{1})}));
  // IS NULL turns the NULL answer into a 1 that can be compared.
  EXPECT_EQ(ok(c.query_int("SELECT rowid_in(?,1) IS NULL", {Value(int64_t{1})})), std::optional<int64_t>(1));
}

// A predicate sees its text arguments as texts and any other as none; its none is NULL.
TEST_F(SqliteLayer, PredicatesSeeTextsAndAnswerNullWhenTheyCannotTell) {
  Connection c = ok(Connection::open(path("predicate.sqlite")));
  // The 2 is the number of arguments, which lets the lambda read a[0] and a[1] without checking
  // the size. A call with one argument fails, as the last check shows.
  ok(c.define_predicate("starts_with", 2,
                        [](const std::vector<std::optional<std::string_view>>& a) -> std::optional<bool> {
                          if (!a[0] || !a[1]) return std::nullopt;
                          return a[0]->starts_with(*a[1]);
                        }));
  struct Case {
    const char* sql;
    std::optional<int64_t> answer;
  };
  // The blob x'616263' holds the bytes of "abc" and 12 would print as "12", yet neither is
  // converted to text, so both answer NULL. The last case carries a NUL inside its texts.
  for (const Case& k : std::vector<Case>{{"SELECT starts_with('abc','ab')", 1},
                                         {"SELECT starts_with('abc','b')", 0},
                                         {"SELECT starts_with(x'616263','a') IS NULL", 1},
                                         {"SELECT starts_with(12,'1') IS NULL", 1},
                                         {"SELECT starts_with(NULL,'a') IS NULL", 1},
                                         {"SELECT starts_with('a'||char(0)||'b','a'||char(0))", 1}})
    EXPECT_EQ(ok(c.query_int(k.sql)), k.answer) << k.sql;
  EXPECT_FALSE(c.query_int("SELECT starts_with('a')"));
}

}  // namespace
