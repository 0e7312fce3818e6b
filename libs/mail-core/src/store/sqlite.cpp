#include "mail_core/store/sqlite.hpp"

#include <sqlite3.h>

#include <climits>
#include <cstring>

namespace mail_core::sqlite {

namespace {
Error sqlite_error(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error(msg ? msg : "unknown SQLite error");
}
}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Statement

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    conn_ = other.conn_;
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Result<void> Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return fail(sqlite_error(conn_, rc));
  return {};
}

Result<void> Statement::bind_int(int index, int64_t v) {
  int rc = sqlite3_bind_int64(stmt_, index, v);
  if (rc != SQLITE_OK) return fail(sqlite_error(conn_, rc));
  return {};
}

Result<void> Statement::bind_double(int index, double v) {
  int rc = sqlite3_bind_double(stmt_, index, v);
  if (rc != SQLITE_OK) return fail(sqlite_error(conn_, rc));
  return {};
}

Result<void> Statement::bind_text(int index, std::string_view v, Copy copy) {
  int rc = sqlite3_bind_text64(stmt_, index, v.data(), v.size(), copy == kCopy ? SQLITE_TRANSIENT : SQLITE_STATIC,
                               SQLITE_UTF8);
  if (rc != SQLITE_OK) return fail(sqlite_error(conn_, rc));
  return {};
}

Result<void> Statement::bind(int index, const Value& value, Copy copy) {
  switch (value.index()) {
    case 0: return bind_null(index);
    case 1: return bind_int(index, std::get<1>(value));
    case 2: return bind_double(index, std::get<2>(value));
    default: return bind_text(index, std::get<3>(value), copy);
  }
}

Result<void> Statement::bind_all(const std::vector<Value>& values, Copy copy) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (auto r = bind(static_cast<int>(i + 1), values[i], copy); !r) return r;
  }
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite_error(conn_, rc));
}

Result<void> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return fail(std::move(r.error()));
    if (!*r) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
const char* Statement::column_name(int i) const { return sqlite3_column_name(stmt_, i); }
int Statement::column_type(int i) const { return sqlite3_column_type(stmt_, i); }
int64_t Statement::column_int(int i) const { return sqlite3_column_int64(stmt_, i); }
double Statement::column_double(int i) const { return sqlite3_column_double(stmt_, i); }
bool Statement::column_is_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

std::string_view Statement::column_text(int i) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  if (!p) return {};
  return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
}

// ---------------------------------------------------------------------------------------------------------
// Connection

void Connection::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Result<Connection> Connection::open(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail("path contains a NUL byte");
  sqlite3* db = nullptr;
  // No SQLITE_OPEN_URI: a "file:...?..." text is a file name like any other, so the file that was vetted is
  // the file that is opened, with no query options smuggled in.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  // SQLite builds with URI names on by default (Debian's does) read a name starting with "file:" as a URI
  // even without the flag; "./" in front keeps it a plain relative path.
  const std::string name = path.rfind("file:", 0) == 0 ? "./" + path : path;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error e = sqlite_error(db, rc);
    if (db) sqlite3_close_v2(db);
    return fail(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sql.size() > INT_MAX) return fail("SQL text too long");
  int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return fail(sqlite_error(db_.get(), rc));
  }
  return Statement(stmt, db_.get());
}

Result<void> Connection::exec(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return fail(msg);
  }
  return {};
}

Result<void> Connection::run(std::string_view sql, const std::vector<Value>& params) {
  auto st = prepare(sql);
  if (!st) return fail(std::move(st.error()));
  if (auto r = st->bind_all(params); !r) return r;
  return st->run();
}

Result<std::optional<int64_t>> Connection::query_int(std::string_view sql, const std::vector<Value>& params) {
  auto st = prepare(sql);
  if (!st) return fail(std::move(st.error()));
  if (auto r = st->bind_all(params); !r) return fail(std::move(r.error()));
  auto row = st->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::optional<int64_t>();
  return std::optional<int64_t>(st->column_int(0));
}

Result<void> Connection::set_busy_timeout(int ms) {
  int rc = sqlite3_busy_timeout(db_.get(), ms);
  if (rc != SQLITE_OK) return fail(sqlite_error(db_.get(), rc));
  return {};
}

bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_.get()) == 0; }
int64_t Connection::changes() const { return sqlite3_changes64(db_.get()); }
int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }
std::string Connection::error_message() const { return sqlite3_errmsg(db_.get()); }

// ---------------------------------------------------------------------------------------------------------
// Transactions

void rollback_quietly(Connection& conn) {
  if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
}

Result<Transaction> Transaction::begin(Connection& conn, Kind kind) {
  if (auto r = conn.exec(kind == Kind::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"); !r)
    return fail(std::move(r.error()));
  return Transaction(&conn);
}

Transaction::~Transaction() {
  if (conn_) rollback_quietly(*conn_);
}

Result<void> Transaction::commit() {
  Connection* conn = conn_;
  conn_ = nullptr;
  auto r = conn->exec("COMMIT");
  if (!r) rollback_quietly(*conn);
  return r;
}

int sort_class(int column_type) {
  switch (column_type) {
    case SQLITE_NULL: return 0;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: return 1;
    case SQLITE_TEXT: return 2;
    default: return 3;
  }
}

}  // namespace mail_core::sqlite
