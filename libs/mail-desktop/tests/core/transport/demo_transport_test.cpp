// The demo's transport on the seeded demo archive: one table of operations, each with what it returns and
// what the archive holds afterwards. The archive refusing a write (a trigger that aborts) stands for the
// in-memory database failing: the error comes back and the message stays where it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvenzo/demo/demo.hpp"
#include "corvenzo/transport/demo_transport.hpp"
#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/sqlite.hpp"
#include "test_support/result.hpp"

namespace {

namespace models = mail_core::models;
namespace transport = corvenzo::transport;
using models::FolderRole;
using models::MailMessage;
using test_support::ok;

// Each test gets its own freshly seeded in-memory archive. The same fixed clock object drives both
// the seeding and the transport, so times produced by a send can be compared exactly.
class DemoTransportTest : public ::testing::Test {
 protected:
  std::shared_ptr<base::FixedClock> clock =
      std::make_shared<base::FixedClock>(base::UtcInstant::from_unix(1'790'000'000));
  // Members are initialised in declaration order, and both this line and the transport read
  // `clock`, so it has to stay declared above them.
  transport::Store store = std::make_shared<mail_core::store::MailStore>(seeded(*clock));
  transport::DemoTransport demo{clock};
  // The cases call through this interface reference rather than through the concrete demo object.
  transport::DesktopTransport& t = demo;

  // Static because it runs while the fixture's members are still being initialised, so it may use
  // nothing but its argument.
  static mail_core::store::MailStore seeded(const base::Clock& clock) {
    auto s = ok(mail_core::store::MailStore::open_in_memory());
    ok(corvenzo::demo::seed_demo(s, clock, corvenzo::demo::TzZone(base::LocalZone::utc())));
    return s;
  }
  // Returns at most 100 messages. The test picks inbox messages by index from this result, so each
  // index means whatever the query's order put there.
  std::vector<MailMessage> in(std::string_view account, FolderRole role) const {
    mail_core::store::MessageQuery q;
    q.account_ids = std::set<std::string>{std::string(account)};
    q.folder_role = role;
    q.limit = 100;
    return ok(store->messages(q));
  }
  // An empty optional is how the checks recognise that a message has left the archive.
  std::optional<MailMessage> stored(const std::string& id) const { return ok(store->message(id)); }
  // `what` is the statement kind spliced into the SQL: "UPDATE" gives a trigger that runs BEFORE
  // UPDATE ON message. RAISE(ABORT) undoes the statement and makes the text its error message,
  // which the refusal cases look for. The trigger name is fixed, so a second call before allow()
  // would fail on the CREATE.
  void refuse(std::string_view what) {
    ok(mail_core::store::with_db(*store, [&](mail_core::sqlite::Connection& c) {
      return c.exec("CREATE TRIGGER refuse BEFORE " + std::string(what) +
                    " ON message BEGIN SELECT RAISE(ABORT,'archivio in sola lettura'); END");
    }));
  }
  // Pairs with refuse(). It has to run before later cases write to the message table, and it fails
  // if no trigger is there to drop.
  void allow() {
    ok(mail_core::store::with_db(
        *store, [](mail_core::sqlite::Connection& c) { return c.exec("DROP TRIGGER refuse"); }));
  }
};

// A template because the operations return results of different value types. The value itself is
// dropped; only success or the error chain is kept.
template <class T>
std::string outcome(const base::Result<T>& r) {
  return r ? "ok" : r.error().to_string();
}

// The cases share one archive and run in table order, and several build on earlier ones: a message
// is archived before its next move is refused, trashed before it is deleted, and flagged before it
// is replied to. Reordering the table changes what the checks see.
TEST_F(DemoTransportTest, OperationsApplyToTheArchiveAndReturnItsErrors) {
  const std::string work(corvenzo::demo::kWorkAccountId);
  // A snapshot taken before any case runs. The references below point into it and keep the old
  // folder and flags, so cases that need the current state read the message again with stored().
  const auto inbox = in(work, FolderRole::inbox);
  // Indexes 0 to 4 are used below; with fewer messages those references would run past the end.
  ASSERT_GE(inbox.size(), 5u);
  const MailMessage& kept = inbox[0];     // archived, then refused a move
  const MailMessage& trashed = inbox[1];  // to the Trash, then deleted for good
  const MailMessage& dropped = inbox[2];  // to a role the account has no folder of
  const MailMessage& flagged = inbox[3];  // flags, then the message replied to
  const MailMessage& refused = inbox[4];  // deletion refused
  const auto archive = ok(store->folder(work, FolderRole::archive)).value();
  // Read before the first move, so the archive case can show that the labels came through
  // unchanged.
  const auto labels_before = ok(store->labels_by_message({kept}, false));
  mail_sync::smtp::OutgoingMail mail;
  mail.accountId = work;
  mail.to = {models::MailAddress::create("Marta", "marta@example.org")};
  mail.subject = "Prova dalla demo";
  mail.body = "Ciao Marta,\na domani.";
  mail.attachments = {{"preventivo.pdf", "application/pdf", "%PDF-1.4"}};
  // Filled by the send case's run and read by its check. It stays empty if the send fails, and the
  // check then stops at its first assertion.
  std::optional<mail_sync::delivery::DeliveryOutcome> sent;

  // Running and checking are separate closures, so the returned text is compared before the
  // archive is examined. Both capture the test's locals by reference and are called only while
  // those are alive.
  struct Case {
    std::string operation;
    std::function<std::string()> run;
    std::string result;  // "ok" or the error's whole chain
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"move to the archive", [&] { return outcome(t.move_messages(store, {kept}, FolderRole::archive)); },
       "ok",
       [&] {
         // Looked up under the id from before the move: the row keeps its id while its folder id
         // and role change.
         auto m = stored(kept.id);
         ASSERT_TRUE(m) << "the id stays";
         EXPECT_EQ(m->folderId, archive.id);
         EXPECT_EQ(m->folderRole, FolderRole::archive);
         EXPECT_EQ(m->textBody, kept.textBody);
         EXPECT_EQ(ok(store->labels_by_message({*m}, false)), labels_before);
       }},
      {"move to the trash", [&] { return outcome(t.move_messages(store, {trashed}, FolderRole::trash)); },
       "ok", [&] { EXPECT_EQ(stored(trashed.id)->folderRole, FolderRole::trash); }},
      {"move to a role without a folder",
       [&] { return outcome(t.move_messages(store, {dropped}, FolderRole::other)); }, "ok",
       [&] { EXPECT_FALSE(stored(dropped.id)); }},
      {"move the archive refuses",
       [&] {
         refuse("UPDATE");
         // `kept` still says inbox, because the snapshot predates the first case, so the message
         // is read again to pass its archived state.
         auto r = outcome(t.move_messages(store, {*stored(kept.id)}, FolderRole::inbox));
         // Dropped before returning; otherwise the flag cases that follow would be refused as
         // well.
         allow();
         return r;
       },
       "archivio in sola lettura",
       [&] { EXPECT_EQ(stored(kept.id)->folderRole, FolderRole::archive) << "not lost, not moved"; }},
      {"flag", [&] { return outcome(t.set_flag(store, {flagged}, transport::MessageFlag::flagged, true)); },
       "ok", [&] { EXPECT_TRUE(stored(flagged.id)->isFlagged); }},
      {"mark unread",
       [&] { return outcome(t.set_flag(store, {flagged}, transport::MessageFlag::seen, false)); }, "ok",
       [&] { EXPECT_FALSE(stored(flagged.id)->isSeen); }},
      {"mark answered (the server's to set)",
       [&] { return outcome(t.set_flag(store, {flagged}, transport::MessageFlag::answered, true)); }, "ok",
       [&] { EXPECT_FALSE(stored(flagged.id)->isAnswered); }},
      {"delete forever", [&] { return outcome(t.delete_messages(store, {*stored(trashed.id)})); }, "ok",
       [&] { EXPECT_FALSE(stored(trashed.id)); }},
      {"delete the archive refuses",
       [&] {
         refuse("DELETE");
         auto r = outcome(t.delete_messages(store, {refused}));
         allow();
         return r;
       },
       "archivio in sola lettura", [&] { EXPECT_TRUE(stored(refused.id)); }},
      {"send a reply",
       [&] {
         // The original is read again so that the send sees the flags set by the earlier cases.
         // The "mark answered" case left isAnswered false, so finding it true afterwards is the
         // work of this send.
         auto r = t.send(store, mail, *stored(flagged.id));
         if (r) sent = *r;
         return outcome(r);
       },
       "ok",
       [&] {
         ASSERT_TRUE(sent);
         EXPECT_EQ(sent->sent_copy, mail_sync::delivery::SentCopy::saved);
         EXPECT_EQ(sent->answered, mail_sync::delivery::AnsweredUpdate::updated);
         // Exact equality holds because the transport was given this same fixed clock.
         EXPECT_EQ(sent->sent_at, clock->now());
         const auto copies = in(work, FolderRole::sent);
         // Matched by message id, since the Sent folder can hold other messages besides this copy.
         auto copy = std::find_if(copies.begin(), copies.end(),
                                  [&](const MailMessage& m) { return m.messageId == sent->message_id; });
         ASSERT_NE(copy, copies.end());
         const auto whole = stored(copy->id);
         ASSERT_TRUE(whole);
         EXPECT_EQ(whole->subject, "Prova dalla demo");
         EXPECT_TRUE(whole->isSeen);
         EXPECT_TRUE(whole->hasAttachments);
         EXPECT_EQ(whole->textBody, "Ciao Marta,\na domani.");
         ASSERT_EQ(whole->attachments.size(), 1u);
         EXPECT_EQ(whole->attachments[0].filename, "preventivo.pdf");
         EXPECT_TRUE(stored(flagged.id)->isAnswered);
         EXPECT_TRUE(stored(flagged.id)->isFlagged) << "the other flags as they stood";
       }},
      {"send from an account the archive lacks",
       [&] {
         // A copy, so only the account id differs from the mail that was just sent successfully.
         auto other = mail;
         other.accountId = "nobody";
         return outcome(t.send(store, other, std::nullopt));
       },
       "Casella non trovata", [] {}},
      {"synchronise", [&] { return outcome(t.sync_all(store)); }, "ok",
       [&] { EXPECT_EQ(ok(t.sync_all(store)).new_count, 0u); }},
      {"body of a message that is gone", [&] { return outcome(t.fetch_body(store, dropped)); },
       "Email non presente nell'archivio", [] {}},
      {"body of a stored message", [&] { return outcome(t.fetch_body(store, refused)); }, "ok",
       [&] { EXPECT_EQ(ok(t.fetch_body(store, refused)).textBody, refused.textBody); }},
      {"test a connection",
       [&] { return outcome(t.test_connection({}, mail_core::SecretString(std::string_view("x")))); },
       "Trasporto offline", [] {}},
      {"remove the account", [&] { return outcome(t.remove_account(store, *ok(store->account(work)))); },
       "ok",
       [&] {
         // Has to stay the last case, since the others need the account and its messages.
         EXPECT_FALSE(ok(store->account(work)));
         EXPECT_TRUE(in(work, FolderRole::inbox).empty());
       }},
  };
  // The trace names the failing case. An ASSERT inside a check returns only from that closure, so
  // the remaining cases still run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    // A substring match, so an error may carry further context around the expected text.
    EXPECT_THAT(c.run(), ::testing::HasSubstr(c.result));
    c.check();
  }
  EXPECT_EQ(t.sync_notice(), transport::kDemoSyncNotice);
}

}  // namespace
