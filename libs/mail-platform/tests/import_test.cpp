/*
 * Imports real SQLite archives from a private temporary folder and checks the returned counts, the
 * chain of error messages and what is left on disk. The helpers build an archive from the first
 * few of the store's own migrations and fill it with rows generated in SQL. Where a test needs a
 * second application at work, the fixture forks a child that holds, writes or locks the source, or
 * watches the destination folder, while the parent imports. The two talk over a pair of pipes: the
 * child sends one byte when its state is ready, the parent imports after reading it, and closing
 * the parent's writing end tells the child to stop.
 */
#include "mail_platform/import.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/sqlite.hpp"
#include "mail_core/store/store.hpp"
#include "store/schema.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using mail_core::sqlite::Connection;
using mail_platform::import::import_sqlite;
using mail_platform::import::ImportCounts;
using test_support::ok;
namespace fs = std::filesystem;

// The tests compare error chains for equality, so these texts must match the importer's character
// by character; a change of wording there has to be made here too.
const std::string kExists = "La destinazione esiste già: scegli un nuovo archivio.";
const std::string kNoSource = "L'archivio sorgente non esiste.";
const std::string kBusy = "Archivio occupato: riprova l'importazione quando la sincronizzazione è terminata.";

// Success gives an empty chain, so a refusal that did not happen shows up as a failed comparison
// instead of reading an error that is not there.
std::vector<std::string> chain_of(const base::Result<ImportCounts>& r) {
  return r ? std::vector<std::string>{} : r.error().chain();
}

