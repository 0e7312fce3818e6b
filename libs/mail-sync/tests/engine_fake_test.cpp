// Moves and deletions against a scripted server: exactly which commands each capability set gets, and
// what stays in the archive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "mail_core/store/store.hpp"
#include "mail_sync/engine.hpp"
#include "test_peers/fake_imap.hpp"
#include "test_peers/memory_credentials.hpp"
#include "test_peers/test_ca.hpp"
#include "test_support/result.hpp"

namespace {

using namespace std::chrono_literals;
using mail_core::models::Account;
using mail_core::models::Folder;
using mail_core::models::FolderRole;
using mail_core::models::MailMessage;
using mail_core::store::MailStore;
using mail_sync::engine::MailSyncEngine;
using test_peers::FakeImapServer;
using test_peers::ScriptStep;
using test_support::ok;

// One command's answer: untagged lines, then the tagged OK.
using Answer = std::vector<std::string>;

// UIDVALIDITY 7 is the value prepare() archives for the folders, so the engine finds the selected
// mailbox unchanged.
const Answer kSelected = {"* 2 EXISTS\r\n", "* OK [UIDVALIDITY 7] UIDs valid\r\n"};
Answer capabilities(const std::string& words) {
  return {"* CAPABILITY IMAP4rev1 " + words + "\r\n"};
}

// Builds the dialogue in order: greeting, LOGIN and its OK, then for each answer one command read,
// its untagged lines and a tagged OK. An empty answer still gives the OK, so {kSelected,
// capabilities("UIDPLUS MOVE"), {}} serves three commands after the login. What follows is read
// until the client closes, without a reply.
std::vector<ScriptStep> script(const std::vector<Answer>& answers) {
  std::vector<ScriptStep> s{test_peers::send("* OK ready\r\n"), test_peers::read_line(),
                            test_peers::send("{tag} OK in\r\n")};
  for (const Answer& a : answers) {
    s.push_back(test_peers::read_line());
    for (const auto& l : a)
      s.push_back(test_peers::send(l));
    s.push_back(test_peers::send("{tag} OK done\r\n"));
  }
  s.push_back(test_peers::read_until_closed());
  return s;
}

// Holds one account, one in-memory archive and one engine for all cases of a test. The server
// changes from case to case, and prepare() points the account at the current one.
class ScriptedGroups : public testing::Test {
 protected:
  ScriptedGroups() : store_(ok(MailStore::open_in_memory())) {
    test_peers::TestCa::shared();
    account_.id = "ACC";
    account_.displayName = "Conto";
    account_.email = "a@example.com";
    account_.imapHost = "localhost";
    account_.username = "alice";
    credentials_->put(account_.id, "secret");
    mail_sync::engine::EngineOptions options;
    // Bounds the wait when the engine sends a command the script has no answer for.
    options.connect.socket_timeout = 5s;
    engine_ = std::make_unique<MailSyncEngine>(credentials_, options);
  }

  // The account on `server`, with INBOX, Archive and Trash archived and two messages in `folder`.
  std::vector<MailMessage> prepare(const FakeImapServer& server, FolderRole folder) {
    // The port is known once the server exists, so the account is saved again for each server.
    account_.imapPort = server.port();
    ok(store_.save_account(account_));
    const std::pair<FolderRole, std::string> folders[] = {
        {FolderRole::inbox, "INBOX"}, {FolderRole::archive, "Archive"}, {FolderRole::trash, "Trash"}};
    Folder chosen;
    for (const auto& [role, path] : folders) {
      Folder f{account_.id + "/" + path, account_.id, path, path, role};
      f.uidValidity = 7;
      ok(store_.save_folder(f));
      // The source role must be one of the three above; with another, chosen would stay blank and
      // the messages would belong to no folder.
      if (role == folder) chosen = f;
    }
    std::vector<MailMessage> out;
    // The UIDs are not adjacent, so the set in the expected commands reads 4,9 and cannot be
    // shortened to a range.
    for (int64_t uid : {4, 9}) {
      mail_core::models::NewMessage n;
      n.accountId = account_.id;
      n.folderId = chosen.id;
      n.folderRole = chosen.role;
      n.uid = uid;
      n.subject = "m" + std::to_string(uid);
      n.from = {std::nullopt, "x@example.org"};
      out.push_back(MailMessage::create(std::move(n)));
    }
    ok(store_.save_messages(out));
    return out;
  }
  // Looks the messages up by id, so it counts how many of the originals the archive still has,
  // whatever folder they are in.
  size_t archived(const std::vector<MailMessage>& messages) {
    size_t n = 0;
    for (const auto& m : messages)
      n += ok(store_.message(m.id)).has_value();
    return n;
  }
  // Every command after LOGIN, without its tag.
  static std::vector<std::string> commands(FakeImapServer& server) {
    // The script must have run to its end before the received text is read, or the last commands
    // could be absent.
    server.wait_done();
    std::vector<std::string> out;
    std::string all = server.received();
    for (size_t at = 0; at < all.size();) {
      size_t eol = all.find("\r\n", at);
      // A last line without its CRLF is not a complete command and is dropped.
      if (eol == std::string::npos) break;
      std::string line = all.substr(at, eol - at);
      // Cuts after the first space, so "a2 CAPABILITY" becomes "CAPABILITY". A line without a
      // space stays whole, because npos + 1 wraps to 0.
      out.push_back(line.substr(line.find(' ') + 1));
      at = eol + 2;
    }
    // The first line is the LOGIN, which is the same in each case and carries the password.
    if (!out.empty()) out.erase(out.begin());
    return out;
  }

