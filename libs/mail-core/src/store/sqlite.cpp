/*
 * Wraps SQLite's C interface in owning types that report failure through `Result`.
 * `Connection::prepare` hands out a `Statement`, usually borrowed from the connection's
 * `StatementCache`; the caller binds, steps and reads columns, and letting go of the statement
 * resets it for the next user of the same text. `Transaction`, `Backup` and `Tokenizer` work on a
 * connection they do not own, so that connection has to stay alive and in place meanwhile. Error
 * texts are read from the connection's latest error, so they are fetched before another call on it
 * can replace them. Rowid sets and text predicates let SQL call into C++ objects during a query.
 */
#include "mail_core/store/sqlite.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <list>
#include <unordered_map>

namespace mail_core::sqlite {

// `column_type` and `column_stored` cast SQLite's type codes straight to `ColumnType`, which is
// right only while the numbers agree.
static_assert(kInteger == SQLITE_INTEGER && kFloat == SQLITE_FLOAT && kText == SQLITE_TEXT &&
              kBlob == SQLITE_BLOB && kNull == SQLITE_NULL);

namespace {
// With a connection the message is that of its latest failed call, so this runs before any cleanup
// on `db`. Without one, only the general text for `rc` is available.
Error sqlite_error(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error(msg ? msg : "unknown SQLite error");
}

// Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517 (0x205), and
// 0x205 & 0xff is 5, SQLITE_BUSY.
bool is_busy(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}
}  // namespace

// ---------------------------------------------------------------------------------------------------------
// The kept statements of one connection

// Entries live in a list, most recently used first, so that an entry handed out stays where it is while its
// statement is in use; the index finds an entry by its text.
class StatementCache {
 public:
  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };

  StatementCache() = default;
  // A copy would finalize the same statements a second time, and its index would still point into
  // the first cache's list.
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  // Statements in use are finalized by their holders, which find the cache gone.
  ~StatementCache() {
    for (Entry& e : entries_)
      if (!e.in_use) sqlite3_finalize(e.stmt);
  }

  // The kept statement of `sql`, marked in use; null when there is none or it is in use already.
  Entry* take(std::string_view sql) {
    auto it = index_.find(sql);
    if (it == index_.end() || it->second->in_use) return nullptr;
    // Splicing relinks the node without moving it, so the iterator in `index_` and any `Entry*`
    // already handed out stay valid.
    entries_.splice(entries_.begin(), entries_, it->second);
    it->second->in_use = true;
    return &*it->second;
  }

  // Keeps a statement just prepared from `sql` (none of that text is kept yet), marked in use.
  Entry* keep(std::string_view sql, sqlite3_stmt* stmt) {
    // Room is made before the new entry goes in, so the entry about to be handed out cannot be the
    // one evicted.
    if (index_.size() >= Connection::kKeptStatements) evict_one();
    entries_.push_front(Entry{std::string(sql), stmt, true});
    // The key views the entry's own string, not the caller's `sql`, which may be gone after this
    // call. The list node never moves, so the view holds even for short strings stored inside the
    // string object.
    index_.emplace(std::string_view(entries_.front().sql), entries_.begin());
    return &entries_.front();
  }

  bool holds(std::string_view sql) const { return index_.count(sql) != 0; }

  // The statement of `entry` is idle again.
  static void give_back(Entry* entry) {
    // Resetting ends the statement's run, so an idle one does not keep a read transaction open.
    // Its return value repeats the error of the last step, which `step` has already reported.
    // Clearing the bindings then drops pointers to text bound without a copy.
    sqlite3_reset(entry->stmt);
    sqlite3_clear_bindings(entry->stmt);
    entry->in_use = false;
  }

 private:
  // The least recently used idle statement goes; when every kept one is in use, the cache grows instead.
  void evict_one() {
    // Walks from the back, the least recently used end; `end()` itself cannot be read, so the step
    // back comes first.
    for (auto it = entries_.end(); it != entries_.begin();) {
      --it;
      if (it->in_use) continue;
      sqlite3_finalize(it->stmt);
      // The index key views `it->sql`, so it must go before the list entry that holds the
      // characters.
      index_.erase(std::string_view(it->sql));
      entries_.erase(it);
      return;
    }
  }

  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::list<Entry> entries_;
  // Declared after `entries_` and so destroyed first, while the strings its keys view still exist.
  std::unordered_map<std::string_view, std::list<Entry>::iterator, Hash, std::equal_to<>> index_;
};

