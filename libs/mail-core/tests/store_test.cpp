/*
 * Runs the mail store against throwaway archives, on disk or in memory, and checks both what its
 * calls return and what they leave in the SQLite tables. Small helpers build accounts, folders and
 * messages, and raw queries go through the store's own connection by way of with_db, so a test
 * sees per-connection state as the store does. Where an old, damaged or obstructed archive is
 * needed, a bare Connection prepares it first and the store is then opened on the result. Tests
 * with two processes fork while no connection is open, and each process opens its own store. Many
 * tests finish with an integrity check, since triggers keep the full-text index in step with the
 * message rows.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "store/record_codec.hpp"
#include "store/schema.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

using namespace mail_core;
using namespace mail_core::models;
using mail_core::sqlite::Connection;
using mail_core::sqlite::Value;
using mail_core::store::MailStore;

namespace {

using test_support::ok;
using test_support::TempDir;

// Throws where opening fails, because gtest's ASSERT macros work only in functions returning void
// and this one has to hand back a store. The exception carries the error's text and ends the
// calling test.
MailStore open_store(const std::string& path) {
  auto s = MailStore::open(path);
  if (!s) throw std::runtime_error(s.error().to_string());
  return std::move(*s);
}

// Wraps the callback's plain value in a Result, the form with_db expects, and unwraps it again
// with ok. The callback must return some value: a void one would not compile here, which is why
// callbacks run just for their checks end with return 0.
template <class F>
auto on_conn(const MailStore& s, F&& f) {
  return ok(with_db(s, [&](Connection& c) -> Result<decltype(f(c))> { return f(c); }));
}

// Gives -1 when the query yields no value. A COUNT is never negative, so -1 cannot pass for a real
// count in a comparison.
int64_t count(const MailStore& s, const std::string& sql) {
  return on_conn(s, [&](Connection& c) { return c.query_int(sql)->value_or(-1); });
}

// Sorting by type and name makes two archives comparable whatever order their objects were created
// in. Each line reads type, name, SQL, with a space on both sides of the name, and the search for
// expected names relies on those spaces.
std::string schema_dump(const MailStore& s) {
  return on_conn(s, [](Connection& c) {
    // SQLite keeps NULL as the SQL of the indexes it creates by itself. Joining a NULL would turn
    // the whole line into NULL, so coalesce puts an empty text there and the name still shows.
    auto st =
        c.prepare("SELECT type||' '||name||' '||coalesce(sql,'') FROM sqlite_master ORDER BY type,name");
    std::string out;
    while (*st->step())
      out += std::string(st->column_text(0)) + "\n";
    return out;
  });
}

// Both integrity checks: the database's and the full-text index's agreement with its content table.
void expect_integrity(const MailStore& s) {
  on_conn(s, [](Connection& c) {
    auto st = c.prepare("PRAGMA integrity_check");
    EXPECT_TRUE(*st->step());
    EXPECT_EQ(st->column_text(0), "ok");
    // FTS5 takes commands as inserts into the column named after the table. A mismatch comes back
    // as a failed statement, not as a row, so the result itself is what gets checked. The rank of
    // 1 asks for the comparison with the content table as well.
    auto fts = c.run("INSERT INTO messageFts(messageFts, rank) VALUES('integrity-check', 1)");
    EXPECT_TRUE(fts) << (fts ? "" : fts.error().message());
    return 0;
  });
}

Account account(const char* id, const char* name, int64_t sort = 0) {
  Account a;
  a.id = id;
  a.displayName = name;
  a.email = std::string(id) + "@example.it";
  a.senderName = name;
  a.provider = MailProvider::custom;
  a.imapHost = "imap.example.it";
  a.imapPort = 993;
  a.smtpHost = "smtp.example.it";
  a.smtpPort = 465;
  a.username = a.email;
  a.colorHex = "#336699";
  a.sortOrder = sort;
  return a;
}

Folder folder(const std::string& account_id, const char* path, FolderRole role) {
  Folder f;
  // The id joins account and path, so "A1" and "INBOX" give "A1|INBOX". Tests rely on this form
  // when they add "|6" to a folder's id to name the message with uid 6.
  f.id = account_id + "|" + path;
  f.accountId = account_id;
  f.path = path;
  f.name = path;
  f.role = role;
  return f;
}

MailMessage message(const Folder& f, int64_t uid, const std::string& subject, bool seen = false) {
  NewMessage n;
  n.accountId = f.accountId;
  n.folderId = f.id;
  n.folderRole = f.role;
  n.uid = uid;
  // Holds the folder's id besides the uid, so messages with the same uid in two folders still get
  // different Message-IDs.
  n.messageId = "<m" + std::to_string(uid) + "." + f.id + "@example.it>";
  n.subject = subject;
  n.from = MailAddress::create(std::string("Giulia Rossi"), "giulia@example.it");
  n.to = {MailAddress::create(std::nullopt, "marco@example.it"),
          MailAddress::create(std::string("Anna"), "anna@example.de")};
  // The nanoseconds go beyond what the archive keeps: 123'456'789 is stored as .123. A test
  // comparing a stored message with this one must first truncate the date to milliseconds.
  n.date = from_civil_utc({2024, 5, 6, 7, 8, 9, 123'456'789});
  n.isSeen = seen;
  return MailMessage::create(n);
}

// An archive with one account, an inbox and a sent folder, and a few messages.
struct Fixture {
  // Must stay ahead of the store. Members are built in this order and destroyed in reverse, so the
  // directory exists before the archive is opened in it and outlives the open connection.
  TempDir dir;
  MailStore store = open_store(dir.file("mail.sqlite"));
  Account acct = account("A1", "Lavoro");
  Folder inbox = folder("A1", "INBOX", FolderRole::inbox);
  Folder sent = folder("A1", "Sent", FolderRole::sent);
  // Uses EXPECT because gtest's ASSERT macros cannot be used in a constructor. The account is
  // saved before the folders, which refer to it by its id.
  Fixture() {
    EXPECT_TRUE(store.save_account(acct));
    EXPECT_TRUE(store.upsert_folders({inbox, sent}));
  }
};

// Returns the uids in ascending order, so a result can be compared directly with a literal list.
std::vector<int64_t> uids(const MailStore& s, const std::string& folder_id) {
  return on_conn(s, [&](Connection& c) {
    auto st = c.prepare("SELECT uid FROM message WHERE folderId=? ORDER BY uid");
    ok(st->bind_text(1, folder_id));
    std::vector<int64_t> out;
    while (*st->step())
      out.push_back(st->column_int(0));
    return out;
  });
}

// The term is bound as a parameter but is still read as an FTS5 query expression, so characters
// special to that syntax keep their meaning. The tests pass single plain words.
int64_t fts_hits(const MailStore& s, const std::string& term) {
  return on_conn(s, [&](Connection& c) {
    return c.query_int("SELECT COUNT(*) FROM messageFts WHERE messageFts MATCH ?", {Value(term)})
        ->value_or(-1);
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Opening and migrations

TEST(StoreOpen, FreshArchiveHasEveryMigrationOnce) {
  TempDir dir;
  std::string path = dir.file("mail.sqlite");
  std::string first;
  {
    // The inner scope closes this store before the file is opened again below. The second open
    // then meets a finished archive and must neither repeat a migration nor alter the schema.
    MailStore s = open_store(path);
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM grdb_migrations"), 16);
    first = schema_dump(s);
    for (const char* name : {"account",
                             "folder",
                             "message",
                             "messageFts",
                             "messageLabel",
                             "label",
                             "task",
                             "taskScan",
                             "agentDraft",
                             "agentAudit",
                             "outbox",
                             "setting",
                             "mail_next_fts_update",
                             "message_folder_uid",
                             "outbox_sendAt",
                             "message_role_seen",
                             "message_account_messageId_role",
                             "message_date_account",
                             "agentAudit_at",
                             "contact",
                             "contactSource",
                             "contact_message_insert",
                             "labelledMessage",
                             "labelled_message_update",
                             "sentMonth",
                             "sentRecipientCount",
                             "sent_count_update_new"}) {
      // The spaces on both sides stop a longer name from standing in for a shorter one:
      // "messageFts" does not satisfy the search for "message".
      EXPECT_NE(first.find(std::string(" ") + name + " "), std::string::npos) << name;
    }
    // The trigger fires for updates of these columns alone. A change of flags therefore leaves the
    // index untouched, which FlagUpdatesLeaveTheIndexAlone measures.
    EXPECT_NE(first.find("AFTER UPDATE OF subject, fromName, fromAddress, snippet, textBody"),
              std::string::npos);
    EXPECT_EQ(on_conn(s,
                      [](Connection& c) {
                        auto st = c.prepare("PRAGMA journal_mode");
                        ok(st->step());
                        return std::string(st->column_text(0));
                      }),
              "wal");
    expect_integrity(s);
  }
  MailStore again = open_store(path);
  EXPECT_EQ(count(again, "SELECT COUNT(*) FROM grdb_migrations"), 16);
  EXPECT_EQ(schema_dump(again), first);
  // SQLite does not store this switch in the file; it belongs to the connection. Checking it after
  // the second open shows that the store sets it for an existing archive as well.
  EXPECT_EQ(count(again, "PRAGMA foreign_keys"), 1);
}

TEST(StoreOpen, TwoProcessesOpeningOneNewFileBothSucceed) {
  // The program and the tool server opening a new archive at the same moment: the one switching the file to
  // WAL sees the other's lock. Run in rounds, since the window is narrow (about one round in twenty).
  for (int round = 0; round < 120; ++round) {
    // Each round needs a new file, because an archive already in WAL mode no longer goes through
    // the switch. With a hit in one round out of twenty, 120 rounds miss the window with a chance
    // of about 0.95^120, or 0.2 percent.
    TempDir dir;
    const std::string path = dir.file("mail.sqlite");
    // Forks before either side has opened the archive, since an SQLite connection must not be
    // carried across a fork.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit ends the child without running destructors or exit handlers. The child's copy of dir
    // is thus not destroyed while the parent still uses the directory, and the child does not go
    // on into the remaining tests.
    if (child == 0) _exit(MailStore::open(path) ? 0 : 1);
    auto s = MailStore::open(path);
    int status = 0;
    // Collects the child before looking at the parent's own result, so a failed open in the parent
    // leaves no process behind.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(s) << "round " << round << ": " << s.error().to_string();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
  }
}

TEST(StoreOpen, InMemoryAndPlainPaths) {
  auto mem = MailStore::open_in_memory();
  ASSERT_TRUE(mem);
  EXPECT_EQ(count(*mem, "SELECT COUNT(*) FROM grdb_migrations"), 16);
  EXPECT_EQ(count(*mem, "SELECT COUNT(*) FROM message"), 0);
  EXPECT_TRUE(MailStore::open(":memory:"));

  // A URI-looking name is a plain file name: the file opened is the file that was vetted.
  TempDir dir;
  std::string odd = dir.file("file:mail.sqlite?mode=ro&immutable=1");
  auto s = MailStore::open(odd);
  ASSERT_TRUE(s) << s.error().to_string();
  // Read as a URI, mode=ro would make this write fail. Its success, and the file found under the
  // full literal name below, show that the question mark and what follows it were taken as part of
  // the name.
  EXPECT_TRUE(s->set_setting("k", std::string("v")));
  EXPECT_TRUE(std::filesystem::exists(odd));

  // The same as a relative name, which SQLite would otherwise read as a URI.
  {
    // The working directory belongs to the whole process, so it is saved here and put back for the
    // tests that follow. With a null buffer getcwd allocates the string itself, and the caller
    // releases it with free.
    char* old_cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    auto rel = MailStore::open("file:rel.sqlite?mode=memory");
    ASSERT_TRUE(rel) << rel.error().to_string();
    EXPECT_TRUE(rel->set_setting("k", std::string("v")));
    // As a URI, mode=memory would have given a database without a file. A file with this exact
    // name shows that the relative path was taken literally.
    EXPECT_TRUE(std::filesystem::exists(dir.file("file:rel.sqlite?mode=memory")));
    EXPECT_EQ(chdir(old_cwd), 0);
    free(old_cwd);
  }

  // The explicit length of 8 keeps the NUL byte and the "b" after it inside the string. Built from
  // the literal alone, the path would end at "/tmp/a" and the case would test nothing.
  auto bad = MailStore::open(std::string("/tmp/a\0b", 8));
  ASSERT_FALSE(bad);
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix.
  EXPECT_EQ(bad.error().message().rfind("Secure ", 0), 0u) << bad.error().to_string();
}

// Lists the identifiers in the order they were recorded. The table's key is a text column, so
// SQLite keeps a separate rowid that grows with each insert, and equal lists mean the same
// migrations in the same order.
std::string migration_record(const MailStore& s) {
  return on_conn(s, [](Connection& c) {
    auto st = c.prepare("SELECT identifier FROM grdb_migrations ORDER BY rowid");
    std::string out;
    while (*st->step())
      out += std::string(st->column_text(0)) + "\n";
    return out;
  });
}

TEST(StoreOpen, InMemoryArchiveFromAnImageIsTheFreshArchive) {
  auto fresh = MailStore::open_in_memory();
  ASSERT_TRUE(fresh);
  const std::string image = ok(fresh->image());
  auto from = MailStore::open_in_memory_from(image);
  ASSERT_TRUE(from) << from.error().to_string();
  EXPECT_EQ(schema_dump(*from), schema_dump(*fresh));
  EXPECT_EQ(migration_record(*from), migration_record(*fresh));
  // Equal bytes mean that opening from the image wrote nothing into it. A migration run again, or
  // a row added on the way, would show up here.
  EXPECT_EQ(ok(from->image()), image);
  // What each connection sets up for itself: foreign keys and the index's word counts.
  EXPECT_EQ(count(*from, "PRAGMA foreign_keys"), 1);
  // The count is zero because the archive holds no messages. The point is that the table can be
  // read at all on a connection that started from an image.
  EXPECT_EQ(count(*from, "SELECT COUNT(*) FROM messageFtsTerms"), 0);
  // The copy grows past the image's size as the archive is written.
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(from->set_setting("k" + std::to_string(i), std::string(2000, 'x')));
  // The values alone come to 200 × 2,000 = 400,000 bytes, all held by the in-memory copy.
  EXPECT_EQ(count(*from, "SELECT COUNT(*) FROM setting"), 200);
  expect_integrity(*from);
}

TEST(StoreOpen, ImageThatCannotServeGivesTheFreshArchive) {
  auto fresh = MailStore::open_in_memory();
  ASSERT_TRUE(fresh);
  const std::string image = ok(fresh->image());
  // An image of an archive from before the last two migrations, which it gains.
  std::string older;
  {
    // Uses a bare connection because the store would apply the remaining migrations as soon as it
    // opened the archive.
    auto conn = Connection::open(":memory:");
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("CREATE TABLE grdb_migrations(identifier TEXT NOT NULL PRIMARY KEY);"));
    const auto& all = store::schema::migrations();
    // Adding 2 to i, instead of subtracting it from the size, avoids wrapping round below zero in
    // unsigned arithmetic. With 16 migrations the loop applies those at 0 to 13 and leaves two to
    // be gained.
    for (size_t i = 0; i + 2 < all.size(); ++i) {
      ASSERT_TRUE(conn->exec(all[i].sql)) << all[i].identifier;
      // As the store applies it: that migration narrows the index's update trigger.
      if (std::string_view(all[i].identifier) == "v6-message-flags") {
        ASSERT_TRUE(conn->exec(store::schema::narrowed_update_trigger()));
      }
      ASSERT_TRUE(
          conn->run("INSERT INTO grdb_migrations VALUES(?)", {Value(std::string(all[i].identifier))}));
    }
    older = ok(conn->serialize());
  }
  std::string damaged = image;
  // In a B-tree page the first byte gives the page's kind, and 1 is not one of them. Starting at
  // 4096 spares the first page with the file header, so the image still looks like a database and
  // the damage shows only when later pages are read.
  for (size_t at = 4096; at < damaged.size(); at += 4096)
    damaged[at] = '\x01';
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"not a database", std::string(8192, 'z')},
      {"cut in half", image.substr(0, image.size() / 2)},
      {"a bad kind on every page but the first", damaged},
      {"older archive", older},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto from = MailStore::open_in_memory_from(c.bytes);
    // A useless image is not an error for the caller: opening must succeed in each case. The older
    // archive takes the same checks, because after its two missing migrations it has to equal a
    // fresh one.
    ASSERT_TRUE(from) << from.error().to_string();
    EXPECT_EQ(schema_dump(*from), schema_dump(*fresh));
    EXPECT_EQ(migration_record(*from), migration_record(*fresh));
    expect_integrity(*from);
  }
}

namespace {
// Writes an archive as an older program left it: the first `n` migrations, their rows and some data.
void write_old_archive(const std::string& path, size_t n, bool drop_update_trigger) {
  // Bypasses the store, which would bring the archive up to date. The caller keeps n within the
  // number of known migrations, as the loop does not check it.
  auto conn = Connection::open(path);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec(
      "PRAGMA journal_mode=WAL; CREATE TABLE grdb_migrations(identifier TEXT NOT NULL PRIMARY KEY);"));
  const auto& all = store::schema::migrations();
  for (size_t i = 0; i < n; ++i) {
    ASSERT_TRUE(conn->exec(all[i].sql)) << all[i].identifier;
    ASSERT_TRUE(conn->run("INSERT INTO grdb_migrations VALUES(?)", {Value(std::string(all[i].identifier))}));
  }
  // An identifier this program does not know, so the table holds n + 1 rows. Upgrading must
  // neither fail on it nor remove it.
  ASSERT_TRUE(conn->run("INSERT INTO grdb_migrations VALUES('v0-from-a-future-build')"));
  // The inserts name their columns and use only ones present after the first three migrations, the
  // smallest n passed here. The insert trigger indexes the message at once, so "fattura" can be
  // searched for after the upgrade.
  ASSERT_TRUE(conn->exec(
      "INSERT INTO "
      "account(id,displayName,email,senderName,provider,imapHost,imapPort,smtpHost,smtpPort,username,"
      "colorHex) "
      "VALUES('A','Casa','a@b.it','A','gmail','imap.gmail.com',993,'smtp.gmail.com',465,'a@b.it','#fff');"
      "INSERT INTO folder(id,accountId,path,name,role) VALUES('A|INBOX','A','INBOX','Posta','inbox');"
      "INSERT INTO "
      "message(id,accountId,folderId,folderRole,uid,threadKey,subject,fromAddress,toList,ccList,date,"
      "isSeen,isFlagged,isAnswered,hasAttachments,snippet,bodyFetched) "
      "VALUES('A|INBOX|1','A','A|INBOX','inbox',1,"
      "'t','Fattura marzo','x@y.it','[]','[]','2024-01-01 00:00:00.000',0,0,0,0,'ciao',0);"));
  // Dropped last, which gives an archive that lost its update trigger after its data was written.
  if (drop_update_trigger) {
    ASSERT_TRUE(conn->exec("DROP TRIGGER mail_next_fts_update"));
  }
}
}  // namespace

TEST(StoreOpen, UpgradesAnOlderArchiveKeepingItsRows) {
  for (bool without_trigger : {false, true}) {
    TempDir dir;
    std::string path = dir.file("old.sqlite");
    // With 5 migrations already recorded, opening applies the other 11. The records then number 16
    // plus the unknown one, which makes 17.
    write_old_archive(path, 5, without_trigger);
    MailStore s = open_store(path);
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM grdb_migrations"), 17);  // the unknown identifier stays
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM message"), 1);
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM sqlite_master WHERE name='message_folder_uid'"), 1);
    // The folder's date index gains the sender's columns in place of the narrower one.
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM sqlite_master WHERE name='message_folder_date_sender'"), 1);
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM sqlite_master WHERE name='message_folder_date'"), 0);
    // So does the role's date index, with the recipient lists.
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM sqlite_master WHERE name='message_role_date_recipients'"), 1);
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM sqlite_master WHERE name='message_role_date'"), 0);
    // The upgrade rewrites the update trigger only where it exists; an archive without it does not
    // get it back. For the same reason the count of index triggers further down is 2 in that case
    // instead of 3.
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM sqlite_master WHERE name='mail_next_fts_update'"),
              without_trigger ? 0 : 1);
    if (!without_trigger) {
      EXPECT_EQ(
          count(s,
                "SELECT COUNT(*) FROM sqlite_master WHERE name='mail_next_fts_update' AND sql LIKE '%WHEN%'"),
          1);
    }
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM pragma_table_info('agentDraft') WHERE name='bodyFormat'"), 1);
    // The row was indexed under the old schema, so a hit here shows that its index entry came
    // through the upgrade.
    EXPECT_EQ(fts_hits(s, "fattura"), 1);
    // The full-text triggers note the rowids they index again, and the first open built the common words'
    // bitmaps from the rows the archive held (one message: each of its words is common).
    EXPECT_EQ(count(s,
                    "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND name LIKE 'mail_next_fts_%' "
                    "AND sql LIKE '%wordBitmapChanged%'"),
              without_trigger ? 2 : 3);
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM wordBitmapChanged"), 0);
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM wordBitmap WHERE word='fattura'"), 1);
    expect_integrity(s);
  }
}

TEST(StoreOpen, FailingMigrationRollsBackAndIsNamed) {
  TempDir dir;
  std::string path = dir.file("broken.sqlite");
  write_old_archive(path, 3, false);
  {
    // The scope closes this connection before the store opens the same file.
    auto conn = Connection::open(path);
    ASSERT_TRUE(conn->exec("CREATE TABLE task(id TEXT)"));  // in the way of the task tables
  }
  auto s = MailStore::open(path);
  ASSERT_FALSE(s);
  // The outer message names the migration that failed, while the root cause keeps SQLite's own
  // text. Both are checked because a caller may show either.
  EXPECT_EQ(s.error().message(), "Migration v4-tasks");
  EXPECT_EQ(s.error().root_cause(), "table task already exists");
  // Looks at the file through a bare connection, since the store refuses to open it. Finding
  // neither a v4 record nor its taskScan table shows that the migration and its record are undone
  // together.
  auto conn = Connection::open(path);
  EXPECT_EQ(conn->query_int("SELECT COUNT(*) FROM grdb_migrations")->value_or(-1),
            4);  // v1-v3 and the unknown one
  EXPECT_EQ(conn->query_int("SELECT COUNT(*) FROM sqlite_master WHERE name='taskScan'")->value_or(-1), 0);
}

// ---------------------------------------------------------------------------------------------------------
// Lock

TEST(StoreLock, PoisonedAfterAnAbnormalEnd) {
  auto s = MailStore::open_in_memory();
  ASSERT_TRUE(s);
  // A reported error does not poison.
  auto err = with_db(*s, [](Connection& c) { return c.exec("SELECT * FROM nowhere"); });
  EXPECT_FALSE(err);
  EXPECT_TRUE(s->setting("x"));
  // An exception leaving the callback counts as an abnormal end, unlike an error that is returned.
  // It still reaches the caller, and from then on the store refuses to work.
  EXPECT_THROW((void)with_db(*s, [](Connection&) -> Result<void> { throw std::runtime_error("fault"); }),
               std::runtime_error);
  // The read returns a different type from the two writes, so its outcome is turned into a
  // Result<void> to fit in one list. Reads and writes must both be refused with the same message.
  for (auto r : {s->setting("x").has_value() ? Result<void>() : Result<void>(fail(s->setting("x").error())),
                 s->set_setting("x", std::string("1")), s->delete_messages({"a"})}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), store::kPoisoned);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Record codec and settings

TEST(StoreCodec, ColumnsRoundTrip) {
  Fixture fx;
  Account a = account("B2", "Casa", 1);
  // The digits tell truncation from rounding: 789'999'999 nanoseconds must be stored as .789,
  // while rounding would give .790.
  a.lastSyncAt = from_civil_utc({2024, 2, 3, 4, 5, 6, 789'999'999});
  a.lastError = "Timeout";
  ASSERT_TRUE(fx.store.save_account(a));
  Account plain = account("C3", "Zeta", 2);
  ASSERT_TRUE(fx.store.save_account(plain));
  // Reads the columns as SQLite holds them, because a round trip through the codec could hide a
  // wrong form. An unset optional value has to be a real NULL and not an empty or "null" text.
  EXPECT_EQ(on_conn(fx.store,
                    [](Connection& c) {
                      auto st = c.prepare(
                          "SELECT lastSyncAt, typeof(signatureConfig) FROM account WHERE id IN ('B2','C3') "
                          "ORDER BY id");
                      std::string out;
                      while (*st->step())
                        out += std::string(st->column_is_null(0) ? "NULL" : st->column_text(0)) + " " +
                               std::string(st->column_text(1)) + ";";
                      return out;
                    }),
            "2024-02-03 04:05:06.789 null;NULL null;");
  auto back = fx.store.account("B2");
  ASSERT_TRUE(back && *back);
  Account expected = a;
  expected.lastSyncAt = a.lastSyncAt->truncated_to_millis();
  EXPECT_EQ(**back, expected);
  auto all = fx.store.accounts();
  ASSERT_TRUE(all);
  // The fixture's A1 makes the third account. The sort values are 0, 1 and 2, so A1 comes first
  // and C3 last.
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].id, "A1");
  EXPECT_EQ((*all)[2].id, "C3");
  // An unknown id gives a successful result holding nothing, which callers must tell apart from a
  // failed read.
  EXPECT_FALSE(*fx.store.account("nobody"));

  MailMessage m = message(fx.inbox, 1, "Ciao");
  ASSERT_TRUE(fx.store.save_messages({m}));
  // Pins the stored text itself: lists as compact JSON with a missing name written as null, a flag
  // as 0 or 1, and the date with a space and three decimals. Archives on disk and raw queries
  // depend on this form.
  EXPECT_EQ(
      on_conn(fx.store,
              [](Connection& c) {
                auto st = c.prepare("SELECT toList, attachments, isSeen, date FROM message");
                ok(st->step());
                return std::string(st->column_text(0)) + " " + std::string(st->column_text(1)) + " " +
                       std::to_string(st->column_int(2)) + " " + std::string(st->column_text(3));
              }),
      R"([{"name":null,"address":"marco@example.it"},{"name":"Anna","address":"anna@example.de"}] [] 0 2024-05-06 07:08:09.123)");
  auto rows = on_conn(fx.store,
                      [](Connection& c) { return *store::records<MailMessage>(c, "SELECT * FROM message"); });
  ASSERT_EQ(rows.size(), 1u);
  MailMessage want = m;
  want.date = m.date.truncated_to_millis();
  EXPECT_EQ(rows[0], want);
}

TEST(StoreCodec, UpsertKeepsOneRowAndNamesEveryColumn) {
  Fixture fx;
  Folder f = fx.inbox;
  f.name = "Arrivi";
  f.lastUID = 9;
  ASSERT_TRUE(fx.store.save_folder(f));
  auto all = fx.store.folders(std::string("A1"));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  auto inbox = fx.store.folder("A1", FolderRole::inbox);
  ASSERT_TRUE(inbox && *inbox);
  // Comparing the whole record catches a column left out of the update part of the upsert, which
  // would keep its old value. Here both name and lastUID must have changed.
  EXPECT_EQ(**inbox, f);
}

TEST(StoreCodec, RowsThatDoNotDecode) {
  Fixture fx;
  ASSERT_TRUE(fx.store.save_messages({message(fx.inbox, 1, "a")}));
  struct Case {
    const char* sql;
    std::vector<std::string> chain;
  };
  // Each chain lists the errors from the outermost inwards. The "[1," text ends after three
  // characters, hence column 3; C3 opens a two-byte character that 28 cannot continue; and 1e999
  // is too large for a double, so SQLite stores infinity.
  const Case cases[] = {
      {"UPDATE message SET date='yesterday'", {"Invalid date date", "input contains invalid characters"}},
      {"UPDATE message SET toList='[1,'", {"EOF while parsing a value at line 1 column 3"}},
      {"UPDATE message SET snippet=CAST(x'C328' AS TEXT)",
       {"invalid utf-8 sequence from index 0 in column snippet"}},
      {"UPDATE message SET uid=1e999", {"Non-finite number uid"}},
      {"UPDATE message SET isSeen='yes'",
       {"Decode message record", "invalid type: string \"yes\", expected a boolean"}},
  };
  for (const auto& c : cases) {
    on_conn(fx.store, [&](Connection& conn) {
      // Each case spoils the same row, so the savepoint restores it before the next one. Otherwise
      // the damage left by an earlier case could be reported first and hide the error being
      // tested.
      EXPECT_TRUE(conn.exec("SAVEPOINT t"));
      EXPECT_TRUE(conn.exec(c.sql));
      auto r = store::records<MailMessage>(conn, "SELECT * FROM message");
      EXPECT_FALSE(r) << c.sql;
      if (!r) {
        EXPECT_EQ(r.error().chain(), c.chain) << c.sql;
      }
      // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE is what closes it.
      EXPECT_TRUE(conn.exec("ROLLBACK TO t; RELEASE t"));
      return 0;
    });
  }
  EXPECT_EQ(store::quoted("a\"b"), "\"a\"\"b\"");
}

TEST(StoreSettings, TextAndCodable) {
  auto s = MailStore::open_in_memory();
  ASSERT_TRUE(s);
  // Clearing a key that was never set succeeds and leaves it absent.
  EXPECT_TRUE(s->set_setting("none.yet", std::nullopt));
  EXPECT_FALSE(*s->setting("none.yet"));
  EXPECT_TRUE(s->set_setting("k", std::string("one")));
  EXPECT_TRUE(s->set_setting("k", std::string("two")));
  EXPECT_EQ(**s->setting("k"), "two");
  EXPECT_EQ(count(*s, "SELECT COUNT(*) FROM setting"), 1);

  std::vector<MailAddress> list{MailAddress::create(std::string("A"), "a@x.it")};
  EXPECT_TRUE(s->set_codable_setting("list", list));
  EXPECT_EQ(**s->setting("list"), R"([{"name":"A","address":"a@x.it"}])");
  auto back = s->codable_setting<std::vector<MailAddress>>("list");
  // There are two levels to check: the outer one says whether reading worked, the inner one
  // whether the key exists.
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, list);
  EXPECT_FALSE(*s->codable_setting<std::vector<MailAddress>>("missing"));
  // The key holds the text "two", which is not JSON. A value that cannot be decoded is an error,
  // whereas a missing key is an empty success.
  auto bad = s->codable_setting<std::vector<MailAddress>>("k");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().chain().size(), 1u);  // the reader's error, without context
}

// ---------------------------------------------------------------------------------------------------------
// Accounts, folders and messages

TEST(StoreFolders, UpsertKeepsSynchronisationState) {
  Fixture fx;
  Folder stored = fx.inbox;
  stored.uidValidity = 7;
  stored.lastUID = 120;
  stored.unreadCount = 3;
  ASSERT_TRUE(fx.store.save_folder(stored));
  // A copy of the folder as first listed, without the state just saved. upsert_folders must take
  // the new name from it and leave uidValidity, lastUID and the counts as stored, while
  // save_folder writes the values it is given.
  Folder relisted = fx.inbox;
  relisted.name = "Posta in arrivo";
  ASSERT_TRUE(fx.store.upsert_folders({relisted}));
  auto f = **fx.store.folder("A1", FolderRole::inbox);
  EXPECT_EQ(f.name, "Posta in arrivo");
  EXPECT_EQ(f.uidValidity, 7);
  EXPECT_EQ(f.lastUID, 120);
  EXPECT_EQ(f.unreadCount, 3);
  ASSERT_TRUE(fx.store.upsert_folders({}));
  EXPECT_EQ(fx.store.folders()->size(), 2u);  // the sent folder, missing from the list, stays
}

TEST(StoreMessages, SaveTwiceOnlyFollowsFlags) {
  Fixture fx;
  MailMessage m = message(fx.inbox, 1, "Riunione di progetto");
  ASSERT_TRUE(fx.store.save_messages({m}));
  EXPECT_EQ(fts_hits(fx.store, "riunione"), 1);
  // The body arrives between the two saves. The second save carries a record without one, and must
  // not wipe the text or the bodyFetched mark.
  ASSERT_TRUE(fx.store.update_body(m.id, std::string("Il testo"), std::nullopt, {}));
  MailMessage again = m;
  again.isSeen = true;
  again.isFlagged = true;
  again.subject = "changed by the server?";
  ASSERT_TRUE(fx.store.save_messages({again}));
  auto rows = on_conn(fx.store,
                      [](Connection& c) { return *store::records<MailMessage>(c, "SELECT * FROM message"); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].isSeen);
  EXPECT_TRUE(rows[0].isFlagged);
  EXPECT_EQ(rows[0].subject, "Riunione di progetto");
  EXPECT_EQ(rows[0].textBody, "Il testo");
  EXPECT_TRUE(rows[0].bodyFetched);
  expect_integrity(fx.store);
}

TEST(StoreMessages, FlagUpdatesLeaveTheIndexAlone) {
  Fixture fx;
  MailMessage m = message(fx.inbox, 5, "Fattura");
  ASSERT_TRUE(
      fx.store.save_messages({m, message(fx.inbox, 6, "Altro", true), message(fx.inbox, 7, "Terzo")}));
  // Count the index's own writes: a flag change must not touch messageFts.
  auto fts_changes = [&] { return count(fx.store, "SELECT total_changes()"); };
  // total_changes counts the rows changed since the connection opened, those changed by triggers
  // included. The difference means something only because this query runs on the store's own
  // connection.
  int64_t before = fts_changes();
  // Of the three entries only uid 5 changes a row: 99 does not exist in the folder and 6 was saved
  // as seen. Updating 6 again with the same values would raise the difference to 2.
  ASSERT_TRUE(fx.store.update_flags(
      fx.inbox.id, {{5, {true, false, false}}, {99, {true, true, true}}, {6, {true, false, false}}}));
  EXPECT_EQ(fts_changes() - before, 1);  // one message row, nothing else
  before = fts_changes();
  ASSERT_TRUE(
      fx.store.set_flag(store::FlagColumn::isSeen, true, {m.id, fx.inbox.id + "|6", fx.inbox.id + "|7"}));
  EXPECT_EQ(fts_changes() - before, 1);  // 5 and 6 were already seen
  expect_integrity(fx.store);
  ASSERT_TRUE(fx.store.recount_folder(fx.inbox.id));
  auto f = **fx.store.folder("A1", FolderRole::inbox);
  EXPECT_EQ(f.totalCount, 3);
  EXPECT_EQ(f.unreadCount, 0);
  // A subject change replaces the entry; a deletion removes it.
  ASSERT_TRUE(on_conn(fx.store, [&](Connection& c) {
    // Goes round the store, whose repeated save keeps the stored subject, so that the update
    // trigger itself is exercised.
    return c.run("UPDATE message SET subject='Sollecito' WHERE id=?", {Value(m.id)}).has_value();
  }));
  EXPECT_EQ(fts_hits(fx.store, "fattura"), 0);
  EXPECT_EQ(fts_hits(fx.store, "sollecito"), 1);
  // An unknown id in the list is passed over and does not stop the others from being deleted.
  ASSERT_TRUE(fx.store.delete_messages({m.id, "no-such-id"}));
  EXPECT_EQ(fts_hits(fx.store, "sollecito"), 0);
  expect_integrity(fx.store);
}

TEST(StoreMessages, UpdateBodyChoosesTheSnippetText) {
  Fixture fx;
  MailMessage m = message(fx.inbox, 1, "x");
  ASSERT_TRUE(fx.store.save_messages({m}));
  struct Case {
    std::optional<std::string> text, html;
    std::vector<AttachmentInfo> attachments;
    const char* snippet;
    const char* attachments_json;
    int has_attachments;
  };
  // The first case shows that an empty text yields to the HTML body. In the second the text part
  // contains tags and is reduced to its words. The last has no body at all, so the snippet is
  // empty, yet the attachment still sets the flag.
  const Case cases[] = {
      {std::string(""), std::string("<p>Ciao <b>Marco</b></p>"), {}, "Ciao Marco", "[]", 0},
      {std::string("<div>Testo in un div</div>"), std::nullopt, {}, "Testo in un div", "[]", 0},
      // Tags the sender wrote as text stay in the preview: each body is read as HTML once, never its plain
      // text.
      {std::nullopt, std::string("<p>Usa &lt;div&gt; e &lt;br&gt;</p>"), {}, "Usa <div> e <br>", "[]", 0},
      {std::string("<p>Scrivi &lt;p&gt;ciao&lt;/p&gt;</p>"), std::nullopt, {}, "Scrivi <p>ciao</p>", "[]", 0},
      {std::nullopt,
       std::nullopt,
       {{"2", "a.pdf", "application/pdf", 10}},
       "",
       R"([{"section":"2","filename":"a.pdf","mimeType":"application/pdf","size":10}])",
       1},
  };
  for (const auto& c : cases) {
    // The cases reuse one message, so each call must replace what the previous one left. The third
    // passes no text, and the text stored by the second has to become null.
    ASSERT_TRUE(fx.store.update_body(m.id, c.text, c.html, c.attachments));
    auto row = on_conn(fx.store, [&](Connection& conn) {
      return store::records<MailMessage>(conn, "SELECT * FROM message")->front();
    });
    EXPECT_EQ(row.snippet, c.snippet);
    EXPECT_EQ(row.textBody, c.text);  // stored exactly as passed, an empty text included
    EXPECT_EQ(row.htmlBody, c.html);
    EXPECT_TRUE(row.bodyFetched);
    EXPECT_EQ(count(fx.store, "SELECT hasAttachments FROM message"), c.has_attachments);
    EXPECT_EQ(on_conn(fx.store,
                      [](Connection& conn) {
                        auto st = conn.prepare("SELECT attachments FROM message");
                        ok(st->step());
                        return std::string(st->column_text(0));
                      }),
              c.attachments_json);
  }
  // Updating the body of an unknown message succeeds without effect.
  EXPECT_TRUE(fx.store.update_body("nobody", std::string("x"), std::nullopt, {}));
  expect_integrity(fx.store);
}

TEST(StoreMessages, RemoveMissingResetAndCascades) {
  Fixture fx;
  std::vector<MailMessage> batch;
  for (int64_t uid : {3, 5, 6, 7, 8})
    batch.push_back(message(fx.inbox, uid, "m" + std::to_string(uid)));
  batch.push_back(message(fx.sent, 1, "inviato"));
  ASSERT_TRUE(fx.store.save_messages(batch));
  // The last argument is the lowest uid the list speaks for. 3 lies below 5 and stays although it
  // is not listed; 6 and 8 are in range and missing from the list, so they go, which leaves 3, 5
  // and 7.
  ASSERT_TRUE(fx.store.remove_missing(fx.inbox.id, {5, 7}, 5));
  EXPECT_EQ(uids(fx.store, fx.inbox.id), (std::vector<int64_t>{3, 5, 7}));
  // An empty list from uid 0 upwards says that the folder holds nothing, so its remaining messages
  // go.
  ASSERT_TRUE(fx.store.remove_missing(fx.inbox.id, {}, 0));
  EXPECT_TRUE(uids(fx.store, fx.inbox.id).empty());

  ASSERT_TRUE(fx.store.save_messages({message(fx.inbox, 10, "again")}));
  // Clears this folder's messages and records the new uidValidity in one call. The sent folder,
  // under the same account, must keep its message.
  ASSERT_TRUE(fx.store.reset_folder(fx.inbox.id, 42));
  EXPECT_TRUE(uids(fx.store, fx.inbox.id).empty());
  EXPECT_EQ(uids(fx.store, fx.sent.id), (std::vector<int64_t>{1}));
  EXPECT_EQ((**fx.store.folder("A1", FolderRole::inbox)).uidValidity, 42);

  // Deleting the account takes its folders, messages, label rows and index entries, and nothing else.
  ASSERT_TRUE(fx.store.save_account(account("B2", "Altro")));
  Folder other = folder("B2", "INBOX", FolderRole::inbox);
  ASSERT_TRUE(fx.store.upsert_folders({other}));
  ASSERT_TRUE(fx.store.save_messages({message(other, 1, "resta")}));
  // Writes one row tied to the account, the message label, and others that are not, the task and
  // the audit entry. After the deletion the first must be gone and those two still there.
  ASSERT_TRUE(on_conn(fx.store, [](Connection& c) {
    return c
        .exec(
            "INSERT INTO label VALUES('L','Lavoro','#f00','',0);"
            "INSERT INTO messageLabel VALUES('A1','k','L','user','2024-01-01 00:00:00.000');"
            "INSERT INTO task(id,title,status,priority,labels,createdBy,createdAt,updatedAt,sortOrder) "
            "VALUES('T','t','todo','normal','[]','user','2024-01-01 00:00:00.000','2024-01-01 "
            "00:00:00.000',0);"
            "INSERT INTO agentAudit(tool,summary,allowed,at) VALUES('x','y',1,'2024-01-01 00:00:00.000');")
        .has_value();
  }));
  ASSERT_TRUE(fx.store.delete_account("A1"));
  EXPECT_TRUE(fx.store.folders(std::string("A1"))->empty());
  EXPECT_EQ(fx.store.folders()->size(), 1u);
  EXPECT_EQ(count(fx.store, "SELECT COUNT(*) FROM message"), 1);
  EXPECT_EQ(count(fx.store, "SELECT COUNT(*) FROM messageLabel"), 0);
  EXPECT_EQ(count(fx.store, "SELECT COUNT(*) FROM task"), 1);
  EXPECT_EQ(count(fx.store, "SELECT COUNT(*) FROM agentAudit"), 1);
  // The messages disappear through the cascade from the account, and their index entries must
  // follow. The word "inviato" occurred only in the deleted account, "resta" only in the one kept.
  EXPECT_EQ(fts_hits(fx.store, "inviato"), 0);
  EXPECT_EQ(fts_hits(fx.store, "resta"), 1);
  EXPECT_TRUE(fx.store.delete_account("nobody"));
  expect_integrity(fx.store);
}

TEST(StoreMessages, TextThatIsNotUtf8IsStoredReadable) {
  Fixture fx;
  // E9 opens a three-byte character in UTF-8, but a space follows it, so the byte is invalid on
  // its own.
  MailMessage m = message(fx.inbox, 1, "Fattura \xE9 marzo");  // a Latin-1 byte from a raw header
  m.snippet = std::string("ab\xC3", 3);                        // cut inside a character
  ASSERT_TRUE(fx.store.save_messages({m}));
  auto rows = on_conn(fx.store,
                      [](Connection& c) { return *store::records<MailMessage>(c, "SELECT * FROM message"); });
  ASSERT_EQ(rows.size(), 1u);
  // EF BF BD is U+FFFD, the replacement character, put in for each broken sequence. It has to
  // happen on writing, because a stored text that is not valid UTF-8 makes reading the row fail,
  // as RowsThatDoNotDecode shows.
  EXPECT_EQ(rows[0].subject, "Fattura \xEF\xBF\xBD marzo");
  EXPECT_EQ(rows[0].snippet, "ab\xEF\xBF\xBD");
}

TEST(StoreMessages, FailedBatchLeavesNothing) {
  Fixture fx;
  // This name hides the ok helper for the rest of the test.
  MailMessage ok = message(fx.inbox, 1, "uno");
  MailMessage orphan = message(folder("A1", "Missing", FolderRole::other), 2, "due");  // no such folder row
  // The batch is one unit. The first message is valid and would be stored by itself, but it must
  // go as well when the second breaks the foreign key.
  auto r = fx.store.save_messages({ok, orphan});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("FOREIGN KEY"), std::string::npos) << r.error().message();
  EXPECT_EQ(count(fx.store, "SELECT COUNT(*) FROM message"), 0);
  EXPECT_TRUE(fx.store.save_messages({ok}));  // the store is still usable
}

TEST(StoreConcurrency, TwoProcessesWriteTheSameArchive) {
  TempDir dir;
  std::string path = dir.file("shared.sqlite");
  {
    // The scope closes this connection before the forks, so neither child inherits an open one.
    MailStore s = open_store(path);
    ASSERT_TRUE(s.save_account(account("A1", "Lavoro")));
    ASSERT_TRUE(
        s.upsert_folders({folder("A1", "INBOX", FolderRole::inbox), folder("A1", "Sent", FolderRole::sent)}));
  }
  constexpr int kBatches = 40;
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    // The second child starts without waiting for the first, which makes the two write at the same
    // time.
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      auto s = MailStore::open(path);
      if (!s) _exit(10);
      // Each child writes to its own folder and settings key, so they compete for the file's lock
      // but never for the same row.
      Folder f = folder("A1", p == 0 ? "INBOX" : "Sent", p == 0 ? FolderRole::inbox : FolderRole::sent);
      for (int b = 0; b < kBatches; ++b) {
        std::vector<MailMessage> batch;
        // Numbers the uids without gaps or repeats: batch 0 gives 1 to 25, and batch 39 gives 976
        // to 1000. A repeated uid would update a row and make the final count too small.
        for (int i = 0; i < 25; ++i)
          batch.push_back(message(f, b * 25 + i + 1, "parola" + std::to_string(p)));
        if (!s->save_messages(batch)) _exit(11);
        // The exit codes tell the parent which step failed: 10 for opening, 11 for the messages,
        // 12 for the setting.
        if (!s->set_setting("writer." + std::to_string(p), std::to_string(b))) _exit(12);
      }
      _exit(0);
    }
  }
  for (pid_t c : children) {
    int status = 0;
    ASSERT_EQ(waitpid(c, &status, 0), c);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  MailStore s = open_store(path);
  // 2 writers × 40 batches × 25 messages make 2,000 rows, 1,000 of them containing "parola0". A
  // smaller number would mean that a batch reported as saved was lost.
  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM message"), 2 * kBatches * 25);
  EXPECT_EQ(fts_hits(s, "parola0"), kBatches * 25);
  // Batches count from 0, so the last value written is 39.
  EXPECT_EQ(**s.setting("writer.1"), std::to_string(kBatches - 1));
  expect_integrity(s);
}
