// The program as a user runs it: arguments, texts on standard output and standard error, exit status.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail_core/store/sqlite.hpp"
#include "store/schema.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using mail_core::sqlite::Connection;

const std::string kUsage = "Uso: corvenzo-import <archivio-Legacy.sqlite> <nuova-copia-Next.sqlite>\n";

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

class ImportProgram : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkdir(path("io").c_str(), 0700), 0); }
  std::string path(const std::string& name) const { return root_ + "/" + name; }

  // Runs the program in `cwd` with the arguments after its name.
  Outcome run(const std::vector<std::string>& args, const std::string& cwd = "") {
    const std::string out = path("io/out"), err = path("io/err");
    pid_t pid = ::fork();
    if (pid == 0) {
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
      std::vector<char*> argv{const_cast<char*>(CORVENZO_IMPORT_BIN)};
      for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(CORVENZO_IMPORT_BIN, argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  }

  // An archive of the first generation with two accounts and three messages.
  void make_archive(const std::string& p) {
    auto c = Connection::open(p);
    ASSERT_TRUE(c);
    const auto& v1 = mail_core::store::schema::migrations().front();
    ASSERT_TRUE(c->exec(
        "PRAGMA journal_mode=WAL; CREATE TABLE grdb_migrations(identifier TEXT NOT NULL PRIMARY KEY);"));
    ASSERT_TRUE(c->exec(v1.sql));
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
  }

  test_support::TempDir dir_{"corvenzo-import-cli"};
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
  EXPECT_EQ(names_in(root_),
            (std::set<std::string>{"io", "old.sqlite", "taken.sqlite", "stale.sqlite-wal", "notes.txt"}));
}

// Relative names are the files they name in the current folder, even when they look like SQLite URIs.
TEST_F(ImportProgram, TakesRelativeNamesAsPlainFiles) {
  ASSERT_EQ(::mkdir(path("work").c_str(), 0700), 0);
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

}  // namespace