// ---------------------------------------------------------------------------------------------------------
// Statement

void Statement::release() {
  // A borrowed statement goes back to its cache if that still exists, and the cache remains its
  // owner. A statement of its own, or one whose cache is gone, is finalized here. The fields are
  // cleared either way, so a second call does nothing.
  if (!stmt_) return;
  if (slot_) {
    if (auto cache = home_.lock()) {
      StatementCache::give_back(static_cast<StatementCache::Entry*>(slot_));
      stmt_ = nullptr;
      slot_ = nullptr;
      home_.reset();
      return;
    }
  }
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  slot_ = nullptr;
  home_.reset();
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is let go before its fields are overwritten; otherwise it would
    // leak or stay marked in use. The self-assignment test keeps this from releasing the very
    // statement being moved.
    release();
    stmt_ = other.stmt_;
    conn_ = other.conn_;
    home_ = std::move(other.home_);
    slot_ = other.slot_;
    // The source must forget the statement, or its destructor would release it a second time.
    other.stmt_ = nullptr;
    other.slot_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  release();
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
  // Without a copy SQLite keeps the caller's pointer, so those bytes must stay unchanged until the
  // parameter is bound again or cleared. A view whose data pointer is null binds NULL, while an
  // empty `std::string` binds empty text.
  int rc = sqlite3_bind_text64(stmt_, index, v.data(), v.size(),
                               copy == kCopy ? SQLITE_TRANSIENT : SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) return fail(sqlite_error(conn_, rc));
  return {};
}

Result<void> Statement::bind_blob(int index, std::string_view v, Copy copy) {
  int rc =
      sqlite3_bind_blob64(stmt_, index, v.data(), v.size(), copy == kCopy ? SQLITE_TRANSIENT : SQLITE_STATIC);
  if (rc != SQLITE_OK) return fail(sqlite_error(conn_, rc));
  return {};
}

Result<void> Statement::bind(int index, const Value& value, Copy copy) {
  // The cases follow the order of the alternatives in `Value`: null, integer, double, text.
  // Reordering them there would break this switch.
  switch (value.index()) {
    case 0:
      return bind_null(index);
    case 1:
      return bind_int(index, std::get<1>(value));
    case 2:
      return bind_double(index, std::get<2>(value));
    default:
      return bind_text(index, std::get<3>(value), copy);
  }
}

Result<void> Statement::bind_all(const std::vector<Value>& values, Copy copy) {
  for (size_t i = 0; i < values.size(); ++i) {
    // SQLite numbers parameters from 1, so `values[0]` goes to the first one. The first failure
    // stops the loop and leaves the earlier values bound.
    if (auto r = bind(static_cast<int>(i + 1), values[i], copy); !r) return r;
  }
  return {};
}

Result<void> Statement::bind_column(int index, const Statement& row, int column) {
  // Passes the value on with its SQLite type, so a blob stays a blob, which `Value` has no case
  // for here. `row` must be standing on a row.
  int rc = sqlite3_bind_value(stmt_, index, sqlite3_column_value(row.stmt_, column));
  if (rc != SQLITE_OK) return fail(sqlite_error(conn_, rc));
  return {};
}

Result<bool> Statement::step() {
  // True means a row is ready to read, false that the statement has finished. Anything else, a
  // busy database included, is an error.
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite_error(conn_, rc));
}

Result<void> Statement::run() {
  // Steps to the end and drops any rows, since a statement that returns rows has not finished its
  // work at the first one.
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

int Statement::column_count() const {
  return sqlite3_column_count(stmt_);
}
const char* Statement::column_name(int i) const {
  return sqlite3_column_name(stmt_, i);
}
ColumnType Statement::column_type(int i) const {
  return static_cast<ColumnType>(sqlite3_column_type(stmt_, i));
}
// SQLite converts here instead of failing: NULL reads as 0, so a caller who must tell them apart
// asks `column_is_null` first.
int64_t Statement::column_int(int i) const {
  return sqlite3_column_int64(stmt_, i);
}
double Statement::column_double(int i) const {
  return sqlite3_column_double(stmt_, i);
}
bool Statement::column_is_null(int i) const {
  return sqlite3_column_type(stmt_, i) == SQLITE_NULL;
}

std::string_view Statement::column_text(int i) const {
  // The text is fetched before its length, because fetching may convert the value and the length
  // must be that of the converted form. The view points into SQLite's memory and ends with the
  // next step, reset or release of the statement.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  if (!p) return {};
  return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
}

std::string_view Statement::column_blob(int i) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
  // SQLite gives a null pointer for an empty blob as well as for NULL, so both come back as an
  // empty view.
  if (!p) return {};
  return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
}

