#include "mail_core/store/store.hpp"

#include "mail_core/private_file.hpp"
#include "mail_core/store/schema.hpp"

namespace mail_core::store {

using sqlite::Connection;
using sqlite::Value;

// ---------------------------------------------------------------------------------------------------------
// Opening and migrations

Result<MailStore> MailStore::open(const std::string& path) {
  if (path != ":memory:") {
    if (auto r = private_file::prepare(path); !r) return fail(std::move(r.error()).context("Secure " + path));
  }
  auto conn = Connection::open(path);
  if (!conn) return fail(std::move(conn.error()).context("Open " + path));
  return initialize(std::move(*conn));
}

Result<MailStore> MailStore::open_in_memory() {
  auto conn = Connection::open(":memory:");
  if (!conn) return fail(std::move(conn.error()));
  return initialize(std::move(*conn));
}

namespace {

Result<void> apply_migration(Connection& conn, const schema::Migration& m) {
  auto listed = conn.query_int("SELECT EXISTS(SELECT 1 FROM grdb_migrations WHERE identifier=?)",
                               {Value(std::string(m.identifier))});
  if (!listed) return fail(std::move(listed.error()));
  if (listed->value_or(0) != 0) return {};
  if (auto r = conn.exec(m.sql); !r) return fail(std::move(r.error()).context(std::string("Migration ") + m.identifier));
  if (std::string_view(m.identifier) == "v6-message-flags") {
    auto has_trigger = conn.query_int(
        "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='trigger' AND name='mail_next_fts_update')");
    if (!has_trigger) return fail(std::move(has_trigger.error()));
    if (has_trigger->value_or(0) != 0) {
      if (auto r = conn.exec(schema::narrowed_update_trigger()); !r) return r;
    }
  }
  return conn.run("INSERT INTO grdb_migrations(identifier) VALUES(?)", {Value(std::string(m.identifier))});
}

}  // namespace

Result<MailStore> MailStore::initialize(Connection conn) {
  // On any failure the connection goes out of scope here and closes; a transaction in progress is rolled
  // back first so the file keeps only the migrations that committed.
  if (auto r = conn.set_busy_timeout(kBusyTimeoutMs); !r) return fail(std::move(r.error()));
  if (auto r = conn.exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA cache_size = -65536; "
                         "CREATE TABLE IF NOT EXISTS grdb_migrations(identifier TEXT NOT NULL PRIMARY KEY);");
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
  auto shared = std::make_unique<Shared>();
  shared->conn = std::move(conn);
  return MailStore(std::move(shared));
}

Result<MailStore::Db> MailStore::db() const {
  if (shared_->poisoned) return fail(std::string(kPoisoned));
  std::unique_lock lock(shared_->mutex);
  // Checked again under the lock: another thread may have poisoned it while this one waited.
  if (shared_->poisoned) return fail(std::string(kPoisoned));
  return Db(std::move(lock), shared_.get());
}

// ---------------------------------------------------------------------------------------------------------
// Settings

Result<std::optional<std::string>> MailStore::setting(std::string_view key) const {
  return with_db([&](Connection& conn) -> Result<std::optional<std::string>> {
    auto st = conn.prepare("SELECT value FROM setting WHERE key=?");
    if (!st) return fail(std::move(st.error()));
    if (auto r = st->bind_text(1, key); !r) return fail(std::move(r.error()));
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(std::string(st->column_text(0)));
  });
}

Result<void> MailStore::set_setting(std::string_view key, const std::optional<std::string>& value) const {
  return with_db([&](Connection& conn) -> Result<void> {
    if (value) {
      return conn.run("INSERT INTO setting(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                      {Value(std::string(key)), Value(*value)});
    }
    return conn.run("DELETE FROM setting WHERE key=?", {Value(std::string(key))});
  });
}

}  // namespace mail_core::store
