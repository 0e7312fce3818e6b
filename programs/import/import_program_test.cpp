// The program as a user runs it: arguments, texts on standard output and standard error, exit status.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mail_core/store/sqlite.hpp"
#include "store/schema.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using mail_core::sqlite::Connection;

// Compared byte for byte with standard error, final newline included. The program holds its own
// copy of this text, so a change of wording has to be made in both places.
const std::string kUsage = "Uso: corvenzo-import <archivio-Legacy.sqlite> <nuova-copia-Next.sqlite>\n";

// What one finished run left behind. A status of -1 means the process did not exit by itself, for
// instance because a signal ended it.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads in binary so the bytes compare exactly. A file that cannot be opened yields an empty
// string, not an error.
std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bare names one level deep, dot files included, so leftover temporary files show up in the
// comparisons. Throws if the folder does not exist.
std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

// In a child: becomes the program with these arguments.
[[noreturn]] void exec_import(const std::vector<std::string>& args) {
  // execv takes non-const pointers but does not write through them, so the casts are sound. The
  // pointers borrow from `args`, which must stay alive until the exec. The first entry is the
  // program's own path, which the program skips when it counts its arguments.
  std::vector<char*> argv{const_cast<char*>(CORVENZO_IMPORT_BIN)};
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  // execv finds the end of the list by this null entry.
  argv.push_back(nullptr);
  ::execv(CORVENZO_IMPORT_BIN, argv.data());
  ::_exit(127);
}

// Each test gets a temporary folder of its own, and `path` names files inside it. `run` executes
// the real binary to its end and captures what it wrote, while `start` leaves it running so that a
// test can kill it.
class ImportProgram : public ::testing::Test {
 protected:
  // Captured output goes into a subfolder, so a listing of the root shows one fixed name, "io",
  // whatever the runs print.
  void SetUp() override { ASSERT_EQ(::mkdir(path("io").c_str(), 0700), 0); }
  std::string path(const std::string& name) const { return root_ + "/" + name; }

  // Runs the program in `cwd` with the arguments after its name.
  Outcome run(const std::vector<std::string>& args, const std::string& cwd = "") {
    // Both names are built before the fork, and the child opens them before it changes folder, so
    // `cwd` affects only the program's own arguments.
    const std::string out = path("io/out"), err = path("io/err");
    pid_t pid = ::fork();
    if (pid == 0) {
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      // The same 127 as a failed exec, so a run that never reached the program cannot pass for one
      // of its statuses 0, 1 or 2.
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
      exec_import(args);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  }

  // Starts the program without waiting for it.
  pid_t start(const std::vector<std::string>& args) {
    // Output is discarded. The caller owns the returned pid and has to reap it with waitpid.
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      exec_import(args);
    }
    return pid;
  }

