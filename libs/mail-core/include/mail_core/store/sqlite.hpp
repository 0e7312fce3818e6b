#pragma once
// A thin RAII layer over the SQLite C API: connections, statements with bound values, row loops, batches,
// transactions that roll back on every error path and the online backup. Errors are SQLite's own messages.
//
//   auto db = sqlite::Connection::open(path);
//   auto st = db->prepare("SELECT id,subject FROM message WHERE accountId=?", {Value(account)});
//   auto r = st->for_each_row([&](const sqlite::Statement& row) { ids.emplace_back(row.column_text(0)); });
//
// Nothing outside this layer sees the C API: its handles stay inside the library.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "mail_core/foundation.hpp"
#include "mail_core/store/sql_value.hpp"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_backup;

namespace mail_core::sqlite {

// The kind of a column's value, numbered as SQLite numbers its fundamental datatypes.
enum ColumnType : int { kInteger = 1, kFloat = 2, kText = 3, kBlob = 4, kNull = 5 };

class Statement;
class StatementCache;

// A set of rowids that a statement fills or tests inside SQLite, bound to it with bind_rowid_set:
//   SELECT rowid_collect(?1,rowid) FROM messageFts WHERE messageFts MATCH ?2   -- adds every match
//   SELECT rowid FROM message WHERE rowid_in(?1,rowid) ORDER BY date DESC      -- keeps the members
// so that rows that only pass through a test never come out of the engine one call at a time. Rowids up
// to the bound given at construction sit in a bitmap, any others in a sorted list beside it.
class RowidSet {
 public:
  explicit RowidSet(int64_t dense_up_to = 0);
  void insert(int64_t rowid);
  bool contains(int64_t rowid) const;
  size_t size() const { return count_; }
  // Members outside the bitmap's range.
  size_t outside() const { return others_.size(); }
  // Every member, ascending.
  std::vector<int64_t> members() const;

 private:
  std::vector<uint64_t> bits_;
  std::vector<int64_t> others_;  // sorted, without duplicates
  size_t count_ = 0;
};

// A predicate over text arguments, callable from SQL: each argument is its text, or none when it is not a
// text (NULL, a number, a blob); the answer none is SQL's NULL.
using TextPredicate = std::function<std::optional<bool>(const std::vector<std::optional<std::string_view>>&)>;

struct OpenOptions {
  // Opens an existing file for reading only; without it the file is opened read-write and created when
  // missing.
  bool read_only = false;
  // How long a statement waits for another connection's lock before failing with "database is locked".
  std::optional<int> busy_timeout_ms;
  // Off: closing the connection never checkpoints the write-ahead log, even when it is the last one open.
  bool checkpoint_on_close = true;
};

class Connection {
 public:
  // Opens a plain path (never a URI name; ":memory:" is the only special name). SQLite's own mutexes are off:
  // the caller serialises use of the connection.
  static Result<Connection> open(const std::string& path, const OpenOptions& options = {});
  // A connection to an in-memory database that starts as a copy of image, the bytes of a database file as
  // serialize() gives them (rollback journal, not WAL). SQLite checks the header on first use: a damaged
  // image fails at the first statement, not here.
  static Result<Connection> open_image(std::string_view image);
  // The main database as the bytes of its file, for open_image.
  Result<std::string> serialize();

  Connection() = default;
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;

  // Statements are kept per connection, keyed by their text: preparing a text again hands back the one kept,
  // reset, unless it is in use (then a fresh one is prepared). A statement goes back, reset and with its
  // bindings cleared, when it is destroyed; the least recently used are finalized past kKeptStatements.
  Result<Statement> prepare(std::string_view sql);
  static constexpr size_t kKeptStatements = 128;
  // Prepared with the parameters bound from 1 in order.
  Result<Statement> prepare(std::string_view sql, const std::vector<Value>& params);
  // Runs a batch of statements separated by semicolons.
  Result<void> exec(const std::string& sql);
  // Runs one statement with parameters, ignoring rows.
  Result<void> run(std::string_view sql, const std::vector<Value>& params = {});
  // The first column of the first row as an integer; none without a row.
  Result<std::optional<int64_t>> query_int(std::string_view sql, const std::vector<Value>& params = {});
  // The first column of the first row as a text; none without a row.
  Result<std::optional<std::string>> query_text(std::string_view sql, const std::vector<Value>& params = {});
  // Runs one statement and calls fn for every row, as Statement::for_each_row does.
  template <class F>
  Result<void> for_each_row(std::string_view sql, const std::vector<Value>& params, F&& fn);

