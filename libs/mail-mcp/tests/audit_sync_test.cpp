// How often a tool call waits for the disk. Every call writes its audit row twice (the attempt, then the
// outcome); only the second commit waits, and it also carries the first to the disk. Counted through a VFS
// of the test's own wrapped around the system's, on a real archive file: the syncs of the write-ahead log
// between the start of a call and its tool, and over the whole call.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "mail_mcp/server.hpp"
#include "process.hpp"

using namespace mail_mcp;
using mail_core::agents::AccessMode;
using mail_core::agents::AgentAccessPolicy;
using mail_core::store::MailStore;

namespace {

// ---- A VFS that counts the syncs of files whose names end in "-wal" -----------------------------------

int g_log_syncs = 0;
sqlite3_vfs* g_system = nullptr;

struct CountedFile {
  sqlite3_file base;
  bool is_log;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

CountedFile* counted(sqlite3_file* f) {
  return reinterpret_cast<CountedFile*>(f);
}

const sqlite3_io_methods* real_methods(sqlite3_file* f) {
  return counted(f)->real()->pMethods;
}

// clang-format off
const sqlite3_io_methods kMethods = {
    3,
    [](sqlite3_file* f) { return real_methods(f)->xClose(counted(f)->real()); },
    [](sqlite3_file* f, void* p, int n, sqlite3_int64 at) { return real_methods(f)->xRead(counted(f)->real(), p, n, at); },
    [](sqlite3_file* f, const void* p, int n, sqlite3_int64 at) { return real_methods(f)->xWrite(counted(f)->real(), p, n, at); },
    [](sqlite3_file* f, sqlite3_int64 size) { return real_methods(f)->xTruncate(counted(f)->real(), size); },
    [](sqlite3_file* f, int flags) {
      if (counted(f)->is_log) ++g_log_syncs;
      return real_methods(f)->xSync(counted(f)->real(), flags);
    },
    [](sqlite3_file* f, sqlite3_int64* size) { return real_methods(f)->xFileSize(counted(f)->real(), size); },
    [](sqlite3_file* f, int level) { return real_methods(f)->xLock(counted(f)->real(), level); },
    [](sqlite3_file* f, int level) { return real_methods(f)->xUnlock(counted(f)->real(), level); },
    [](sqlite3_file* f, int* out) { return real_methods(f)->xCheckReservedLock(counted(f)->real(), out); },
    [](sqlite3_file* f, int op, void* arg) { return real_methods(f)->xFileControl(counted(f)->real(), op, arg); },
    [](sqlite3_file* f) { return real_methods(f)->xSectorSize(counted(f)->real()); },
    [](sqlite3_file* f) { return real_methods(f)->xDeviceCharacteristics(counted(f)->real()); },
    [](sqlite3_file* f, int page, int size, int extend, void volatile** out) { return real_methods(f)->xShmMap(counted(f)->real(), page, size, extend, out); },
    [](sqlite3_file* f, int offset, int n, int flags) { return real_methods(f)->xShmLock(counted(f)->real(), offset, n, flags); },
    [](sqlite3_file* f) { real_methods(f)->xShmBarrier(counted(f)->real()); },
    [](sqlite3_file* f, int remove) { return real_methods(f)->xShmUnmap(counted(f)->real(), remove); },
    [](sqlite3_file* f, sqlite3_int64 at, int n, void** out) { return real_methods(f)->xFetch(counted(f)->real(), at, n, out); },
    [](sqlite3_file* f, sqlite3_int64 at, void* p) { return real_methods(f)->xUnfetch(counted(f)->real(), at, p); },
};
// clang-format on

int open_counted(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* f = counted(file);
  f->base.pMethods = nullptr;
  const int rc = g_system->xOpen(g_system, name, f->real(), flags, out_flags);
  if (rc != SQLITE_OK || f->real()->pMethods == nullptr) return rc;
  const size_t len = name ? std::strlen(name) : 0;
  f->is_log = len > 4 && std::strcmp(name + len - 4, "-wal") == 0;
  f->base.pMethods = &kMethods;
  return SQLITE_OK;
}

// Registered as the default for the test's lifetime, so the store's own opening goes through it.
class CountingVfs {
 public:
  CountingVfs() {
    g_system = sqlite3_vfs_find(nullptr);
    vfs_ = *g_system;
    vfs_.zName = "counting-syncs";
    vfs_.szOsFile = static_cast<int>(sizeof(CountedFile)) + g_system->szOsFile;
    vfs_.pNext = nullptr;
    vfs_.xOpen = open_counted;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~CountingVfs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(g_system, 1);
  }
  CountingVfs(const CountingVfs&) = delete;
  CountingVfs& operator=(const CountingVfs&) = delete;