  // An archive of the first generation with two accounts and three messages (and `filler` more).
  void make_archive(const std::string& p, int filler = 0) {
    // The ASSERT macros return only from this helper. A failure here marks the test as failed, but
    // the calling test carries on.
    auto c = Connection::open(p);
    ASSERT_TRUE(c);
    // Only the first migration is applied, and its 'v1' row is written by hand below, so the file
    // looks like an archive that was never upgraded.
    const auto& v1 = mail_core::store::schema::migrations().front();
    ASSERT_TRUE(c->exec(
        "PRAGMA journal_mode=WAL; CREATE TABLE grdb_migrations(identifier TEXT NOT NULL PRIMARY KEY);"));
    ASSERT_TRUE(c->exec(v1.sql));
    // The recursive query counts i from 1 to 3, giving messages m1 to m3 with uids 1 to 3. The two
    // accounts and three messages are the counts that the success text expects.
    ASSERT_TRUE(c->exec(
        "INSERT INTO grdb_migrations VALUES('v1');"
        "INSERT INTO account(id, displayName, email, senderName, provider, imapHost, imapPort, smtpHost, "
        "smtpPort,"
        " username, colorHex) VALUES"
        " ('A', 'Lavoro', 'a@example.it', 'A', 'custom', 'imap.example.it', 993, 'smtp.example.it', 465, "
        "'a', '#333'),"
        " ('B', 'Casa', 'b@example.it', 'B', 'custom', 'imap.example.it', 993, 'smtp.example.it', 465, 'b', "
        "'#333');"
        "INSERT INTO folder(id, accountId, path, name, role) VALUES ('A|INBOX', 'A', 'INBOX', 'INBOX', "
        "'inbox');"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3)"
        " INSERT INTO message(id, accountId, folderId, folderRole, uid, threadKey, subject, fromAddress, "
        "toList,"
        " ccList, date, isSeen, isFlagged, isAnswered, hasAttachments, snippet, bodyFetched)"
        " SELECT 'm' || i, 'A', 'A|INBOX', 'inbox', i, 't' || i, 'Oggetto', 'p@example.com', '[]', '[]',"
        " '2024-05-06 09:12:00.000', 0, 0, 0, 0, '', 0 FROM n;"));
    if (filler == 0) return;
    // Filler ids start with f and their uids at 1001, clear of the three fixed messages. Each
    // snippet is 4000 random hex digits, so 6000 rows hold about 24 million characters and give a
    // copy some duration in which to be killed. The checkpoint then moves the log into the main
    // file and truncates it.
    ASSERT_TRUE(c->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(filler) +
        ")"
        " INSERT INTO message(id, accountId, folderId, folderRole, uid, threadKey, subject, fromAddress, "
        "toList,"
        " ccList, date, isSeen, isFlagged, isAnswered, hasAttachments, snippet, bodyFetched)"
        " SELECT 'f' || i, 'A', 'A|INBOX', 'inbox', 1000 + i, 'f' || i, 'Oggetto', 'p@example.com', '[]',"
        " '[]', '2024-05-06 09:12:00.000', 0, 0, 0, 0, hex(randomblob(2000)), 0 FROM n;"
        "PRAGMA wal_checkpoint(TRUNCATE);"));
  }

  test_support::TempDir dir_{"corvenzo-import-cli"};
  // Initialised from `dir_`, so it must stay declared after it.
  const std::string root_ = dir_.path();
};

const std::string kSuccess =
    "Importazione completata: 2 caselle, 3 messaggi. L'originale è stato aperto in sola lettura.\n";

TEST_F(ImportProgram, WrongNumberOfArgumentsShowsTheUsage) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"a.sqlite"}, {"a", "b", "c"}}) {
    SCOPED_TRACE(args.size());
    Outcome r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage);
  }
}

