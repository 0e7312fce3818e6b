// The archive import: an online, page-by-page copy of an old archive into a private file that appears at the
// destination only once it has been checked and sealed.

#include "mail_platform/import.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "mail_core/private_file.hpp"
#include "mail_core/store/sqlite.hpp"

namespace mail_platform::import {

using base::Error;
using base::fail;
using base::Result;
namespace private_file = mail_core::private_file;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kDestinationExists = "La destinazione esiste già: scegli un nuovo archivio.";
constexpr std::string_view kStaleCompanion = "File residuo accanto alla destinazione: ";
constexpr std::string_view kSourceMissing = "L'archivio sorgente non esiste.";
constexpr std::string_view kCannotOpenSource = "Impossibile aprire l'archivio sorgente in sola lettura";
constexpr std::string_view kMissingTable = "L'archivio non è un database Corvenzo: manca la tabella ";
constexpr std::string_view kSourceBusy =
    "Archivio occupato: riprova l'importazione quando la sincronizzazione è terminata.";
constexpr std::string_view kCheckFailed = "La copia non supera la verifica SQLite: ";
constexpr std::string_view kNotSealed = "La copia non è stata chiusa in un unico file: modalità ";
constexpr std::string_view kCannotPublish =
    "Impossibile pubblicare la copia; la destinazione potrebbe esistere già";

constexpr const char* kRequiredTables[] = {"account", "folder", "message", "setting"};
constexpr const char* kTableExists =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)";
// The files SQLite would read beside a database when opening it; any of them beside the destination would be
// taken as part of the copy.
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

constexpr int kSourceBusyTimeoutMs = 5000;
constexpr int kPagesPerStep = 128;
constexpr auto kPatience = std::chrono::seconds(30);
constexpr auto kRetryPause = std::chrono::milliseconds(20);
constexpr int64_t kCheckMapBytes = int64_t{1} << 31;

// How long the copy may go without getting further before the source counts as busy. Each bit of progress
// grants the whole time again, so the size of an archive never decides whether it can be copied.
class Patience {
 public:
  Patience() : deadline_(Clock::now() + kPatience) {}
  void progressed() { deadline_ = Clock::now() + kPatience; }
  bool exhausted() const { return Clock::now() >= deadline_; }

 private:
  Clock::time_point deadline_;
};

bool is_busy(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool has_nul(const std::string& path) {
  return path.find('\0') != std::string::npos;
}

// SQLite may be built to read every name starting with "file:" as a URI, whatever the open flags say; a
// relative path is therefore always handed over as "./..." so that the file named is the file opened.
std::string plain_path(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  return "./" + path;
}

// Something at `path` (a link counts, even one that points nowhere).
bool entry_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The destination must be a new name, and SQLite must find nothing beside it that it would apply to the copy.
Result<void> check_destination_free(const std::string& destination) {
  if (has_nul(destination)) return {};  // refused by the folder preparation with its own message
  if (entry_exists(destination)) return fail(std::string(kDestinationExists));
  for (const char* suffix : kCompanions) {
    const std::string companion = destination + suffix;
    if (entry_exists(companion))
      return fail(Error(std::string(kStaleCompanion) + companion).context(std::string(kDestinationExists)));
  }
  return {};
}

struct SourceCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Source = std::unique_ptr<sqlite3, SourceCloser>;

Error source_error(sqlite3* db) {
  return Error(sqlite3_errmsg(db));
}

Result<Source> open_source(const std::string& path) {
  if (has_nul(path)) return fail(private_file::nul_in_path_error().context(std::string(kCannotOpenSource)));
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(plain_path(path).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  Source db(raw);
  if (rc != SQLITE_OK) {
    Error e(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    return fail(std::move(e).context(std::string(kCannotOpenSource)));
  }
  // A read-only connection cannot checkpoint anyway; this keeps closing it from even trying.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (int r = sqlite3_busy_timeout(raw, kSourceBusyTimeoutMs); r != SQLITE_OK) return fail(source_error(raw));
  return db;
}

// One statement on the source whose first column is an integer, retried while another program holds the
// source locked for longer than the busy timeout, until the patience runs out.
Result<int64_t> query_source_int(sqlite3* db, const char* sql, const char* text_param, Patience& patience) {
  for (;;) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
    if (rc == SQLITE_OK && text_param) rc = sqlite3_bind_text(raw, 1, text_param, -1, SQLITE_STATIC);
    if (rc == SQLITE_OK) rc = sqlite3_step(raw);
    if (rc == SQLITE_ROW) {
      patience.progressed();
      return sqlite3_column_int64(raw, 0);
    }
    if (rc == SQLITE_DONE) {
      patience.progressed();
      return int64_t{0};
    }
    if (!is_busy(rc)) return fail(source_error(db));
    if (patience.exhausted()) return fail(std::string(kSourceBusy));
    st.reset();
    std::this_thread::sleep_for(kRetryPause);
  }
}

Result<std::string> source_journal_mode(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &raw, nullptr) != SQLITE_OK)
    return fail(source_error(db));
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
  if (sqlite3_step(raw) != SQLITE_ROW) return fail(source_error(db));
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
  return std::string(text ? text : "");
}