  Result<void> set_busy_timeout(int ms);
  bool in_transaction() const;
  int64_t changes() const;
  int64_t last_insert_rowid() const;
  // The connection's current error message.
  std::string error_message() const;
  // The last call that failed on this connection failed because another connection held a lock
  // (SQLITE_BUSY or SQLITE_LOCKED): trying again later may succeed.
  bool busy() const;
  // Calls fn with the text of every statement the connection starts, as SQLite's trace hook reports it,
  // until it is called again (an empty fn stops it). For tests and benchmarks that count what an operation
  // runs.
  void trace_statements(std::function<void(std::string_view)> fn);
  // Makes `fn` callable from this connection's SQL as name(arg, ...) with `args` arguments. Deterministic:
  // SQLite may call it once for equal arguments within a statement.
  Result<void> define_predicate(const std::string& name, int args, TextPredicate fn);

 private:
  friend class Backup;
  friend class Tokenizer;
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  explicit Connection(sqlite3* db);
  // Declared before the connection, so that it outlives it.
  std::shared_ptr<std::function<void(std::string_view)>> trace_;
  std::unique_ptr<sqlite3, Closer> db_;
  // Declared after it, so that the kept statements are finalized first.
  std::shared_ptr<StatementCache> cache_;
};

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept
      : stmt_(other.stmt_), conn_(other.conn_), home_(std::move(other.home_)), slot_(other.slot_) {
    other.stmt_ = nullptr;
    other.slot_ = nullptr;
  }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // One step: true with a row ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end, ignoring rows.
  Result<void> run();
  // Steps to the end and calls fn(const Statement&) for every row. fn returns void, or bool (false stops the
  // loop), or Result<void> (an error stops it and is the loop's result), or Result<bool> (both).
  template <class F>
  Result<void> for_each_row(F&& fn);
  // Ready for another run with new bindings.
  void reset();

  // Parameters count from 1, as in SQL. Texts are copied, unless kNoCopy promises that they stay alive and
  // unchanged until the statement is reset or destroyed.
  enum Copy { kCopy, kNoCopy };
  Result<void> bind(int index, const Value& value, Copy copy = kCopy);
  Result<void> bind_all(const std::vector<Value>& values, Copy copy = kCopy);
  Result<void> bind_null(int index);
  Result<void> bind_int(int index, int64_t v);
  Result<void> bind_double(int index, double v);
  Result<void> bind_text(int index, std::string_view v, Copy copy = kCopy);
  Result<void> bind_blob(int index, std::string_view v, Copy copy = kCopy);
  // The value of column `column` of `row`'s current row, bound as it is (a copy, kind included: a blob stays
  // a blob). `row` may belong to another statement of the same connection.
  Result<void> bind_column(int index, const Statement& row, int column);
  // The set, for rowid_collect and rowid_in; it must outlive the statement's run (until reset).
  Result<void> bind_rowid_set(int index, RowidSet* set);

  // Columns of the current row, counted from 0. Texts and blobs are valid until the next step or reset.
  int column_count() const;
  const char* column_name(int i) const;
  ColumnType column_type(int i) const;
  int64_t column_int(int i) const;
  double column_double(int i) const;
  std::string_view column_text(int i) const;
  // The bytes of a blob, or of a text as stored in the archive's encoding, without a terminating NUL.
  std::string_view column_blob(int i) const;
  bool column_is_null(int i) const;
  // The column's kind and, for a text or a blob, its bytes as stored, read through one handle of the value:
  // cheaper than asking for the kind and the bytes apart in a loop over many rows.
  struct Stored {
    ColumnType type;
    std::string_view bytes;
  };
  Stored column_stored(int i) const;

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, sqlite3* conn) : stmt_(stmt), conn_(conn) {}
  // Hands the statement back to its connection's cache, or finalizes it.
  void release();
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* conn_ = nullptr;
  // The cache the statement came from and its entry there; none for a statement prepared outside it.
  std::weak_ptr<StatementCache> home_;
  void* slot_ = nullptr;
};