Statement::Stored Statement::column_stored(int i) const {
  sqlite3_value* v = sqlite3_column_value(stmt_, i);
  // The kind first: reading the bytes marks the value as a blob too.
  const auto type = static_cast<ColumnType>(sqlite3_value_type(v));
  const void* p = sqlite3_value_blob(v);
  // NULL and zero-length values both end here; the type read beforehand still tells them apart.
  if (!p) return {type, {}};
  return {type, std::string_view(static_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(v)))};
}

// ---------------------------------------------------------------------------------------------------------
// Rowid sets

RowidSet::RowidSet(int64_t dense_up_to)
    : bits_(dense_up_to > 0 ? static_cast<size_t>(dense_up_to) / 64 + 1 : 0, 0) {}

// Rowids within the bitmap cost one bit each, all others go to a sorted list. With `dense_up_to`
// 100 the constructor makes 100 / 64 + 1 = 2 words, covering 0 to 127: rowid 70 is bit 6 of word
// 1, while 200 falls in word 3 and so goes to `others_`, as do negative rowids.
void RowidSet::insert(int64_t rowid) {
  const auto r = static_cast<uint64_t>(rowid);
  if (rowid >= 0 && r / 64 < bits_.size()) {
    uint64_t& word = bits_[r / 64];
    const uint64_t bit = uint64_t{1} << (r % 64);
    // Only a bit that was clear counts, so inserting a rowid again leaves `count_` at the number
    // of distinct members.
    if ((word & bit) == 0) ++count_;
    word |= bit;
    return;
  }
  // `others_` stays sorted and without duplicates, which the binary search in `contains` and the
  // order of `members` depend on. Inserting out of order shifts the tail of the vector.
  auto at = std::lower_bound(others_.begin(), others_.end(), rowid);
  if (at != others_.end() && *at == rowid) return;
  others_.insert(at, rowid);
  ++count_;
}

bool RowidSet::contains(int64_t rowid) const {
  const auto r = static_cast<uint64_t>(rowid);
  // The same range test as in `insert`, so a rowid is looked up where it was stored.
  if (rowid >= 0 && r / 64 < bits_.size()) return (bits_[r / 64] >> (r % 64) & 1) != 0;
  return std::binary_search(others_.begin(), others_.end(), rowid);
}

// Returns the members in ascending order: the negative ones from `others_`, then the bitmap, then
// the rest of `others_`, which all lie above the bitmap's range.
std::vector<int64_t> RowidSet::members() const {
  std::vector<int64_t> out;
  out.reserve(count_);
  auto other = others_.begin();
  for (; other != others_.end() && *other < 0; ++other)
    out.push_back(*other);
  // Each pass takes the lowest set bit and `word & (word - 1)` clears it. Word 1 holding binary
  // 1010 gives 64 + 1 = 65, then 64 + 3 = 67, and is then zero.
  for (size_t w = 0; w < bits_.size(); ++w)
    for (uint64_t word = bits_[w]; word != 0; word &= word - 1)
      out.push_back(static_cast<int64_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(word))));
  out.insert(out.end(), other, others_.end());
  return out;
}

