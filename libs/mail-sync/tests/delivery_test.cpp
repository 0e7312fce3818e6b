// Delivery against aiosmtpd on 465 and a real Dovecot: the SMTP submission, then the Sent copy and
// \Answered over IMAP, with the server, the SMTP peer and the archive read back afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mail_core/store/store.hpp"
#include "mail_sync/delivery.hpp"
#include "mail_sync/engine.hpp"
#include "mail_sync/smtp/gmime_message.hpp"
#include "test_peers/dovecot.hpp"
#include "test_peers/fault_proxy.hpp"
#include "test_peers/maildir.hpp"
#include "test_peers/memory_credentials.hpp"
#include "test_peers/smtp.hpp"
#include "test_peers/test_ca.hpp"
#include "test_support/result.hpp"

namespace {

using namespace std::chrono_literals;
using mail_core::SecretString;
using mail_core::models::Account;
using mail_core::models::Folder;
using mail_core::models::MailAddress;
using mail_core::models::MailMessage;
using mail_core::store::MailStore;
using mail_sync::delivery::AnsweredUpdate;
using mail_sync::delivery::DeliveryOutcome;
using mail_sync::delivery::SentCopy;
using mail_sync::engine::MailSyncEngine;
using mail_sync::smtp::OutgoingMail;
using test_peers::Dovecot;
using test_peers::FaultProxy;
using test_peers::SmtpPeer;
using test_support::ok;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;
using testing::StartsWith;

// The end of the warnings that embed an error's text. It starts with the full stop that closes
// that text.
constexpr const char* kNotResent = ". Non reinviare il messaggio.";

// Public: the tables' set-up functions reach into the fixture.
class Delivery : public testing::Test {
 public:
  // Starting a server is slow, so two serve the whole suite: one with a Sent folder and one
  // without. The numbered users give each test or table case a mailbox of its own, so messages and
  // flags left by one cannot change the counts of another.
  static void SetUpTestSuite() {
    test_peers::TestCa::shared();
    Dovecot::Options o;
    // Drops any users the options start with, so that only the ones named below can log in.
    o.users.clear();
    for (int i = 1; i <= 10; ++i)
      o.users.emplace_back("d" + std::to_string(i), "secret");
    // The SMTP server takes "secret" from this user too; the IMAP server wants another password.
    o.users.emplace_back("split", "imap-only");
    server_ = Dovecot::start(o).release();
    Dovecot::Options bare;
    // For the case where the copy has nowhere to go; its single user exists on this server only.
    bare.sent_folder = false;
    bare.users = {{"bare", "secret"}};
    without_sent_ = Dovecot::start(bare).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete without_sent_;
    server_ = without_sent_ = nullptr;
  }

  // Archive, credentials, clock and engine are new for each test, while the mailboxes on the
  // servers live on.
  Delivery() : store_(ok(MailStore::open_in_memory())) {
    mail_sync::engine::EngineOptions options;
    options.connect.socket_timeout = 10s;
    // The engine gets a plain pointer to the clock. `clock_` is declared before `engine_` and so
    // is destroyed after it; keep that order.
    options.clock = &clock_;
    engine_ = std::make_unique<MailSyncEngine>(credentials_, options);
  }

