// Queued rows sent for real: the native transport to aiosmtpd with the Sent copy in Dovecot, the failures
// that leave a row for the user, and a run killed after the SMTP server had accepted its message.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvenzo/outbox/queue.hpp"
#include "corvenzo/outbox/queued_mail.hpp"
#include "corvenzo/outbox/send.hpp"
#include "corvenzo/transport/native_transport.hpp"
#include "mail_core/models/ids.hpp"
#include "mail_core/store/sqlite.hpp"
#include "test_peers/dovecot.hpp"
#include "test_peers/memory_credentials.hpp"
#include "test_peers/smtp.hpp"
#include "test_peers/test_ca.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace corvenzo::outbox {
namespace {

namespace fs = std::filesystem;
using mail_core::outbox::OutboxStatus;
using test_peers::SmtpPeer;
using test_support::ok;

// The queue's host without a window: timers wait in a list until the test runs them, the background send
// runs at once on the calling thread.
class DirectHost final : public Host {
 public:
  DirectHost(transport::Store store, std::shared_ptr<transport::DesktopTransport> transport, std::string dir)
      : store_(std::move(store)), transport_(std::move(transport)), dir_(outbox_folder(dir)) {}
  OutboxState state;
  std::vector<std::pair<std::string, bool>> toasts;
  std::vector<std::string> logs;
  std::vector<std::function<void(Host&)>> timers;

  void run_timers() {
    for (int i = 0; i < 10 && !timers.empty(); ++i) {
      auto fn = std::move(timers.front());
      timers.erase(timers.begin());
      fn(*this);
    }
  }
  OutboxState& outbox_state() override { return state; }
  transport::Store store() override { return store_; }
  std::shared_ptr<transport::DesktopTransport> transport() override { return transport_; }
  std::string outbox_dir() override { return dir_; }
  base::UtcInstant utc_now() override { return base::system_clock().now(); }
  Monotonic monotonic_now() override { return std::chrono::steady_clock::now(); }
  void after(Duration, std::function<void(Host&)> fn) override { timers.push_back(std::move(fn)); }
  void in_background(std::function<std::function<void(Host&)>()> work) override { work()(*this); }
  void toast(std::string text, bool error) override { toasts.emplace_back(std::move(text), error); }
  void log(std::string line) override { logs.push_back(std::move(line)); }
  void reload() override {}
  base::Result<void> open_composer(const std::string&, const std::string&) override { return {}; }
  void redraw() override {}
  std::string translate(std::string_view source) override { return std::string(source); }
  std::string long_date(base::UtcInstant) override { return ""; }