// A transaction begun with "BEGIN DEFERRED" (or IMMEDIATE). Unless committed, it is rolled back when the
// object goes away; the rollback's own error is ignored, the first error is what the caller reports.
class Transaction {
 public:
  enum class Kind { kDeferred, kImmediate };
  static Result<Transaction> begin(Connection& conn, Kind kind = Kind::kDeferred);

  Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  // COMMIT; when that fails and the connection is still inside the transaction, ROLLBACK.
  Result<void> commit();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

// SQLite's online backup of the main database of one connection into that of another, some pages at a time,
// while other connections may go on using the source. Both connections must outlive it. A backup that is not
// done when it goes away is abandoned; the destination then holds a partial copy.
class Backup {
 public:
  // Fails with the destination's error.
  static Result<Backup> start(Connection& destination, Connection& source);

  Backup(Backup&& other) noexcept : backup_(other.backup_), destination_(other.destination_) {
    other.backup_ = nullptr;
  }
  Backup(const Backup&) = delete;
  Backup& operator=(const Backup&) = delete;
  Backup& operator=(Backup&&) = delete;
  ~Backup();

  enum class Progress {
    kDone,    // every page is copied and the backup is finished
    kCopied,  // some pages were copied; more remain
    kBusy,    // the source or the destination was locked; nothing was copied, try again later
  };
  // Copies up to `pages` more pages (all of them when negative). An error finishes the backup and is the
  // destination's error.
  Result<Progress> step(int pages);
  // Pages still to copy and pages in the source, as of the last step. When another connection writes to the
  // source, the backup starts over and these grow again.
  int remaining() const;
  int pagecount() const;

 private:
  Backup(sqlite3_backup* backup, sqlite3* destination) : backup_(backup), destination_(destination) {}
  sqlite3_backup* backup_;
  sqlite3* destination_;
};

// The full-text module's tokenizer of one connection, which splits and folds text exactly as the full-text
// index does: what a full-text query matches can then be tested on a row's own text.
class Tokenizer {
 public:
  // The tokenizer `name` with its default options. The connection must outlive it.
  static Result<Tokenizer> open(Connection& conn, const char* name);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  // Calls fn(token) for every token of `text` (as a query's text when `query`), in order, until fn returns
  // false.
  template <class F>
  Result<void> tokenize(std::string_view text, bool query, F&& fn) {
    using Fn = std::remove_reference_t<F>;
    return run(
        text, query,
        [](void* ctx, std::string_view token) -> bool { return (*static_cast<Fn*>(ctx))(token); },
        static_cast<void*>(&fn));
  }

 private:
  struct Impl;
  explicit Tokenizer(std::unique_ptr<Impl> impl);
  Result<void> run(std::string_view text, bool query, bool (*cb)(void*, std::string_view), void* ctx);
  std::unique_ptr<Impl> impl_;
};

// Where SQLite sorts a value of this column type, before comparing within the class: NULL (0), then numbers
// (1), then texts (2), then blobs (3).
int sort_class(int column_type);

// Rolls back if the connection is inside a transaction, ignoring the error.
void rollback_quietly(Connection& conn);

// ---------------------------------------------------------------------------------------------------------
// Templates

template <class F>
Result<void> Statement::for_each_row(F&& fn) {
  using R = std::invoke_result_t<F&, const Statement&>;
  const Statement& row = *this;
  for (;;) {
    auto stepped = step();
    if (!stepped) return fail(std::move(stepped.error()));
    if (!*stepped) return {};
    if constexpr (std::is_void_v<R>) {
      fn(row);
    } else if constexpr (std::is_same_v<R, bool>) {
      if (!fn(row)) return {};
    } else if constexpr (std::is_same_v<R, Result<void>>) {
      if (auto r = fn(row); !r) return r;
    } else {
      static_assert(std::is_same_v<R, Result<bool>>,
                    "for_each_row: fn returns void, bool, Result<void> or Result<bool>");
      auto r = fn(row);
      if (!r) return fail(std::move(r.error()));
      if (!*r) return {};
    }
  }
}

template <class F>
Result<void> Connection::for_each_row(std::string_view sql, const std::vector<Value>& params, F&& fn) {
  auto st = prepare(sql, params);
  if (!st) return fail(std::move(st.error()));
  return st->for_each_row(std::forward<F>(fn));
}

}  // namespace mail_core::sqlite