// A private folder of its own for every test, under the system's temporary folder.
class ImportSqlite : public ::testing::Test {
 protected:
  // Reaches the children whose test ended early on a failed assertion, since finish() takes the
  // others off the list. It runs before the members are destroyed, so no child is still using the
  // temporary folder when that goes.
  void TearDown() override {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::string path(const std::string& name) const { return root_ + "/" + name; }

  // A child process running `body(from_parent, to_parent)`; it exits with the body's answer.
  struct Child {
    // The parent's side only: `to_child` is a writing end and `from_child` a reading end, with -1
    // standing for none.
    pid_t pid = -1;
    int to_child = -1;
    int from_child = -1;
  };
  // Opens one pipe in each direction before the fork, so both processes inherit all four ends and
  // must then close the two they do not use.
  Child spawn(const std::function<int(int, int)>& body) {
    int down[2], up[2];
    EXPECT_EQ(::pipe(down), 0);
    EXPECT_EQ(::pipe(up), 0);
    pid_t pid = ::fork();
    // The child has to drop its copy of down[1]: while it held a writing end itself, its read
    // would not see the end of file that means stop. _exit keeps it from running the test
    // program's exit handlers or flushing output buffers copied by the fork.
    if (pid == 0) {
      ::close(down[1]);
      ::close(up[0]);
      ::_exit(body(down[0], up[1]));
    }
    ::close(down[0]);
    ::close(up[1]);
    // Listed at once, so TearDown can still kill the child if the test stops before finish().
    children_.push_back(pid);
    return Child{pid, down[1], up[0]};
  }
  // Waits for the child's one-byte signal; false when it ended instead.
  static bool wait_ready(const Child& c) {
    // When the child ends without a signal, read returns 0 instead of blocking, because spawn()
    // closed the parent's own copy of the writing end.
    char b;
    return ::read(c.from_child, &b, 1) == 1;
  }
  // Tells the child to stop and returns its exit status.
  int finish(Child& c) {
    ::close(c.to_child);
    // The close above must come before the wait: the child is waiting for that end of file, and in
    // the reverse order both processes would wait for each other.
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    // Once waited for, the pid may be given to an unrelated process, so it must be off the list
    // before TearDown sends its signals.
    std::erase(children_, c.pid);
    ::close(c.from_child);
    // A child ended by a signal has no exit status and gives -1, which differs from the 0 the
    // tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Declared before root_, which is initialised from it: members are built in the order of
  // declaration.
  test_support::TempDir dir_{"corvenzo-import"};
  const std::string root_ = dir_.path();
  std::vector<pid_t> children_;
};

// ---------------------------------------------------------------------------------------------------------
// Archives of the earlier generation, made with the migrations they would have had.

Connection open_db(const std::string& path) {
  // Also creates the file when there is none, which create_archive relies on.
  return ok(Connection::open(path));
}

// An archive listing the first `migrations` migrations, in WAL mode unless `wal` is false.
void create_archive(const std::string& path, size_t migrations, bool wal = true) {
  Connection c = open_db(path);
  // The mode is recorded in the database file itself, so connections opened later by the tests,
  // the children and the importer find the archive in WAL mode without asking for it.
  if (wal) ok(c.exec("PRAGMA journal_mode=WAL"));
  ok(c.exec("CREATE TABLE grdb_migrations(identifier TEXT NOT NULL PRIMARY KEY)"));
  const auto& all = mail_core::store::schema::migrations();
  // Takes a prefix of the list: 1 runs only all[0], 5 runs all[0] to all[4]. The number must not
  // exceed the size of the list.
  for (size_t i = 0; i < migrations; ++i) {
    ok(c.exec(all[i].sql));
    // Recording the identifier beside its SQL keeps the list true to the tables, so that opening
    // the copy as a store later applies just the migrations still lacking.
    ok(c.run("INSERT INTO grdb_migrations(identifier) VALUES(?)", {std::string(all[i].identifier)}));
  }
}

void add_account(Connection& c, const std::string& id) {
  ok(
      c.run("INSERT INTO account(id, displayName, email, senderName, provider, imapHost, imapPort, smtpHost, "
            "smtpPort, username, colorHex) VALUES(?1, 'Lavoro', ?1 || '@example.it', 'Utente', 'custom', "
            "'imap.example.it', 993, 'smtp.example.it', 465, ?1, '#3366CC')",
            {id}));
  ok(c.run(
      "INSERT INTO folder(id, accountId, path, name, role) VALUES(?1 || '|INBOX', ?1, 'INBOX', 'INBOX', "
      "'inbox')",
      {id}));
}

// Messages "<prefix><n>" with uid n for n in [first, first + count), each with a body of 2 * `half_body`
// bytes.
void add_messages(Connection& c, const std::string& account, const std::string& prefix, int64_t first,
                  int64_t count, int64_t half_body = 200) {
  // The recursion starts at `first` and goes on while i is below first + count - 1, so 1 and 30
  // give uids 1 to 30. The first row comes out unconditionally, so `count` must be at least 1. The
  // folder id is rebuilt from the account, which therefore has to be added before. hex() writes
  // two characters a byte, hence the doubled body size.
  ok(
      c.run("WITH RECURSIVE n(i) AS (SELECT ?3 UNION ALL SELECT i + 1 FROM n WHERE i < ?3 + ?4 - 1) "
            "INSERT INTO message(id, accountId, folderId, folderRole, uid, threadKey, subject, fromAddress, "
            "toList, "
            "ccList, date, isSeen, isFlagged, isAnswered, hasAttachments, snippet, textBody, bodyFetched) "
            "SELECT ?2 || i, ?1, ?1 || '|INBOX', 'inbox', i, 'thread-' || i, 'Oggetto ' || i, 'p' || i || "
            "'@example.com', '[]', '[]', '2024-05-06 09:12:00.000', 0, 0, 0, 0, 'anteprima ' || i, "
            "hex(randomblob(?5)), 1 FROM n",
            {account, prefix, first, count, half_body}));
}

// A table name cannot be a bound parameter, so it is joined into the SQL and must be a fixed name.
// Failure throws because the function returns a value, where the fatal gtest assertions cannot be
// used.
int64_t count(Connection& c, const std::string& table) {
  auto n = c.query_int("SELECT COUNT(*) FROM " + table);
  if (!n || !*n) throw std::runtime_error("count " + table);
  return **n;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

// With the error code, a folder that does not exist gives an empty set instead of an exception, so
// "nothing left" holds whether or not the importer created the folder.
std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    out.insert(e.path().filename().string());
  return out;
}

// lstat reports a link itself and not its target. The mask drops the file type, so a regular
// file's 0100600 becomes 0600; a missing file gives 0.
mode_t mode_of(const std::string& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The journal-mode bytes of the file header: 1 and 1 for a rollback journal, 2 and 2 for WAL.
std::pair<int, int> header_journal_bytes(const std::string& p) {
  const std::string head = read_file(p).substr(0, 100);
  // A missing or truncated file gives a pair that equals neither journal mode.
  if (head.size() < 20) return {-1, -1};
  return {static_cast<unsigned char>(head[18]), static_cast<unsigned char>(head[19])};
}

// Child bodies --------------------------------------------------------------------------------------------

// Leaves `accounts` more accounts and `messages` more messages in the WAL, never checkpointed, and keeps the
// archive open (as a running application would) until told to stop.
int hold_uncheckpointed_writes(const std::string& source, int from_parent, int to_parent) {
  // An exception must not climb out of the body into the forked copy of the test program; it
  // becomes status 3, which the parent sees through finish().
  try {
    Connection c = open_db(source);
    // By default SQLite moves the WAL into the main file once it grows past a threshold. Switched
    // off, the new rows stay in the WAL alone, where an import that copied just the main file
    // would miss them.
    ok(c.exec("PRAGMA wal_autocheckpoint=0"));
    ok(c.exec("BEGIN"));
    add_account(c, "ACCOUNT-WAL");
    add_messages(c, "ACCOUNT-WAL", "wal-", 1000, 20);
    ok(c.exec("COMMIT"));
    (void)!::write(to_parent, "r", 1);
    char b;
    // Blocks until the parent closes its end, when read returns 0.
    while (::read(from_parent, &b, 1) > 0) {
    }
    // Gone without closing, so nothing is checkpointed even now.
    ::_exit(0);
  } catch (...) {
    return 3;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------

TEST_F(ImportSqlite, CopiesEarlierArchivesWhileTheirApplicationHoldsUncheckpointedWrites) {
  struct Case {
    const char* what;
    size_t migrations;
    bool wal;
  };
  // A reader of a rollback journal is not served beside a writer as in WAL mode, so the last case
  // has no child and checks the plain copy.
  const Case cases[] = {{"v1", 1, true}, {"v5-labels", 5, true}, {"v5-labels, rollback journal", 5, false}};
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string source = path("old-" + std::to_string(n) + ".sqlite");
    const std::string dest_dir = path("new-" + std::to_string(n) + "/Corvenzo");
    const std::string dest = dest_dir + "/mail.sqlite";
    ++n;
    create_archive(source, k.migrations, k.wal);
    {
      // The scope matters twice. Closing the last connection moves the WAL into the main file, so
      // these 30 messages are there before the writer starts; and an SQLite connection must not be
      // carried across the fork that follows.
      Connection c = open_db(source);
      for (const char* a : {"ACCOUNT-0", "ACCOUNT-1"})
        add_account(c, a);
      add_messages(c, "ACCOUNT-0", "m-", 1, 30);
    }
    // The writer adds one account and 20 messages to the 2 and 30 above: 3 and 50.
    const int64_t want_accounts = k.wal ? 3 : 2;
    const int64_t want_messages = k.wal ? 50 : 30;

    std::optional<Child> writer;
    if (k.wal) {
      writer = spawn([&](int in, int out) { return hold_uncheckpointed_writes(source, in, out); });
      ASSERT_TRUE(wait_ready(*writer));
      ASSERT_GT(fs::file_size(source + "-wal"), 0u);
      // The main file alone lacks what the writer added.
      const std::string main_only = path("main-only.sqlite");
      // Copied without its -wal, the file shows what a plain file copy would have got. Overwriting
      // is needed because the second case uses the same name again.
      fs::copy_file(source, main_only, fs::copy_options::overwrite_existing);
      Connection c = open_db(main_only);
      EXPECT_EQ(count(c, "message"), 30);
    }
    const std::string main_before = read_file(source);

    auto r = import_sqlite(source, dest);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, (ImportCounts{want_accounts, want_messages}));

    // Has to come before the source is opened again below: closing that connection may move the
    // writer's rows into the main file and change its bytes.
    EXPECT_EQ(read_file(source), main_before) << "the source's main file was written";
    if (writer) {
      EXPECT_EQ(finish(*writer), 0);
    }

    // Checked before the copy is opened, as opening could add companions. The one name proves that
    // no temporary file, -wal or -shm was left.
    EXPECT_EQ(names_in(dest_dir), std::set<std::string>{"mail.sqlite"});
    EXPECT_EQ(mode_of(dest), 0600u);
    EXPECT_EQ(mode_of(dest_dir), 0700u);
    // The importer made both levels of the path, and both must be private. `n` has already moved
    // on, hence n - 1.
    EXPECT_EQ(mode_of(path("new-" + std::to_string(n - 1))), 0700u);
    EXPECT_EQ(header_journal_bytes(dest), std::make_pair(1, 1));

    {
      Connection src = open_db(source);
      Connection copy = open_db(dest);
      EXPECT_EQ(count(copy, "account"), count(src, "account"));
      EXPECT_EQ(count(copy, "message"), count(src, "message"));
      // The copy keeps the source's own list of migrations; bringing it up to date is left to the
      // store's open below.
      EXPECT_EQ(count(copy, "grdb_migrations"), static_cast<int64_t>(k.migrations));
    }

    // The application adopts the copy: every migration it lacked is applied and no row is lost.
    auto store = mail_core::store::MailStore::open(dest);
    ASSERT_TRUE(store) << store.error().to_string();
    auto counted = with_db(*store, [](Connection& c) -> base::Result<std::vector<int64_t>> {
      return std::vector<int64_t>{count(c, "grdb_migrations"), count(c, "account"), count(c, "folder"),
                                  count(c, "message")};
    });
    ASSERT_TRUE(counted);
    // The accounts' figure stands twice, the second time for the folders, one to an account.
    EXPECT_EQ(*counted,
              (std::vector<int64_t>{static_cast<int64_t>(mail_core::store::schema::migrations().size()),
                                    want_accounts, want_accounts, want_messages}));
  }
}

TEST_F(ImportSqlite, RefusesSourcesThatAreNotArchives) {
  ASSERT_EQ(::mkdir(path("folder").c_str(), 0700), 0);
  write_file(path("text.txt"), "Caro Marco,\nti scrivo per l'archivio.\n");
  write_file(path("empty.sqlite"), "");
  ASSERT_EQ(::symlink(path("nowhere.sqlite").c_str(), path("dangling.sqlite").c_str()), 0);
  {
    // A genuine archive with one table taken away, so the refusal must come from looking for that
    // table and not from the file's format.
    create_archive(path("no-setting.sqlite"), 1);
    Connection c = open_db(path("no-setting.sqlite"));
    ok(c.exec("DROP TABLE setting"));
  }
  struct Case {
    std::string source;
    std::vector<std::string> chain;
  };
  // SQLite takes a file of zero bytes as a valid empty database, so that case fails on its missing
  // table and the text file on its format. The last path holds a NUL byte: read as a C string it
  // would stop there and name the existing empty.sqlite.
  const Case cases[] = {
      {path("missing.sqlite"), {kNoSource}},
      {path("folder"), {kNoSource}},
      {path("dangling.sqlite"), {kNoSource}},
      {path("empty.sqlite"), {"L'archivio non è un database Corvenzo: manca la tabella account."}},
      {path("no-setting.sqlite"), {"L'archivio non è un database Corvenzo: manca la tabella setting."}},
      {path("text.txt"), {"file is not a database"}},
      {path("empty.sqlite") + std::string(1, '\0') + "x",
       {"Impossibile aprire l'archivio sorgente in sola lettura", "path contains a NUL byte"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.source);
    const std::string dest = path("out/copy.sqlite");
    EXPECT_EQ(chain_of(import_sqlite(k.source, dest)), k.chain);
    // The cases share one destination, so a leftover would also spoil the next one.
    EXPECT_TRUE(names_in(path("out")).empty()) << "something left at the destination";
  }
  EXPECT_EQ(read_file(path("empty.sqlite")), "");
}

TEST_F(ImportSqlite, FollowsASymbolicLinkToTheSource) {
  create_archive(path("real.sqlite"), 5);
  {
    Connection c = open_db(path("real.sqlite"));
    add_account(c, "ACCOUNT-0");
    add_messages(c, "ACCOUNT-0", "m-", 1, 3);
  }
  ASSERT_EQ(::symlink(path("real.sqlite").c_str(), path("link.sqlite").c_str()), 0);
  // The dangling link in the test before is refused for its missing target, not for being a link.
  auto r = import_sqlite(path("link.sqlite"), path("copy.sqlite"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, (ImportCounts{1, 3}));
}

TEST_F(ImportSqlite, RefusesDestinationsInTheWay) {
  create_archive(path("old.sqlite"), 1);
  const std::string d = path("d");
  ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(path("shared").c_str(), 0700), 0);
  // mkdir's mode is reduced by the process's umask, so chmod sets the group's write permission for
  // certain.
  ASSERT_EQ(::chmod(path("shared").c_str(), 0770), 0);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string dest;
    std::vector<std::string> chain;
  };
  const std::string stale = "File residuo accanto alla destinazione: ";
  // With the companions the database itself is absent: SQLite could take a leftover journal or WAL
  // for part of a new file of that name, so the name counts as occupied. The second message of the
  // chain says which file is in the way.
  const Case cases[] = {
      {"a file", [&] { write_file(d + "/file.sqlite", "keep me"); }, d + "/file.sqlite", {kExists}},
      {"an empty file", [&] { write_file(d + "/empty.sqlite", ""); }, d + "/empty.sqlite", {kExists}},
      {"a folder", [&] { fs::create_directory(d + "/dir.sqlite"); }, d + "/dir.sqlite", {kExists}},
      {"a link to nowhere",
       [&] { (void)!::symlink("/nonexistent/x", (d + "/link.sqlite").c_str()); },
       d + "/link.sqlite",
       {kExists}},
      {"a stale -wal",
       [&] { write_file(d + "/w.sqlite-wal", "frames"); },
       d + "/w.sqlite",
       {kExists, stale + d + "/w.sqlite-wal"}},
      {"a stale -shm",
       [&] { write_file(d + "/s.sqlite-shm", "index"); },
       d + "/s.sqlite",
       {kExists, stale + d + "/s.sqlite-shm"}},
      {"a stale -journal",
       [&] { write_file(d + "/j.sqlite-journal", "pages"); },
       d + "/j.sqlite",
       {kExists, stale + d + "/j.sqlite-journal"}},
      {"a group-writable folder",
       [] {},
       path("shared") + "/copy.sqlite",
       {"Database directory is writable by other users: " + path("shared")}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    k.arrange();
    // Taken after the obstacle is in place, so equality afterwards means that the import neither
    // removed it nor added anything.
    const auto before = names_in(d);
    EXPECT_EQ(chain_of(import_sqlite(path("old.sqlite"), k.dest)), k.chain);
    EXPECT_EQ(names_in(d), before);
  }
  EXPECT_EQ(read_file(d + "/file.sqlite"), "keep me");
  EXPECT_TRUE(names_in(path("shared")).empty());
}

// A companion that turns up beside the destination while the copy is made is still caught before publishing.
TEST_F(ImportSqlite, LooksForStaleCompanionsAgainBeforePublishing) {
  const std::string source = path("old.sqlite");
  create_archive(source, 5);
  {
    Connection c = open_db(source);
    add_account(c, "ACCOUNT-0");
    add_messages(c, "ACCOUNT-0", "m-", 1, 4000, 2000);  // some tens of megabytes: many backup steps
  }
  const std::string dir = path("out");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string dest = dir + "/mail.sqlite";
  // Watches for the importer's temporary file and only then plants a journal beside the
  // destination, so the journal cannot have been there when the import began.
  Child spy = spawn([&](int, int out) {
    (void)!::write(out, "r", 1);
    for (;;) {
      for (const auto& name : names_in(dir)) {
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the name begins with ".tmp".
        if (name.rfind(".tmp", 0) == 0) {
          write_file(dest + "-journal", "hot journal");
          return 0;
        }
      }
      ::usleep(100);
    }
  });
  ASSERT_TRUE(wait_ready(spy));
  auto r = import_sqlite(source, dest);
  EXPECT_EQ(finish(spy), 0);
  EXPECT_EQ(chain_of(r), (std::vector<std::string>{
                             kExists, "File residuo accanto alla destinazione: " + dest + "-journal"}));
  // The unfinished copy is gone and nothing was published, but the file that stopped the import is
  // left alone.
  EXPECT_EQ(names_in(dir), std::set<std::string>{"mail.sqlite-journal"});
  EXPECT_EQ(read_file(dest + "-journal"), "hot journal");
}

TEST_F(ImportSqlite, CompletesAConsistentCopyWhileTheOldApplicationKeepsWriting) {
  const std::string source = path("old.sqlite");
  create_archive(source, 5);
  {
    Connection c = open_db(source);
    add_account(c, "ACCOUNT-0");
    add_messages(c, "ACCOUNT-0", "m-", 1, 4000, 2000);
  }
  // Commits one message every 2 ms until told to stop, then reports how many it wrote.
  Child writer = spawn([&](int in, int out) {
    try {
      Connection c = open_db(source);
      // Lets a commit wait up to five seconds for a lock instead of failing at once while the copy
      // is being made.
      ok(c.set_busy_timeout(5000));
      int64_t written = 0;
      for (;;) {
        add_messages(c, "ACCOUNT-0", "w-", 1'000'000 + written, 1);
        ++written;
        // Sent after the first commit, so the copy is bound to hold at least one of these
        // messages.
        if (written == 1) (void)!::write(out, "r", 1);
        pollfd p{in, POLLIN, 0};
        // The poll is both the 2 ms pause and the check for the order to stop: a closed pipe
        // counts as an event, though no byte ever arrives.
        if (::poll(&p, 1, 2) > 0) break;
      }
      (void)!::write(out, &written, sizeof written);
      return 0;
    } catch (...) {
      return 3;
    }
  });
  ASSERT_TRUE(wait_ready(writer));
  const std::string dest = path("copy.sqlite");
  auto r = import_sqlite(source, dest);
  ::close(writer.to_child);
  // The pipe was closed early because the writer reports its total only after being told to stop.
  // With -1 here, the close in finish() cannot hit a descriptor number that has since been reused.
  writer.to_child = -1;
  int64_t written = 0;
  ASSERT_EQ(::read(writer.from_child, &written, sizeof written), static_cast<ssize_t>(sizeof written));
  EXPECT_EQ(finish(writer), 0);
  ASSERT_TRUE(r) << r.error().to_string();

  Connection copy = open_db(dest);
  // Compared with the copy itself, since the source went on growing after the moment copied.
  EXPECT_EQ(*r, (ImportCounts{1, count(copy, "message")}));
  // One moment of the source: the writer's messages form an unbroken run from its first, the full-text index
  // agrees with the rows, and the writer went on past that moment.
  auto st = copy.prepare("SELECT COUNT(*), MIN(uid), MAX(uid) FROM message WHERE id LIKE 'w-%'");
  ASSERT_TRUE(st);
  ASSERT_TRUE(*st->step());
  const int64_t copied = st->column_int(0);
  EXPECT_GE(copied, 1);
  EXPECT_EQ(st->column_int(1), 1'000'000);
  // With three copied messages the uids must run from 1,000,000 to 1,000,002; a gap would push the
  // largest beyond first + count - 1.
  EXPECT_EQ(st->column_int(2), 1'000'000 + copied - 1);
  EXPECT_LT(copied, written);
  // The rank of 1 makes FTS5 compare the index with the message rows as well as with itself.
  EXPECT_TRUE(copy.exec("INSERT INTO messageFts(messageFts, rank) VALUES('integrity-check', 1)"));
}

TEST_F(ImportSqlite, GivesUpOnASourceLockedPastItsPatience) {
  const std::string source = path("old.sqlite");
  create_archive(source, 5);
  Child holder = spawn([&](int in, int out) {
    try {
      Connection c = open_db(source);
      // In WAL mode an exclusive transaction alone still lets readers in; the exclusive locking
      // mode is what shuts the importer out.
      ok(c.exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; INSERT INTO setting VALUES('k', 'v');"));
      (void)!::write(out, "r", 1);
      char b;
      while (::read(in, &b, 1) > 0) {
      }
      return 0;
    } catch (...) {
      return 3;
    }
  });
  ASSERT_TRUE(wait_ready(holder));
  const auto patience = std::chrono::milliseconds(50);
  const auto start = std::chrono::steady_clock::now();
  auto r = import_sqlite(source, path("out/copy.sqlite"), {.patience = patience});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(finish(holder), 0);
  EXPECT_EQ(chain_of(r), std::vector<std::string>{kBusy});
  // Only the lower bound is checked, as a loaded machine may take longer. It shows that the
  // importer waited out its patience before giving up.
  EXPECT_GE(waited, patience);
  EXPECT_TRUE(names_in(path("out")).empty());
}