namespace {

// The tag that `bind_rowid_set` puts on the pointer. `sqlite3_value_pointer` returns null unless
// the tag matches, so an ordinary SQL value is not taken for a set.
constexpr const char* kRowidSetType = "corvenzo-rowid-set";

void rowid_in(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* set = static_cast<const RowidSet*>(sqlite3_value_pointer(argv[0], kRowidSetType));
  // Without a set, or for a rowid that is not an integer, the answer is NULL, which a WHERE clause
  // treats as no match.
  if (!set || sqlite3_value_type(argv[1]) != SQLITE_INTEGER) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_int(ctx, set->contains(sqlite3_value_int64(argv[1])) ? 1 : 0);
}

// An aggregate used for its side effect: each row's rowid goes into the caller's set. A missing
// set is an error here, not NULL, because the rows would otherwise be lost unnoticed.
void rowid_collect_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* set = static_cast<RowidSet*>(sqlite3_value_pointer(argv[0], kRowidSetType));
  if (!set) {
    sqlite3_result_error(ctx, "rowid_collect: no rowid set bound", -1);
    return;
  }
  if (sqlite3_value_type(argv[1]) == SQLITE_INTEGER) set->insert(sqlite3_value_int64(argv[1]));
}

void rowid_collect_final(sqlite3_context* ctx) {
  // The result is the set itself, so SQL gets NULL. Nothing empties the set, so a second run adds
  // to what is there.
  sqlite3_result_null(ctx);
}

// The rowid set functions, on every connection this layer opens.
int define_rowid_set_functions(sqlite3* db) {
  // `rowid_in` is registered as a scalar function, `rowid_collect` as an aggregate with a step and
  // a final part; both take the bound set first and the rowid second.
  int rc = sqlite3_create_function_v2(db, "rowid_in", 2, SQLITE_UTF8, nullptr, rowid_in, nullptr, nullptr,
                                      nullptr);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_function_v2(db, "rowid_collect", 2, SQLITE_UTF8, nullptr, nullptr, rowid_collect_step,
                                    rowid_collect_final, nullptr);
}

void text_predicate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // The user data is the heap copy made by `define_predicate`.
  const auto& fn = *static_cast<const TextPredicate*>(sqlite3_user_data(ctx));
  std::vector<std::optional<std::string_view>> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    // Arguments that are not text, numbers included, reach the predicate as none and are not
    // converted. The views of the others are good only during this call, so the predicate must not
    // keep them.
    if (sqlite3_value_type(argv[i]) != SQLITE_TEXT) {
      args.emplace_back();
      continue;
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
    args.emplace_back(std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[i]))));
  }
  // A predicate may decline by returning none, which becomes NULL in SQL; this is how the
  // recipient test leaves a row to the plain condition.
  const std::optional<bool> answer = fn(args);
  if (answer)
    sqlite3_result_int(ctx, *answer ? 1 : 0);
  else
    sqlite3_result_null(ctx);
}

}  // namespace

Result<void> Statement::bind_rowid_set(int index, RowidSet* set) {
  // No destructor is given, so the caller keeps ownership and the set must outlive its use by the
  // statement.
  int rc = sqlite3_bind_pointer(stmt_, index, set, kRowidSetType, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite_error(conn_, rc));
  return {};
}

// The function is declared deterministic, so `fn` must give the same answer for the same
// arguments: SQLite may reuse an earlier one. An `args` of -1 accepts any number of arguments.
Result<void> Connection::define_predicate(const std::string& name, int args, TextPredicate fn) {
  auto* kept = new TextPredicate(std::move(fn));
  // SQLite owns the copy from here, and deletes it (even when the definition fails).
  const int rc = sqlite3_create_function_v2(db_.get(), name.c_str(), args, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                            kept, text_predicate, nullptr, nullptr,
                                            [](void* p) { delete static_cast<TextPredicate*>(p); });
  if (rc != SQLITE_OK) return fail(sqlite_error(db_.get(), rc));
  return {};
}

// ---------------------------------------------------------------------------------------------------------
// Connection

void Connection::Closer::operator()(sqlite3* db) const {
  // With statements still open, this form of close puts off freeing the connection until the last
  // is finalized. `Statement::release` relies on that when a statement outlives its connection.
  sqlite3_close_v2(db);
}