// The temporary copy, its SQLite connection and whatever SQLite put beside it. Unless published it all goes
// away, the connection first: closing any other descriptor of the file while SQLite has it open would drop
// SQLite's locks.
struct Scratch {
  std::optional<private_file::TempFile> file;
  std::optional<mail_core::sqlite::Connection> db;
  bool published = false;

  ~Scratch() {
    db.reset();
    if (!file || published) return;
    const std::string path = file->path();
    file->discard();
    for (const char* suffix : kCompanions)
      ::unlink((path + suffix).c_str());
  }
};

// The online backup, with the copy connection's error for a failed step.
Result<void> copy_pages(sqlite3* source, sqlite3* copy) {
  sqlite3_backup* backup = sqlite3_backup_init(copy, "main", source, "main");
  if (!backup) return fail(Error(sqlite3_errmsg(copy)));
  Patience patience;
  // Another connection writing to the source makes SQLite start the backup over, so a finished step is
  // progress only when it got further than any step before it.
  int furthest = 0;
  for (;;) {
    const int rc = sqlite3_backup_step(backup, kPagesPerStep);
    if (rc == SQLITE_DONE) {
      if (sqlite3_backup_finish(backup) != SQLITE_OK) return fail(Error(sqlite3_errmsg(copy)));
      return {};
    }
    if ((rc & 0xff) != SQLITE_OK && !is_busy(rc)) {
      sqlite3_backup_finish(backup);
      return fail(Error(sqlite3_errmsg(copy)));
    }
    if ((rc & 0xff) == SQLITE_OK) {
      const int reached = sqlite3_backup_pagecount(backup) - sqlite3_backup_remaining(backup);
      if (reached > furthest) {
        furthest = reached;
        patience.progressed();
      }
    }
    if (patience.exhausted()) {
      sqlite3_backup_finish(backup);
      return fail(std::string(kSourceBusy));
    }
    if (is_busy(rc)) std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace

Result<ImportCounts> import_sqlite(const std::string& source, const std::string& destination) {
  if (auto r = check_destination_free(destination); !r) return fail(std::move(r.error()));

  if (!has_nul(source)) {
    struct stat st;
    if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(std::string(kSourceMissing));
  }

  if (auto r = private_file::prepare_parent(destination); !r) return fail(std::move(r.error()));
  const std::string folder = private_file::parent_directory(destination);

  auto opened = open_source(source);
  if (!opened) return fail(std::move(opened.error()));
  sqlite3* src = opened->get();

  Patience checking;
  for (const char* table : kRequiredTables) {
    auto exists = query_source_int(src, kTableExists, table, checking);
    if (!exists) return fail(std::move(exists.error()));
    if (*exists == 0) return fail(std::string(kMissingTable) + table + ".");
  }

  // A source in WAL mode is copied from one read snapshot: the old application keeps writing meanwhile
  // without being held up, and its commits cannot make the backup start over again and again. A source with
  // a rollback journal is read one step at a time instead, since a lasting read lock there would keep its
  // writer out for the whole copy.
  auto mode = source_journal_mode(src);
  if (!mode) return fail(std::move(mode.error()));
  bool snapshot = false;
  if (*mode == "wal") {
    if (sqlite3_exec(src, "BEGIN DEFERRED", nullptr, nullptr, nullptr) != SQLITE_OK)
      return fail(source_error(src));
    auto first = query_source_int(src, "SELECT COUNT(*) FROM sqlite_master", nullptr, checking);
    if (!first) return fail(std::move(first.error()));
    snapshot = true;
  }

  Scratch scratch;
  {
    auto temp = private_file::TempFile::create(folder);
    if (!temp) return fail(std::move(temp.error()));
    scratch.file.emplace(std::move(*temp));
  }
  const std::string temp_path = scratch.file->path();
  if (auto r = private_file::restrict_existing(temp_path); !r) return fail(std::move(r.error()));

  {
    auto db = mail_core::sqlite::Connection::open(plain_path(temp_path));
    if (!db) return fail(std::move(db.error()));
    scratch.db.emplace(std::move(*db));
  }
  mail_core::sqlite::Connection& copy = *scratch.db;
  // The scratch file only has to be on disk once it is complete: it is forced there as a whole before it is
  // published, and until then a crash leaves nothing but a stray temporary file. Without syncs of its own,
  // SQLite lets the system write the pages out while the copy is still being checked.
  if (auto r = copy.exec("PRAGMA synchronous=OFF"); !r) return fail(std::move(r.error()));

  if (auto r = copy_pages(src, copy.raw()); !r) return fail(std::move(r.error()));
  if (snapshot) sqlite3_exec(src, "COMMIT", nullptr, nullptr, nullptr);
#if defined(__linux__)
  // Starts writing the copied pages out now, so that the disk works while the copy is checked; the full
  // synchronisation before publishing still waits for every byte. Only a hint: its failure changes nothing.
  (void)::sync_file_range(scratch.file->fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif

  {
    // The check reads every page of a file that was just written and is still in memory; mapping it spares a
    // copy of each page. The file is this program's own, on the destination's disk.
    if (auto r = copy.exec("PRAGMA mmap_size=" + std::to_string(kCheckMapBytes)); !r)
      return fail(std::move(r.error()));
    auto check = copy.prepare("PRAGMA quick_check");
    if (!check) return fail(std::move(check.error()));
    auto row = check->step();
    if (!row) return fail(std::move(row.error()));
    const std::string verdict = *row ? std::string(check->column_text(0)) : std::string();
    if (verdict != "ok") return fail(std::string(kCheckFailed) + verdict);
  }

  ImportCounts counts;
  for (auto [sql, out] : {std::pair{"SELECT COUNT(*) FROM account", &counts.accounts},
                          std::pair{"SELECT COUNT(*) FROM message", &counts.messages}}) {
    auto n = copy.query_int(sql);
    if (!n) return fail(std::move(n.error()));
    *out = n->value_or(0);
  }

  if (auto r = copy.exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;"); !r)
    return fail(std::move(r.error()));
  {
    auto st = copy.prepare("PRAGMA journal_mode");
    if (!st) return fail(std::move(st.error()));
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    const std::string now = *row ? std::string(st->column_text(0)) : std::string();
    if (now != "delete") return fail(std::string(kNotSealed) + now);
  }

  scratch.db.reset();
  if (auto r = scratch.file->sync(); !r) return fail(std::move(r.error()));
  if (auto r = scratch.file->close(); !r) return fail(std::move(r.error()));

  // Something may have appeared beside the destination while the copy was made.
  if (auto r = check_destination_free(destination); !r) return fail(std::move(r.error()));
  if (int err = scratch.file->move_to(destination, false); err != 0)
    return fail(private_file::system_error(err).context(std::string(kCannotPublish)));
  scratch.published = true;

  // Without this a crash right after the success message could still lose the new name.
  if (auto r = private_file::fs::sync_directory(folder); !r) {
    ::unlink(destination.c_str());
    return fail(std::move(r.error()));
  }
  return counts;
}

}  // namespace mail_platform::import