  Account account_;
  std::shared_ptr<test_peers::MemoryCredentials> credentials_ =
      std::make_shared<test_peers::MemoryCredentials>();
  MailStore store_;
  std::unique_ptr<MailSyncEngine> engine_;
};

TEST_F(ScriptedGroups, CommandsOfMovesAndDeletions) {
  // answers and commands run in parallel: the n-th answer replies to the n-th command, so a row
  // that gains a command needs an answer too.
  struct Case {
    std::string name;
    FolderRole source;
    std::optional<FolderRole> move_to;  // none: deletion
    std::vector<Answer> answers;
    std::vector<std::string> commands;
    std::string error;  // empty: success
  };
  const std::string no_safe_move(mail_sync::engine::kNoSafeMove);
  // With MOVE offered, one CAPABILITY is enough. Without it a second is expected before the copy
  // or the refusal. The deletions ask once, and the two rows whose source is already the
  // destination send nothing after the login.
  const Case cases[] = {
      {"with MOVE: UID MOVE only",
       FolderRole::inbox,
       FolderRole::archive,
       {kSelected, capabilities("UIDPLUS MOVE"), {}},
       {"SELECT \"INBOX\"", "CAPABILITY", "UID MOVE 4,9 \"Archive\""},
       ""},
      {"UIDPLUS without MOVE: copy, mark and expunge the same UIDs",
       FolderRole::inbox,
       FolderRole::trash,
       {kSelected, capabilities("UIDPLUS"), capabilities("UIDPLUS"), {}, {}, {}},
       {"SELECT \"INBOX\"", "CAPABILITY", "CAPABILITY", "UID COPY 4,9 \"Trash\"",
        "UID STORE 4,9 +FLAGS.SILENT (\\Deleted)", "UID EXPUNGE 4,9"},
       ""},
      {"neither: refused before anything reaches a folder",
       FolderRole::inbox,
       FolderRole::archive,
       {kSelected, capabilities("IDLE"), capabilities("IDLE")},
       {"SELECT \"INBOX\"", "CAPABILITY", "CAPABILITY"},
       no_safe_move},
      {"already in the destination: login only", FolderRole::archive, FolderRole::archive, {}, {}, ""},
      {"trash to trash: nothing deleted", FolderRole::trash, FolderRole::trash, {}, {}, ""},
      {"deletion with UIDPLUS",
       FolderRole::trash,
       std::nullopt,
       {kSelected, capabilities("UIDPLUS"), {}, {}},
       {"SELECT \"Trash\"", "CAPABILITY", "UID STORE 4,9 +FLAGS.SILENT (\\Deleted)", "UID EXPUNGE 4,9"},
       ""},
      {"deletion without UIDPLUS: no mark, no expunge",
       FolderRole::trash,
       std::nullopt,
       {kSelected, capabilities("MOVE")},
       {"SELECT \"Trash\"", "CAPABILITY"},
       "Eliminazione sicura non disponibile: il server deve supportare UIDPLUS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImapServer server(script(c.answers));
    auto messages = prepare(server, c.source);
    // A row without a destination runs the deletion step; the others run a move to the role given.
    const auto step = c.move_to ? mail_sync::engine::move_step(*c.move_to) : mail_sync::engine::delete_group;
    auto result = engine_->for_each_group(store_, messages, step);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().to_string();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.error);
    }
    // The whole list is compared, so an additional or reordered command fails as surely as an
    // absent one.
    EXPECT_EQ(commands(server), c.commands);
    EXPECT_EQ(server.connections(), 1) << "the account's login happens in every case";
    // Messages leave the archive only if the step succeeded and commands were sent. A refusal
    // keeps both, and so does a success with nothing to do.
    const bool changed = c.error.empty() && !c.commands.empty();
    EXPECT_EQ(archived(messages), changed ? 0u : 2u);
    // The next case saves the same account id again, so this one's data is removed first.
    ok(store_.delete_account(account_.id));
  }
}

}  // namespace