Result<Connection> Connection::open(const std::string& path, const OpenOptions& options) {
  // `c_str()` would end at the NUL, and a file with a shorter name would be opened.
  if (path.find('\0') != std::string::npos) return fail("path contains a NUL byte");
  sqlite3* db = nullptr;
  // No SQLITE_OPEN_URI: a "file:...?..." text is a file name like any other, so the file that was vetted is
  // the file that is opened, with no query options smuggled in.
  int flags = (options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
              SQLITE_OPEN_NOMUTEX;
  // SQLite builds with URI names on by default (Debian's does) read a name starting with "file:" as a URI
  // even without the flag; "./" in front keeps it a plain relative path.
  const std::string name = path.rfind("file:", 0) == 0 ? "./" + path : path;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle that holds the message, so the message is read
    // before the handle is closed.
    Error e = sqlite_error(db, rc);
    if (db) sqlite3_close_v2(db);
    return fail(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  if (rc = define_rowid_set_functions(db); rc != SQLITE_OK) {
    Error e = sqlite_error(db, rc);
    sqlite3_close_v2(db);
    return fail(std::move(e));
  }
  // From here `conn` owns `db`, so the error return below closes it without an explicit call.
  Connection conn(db);
  // Keeps the last connection to a WAL database from checkpointing the log into the main file when
  // it closes.
  if (!options.checkpoint_on_close) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (options.busy_timeout_ms) {
    if (auto r = conn.set_busy_timeout(*options.busy_timeout_ms); !r) return fail(std::move(r.error()));
  }
  return conn;
}

Result<Connection> Connection::open_image(std::string_view image) {
  auto conn = open(":memory:");
  if (!conn) return conn;
  const auto size = static_cast<sqlite3_int64>(image.size());
  // SQLite owns (and may grow) the copy, and frees it when the connection closes.
  auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(image.empty() ? 1 : image.size()));
  // An empty image still asked for one byte, because `sqlite3_malloc64(0)` returns null and would
  // look like a lack of memory.
  if (!copy) return fail("out of memory for the database image");
  if (!image.empty()) std::memcpy(copy, image.data(), image.size());
  // The free-on-close flag also makes SQLite free the copy if this call fails, so the error path
  // must not free it.
  const int rc = sqlite3_deserialize(conn->db_.get(), "main", copy, size, size,
                                     SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
  if (rc != SQLITE_OK) return fail(sqlite_error(conn->db_.get(), rc));
  return conn;
}

Result<std::string> Connection::serialize() {
  sqlite3_int64 size = 0;
  unsigned char* bytes = sqlite3_serialize(db_.get(), "main", &size, 0);
  if (!bytes) return fail("the database cannot be serialized");
  // The bytes are SQLite's allocation, copied into the string and then given back with
  // `sqlite3_free`.
  std::string out(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
  sqlite3_free(bytes);
  return out;
}

// The cache is shared so that statements can refer to it weakly and notice when it has gone.
Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_shared<StatementCache>()) {}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (cache_) {
    // A kept statement comes back reset and unbound, so it is used without compiling again. If the
    // text is unknown or its statement is in use, a new one is prepared below.
    if (StatementCache::Entry* kept = cache_->take(sql)) {
      Statement st(kept->stmt, db_.get());
      st.home_ = cache_;
      st.slot_ = kept;
      return st;
    }
  }
  sqlite3_stmt* stmt = nullptr;
  if (sql.size() > INT_MAX) return fail("SQL text too long");
  // The length is passed because `sql` need not end in a NUL. Only the first statement of the text
  // is compiled; several at once are a matter for `exec`.
  int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return fail(sqlite_error(db_.get(), rc));
  }
  Statement st(stmt, db_.get());
  // An empty text prepares no statement; a text in use already gets a statement of its own.
  if (stmt && cache_ && !cache_->holds(sql)) {
    st.home_ = cache_;
    st.slot_ = cache_->keep(sql, stmt);
  }
  return st;
}

Result<Statement> Connection::prepare(std::string_view sql, const std::vector<Value>& params) {
  auto st = prepare(sql);
  if (!st) return st;
  // On failure `st` is destroyed, which gives a kept statement back with its partial bindings
  // cleared.
  if (auto r = st->bind_all(params); !r) return fail(std::move(r.error()));
  return st;
}

// Runs every statement in the text in turn, without parameters and outside the statement cache.
// When one fails, those before it have already run.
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
  auto st = prepare(sql, params);
  if (!st) return fail(std::move(st.error()));
  return st->run();
}

