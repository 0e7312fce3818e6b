// Opening the archive, its lock and the settings.
#include "mail_core/store/store.hpp"
#include "mail_core/store/direct_access.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include "mail_core/private_file.hpp"
#include "store/recipient_match.hpp"
#include "store/schema.hpp"
#include "store/word_bits.hpp"

namespace mail_core::store {

using sqlite::Connection;
using sqlite::Value;

struct MailStore::Shared {
  std::mutex mutex;
  sqlite::Connection conn;
  std::atomic<bool> poisoned{false};
  // Owns a clock given at open; the system clock needs no owner.
  std::shared_ptr<const Clock> clock;
};

// ---------------------------------------------------------------------------------------------------------
// Opening and migrations

Result<MailStore> MailStore::open(const std::string& path, std::shared_ptr<const Clock> clock) {
  if (path != ":memory:") {
    if (auto r = private_file::prepare(path); !r) return fail(std::move(r.error()).context("Secure " + path));
  }
  auto conn = Connection::open(path);
  if (!conn) return fail(std::move(conn.error()).context("Open " + path));
  return initialize(std::move(*conn), std::move(clock));
}

Result<MailStore> MailStore::open_in_memory(std::shared_ptr<const Clock> clock) {
  auto conn = Connection::open(":memory:");
  if (!conn) return fail(std::move(conn.error()));
  return initialize(std::move(*conn), std::move(clock));
}

Result<MailStore> MailStore::open_in_memory_from(std::string_view image, std::shared_ptr<const Clock> clock) {
  if (auto conn = Connection::open_image(image)) {
    // A damaged image is told by the check, not by a later statement on the user's archive.
    auto checked = conn->query_text("PRAGMA quick_check");
    if (checked && checked->value_or("") == "ok") {
      if (auto store = initialize(std::move(*conn), clock)) return store;
    }
  }
  return open_in_memory(std::move(clock));
}

Result<std::string> MailStore::image() const {
  auto db = this->db();
  if (!db) return fail(std::move(db.error()));
  return db->conn().serialize();
}

namespace {

Result<void> apply_migration(Connection& conn, const schema::Migration& m) {
  auto listed = conn.query_int("SELECT EXISTS(SELECT 1 FROM grdb_migrations WHERE identifier=?)",
                               {Value(std::string(m.identifier))});
  if (!listed) return fail(std::move(listed.error()));
  if (listed->value_or(0) != 0) return {};
  if (auto r = conn.exec(m.sql); !r)
    return fail(std::move(r.error()).context(std::string("Migration ") + m.identifier));
  const std::string_view id(m.identifier);
  if (id == "v6-message-flags" || id == "v16-word-bitmaps") {
    auto has_trigger = conn.query_int(
        "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='trigger' AND name='mail_next_fts_update')");
    if (!has_trigger) return fail(std::move(has_trigger.error()));
    if (has_trigger->value_or(0) != 0) {
      if (auto r = conn.exec(id == "v6-message-flags" ? schema::narrowed_update_trigger()
                                                      : schema::word_bitmap_update_trigger());
          !r)
        return r;
    }
  }
  return conn.run("INSERT INTO grdb_migrations(identifier) VALUES(?)", {Value(std::string(m.identifier))});
}

}  // namespace

Result<MailStore> MailStore::initialize(Connection conn, std::shared_ptr<const Clock> clock) {
  // On any failure the connection goes out of scope here and closes; a transaction in progress is rolled
  // back first so the file keeps only the migrations that committed.
  if (auto r = conn.set_busy_timeout(kBusyTimeoutMs); !r) return fail(std::move(r.error()));
  if (auto r = conn.exec("PRAGMA foreign_keys = ON; PRAGMA cache_size = -65536;"); !r)
    return fail(std::move(r.error()));
  // Switching a new file to WAL answers "database is locked" at once, without waiting on the busy handler,
  // when another process (the tool server, a second start) opens the same new file at that moment: wait for
  // it here as the busy timeout would.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    auto r = conn.exec("PRAGMA journal_mode = WAL");
    if (r) break;
    if (!conn.busy() || std::chrono::steady_clock::now() >= give_up) return fail(std::move(r.error()));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (auto r = conn.exec("CREATE TABLE IF NOT EXISTS grdb_migrations(identifier TEXT NOT NULL PRIMARY KEY);");
      !r)
    return fail(std::move(r.error()));
  for (const auto& m : schema::migrations()) {
    if (auto r = conn.exec("BEGIN IMMEDIATE"); !r) return fail(std::move(r.error()));
    if (auto r = apply_migration(conn, m); !r) {
      sqlite::rollback_quietly(conn);
      return fail(std::move(r.error()));
    }
    if (auto r = conn.exec("COMMIT"); !r) {
      sqlite::rollback_quietly(conn);
      return fail(std::move(r.error()));
    }
  }
  // The index's own document counts, by word, through which search chooses its way; a table of this
  // connection only, so the file's schema does not change.
  if (auto r = conn.exec(
          "CREATE VIRTUAL TABLE IF NOT EXISTS temp.messageFtsTerms USING fts5vocab(main, messageFts, row);");
      !r)
    return fail(std::move(r.error()));
  // The lists' recipient test, where SQLite's LIKE folds only ASCII letters as the predicate does; any
  // other build leaves every list to the plain condition.
  auto like = conn.query_int("SELECT ('A' LIKE 'a') AND NOT ('\xc3\x84' LIKE '\xc3\xa4')");
  if (!like) return fail(std::move(like.error()));
  const bool ascii_like = like->value_or(0) == 1;
  if (auto r = conn.define_predicate(kRecipientsMatch, -1,
                                     [ascii_like](const std::vector<std::optional<std::string_view>>& args) {
                                       return ascii_like ? recipients_match(args) : std::nullopt;
                                     });
      !r)
    return fail(std::move(r.error()));
  // The common words' bitmaps catch up with what was written while the archive was closed (by another
  // program too), and are built on the first open after the upgrade that adds them. They only speed up
  // search, which reads the index itself while they lag: a failure here costs no data and fails no open.
  if (auto waiting = word_bits::changed_more_than(conn, 0); waiting && *waiting)
    (void)word_bits::bring_up_to_date(conn);
  auto shared = std::make_unique<Shared>();
  shared->conn = std::move(conn);
  // The system clock lives for the whole process: an empty owner is enough.
  shared->clock =
      clock ? std::move(clock) : std::shared_ptr<const Clock>(std::shared_ptr<void>(), &system_clock());
  return MailStore(std::move(shared));
}

MailStore::MailStore(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {}
MailStore::MailStore(MailStore&&) noexcept = default;
MailStore& MailStore::operator=(MailStore&&) noexcept = default;
MailStore::~MailStore() = default;

UtcInstant MailStore::now() const {
  return shared_->clock->now();
}

Result<MailStore::Db> MailStore::db() const {
  if (shared_->poisoned) return fail(std::string(kPoisoned));
  std::unique_lock lock(shared_->mutex);
  // Checked again under the lock: another thread may have poisoned it while this one waited.
  if (shared_->poisoned) return fail(std::string(kPoisoned));
  return Db(std::move(lock), shared_.get());
}

MailStore::Db::Db(std::unique_lock<std::mutex> lock, Shared* state)
    : lock_(std::move(lock)), state_(state), exceptions_(std::uncaught_exceptions()) {}

MailStore::Db::Db(Db&& other) noexcept
    : lock_(std::move(other.lock_)), state_(other.state_), exceptions_(other.exceptions_) {
  other.state_ = nullptr;
}

MailStore::Db::~Db() {
  if (state_ && std::uncaught_exceptions() > exceptions_) state_->poisoned = true;
}

sqlite::Connection& MailStore::Db::conn() {
  return state_->conn;
}

Result<void> MailStore::catch_up_word_bitmaps() const {
  return with_db(*this, [&](Connection& conn) -> Result<void> {
    auto waiting = word_bits::changed_more_than(conn, 0);
    if (!waiting) return fail(std::move(waiting.error()));
    if (!*waiting) return {};
    return word_bits::bring_up_to_date(conn);
  });
}

// ---------------------------------------------------------------------------------------------------------
// Settings

Result<std::optional<std::string>> MailStore::setting(std::string_view key) const {
  return with_db(*this, [&](Connection& conn) {
    return conn.query_text("SELECT value FROM setting WHERE key=?", {Value(std::string(key))});
  });
}

Result<void> MailStore::set_setting(std::string_view key, const std::optional<std::string>& value) const {
  return with_db(*this, [&](Connection& conn) -> Result<void> {
    if (value) {
      return conn.run(
          "INSERT INTO setting(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
          {Value(std::string(key)), Value(*value)});
    }
    return conn.run("DELETE FROM setting WHERE key=?", {Value(std::string(key))});
  });
}

}  // namespace mail_core::store