  // The user's account on `imap` (or at `imap_port`), sending through `smtp`; stored, password known.
  Account account(const std::string& user, const SmtpPeer& smtp, const Dovecot& imap = *server_,
                  uint16_t imap_port = 0) {
    Account a;
    a.id = "ACC-" + user;
    a.displayName = "Conto " + user;
    a.email = user + "@example.com";
    a.senderName = "Utente " + user;
    a.imapHost = "127.0.0.1";
    // A non-zero port sends the IMAP traffic through a FaultProxy, while the rest of the account
    // stays the same. With 0 the server is reached directly.
    a.imapPort = imap_port != 0 ? imap_port : imap.port();
    a.smtpHost = smtp.address();
    a.smtpPort = smtp.port();
    a.username = user;
    // A table may call this again for the same user with new ports, so saving has to replace the
    // account stored under that ID.
    ok(store_.save_account(a));
    // Stored on each call, which restores the password for the next case after one that has
    // deleted it.
    credentials_->put(a.id, "secret");
    return a;
  }
  // Each caller gets a peer of its own, so received() holds only what that one delivery submitted.
  static std::unique_ptr<SmtpPeer> smtp_for(const std::string& user, SmtpPeer::Failure failure = {},
                                            std::vector<std::string> file_with = {}) {
    SmtpPeer::Options o;
    o.failure = failure;
    o.user = user;
    o.file_with = std::move(file_with);
    return SmtpPeer::start(o);
  }
  // Messages in the user's INBOX, synchronised into the archive; the archived copies by UID.
  std::vector<MailMessage> inbox(const Account& a, int count) {
    // The files go straight into the user's Maildir on `server_`, with no SMTP or IMAP involved.
    // This helper therefore does not suit an account on the server without a Sent folder.
    test_peers::MaildirWriter(server_->home(a.username) + "/Maildir", "").write(0, count);
    ok(engine_->synchronize_folder(store_, inbox_folder(a)));
    mail_core::store::MessageQuery q;
    q.folder_id = inbox_folder(a).id;
    // Far above the one to three messages the tests write, so the query cuts nothing off.
    q.limit = 1000;
    auto list = ok(store_.messages(q));
    // Sorted here so that index 0 is the lowest UID whatever order the archive returns.
    std::sort(list.begin(), list.end(), [](auto& x, auto& y) { return x.uid < y.uid; });
    return list;
  }
  // An account that was only saved has no folders in the archive yet. The full pass fetches the
  // list, after which INBOX is looked up by its path; if it is still absent the test ends with an
  // exception.
  Folder inbox_folder(const Account& a) {
    auto folders = ok(store_.folders(a.id));
    if (folders.empty()) {
      // The first pass lists the folders.
      ok(engine_->synchronize_all(store_));
      folders = ok(store_.folders(a.id));
    }
    for (const Folder& f : folders)
      if (f.path == "INBOX") return f;
    throw std::runtime_error("no archived INBOX");
  }
  // Without `in_reply_to` the mail is a new message; with it, the mail claims to answer the
  // message with that Message-ID.
  static OutgoingMail mail(const Account& a, std::optional<std::string> in_reply_to = std::nullopt) {
    auto m = OutgoingMail::from_account(a, {MailAddress{"Anna", "anna@example.net"}}, "Risposta", "Testo");
    m.inReplyTo = std::move(in_reply_to);
    return m;
  }
  // How many messages of the mailbox carry this Message-ID, as the server's own search finds them.
  static size_t copies(const Dovecot& imap, const std::string& user, const std::string& mailbox,
                       const std::string& message_id) {
    // The search prints one line per match, so counting the non-empty lines counts the messages.
    // No match gives no lines and 0.
    std::istringstream lines(
        imap.doveadm({"search", "-u", user, "mailbox", mailbox, "header", "message-id", message_id}));
    size_t n = 0;
    for (std::string line; std::getline(lines, line);)
      n += !line.empty();
    return n;
  }
  // Asks the server itself, so a flag set only in the archive does not pass for one set over IMAP.
  static bool answered_on_server(const std::string& user, int64_t uid) {
    return server_->doveadm({"fetch", "-u", user, "flags", "mailbox", "INBOX", "uid", std::to_string(uid)})
               .find("\\Answered") != std::string::npos;
  }
  // Reads the message again by ID, because the copy in `m` was taken before the delivery and does
  // not change.
  bool answered_in_archive(const MailMessage& m) { return ok(store_.message(m.id)).value().isAnswered; }