 private:
  sqlite3_vfs vfs_{};
};

MailStore open_store(const std::string& path) {
  auto s = MailStore::open(path);
  if (!s) throw std::runtime_error(s.error().to_string());
  return std::move(*s);
}

int64_t synchronous_level(const MailStore& store) {
  auto level =
      with_db(store, [](mail_core::sqlite::Connection& c) { return c.query_int("PRAGMA synchronous"); });
  return level && *level ? **level : -1;
}

// A tool that answers at once and notes how many syncs had happened when it ran.
class NotingServer : public Server {
 public:
  using Server::Server;
  int syncs_when_the_tool_ran = -1;
  bool fail = false;
  Result<std::string> dispatch(std::string_view, const Json&, const AgentAccessPolicy&) override {
    syncs_when_the_tool_ran = g_log_syncs;
    if (fail) return base::fail("non trovato");
    return std::string(R"({"ok":true})");
  }
};

TEST(AuditDurability, EachCallWaitsForTheDiskOnceAfterItsToolAndKeepsFullSyncing) {
  CountingVfs vfs;
  mcp_test::TempDir dir;
  const std::string db = dir.file("mail.sqlite");
  MailStore app = open_store(db);
  NotingServer server{open_store(db)};
  ASSERT_EQ(synchronous_level(server.store()), 2);

  struct Case {
    const char* what;
    bool allowed, tool_fails;
    bool reaches_tool;
    const char* summary;
  };
  const Case cases[] = {
      {"refused: no access", false, false, false, "agente: negato o errore"},
      {"allowed, the tool succeeds", true, false, true, "agente: completato"},
      {"allowed, the tool fails", true, true, true, "agente: negato o errore"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AgentAccessPolicy policy;
    policy.mode = c.allowed ? AccessMode::always : AccessMode::off;
    ASSERT_TRUE(app.set_codable_setting("agent.policy", policy));
    server.fail = c.tool_fails;
    server.syncs_when_the_tool_ran = -1;
    const int before = g_log_syncs;
    server.call("list_accounts", Json::object());
    // The attempt was committed without waiting; the completion waited once, for both rows.
    EXPECT_EQ(server.syncs_when_the_tool_ran, c.reaches_tool ? before : -1);
    EXPECT_EQ(g_log_syncs - before, 1);
    auto log = app.audit_log(1);
    ASSERT_TRUE(log && log->size() == 1);
    EXPECT_EQ(log->at(0).summary, c.summary);
    // Every other commit of the connection still waits for the disk.
    EXPECT_EQ(synchronous_level(server.store()), 2);
  }

  // An attempt that cannot be written leaves the connection as it found it too.
  ASSERT_TRUE(with_db(app, [](mail_core::sqlite::Connection& c) {
    return c.exec(
        "CREATE TRIGGER no_audit BEFORE INSERT ON agentAudit BEGIN SELECT RAISE(ABORT,'disk full'); END");
  }));
  EXPECT_EQ(server.call("list_accounts", Json::object())["content"][0]["text"],
            "Errore: Impossibile registrare l'accesso nel registro agenti");
  EXPECT_EQ(synchronous_level(server.store()), 2);
}

}  // namespace