 private:
  transport::Store store_;
  std::shared_ptr<transport::DesktopTransport> transport_;
  std::string dir_;
};

class Delivery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_peers::TestCa::shared();
    dovecot_ = test_peers::Dovecot::start({}).release();
  }
  static void TearDownTestSuite() {
    delete dovecot_;
    dovecot_ = nullptr;
  }

  test_support::TempDir data{"corvenzo-outbox-delivery"};
  std::string db = data.file("mail.sqlite");
  transport::Store store =
      std::make_shared<mail_core::store::MailStore>(ok(mail_core::store::MailStore::open(db)));
  std::shared_ptr<test_peers::MemoryCredentials> keychain = std::make_shared<test_peers::MemoryCredentials>();
  std::string id = mail_core::models::new_id();

  std::shared_ptr<transport::NativeTransport> native() {
    mail_sync::engine::EngineOptions options;
    options.connect.socket_timeout = std::chrono::seconds(10);
    return std::make_shared<transport::NativeTransport>(keychain, options);
  }
  mail_core::models::Account account(const SmtpPeer& smtp) {
    mail_core::models::Account a;
    a.id = "ACC-" + mail_core::models::new_id();
    a.displayName = "Lavoro";
    a.email = "alice@example.com";
    a.senderName = "Alice";
    a.imapHost = "127.0.0.1";
    a.imapPort = dovecot_->port();
    a.smtpHost = smtp.address();
    a.smtpPort = smtp.port();
    a.username = "alice";
    ok(store->save_account(a));
    keychain->put(a.id, "secret");
    return a;
  }
  // A due row from `account` with two attachments, made as the composer makes it.
  OutboxItem row(const mail_core::models::Account& a, std::optional<std::string> draft_id = std::nullopt) {
    QueuedMail m;
    m.to = {{"Bruno", "bruno@example.org"}};
    m.subject = "Preventivo " + id;
    m.body = "In allegato il preventivo e la foto.";
    m.draft_id = std::move(draft_id);
    m.attachments = {
        ok(write_copy(outbox_folder(data.path()), id, 0, "Preventivo.PDF", "%PDF-1.4 preventivo")),
        ok(write_copy(outbox_folder(data.path()), id, 1, "foto.png", std::string(70'000, 'p')))};
    return item(a.id, base::system_clock().now(), false, m, "{}", id);
  }
  int sent_matches(const std::string& message_id) {
    const auto out =
        dovecot_->doveadm({"search", "-u", "alice", "mailbox", "Sent", "header", "Message-ID", message_id});
    int n = 0;
    for (char c : out)
      n += c == '\n';
    return n;
  }
  static std::string message_id_of(const std::string& data) {
    for (const std::string key : {"Message-ID: ", "Message-Id: "}) {
      const size_t at = data.find(key);
      if (at == std::string::npos) continue;
      const size_t end = data.find("\r\n", at);
      return data.substr(at + key.size(), end - at - key.size());
    }
    return "";
  }
  std::optional<OutboxItem> stored() { return ok(store->outbox_item(id)); }
  // Statements on the archive file through a connection of the test's own, beside the store's.
  void sql(const std::string& text) {
    auto conn = ok(mail_core::sqlite::Connection::open(db));
    ok(conn.exec(text));
  }

  static test_peers::Dovecot* dovecot_;
};
test_peers::Dovecot* Delivery::dovecot_ = nullptr;

TEST_F(Delivery, ARowWithTwoAttachmentsGoesOutOnce) {
  auto smtp = SmtpPeer::start({.mode = SmtpPeer::Mode::implicit_tls});
  auto a = account(*smtp);
  mail_core::models::AgentDraft draft;
  draft.id = "DRAFT-" + id;
  draft.accountId = a.id;
  draft.agentName = "Claude";
  ok(store->save_agent_draft(draft));
  DirectHost host(store, native(), data.path());

  ASSERT_TRUE(enqueue(host, row(a, draft.id)));
  host.run_timers();

  const auto received = smtp->received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].rcpt_to, (std::vector<std::string>{"bruno@example.org"}));
  EXPECT_NE(received[0].data.find("Preventivo.PDF"), std::string::npos);
  EXPECT_NE(received[0].data.find("application/pdf"), std::string::npos);
  EXPECT_NE(received[0].data.find("image/png"), std::string::npos);
  const std::string message_id = message_id_of(received[0].data);
  ASSERT_FALSE(message_id.empty());
  EXPECT_EQ(sent_matches(message_id), 1);
  ASSERT_FALSE(host.toasts.empty());
  EXPECT_EQ(host.toasts.back(), (std::pair<std::string, bool>{"Messaggio inviato", false}));
  EXPECT_FALSE(stored());
  EXPECT_FALSE(fs::exists(item_folder(outbox_folder(data.path()), id)));
  EXPECT_EQ(ok(store->agent_drafts())[0].status, mail_core::models::DraftStatus::sent);
  EXPECT_TRUE(host.timers.empty());
}

TEST_F(Delivery, RefusedLoginOrMissingCopyLeavesTheRowFailed) {
  const struct {
    const char* name;
    SmtpPeer::Failure failure;
    bool delete_copy;
    const char* error_start;
  } cases[] = {
      {"535", SmtpPeer::Failure::auth, false, ""},
      {"missing copy", SmtpPeer::Failure::none, true, "Allegato non trovato: foto.png: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    id = mail_core::models::new_id();
    auto smtp = SmtpPeer::start({.mode = SmtpPeer::Mode::implicit_tls, .failure = c.failure});
    auto a = account(*smtp);
    DirectHost host(store, native(), data.path());
    auto r = row(a);
    const auto kept = read_mail(r.mail)->attachments;
    if (c.delete_copy) fs::remove(kept[1].path);

    ASSERT_TRUE(enqueue(host, r));
    host.run_timers();
    auto failed = stored();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, OutboxStatus::failed);
    ASSERT_TRUE(failed->error);
    EXPECT_EQ(failed->error->rfind(c.error_start, 0), 0u) << *failed->error;
    // libcurl's text for the 535 reply.
    if (c.failure == SmtpPeer::Failure::auth) {
      EXPECT_NE(failed->error->find("Login denied"), std::string::npos) << *failed->error;
    }
    EXPECT_TRUE(fs::exists(kept[0].path));
    ASSERT_FALSE(host.toasts.empty());
    EXPECT_EQ(host.toasts.back().first,
              "Invio non riuscito: " + *failed->error + " · Il messaggio è in «In uscita».");
    EXPECT_TRUE(host.toasts.back().second);
    EXPECT_TRUE(smtp->received().empty());
  }
}

// Kills the process from inside the transport once the server has the message, before anything is cleared.
struct DyingTransport final : transport::DesktopTransport {
  std::shared_ptr<transport::DesktopTransport> inner;
  base::Result<mail_sync::delivery::DeliveryOutcome> send(
      const transport::Store& store, const mail_sync::smtp::OutgoingMail& mail,
      const std::optional<mail_core::models::MailMessage>& replied) override {
    auto outcome = inner->send(store, mail, replied);
    if (outcome) ::raise(SIGKILL);
    ::_exit(3);
  }
};

TEST_F(Delivery, ARunKilledAfterAcceptanceLeavesAFailedRowAndOneMessage) {
  auto smtp = SmtpPeer::start({.mode = SmtpPeer::Mode::implicit_tls});
  auto a = account(*smtp);
  auto r = row(a);
  ok(store->save_outbox(r));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A run of its own over the same archive file.
    auto own = std::make_shared<mail_core::store::MailStore>(ok(mail_core::store::MailStore::open(db)));
    auto dying = std::make_shared<DyingTransport>();
    dying->inner = native();
    DirectHost host(own, dying, data.path());
    refresh(host);
    host.run_timers();
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(stored()->status, OutboxStatus::sending);

  // The next start.
  DirectHost next(store, native(), data.path());
  init(next);
  EXPECT_EQ(stored()->status, OutboxStatus::failed);
  EXPECT_EQ(stored()->error, std::string(kInterrupted));
  EXPECT_EQ(smtp->received().size(), 1u);
  EXPECT_TRUE(fs::exists(item_folder(outbox_folder(data.path()), id)));
}

// The archive refuses to delete the row after the server accepted the message: a disk that fails for a
// moment, one that keeps failing, and one that also refuses to record the send. The delete fails through a
// trigger on the real file that counts down the refusals it still has to make.
TEST_F(Delivery, AnAcceptedMessageIsNeverOfferedAgainWhenItsRowWillNotGo) {
  const struct {
    const char* name;
    int refused_deletes;
    bool refuse_mark;
    std::optional<OutboxStatus> after_send;     // none: the row is gone
    std::optional<OutboxStatus> after_restart;  // none: the row is gone
  } cases[] = {
      {"delete fails once", 1, false, std::nullopt, std::nullopt},
      {"delete keeps failing", 1000, false, OutboxStatus::sent, OutboxStatus::sent},
      // The last resort: the row stays sending, and the next start words it as interrupted, with the
      // advice to look in the Sent folder before sending again.
      {"nothing can be written", 1000, true, OutboxStatus::sending, OutboxStatus::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    id = mail_core::models::new_id();
    auto smtp = SmtpPeer::start(SmtpPeer::Options{});
    auto a = account(*smtp);
    sql("DROP TABLE IF EXISTS refusals; DROP TRIGGER IF EXISTS refuse_delete; DROP TRIGGER IF EXISTS "
        "refuse_mark; CREATE TABLE refusals(n INTEGER); INSERT INTO refusals VALUES(" +
        std::to_string(c.refused_deletes) +
        "); CREATE TRIGGER refuse_delete BEFORE DELETE ON outbox WHEN (SELECT n FROM refusals) > 0 "
        "BEGIN UPDATE refusals SET n = n - 1; SELECT RAISE(FAIL, 'disk I/O error'); END;");
    if (c.refuse_mark)
      sql("CREATE TRIGGER refuse_mark BEFORE UPDATE ON outbox WHEN NEW.status = 'sent' "
          "BEGIN SELECT RAISE(FAIL, 'disk I/O error'); END;");
    DirectHost host(store, native(), data.path());

    ASSERT_TRUE(enqueue(host, row(a)));
    host.run_timers();
    ASSERT_EQ(smtp->received().size(), 1u);
    ASSERT_FALSE(host.toasts.empty());
    EXPECT_EQ(host.toasts.back(), (std::pair<std::string, bool>{"Messaggio inviato", false}));
    EXPECT_EQ(stored() ? std::optional(stored()->status) : std::nullopt, c.after_send);
    if (c.after_send != OutboxStatus::sending) {
      EXPECT_TRUE(host.state.items.empty());
    }
    EXPECT_EQ(host.logs.size(), c.refuse_mark ? 1u : 0u);
    if (c.refuse_mark) {
      EXPECT_NE(host.logs[0].find("disk I/O error"), std::string::npos) << host.logs[0];
    }

    // The next start, and every way a row could be sent again: the timer, a claim, "send now" (which an
    // interrupted row takes, as the user asks for it knowingly).
    DirectHost next(store, native(), data.path());
    init(next);
    refresh(next);
    next.run_timers();
    EXPECT_FALSE(ok(store->claim_outbox(id)));
    if (c.after_restart != OutboxStatus::failed) {
      send_now(next, id);
      next.run_timers();
    }
    EXPECT_EQ(smtp->received().size(), 1u);
    EXPECT_EQ(stored() ? std::optional(stored()->status) : std::nullopt, c.after_restart);
    if (c.after_restart == OutboxStatus::sent) {
      EXPECT_TRUE(next.state.items.empty());
      EXPECT_FALSE(fs::exists(item_folder(outbox_folder(data.path()), id)));
      // Once the disk takes the delete again, the start after that clears the row.
      sql("DROP TRIGGER refuse_delete");
      DirectHost third(store, native(), data.path());
      init(third);
      EXPECT_FALSE(stored());
    }
    if (c.after_restart == OutboxStatus::failed) {
      EXPECT_EQ(stored()->error, std::string(kInterrupted));
    }
  }
}

}  // namespace
}  // namespace corvenzo::outbox
