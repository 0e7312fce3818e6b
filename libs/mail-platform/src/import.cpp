// The archive import: an online, page-by-page copy of an old archive into a private file that appears at the
// destination only once it has been checked and sealed.

#include "mail_platform/import.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <random>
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
namespace sqlite = mail_core::sqlite;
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

// The copy's temporary name, after the temporary files' own ".tmp": recognisably this program's, so that a
// later run can tell the copies of killed runs from every other file in the folder.
constexpr std::string_view kScratchMark = "-corvenzo-import-";
constexpr size_t kScratchRandom = 12;
constexpr auto kSourceBusyTimeout = std::chrono::milliseconds(5000);
constexpr int kPagesPerStep = 128;
constexpr auto kRetryPause = std::chrono::milliseconds(20);
constexpr int64_t kCheckMapBytes = int64_t{1} << 31;

// How long the copy may go without getting further before the source counts as busy. Each bit of progress
// grants the whole time again, so the size of an archive never decides whether it can be copied.
class Patience {
 public:
  explicit Patience(Clock::duration length) : length_(length), deadline_(Clock::now() + length) {}
  void progressed() { deadline_ = Clock::now() + length_; }
  bool exhausted() const { return Clock::now() >= deadline_; }

 private:
  Clock::duration length_;
  Clock::time_point deadline_;
};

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

Result<sqlite::Connection> open_source(const std::string& path, std::chrono::milliseconds patience) {
  if (has_nul(path)) return fail(private_file::nul_in_path_error().context(std::string(kCannotOpenSource)));
  sqlite::OpenOptions options;
  options.read_only = true;
  // A read-only connection cannot checkpoint anyway; this keeps closing it from even trying.
  options.checkpoint_on_close = false;
  // A single wait never outlasts the patience of the whole copy.
  options.busy_timeout_ms = static_cast<int>(std::min(patience, kSourceBusyTimeout).count());
  auto db = sqlite::Connection::open(plain_path(path), options);
  if (!db) return fail(std::move(db.error()).context(std::string(kCannotOpenSource)));
  return db;
}

// One statement on the source whose first column is an integer, retried while another program holds the
// source locked for longer than the busy timeout, until the patience runs out.
Result<int64_t> query_source_int(sqlite::Connection& db, std::string_view sql,
                                 const std::vector<sqlite::Value>& params, Patience& patience) {
  for (;;) {
    auto n = db.query_int(sql, params);
    if (n) {
      patience.progressed();
      return n->value_or(0);
    }
    if (!db.busy()) return fail(std::move(n.error()));
    if (patience.exhausted()) return fail(std::string(kSourceBusy));
    std::this_thread::sleep_for(kRetryPause);
  }
}

Result<std::string> source_journal_mode(sqlite::Connection& db) {
  auto mode = db.query_text("PRAGMA journal_mode");
  if (!mode) return fail(std::move(mode.error()));
  if (!*mode) return fail(db.error_message());
  return std::move(**mode);
}

Result<std::string> scratch_suffix() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  std::string out(kScratchMark);
  for (size_t i = 0; i < kScratchRandom; ++i)
    out += kAlphabet[pick(device)];
  return out;
}

// The name of the copy a file in the folder belongs to (itself, or the copy beside which SQLite made it), or
// nothing for a file that is not the import's.
std::optional<std::string_view> scratch_of(std::string_view name) {
  const std::string prefix = ".tmp" + std::string(kScratchMark);
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  const size_t end = prefix.size() + kScratchRandom;
  if (name.size() < end) return std::nullopt;
  for (size_t i = prefix.size(); i < end; ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
  }
  const std::string_view rest = name.substr(end);
  if (!rest.empty() &&
      std::find(std::begin(kCompanions), std::end(kCompanions), rest) == std::end(kCompanions))
    return std::nullopt;
  return name.substr(0, end);
}