Result<std::optional<int64_t>> Connection::query_int(std::string_view sql, const std::vector<Value>& params) {
  auto st = prepare(sql, params);
  if (!st) return fail(std::move(st.error()));
  auto row = st->step();
  if (!row) return fail(std::move(row.error()));
  // No row gives none, whereas a row holding NULL gives 0.
  if (!*row) return std::optional<int64_t>();
  return std::optional<int64_t>(st->column_int(0));
}

Result<std::optional<std::string>> Connection::query_text(std::string_view sql,
                                                          const std::vector<Value>& params) {
  auto st = prepare(sql, params);
  if (!st) return fail(std::move(st.error()));
  auto row = st->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::optional<std::string>();
  // Copied into a string because the column's view ends when `st` is released on return. A NULL
  // column becomes an empty string, not none.
  return std::optional<std::string>(std::string(st->column_text(0)));
}

Result<void> Connection::set_busy_timeout(int ms) {
  int rc = sqlite3_busy_timeout(db_.get(), ms);
  if (rc != SQLITE_OK) return fail(sqlite_error(db_.get(), rc));
  return {};
}

bool Connection::in_transaction() const {
  // SQLite leaves autocommit mode while a transaction is open. It rolls back by itself on some
  // errors, so the connection is asked instead of keeping a flag.
  return db_ && sqlite3_get_autocommit(db_.get()) == 0;
}
int64_t Connection::changes() const {
  return sqlite3_changes64(db_.get());
}
int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_.get());
}
std::string Connection::error_message() const {
  return sqlite3_errmsg(db_.get());
}
void Connection::trace_statements(std::function<void(std::string_view)> fn) {
  if (!fn) {
    // SQLite holds a raw pointer to the function, so tracing is turned off before the function is
    // freed.
    sqlite3_trace_v2(db_.get(), 0, nullptr, nullptr);
    trace_.reset();
    return;
  }
  // Kept on the heap so that the address SQLite is given stays the same when the `Connection` is
  // moved.
  trace_ = std::make_shared<std::function<void(std::string_view)>>(std::move(fn));
  sqlite3_trace_v2(
      db_.get(), SQLITE_TRACE_STMT,
      [](unsigned, void* context, void*, void* text) {
        (*static_cast<std::function<void(std::string_view)>*>(context))(static_cast<const char*>(text));
        return 0;
      },
      trace_.get());
}

bool Connection::busy() const {
  // Judges the connection's latest call, so it must be asked right after the failure, as the WAL
  // retry in `MailStore::initialize` does.
  return is_busy(sqlite3_extended_errcode(db_.get()));
}

// ---------------------------------------------------------------------------------------------------------
// Transactions

void rollback_quietly(Connection& conn) {
  // The caller returns the failure that led here; a transaction a failed ROLLBACK leaves open makes the
  // next BEGIN fail, so it is not lost either.
  if (conn.in_transaction()) (void)conn.run("ROLLBACK");
}

