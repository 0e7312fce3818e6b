#pragma once
// A thin RAII layer over the SQLite C API: connections, statements with bound values, batches and
// transactions that roll back on every error path. Errors are SQLite's own messages.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "mail_core/foundation.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace mail_core::sqlite {

// A bound parameter: NULL, INTEGER, REAL or TEXT.
using Value = std::variant<std::monostate, int64_t, double, std::string>;

class Connection;

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept : stmt_(other.stmt_), conn_(other.conn_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1, as in SQL. Texts are copied, unless kNoCopy promises that they stay alive and
  // unchanged until the statement is reset or destroyed.
  enum Copy { kCopy, kNoCopy };
  Result<void> bind(int index, const Value& value, Copy copy = kCopy);
  Result<void> bind_all(const std::vector<Value>& values, Copy copy = kCopy);
  Result<void> bind_null(int index);
  Result<void> bind_int(int index, int64_t v);
  Result<void> bind_double(int index, double v);
  Result<void> bind_text(int index, std::string_view v, Copy copy = kCopy);

  // One step: true with a row ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end, ignoring rows.
  Result<void> run();
  // Ready for another run with new bindings.
  void reset();

  int column_count() const;
  const char* column_name(int i) const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int column_type(int i) const;
  int64_t column_int(int i) const;
  double column_double(int i) const;
  std::string_view column_text(int i) const;
  bool column_is_null(int i) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, sqlite3* conn) : stmt_(stmt), conn_(conn) {}
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* conn_ = nullptr;
};

class Connection {
 public:
  // Opens a plain path (never a URI name; ":memory:" is the only special name), read-write, created when
  // missing. SQLite's own mutexes are off: the caller serialises use of the connection.
  static Result<Connection> open(const std::string& path);

  Connection() = default;
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;

  Result<Statement> prepare(std::string_view sql);
  // Runs a batch of statements separated by semicolons.
  Result<void> exec(const std::string& sql);
  // Runs one statement with parameters, ignoring rows.
  Result<void> run(std::string_view sql, const std::vector<Value>& params = {});
  // The first column of the first row as an integer; none without a row.
  Result<std::optional<int64_t>> query_int(std::string_view sql, const std::vector<Value>& params = {});

  Result<void> set_busy_timeout(int ms);
  bool in_transaction() const;
  int64_t changes() const;
  int64_t last_insert_rowid() const;
  // The connection's current error message.
  std::string error_message() const;

  sqlite3* raw() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  explicit Connection(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Closer> db_;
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

// Where SQLite sorts a value of this column type, before comparing within the class: NULL (0), then numbers
// (1), then texts (2), then blobs (3).
int sort_class(int column_type);

// Rolls back if the connection is inside a transaction, ignoring the error.
void rollback_quietly(Connection& conn);

}  // namespace mail_core::sqlite