  static Dovecot* server_;
  static Dovecot* without_sent_;
  base::FixedClock clock_{base::UtcInstant::from_unix(1'800'000'000)};
  // Shared with the engine, so that a test can add or delete passwords after the engine has been
  // built.
  std::shared_ptr<test_peers::MemoryCredentials> credentials_ =
      std::make_shared<test_peers::MemoryCredentials>();
  MailStore store_;
  std::unique_ptr<MailSyncEngine> engine_;
};
Dovecot* Delivery::server_ = nullptr;
Dovecot* Delivery::without_sent_ = nullptr;

TEST_F(Delivery, ReplyIsSubmittedCopiedOnceAndMarkedAnswered) {
  auto smtp = smtp_for("d1");
  Account a = account("d1", *smtp);
  // Three messages, of which the middle one is answered: a flag put on the first message by
  // mistake would be seen at the end of the test.
  auto messages = inbox(a, 3);
  ASSERT_THAT(messages, SizeIs(3));
  const MailMessage& original = messages[1];
  ASSERT_TRUE(original.messageId);
  ASSERT_FALSE(original.isAnswered);

  // The mail's In-Reply-To and the message passed as the original must agree, otherwise the flag
  // is refused, as a case in the warnings table shows.
  DeliveryOutcome outcome = ok(engine_->send_and_archive(store_, mail(a, original.messageId), &original));
  EXPECT_THAT(outcome.warnings, IsEmpty());
  EXPECT_TRUE(outcome.accepted);
  EXPECT_EQ(outcome.sent_copy, SentCopy::saved);
  EXPECT_EQ(outcome.answered, AnsweredUpdate::updated);
  EXPECT_EQ(outcome.sent_folder, "Sent");
  // Exact equality works because the clock is fixed and does not move during the delivery.
  EXPECT_EQ(outcome.sent_at, clock_.now());

  auto received = smtp->received();
  ASSERT_THAT(received, SizeIs(1));
  // The match begins at the colon and runs to the line end, so it pins the complete value without
  // depending on the spelling of the header's name.
  EXPECT_THAT(received[0].data, HasSubstr(": " + outcome.message_id + "\r\n"));
  EXPECT_THAT(received[0].data, HasSubstr("In-Reply-To: " + *original.messageId));
  EXPECT_EQ(copies(*server_, "d1", "Sent", outcome.message_id), 1u);
  EXPECT_TRUE(answered_on_server("d1", original.uid));
  EXPECT_TRUE(answered_in_archive(original));
  EXPECT_FALSE(answered_on_server("d1", messages[0].uid)) << "only the replied message";
}

TEST_F(Delivery, ServerThatFilesSentMailItselfGetsNoAppend) {
  // The peer is given a command that saves the mail into this user's Sent folder, as some
  // providers do by themselves. The engine must then find that copy and not append another.
  auto smtp = smtp_for("d2", SmtpPeer::Failure::none,
                       {"doveadm", "-c", server_->config_file(), "save", "-u", "d2", "-m", "Sent"});
  Account a = account("d2", *smtp);
  DeliveryOutcome outcome = ok(engine_->send_and_archive(store_, mail(a), nullptr));
  EXPECT_THAT(outcome.warnings, IsEmpty());
  EXPECT_EQ(outcome.sent_copy, SentCopy::already_present);
  // With no original message passed there is nothing to flag, which is reported as not attempted
  // and not as a failure.
  EXPECT_EQ(outcome.answered, AnsweredUpdate::not_attempted);
  EXPECT_EQ(copies(*server_, "d2", "Sent", outcome.message_id), 1u) << "the server's copy, no second one";
}

// The SMTP server accepted the mail in every case: the outcome succeeds and carries the warnings.
TEST_F(Delivery, FailuresAfterAcceptanceAreWarnings) {
  // What a case hands to the delivery. It owns the replied message, so the pointer given to the
  // engine stays valid throughout the call.
  struct Prepared {
    Account account;
    OutgoingMail mail;
    std::optional<MailMessage> replied;
  };
  struct Case {
    std::string name;
    std::string user;
    // Run once the case's SMTP peer and proxy are listening, because the account needs their
    // ports.
    std::function<Prepared(Delivery&, const SmtpPeer&, FaultProxy&)> prepare;
    // Exact texts, or (when `prefix` is set) one warning with this start, the error's text and the end.
    std::vector<std::string> warnings;
    // Empty means that `warnings` must match exactly. It is set where the middle of the text comes
    // from a connection or login error whose wording the test does not fix.
    std::string prefix;
    SentCopy sent_copy;
    AnsweredUpdate answered;
    size_t sent_copies;  // on the account's server afterwards
  };
  // The shared start of the three warnings about the flag. The reason follows it directly, and
  // these texts do not end with the request not to send again.
  const std::string no_flag = "Email inviata; flag Risposto del messaggio originale non aggiornato: ";
  const Case cases[] = {
      {"no Sent folder",
       "bare",
       [](Delivery& t, const SmtpPeer& smtp, FaultProxy&) {
         Account a = t.account("bare", smtp, *without_sent_);
         return Prepared{a, mail(a), std::nullopt};
       },
       {"Email inviata; cartella Inviata non individuata, copia non salvata. Non reinviare il messaggio."},
       "",
       SentCopy::no_folder,
       AnsweredUpdate::not_attempted,
       0},
      {"IMAP login refused, even for a reply",
       "split",
       [](Delivery& t, const SmtpPeer& smtp, FaultProxy&) {
         Account a = t.account("split", smtp);
         // Built by hand, because this user cannot log in over IMAP with the stored password and
         // so has no synchronised messages. The case shows that a refused login leaves the flag
         // not attempted, even though there is a message to flag.
         MailMessage replied;
         replied.id = "M-1";
         replied.accountId = a.id;
         replied.messageId = "<x@example.com>";
         return Prepared{a, mail(a, replied.messageId), replied};
       },
       {},
       "Email accettata dal server SMTP; copia in Inviata non confermata: ",
       SentCopy::unconfirmed,
       AnsweredUpdate::not_attempted,
       0},
      {"connection cut during the APPEND",
       "d3",
       [](Delivery& t, const SmtpPeer& smtp, FaultProxy& proxy) {
         Account a = t.account("d3", smtp, *server_, proxy.port());
         OutgoingMail m = mail(a);
         // The attachment alone is 400,000 bytes, four times what the proxy lets through, so the
         // cut falls inside the message and the server never has a complete one to store. That is
         // why no copy is expected afterwards.
         m.attachments.push_back({"dati.bin", "application/octet-stream", std::string(400'000, 'x')});
         // Login, list and search are a few kilobytes; the message is hundreds.
         proxy.cut_after(FaultProxy::to_server, 100'000);
         return Prepared{a, m, std::nullopt};
       },
       {},
       "Email inviata; copia in Inviata non confermata: ",
       SentCopy::unconfirmed,
       AnsweredUpdate::not_attempted,
       0},
      {"replied message gone from the archive",
       "d4",
       [](Delivery& t, const SmtpPeer& smtp, FaultProxy&) {
         Account a = t.account("d4", smtp);
         auto messages = t.inbox(a, 2);
         // Removes the message from the archive only. The server still has it, so the check at the
         // end of the loop can confirm that its flag was left alone.
         ok(mail_sync::engine::remove_local(t.store_, t.inbox_folder(a), {&messages[0]}));
         return Prepared{a, mail(a, messages[0].messageId), messages[0]};
       },
       {no_flag + "Messaggio originale non più presente nell'archivio"},
       "",
       SentCopy::saved,
       AnsweredUpdate::failed,
       1},
      {"In-Reply-To of another message",
       "d5",
       [](Delivery& t, const SmtpPeer& smtp, FaultProxy&) {
         Account a = t.account("d5", smtp);
         auto messages = t.inbox(a, 2);
         // The mail names the second message while the first is passed as the original. The copy
         // is still saved, as only the flag depends on this match.
         return Prepared{a, mail(a, messages[1].messageId), messages[0]};
       },
       {no_flag + "Il messaggio originale non corrisponde alla risposta"},
       "",
       SentCopy::saved,
       AnsweredUpdate::failed,
       1},
      {"replied message changed since it was read",
       "d6",
       [](Delivery& t, const SmtpPeer& smtp, FaultProxy&) {
         Account a = t.account("d6", smtp);
         auto messages = t.inbox(a, 1);
         MailMessage stale = messages[0];
         // A date 60 seconds off makes this copy disagree with the archived message of the same
         // ID, as if the archive had changed after the user opened it.
         stale.date.seconds += 60;
         return Prepared{a, mail(a, stale.messageId), stale};
       },
       {no_flag + "Messaggio originale cambiato: sincronizzare prima di aggiornare Answered"},
       "",
       SentCopy::saved,
       AnsweredUpdate::failed,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto smtp = smtp_for(c.user);
    // Created for every case, though only the cut connection goes through it; the other accounts
    // use the server's port directly.
    FaultProxy proxy("127.0.0.1", server_->port());
    Prepared p = c.prepare(*this, *smtp, proxy);
    auto outcome = engine_->send_and_archive(store_, p.mail, p.replied ? &*p.replied : nullptr);
    // A failure after the SMTP server has accepted the mail must not become an error, since a
    // caller could take that as a reason to send it again.
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_TRUE(outcome->accepted);
    ASSERT_THAT(smtp->received(), SizeIs(1));
    if (c.prefix.empty()) {
      EXPECT_EQ(outcome->warnings, c.warnings);
    } else {
      ASSERT_THAT(outcome->warnings, SizeIs(1));
      EXPECT_THAT(outcome->warnings[0], StartsWith(c.prefix));
      EXPECT_THAT(outcome->warnings[0], EndsWith(kNotResent));
      // Start and end alone would also match a warning with an empty reason. Being longer than the
      // two together proves that there is text between them.
      EXPECT_GT(outcome->warnings[0].size(), c.prefix.size() + std::string(kNotResent).size())
          << "the error's own text sits between";
    }
    EXPECT_EQ(outcome->sent_copy, c.sent_copy);
    EXPECT_EQ(outcome->answered, c.answered);
    const Dovecot& imap = c.user == "bare" ? *without_sent_ : *server_;
    // The user "bare" has no Sent mailbox to search, so the number of copies is not checked there.
    if (c.user != "bare") {
      EXPECT_EQ(copies(imap, c.user, "Sent", outcome->message_id), c.sent_copies);
    }
    // Only messages synchronised from the server have a UID to ask about; the one built by hand
    // sets none.
    if (p.replied && p.replied->uid > 0) {
      EXPECT_FALSE(answered_on_server(c.user, p.replied->uid)) << "no command on the replied message";
    }
  }
}

// Up to and including the submission, a failure is the delivery's error and no IMAP connection is made.
TEST_F(Delivery, RefusalsBeforeAcceptanceOpenNoImapConnection) {
  // Each case names the way the SMTP peer refuses, how the delivery is started, and the exact top
  // message of the error expected.
  struct Case {
    std::string name;
    SmtpPeer::Failure failure;
    std::function<base::Result<DeliveryOutcome>(Delivery&, const Account&)> run;
    std::string message;
  };
  // The ordinary delivery through the engine, used where the peer or the credentials cause the
  // failure.
  auto send = [](Delivery& t, const Account& a) {
    return t.engine_->send_and_archive(t.store_, mail(a), nullptr);
  };
  // The three SMTP refusals come at different steps of the dialogue but share one message, which
  // asks the user to check before trying again.
  const Case cases[] = {
      {"authentication refused (535)", SmtpPeer::Failure::auth, send,
       "Invio SMTP non confermato; verificare prima di riprovare"},
      {"sender refused (550)", SmtpPeer::Failure::sender, send,
       "Invio SMTP non confermato; verificare prima di riprovare"},
      {"recipient refused (554)", SmtpPeer::Failure::rcpt, send,
       "Invio SMTP non confermato; verificare prima di riprovare"},
      {"no Message-ID", SmtpPeer::Failure::none,
       [](Delivery& t, const Account& a) {
         // The message is built first and its header removed afterwards. It then goes to the
         // delivery function directly, because the engine's own call takes the unbuilt mail and
         // leaves no point at which to remove the header.
         OutgoingMail m = mail(a);
         auto built = ok(mail_sync::smtp::build_message(a, m));
         g_mime_object_remove_header(GMIME_OBJECT(mail_sync::smtp::gmime_message(built)), "Message-ID");
         SecretString password(std::string_view("secret"));
         mail_sync::delivery::DeliveryContext context{a, password, t.store_, m, nullptr};
         mail_sync::delivery::DeliveryOptions options;
         // Takes over the engine's connection settings, so the 10-second socket time-out applies
         // to this direct call too.
         options.connect = t.engine_->options().connect;
         return mail_sync::delivery::deliver_prepared_with(built, a, password, context, options);
       },
       std::string(mail_sync::delivery::kNoMessageId)},
      {"no password in the keychain", SmtpPeer::Failure::none,
       [send](Delivery& t, const Account& a) {
         // The account helper has just stored the password, so it is deleted here, right before
         // sending.
         ok(t.credentials_->delete_password(a.id));
         return send(t, a);
       },
       std::string(mail_sync::engine::kNoPassword)},
      {"no such sending account", SmtpPeer::Failure::none,
       [](Delivery& t, const Account& a) {
         OutgoingMail m = mail(a);
         // No account is saved under this ID, so the lookup fails before anything is sent.
         m.accountId = "ACC-altro";
         return t.engine_->send_and_archive(t.store_, m, nullptr);
       },
       std::string(mail_sync::delivery::kSendingAccountNotFound)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto smtp = smtp_for("d7", c.failure);
    // No cut or stall is set: the proxy is here to count connections. The account points at it, so
    // any IMAP attempt would raise the count.
    FaultProxy imap("127.0.0.1", server_->port());
    Account a = account("d7", *smtp, *server_, imap.port());
    auto outcome = c.run(*this, a);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), c.message);
    // Holds for the refused recipient too: the peer has recorded no message, although the dialogue
    // had already begun.
    EXPECT_THAT(smtp->received(), IsEmpty());
    EXPECT_EQ(imap.connections(), 0);
  }
}

}  // namespace