Result<Transaction> Transaction::begin(Connection& conn, Kind kind) {
  // Through kept statements: a transaction per call would otherwise prepare its BEGIN and COMMIT each time.
  if (auto r = conn.run(kind == Kind::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"); !r)
    return fail(std::move(r.error()));
  // The transaction keeps a plain pointer, so `conn` must neither move nor be destroyed before it
  // ends.
  return Transaction(&conn);
}

Transaction::~Transaction() {
  if (conn_) rollback_quietly(*conn_);
}

Result<void> Transaction::commit() {
  // The pointer is cleared first so that the destructor leaves the transaction alone; this also
  // means `commit` may be called once at most. A failed COMMIT, for example on a busy database,
  // can leave the transaction open, so it is rolled back here while `r` keeps the first error.
  Connection* conn = conn_;
  conn_ = nullptr;
  auto r = conn->run("COMMIT");
  if (!r) rollback_quietly(*conn);
  return r;
}

// ---------------------------------------------------------------------------------------------------------
// Backup

Result<Backup> Backup::start(Connection& destination, Connection& source) {
  sqlite3_backup* backup = sqlite3_backup_init(destination.db_.get(), "main", source.db_.get(), "main");
  // SQLite records a failed start on the destination connection, not on the source.
  if (!backup) return fail(Error(sqlite3_errmsg(destination.db_.get())));
  return Backup(backup, destination.db_.get());
}

Backup::~Backup() {
  // Dropping an unfinished backup rolls back what it wrote to the destination.
  if (backup_) sqlite3_backup_finish(backup_);
}

Result<Backup::Progress> Backup::step(int pages) {
  if (!backup_) return Progress::kDone;
  const int rc = sqlite3_backup_step(backup_, pages);
  if ((rc & 0xff) == SQLITE_OK) return Progress::kCopied;
  // The backup stays open on a busy or locked database, so the caller can wait and step again.
  if (is_busy(rc)) return Progress::kBusy;
  // Finishing hands the step's error to the destination connection, where its message is read.
  const int finished = sqlite3_backup_finish(backup_);
  backup_ = nullptr;
  // Success needs both: the step reporting the last page copied and the finish reporting no error.
  if (rc == SQLITE_DONE && finished == SQLITE_OK) return Progress::kDone;
  return fail(Error(sqlite3_errmsg(destination_)));
}

int Backup::remaining() const {
  // SQLite updates this count and the page count during a step, so they describe the source as of
  // the latest one.
  return backup_ ? sqlite3_backup_remaining(backup_) : 0;
}
int Backup::pagecount() const {
  return backup_ ? sqlite3_backup_pagecount(backup_) : 0;
}

// Ranks types in SQLite's own sort order: NULL, numbers, text, blobs. Integers and floats share a
// class because they are compared by value.
int sort_class(int column_type) {
  switch (column_type) {
    case SQLITE_NULL:
      return 0;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return 1;
    case SQLITE_TEXT:
      return 2;
    default:
      return 3;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Tokenizer

struct Tokenizer::Impl {
  fts5_tokenizer methods{};
  Fts5Tokenizer* tokenizer = nullptr;
  ~Impl() {
    // `methods` is filled in before the tokenizer is created, so a null `tokenizer` means there is
    // nothing to delete.
    if (tokenizer) methods.xDelete(tokenizer);
  }
};

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here, where `Impl` is a complete type that
// `unique_ptr` can delete.
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

Result<Tokenizer> Tokenizer::open(Connection& conn, const char* name) {
  // The module hands out its interface only through a pointer bound to "SELECT fts5(?)".
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(conn.db_.get(), "SELECT fts5(?1)", -1, &st, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite_error(conn.db_.get(), rc));
  sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  // The results of the bind and step above are not looked at: if either fails, `api` is still null
  // and is caught here.
  if (!api || api->iVersion < 2) return fail("Full-text module unavailable");
  auto impl = std::make_unique<Impl>();
  void* context = nullptr;
  rc = api->xFindTokenizer(api, name, &context, &impl->methods);
  if (rc != SQLITE_OK) return fail(std::string("Unknown tokenizer ") + name);
  // No arguments are passed, so the tokenizer runs with its default options.
  rc = impl->methods.xCreate(context, nullptr, 0, &impl->tokenizer);
  if (rc != SQLITE_OK) return fail(std::string("Cannot create tokenizer ") + name);
  return Tokenizer(std::move(impl));
}

Result<void> Tokenizer::run(std::string_view text, bool query, bool (*cb)(void*, std::string_view),
                            void* ctx) {
  if (text.size() > static_cast<size_t>(INT_MAX)) return fail("Text too long to tokenize");
  struct Sink {
    bool (*cb)(void*, std::string_view);
    void* ctx;
  } sink{cb, ctx};
  auto on_token = [](void* p, int, const char* token, int n, int, int) -> int {
    auto* s = static_cast<Sink*>(p);
    // A callback that returns false stops the run through SQLITE_DONE, which is accepted as
    // success below. The token's view is good only during the callback.
    return s->cb(s->ctx, std::string_view(token, static_cast<size_t>(n))) ? SQLITE_OK : SQLITE_DONE;
  };
  const int flags = query ? FTS5_TOKENIZE_QUERY : FTS5_TOKENIZE_DOCUMENT;
  int rc = impl_->methods.xTokenize(impl_->tokenizer, &sink, flags, text.data(),
                                    static_cast<int>(text.size()), on_token);
  if (rc != SQLITE_OK && rc != SQLITE_DONE) return fail("Tokenizer failed");
  return {};
}

}  // namespace mail_core::sqlite