TEST_F(ImportProgram, ReportsTheCountsOfACopy) {
  make_archive(path("old.sqlite"));
  Outcome r = run({path("old.sqlite"), path("new/mail.sqlite")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kSuccess);
  EXPECT_EQ(r.err, "");
  // The test never creates "new", so the program has to. The exact set also rules out a leftover
  // log or temporary file beside the copy.
  EXPECT_EQ(names_in(path("new")), std::set<std::string>{"mail.sqlite"});
}

TEST_F(ImportProgram, ReportsFailuresWithTheirCauses) {
  make_archive(path("old.sqlite"));
  std::ofstream(path("taken.sqlite")) << "x";
  std::ofstream(path("stale.sqlite-wal")) << "x";
  std::ofstream(path("notes.txt")) << "non un archivio\n";
  struct Case {
    std::string source, dest, err;
  };
  // In the second case the destination itself is absent and only a "-wal" file lies beside it,
  // which is enough for a refusal that names the file as its cause.
  const Case cases[] = {
      {path("old.sqlite"), path("taken.sqlite"),
       "Error: La destinazione esiste già: scegli un nuovo archivio.\n"},
      {path("old.sqlite"), path("stale.sqlite"),
       "Error: La destinazione esiste già: scegli un nuovo archivio.\n\nCaused by:\n"
       "    File residuo accanto alla destinazione: " +
           path("stale.sqlite-wal") + "\n"},
      {path("missing.sqlite"), path("a.sqlite"), "Error: L'archivio sorgente non esiste.\n"},
      {path("notes.txt"), path("b.sqlite"), "Error: file is not a database\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dest);
    Outcome r = run({k.source, k.dest});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, k.err);
  }
  // Failed runs must add nothing: neither a.sqlite, b.sqlite nor stale.sqlite may appear.
  EXPECT_EQ(names_in(root_),
            (std::set<std::string>{"io", "old.sqlite", "taken.sqlite", "stale.sqlite-wal", "notes.txt"}));
}

// Relative names are the files they name in the current folder, even when they look like SQLite URIs.
TEST_F(ImportProgram, TakesRelativeNamesAsPlainFiles) {
  ASSERT_EQ(::mkdir(path("work").c_str(), 0700), 0);
  // This folder is where the second copy would land if "file:x/copy.sqlite" were read as a URI.
  // Taken as a plain name, it goes into a new folder called "file:x", and this one stays empty.
  ASSERT_EQ(::mkdir(path("work/x").c_str(), 0700), 0);
  make_archive(path("work/file:old.sqlite"));

  Outcome bare = run({"file:old.sqlite", "copy.sqlite"}, path("work"));
  EXPECT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(bare.out, kSuccess);

  Outcome uri = run({"file:old.sqlite", "file:x/copy.sqlite"}, path("work"));
  EXPECT_EQ(uri.status, 0) << uri.err;
  EXPECT_EQ(uri.out, kSuccess);
  EXPECT_EQ(names_in(path("work/file:x")), std::set<std::string>{"copy.sqlite"});
  EXPECT_TRUE(names_in(path("work/x")).empty());
  EXPECT_TRUE(names_in(path("work")).contains("copy.sqlite"));
}

// Killed ten times in the middle of copying (at points of a seeded schedule once its temporary copy is
// there), then run once to the end: the good run removes what the killed ones left, and the folder holds
// the verified destination and nothing else. A copy of someone else's is left alone.
TEST_F(ImportProgram, KilledRunsLeaveNothingForTheNextOne) {
  make_archive(path("old.sqlite"), 6000);
  ASSERT_EQ(::mkdir(path("new").c_str(), 0700), 0);
  std::ofstream(path("new/.tmpAbC123")) << "another program's temporary file";
  const std::string destination = path("new/mail.sqlite");
  const std::set<std::string> untouched{".tmpAbC123"};
  // Everything in the folder except the foreign file and a finished destination.
  auto litter = [&] {
    std::set<std::string> out;
    for (const auto& name : names_in(path("new")))
      if (!untouched.contains(name) && name != "mail.sqlite") out.insert(name);
    return out;
  };

  // The fixed seed repeats the same sequence of delays, each from 0 to 20 ms, on every run with
  // the same standard library.
  std::mt19937 schedule(6);
  std::uniform_int_distribution<int> delay_us(0, 20'000);
  int littered = 0;
  for (int kill = 0; kill < 10; ++kill) {
    const pid_t pid = start({path("old.sqlite"), destination});
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool copying = false;
    // Polls every 200 µs until a name with the import's prefix is in the folder, for at most 20 s.
    while (!copying && std::chrono::steady_clock::now() < give_up) {
      for (const auto& name : litter())
        copying = copying || name.starts_with(".tmp-corvenzo-import-");
      if (!copying) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(schedule)));
    ::kill(pid, SIGKILL);
    int status = 0;
    // Reaping comes before the folder is examined: once the child is gone, it can add or move
    // nothing more.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (!litter().empty()) ++littered;
    // A kill that came after the move leaves a finished copy: taken away, it is what the next run makes.
    if (fs::exists(destination)) fs::remove(destination);
    // A later run removes only what matches the import's own name.
    for (const auto& name : litter())
      EXPECT_TRUE(name.starts_with(".tmp-corvenzo-import-")) << name;
  }
  EXPECT_GT(littered, 0);  // the kills landed while copying

  Outcome good = run({path("old.sqlite"), destination});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(
      good.out,
      "Importazione completata: 2 caselle, 6003 messaggi. L'originale è stato aperto in sola lettura.\n");
  EXPECT_TRUE(litter().empty()) << *litter().begin();
  // The foreign file also begins with ".tmp", so its survival shows that the cleanup matches the
  // longer prefix.
  EXPECT_EQ(names_in(path("new")), (std::set<std::string>{"mail.sqlite", ".tmpAbC123"}));
  auto copy = Connection::open(destination);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->query_text("PRAGMA integrity_check")->value_or(""), "ok");
  // The 6000 filler rows plus the three fixed messages.
  EXPECT_EQ(copy->query_int("SELECT COUNT(*) FROM message")->value_or(0), 6003);
}

}  // namespace