// Removes what killed runs left in the folder: copies no live run holds locked, with their companions, and
// companions whose copy is gone. Best effort: what cannot be removed stays for a later run.
void sweep_stale_scratch(const std::string& folder) {
  std::vector<std::string> copies, companions;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      const auto copy = scratch_of(name);
      if (!copy) continue;
      (copy->size() == name.size() ? copies : companions).emplace_back(name);
    }
    ::closedir(dir);
  }
  const auto in_folder = [&](std::string_view name) { return folder + "/" + std::string(name); };
  for (const std::string& name : copies) {
    const std::string path = in_folder(name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    // A copy nobody holds is stale: a live run locks its copy before SQLite ever opens it, and gives up a
    // copy taken from it in the moment between (see `lock_scratch`).
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      for (const char* suffix : kCompanions)
        ::unlink((path + suffix).c_str());
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
  for (const std::string& name : companions)
    if (!entry_exists(in_folder(*scratch_of(name)))) ::unlink(in_folder(name).c_str());
}

// Locks a new copy for as long as `lock` (a second descriptor of the same open file) stays open; false when
// another run's sweep took the copy for a stale one in the moment after it was created.
bool lock_scratch(const private_file::TempFile& file, int& lock) {
  struct stat held, named;
  if (::flock(file.fd(), LOCK_EX | LOCK_NB) != 0) return false;
  if (::fstat(file.fd(), &held) != 0 || ::lstat(file.path().c_str(), &named) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino)
    return false;
  lock = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  return lock >= 0;
}

// The temporary copy, its SQLite connection and whatever SQLite put beside it. Unless published it all goes
// away, the connection first: closing any other descriptor of the file while SQLite has it open would drop
// SQLite's locks.
// The lock that tells a later run this copy is alive is held by a descriptor of its own, open from the moment
// the file exists until after it is published or removed: the file's own descriptor is closed before the
// move.
struct Scratch {
  std::optional<private_file::TempFile> file;
  int lock = -1;
  std::optional<mail_core::sqlite::Connection> db;
  bool published = false;

  ~Scratch() {
    db.reset();
    if (file && !published) {
      const std::string path = file->path();
      file->discard();
      for (const char* suffix : kCompanions)
        ::unlink((path + suffix).c_str());
    }
    if (lock >= 0) ::close(lock);
  }
};

// The online backup, with the copy connection's error for a failed step.
Result<void> copy_pages(sqlite::Connection& source, sqlite::Connection& copy,
                        std::chrono::milliseconds patience_length) {
  auto backup = sqlite::Backup::start(copy, source);
  if (!backup) return fail(std::move(backup.error()));
  Patience patience(patience_length);
  // Another connection writing to the source makes SQLite start the backup over, so a finished step is
  // progress only when it got further than any step before it.
  int furthest = 0;
  for (;;) {
    auto step = backup->step(kPagesPerStep);
    if (!step) return fail(std::move(step.error()));
    if (*step == sqlite::Backup::Progress::kDone) return {};
    if (*step == sqlite::Backup::Progress::kCopied) {
      const int reached = backup->pagecount() - backup->remaining();
      if (reached > furthest) {
        furthest = reached;
        patience.progressed();
      }
    }
    if (patience.exhausted()) return fail(std::string(kSourceBusy));
    if (*step == sqlite::Backup::Progress::kBusy) std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace

Result<ImportCounts> import_sqlite(const std::string& source, const std::string& destination,
                                   const ImportOptions& options) {
  if (auto r = check_destination_free(destination); !r) return fail(std::move(r.error()));

  if (!has_nul(source)) {
    struct stat st;
    if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(std::string(kSourceMissing));
  }

  if (auto r = private_file::prepare_parent(destination); !r) return fail(std::move(r.error()));
  const std::string folder = private_file::parent_directory(destination);

  auto opened = open_source(source, options.patience);
  if (!opened) return fail(std::move(opened.error()));
  sqlite::Connection& src = *opened;

  Patience checking(options.patience);
  for (const char* table : kRequiredTables) {
    auto exists = query_source_int(src, kTableExists, {sqlite::Value(std::string(table))}, checking);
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
    if (auto r = src.exec("BEGIN DEFERRED"); !r) return fail(std::move(r.error()));
    auto first = query_source_int(src, "SELECT COUNT(*) FROM sqlite_master", {}, checking);
    if (!first) return fail(std::move(first.error()));
    snapshot = true;
  }

  sweep_stale_scratch(folder);
  Scratch scratch;
  for (int attempt = 0; !scratch.file; ++attempt) {
    auto temp = private_file::TempFile::create(folder, scratch_suffix);
    if (!temp) return fail(std::move(temp.error()));
    if (lock_scratch(*temp, scratch.lock)) {
      scratch.file.emplace(std::move(*temp));
    } else if (attempt == 3) {
      return fail(private_file::system_error(errno));
    }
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

  if (auto r = copy_pages(src, copy, options.patience); !r) return fail(std::move(r.error()));
  // Only ends the read of the source: the copy is complete, and a failed end changes nothing in either file.
  if (snapshot) (void)src.exec("COMMIT");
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
    auto check = copy.query_text("PRAGMA quick_check");
    if (!check) return fail(std::move(check.error()));
    const std::string verdict = check->value_or(std::string());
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
    auto sealed = copy.query_text("PRAGMA journal_mode");
    if (!sealed) return fail(std::move(sealed.error()));
    const std::string now = sealed->value_or(std::string());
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
