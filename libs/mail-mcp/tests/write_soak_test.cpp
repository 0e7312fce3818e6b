// The tool server beside a writing desktop application: both programs share nothing but the archive file,
// so the server must never surface a busy archive, must leave exactly one finished audit row per call, and
// must leave the archive sound even when it is killed in the middle of a call.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "process.hpp"
#include "small_archive.hpp"

using namespace mcp_test;
using base::json::Json;

namespace {

using Clock = std::chrono::steady_clock;

AgentAccessPolicy open_policy() {
  AgentAccessPolicy p;
  p.mode = AccessMode::always;
  return p;
}

// Only the second account, and no to-dos.
AgentAccessPolicy narrow_policy() {
  AgentAccessPolicy p = open_policy();
  p.allowedAccountIds = std::set<std::string>{"a2"};
  p.allowTasks = false;
  return p;
}

Result<std::string> text_of(MailStore& store, const std::string& sql) {
  return with_db(store, [&](mail_core::sqlite::Connection& c) -> Result<std::string> {
    auto st = c.prepare(sql);
    if (!st) return base::fail(st.error());
    std::string out;
    for (;;) {
      auto row = st->step();
      if (!row) return base::fail(row.error());
      if (!*row) return out;
      out += std::string(st->column_text(0)) + "\n";
    }
  });
}

// The desktop application: new mail arrives, the user relabels a message, and the access settings flip
// every 100 ms, until the stop pipe is written. It must outlive the calls however slow the machine is: had it
// gone first, the policy it left behind would hold for every later call. Exits 0 when every write succeeded.
// Says why the application gave up, for the test's log, and ends it with that code.
[[noreturn]] void give_up(int code, const char* what, const base::Error& error) {
  const std::string line = std::string("desktop: ") + what + ": " + error.message() + "\n";
  (void)!::write(2, line.data(), line.size());
  ::_exit(code);
}

[[noreturn]] void desktop(const std::string& db, int stop) {
  // Never outlive a test that failed before writing the stop pipe.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  auto store = MailStore::open(db);
  if (!store) give_up(2, "open", store.error());
  auto template_message = store->message("m8");
  if (!template_message || !*template_message) ::_exit(3);
  // Only a guard against a test that never writes the stop pipe.
  const auto end = Clock::now() + std::chrono::minutes(5);
  auto next_flip = Clock::now();
  bool narrow = false;
  for (int n = 0; Clock::now() < end; ++n) {
    pollfd p{stop, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) break;
    MailMessage m = **template_message;
    m.id = "desk" + std::to_string(n);
    m.uid = 10'000 + n;
    m.messageId = "<desk" + std::to_string(n) + "@corvenzo.test>";
    if (auto r = store->save_messages({m}); !r) give_up(4, "save_messages", r.error());
    if (auto r = store->set_label({**template_message}, "L2", n % 2 == 0, LabelSource::user); !r)
      give_up(5, "set_label", r.error());
    if (Clock::now() >= next_flip) {
      narrow = !narrow;
      if (auto r = store->set_codable_setting("agent.policy", narrow ? narrow_policy() : open_policy()); !r)
        give_up(6, "set_codable_setting", r.error());
      next_flip += std::chrono::milliseconds(100);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::_exit(0);
}

std::string request(int id, const std::string& tool, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
         tool + R"(","arguments":)" + arguments + "}}\n";
}

struct Reply {
  bool is_result = false, error = false;
  std::string text;
};

Reply read_reply(Process& p) {
  if (!p.readable(20'000)) throw std::runtime_error("no answer within 20 s");
  auto line = base::json::parse(p.read_line());
  if (!line) throw std::runtime_error("answer is not JSON");
  Reply r;
  if (!line->contains("result")) return r;
  r.is_result = true;
  r.error = (*line)["result"]["isError"].get<bool>();
  r.text = (*line)["result"]["content"][0]["text"].get<std::string>();
  return r;
}

TEST(WriteToolsSoak, BesideAWritingDesktopApplication) {
  // A pipe whose reader is gone must fail the write, not end the test without a word.
  ::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  const std::string db = dir.file("mail.sqlite");
  SmallArchive archive(db, base::system_clock().now());
  ok(archive.store().set_codable_setting("agent.policy", open_policy()));

  Process server(base_env(db));
  server.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"clientInfo":{"name":"Claude"}}})"
              "\n");
  ASSERT_FALSE(server.read_line().empty());

  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  const pid_t app = ::fork();
  ASSERT_GE(app, 0);
  if (app == 0) desktop(db, stop[0]);
  ::close(stop[0]);

  const std::vector<std::pair<std::string, std::string>> mix{
      {"list_messages", R"({"account_id":"a2"})"},
      {"create_task", R"({"title":"Rispondere a Sara","message_id":"m8"})"},
      {"label_messages", R"({"message_ids":["m8","m7"],"add":["Viaggi"]})"},
      {"label_messages", R"({"message_ids":["m8"],"remove":["viaggi"],"add":["L1"]})"},
      {"mark_triaged", R"({"message_ids":["m7"]})"},
      {"create_draft",
       R"({"account_id":"a2","to":"sara@amici.it","subject":"Re: Foto","body":"Belle!","in_reply_to_message_id":"m8"})"},
      {"list_tasks", R"({})"},
      {"read_message", R"({"message_id":"m8","include_thread":true})"},
      {"update_task", R"({"task_id":"k3","notes":"soak"})"},
  };
  // The narrow policy's refusals are the only errors a call may meet.
  const std::set<std::string> allowed_errors{"Errore: L'utente non consente agli agenti di gestire i to-do"};
  constexpr int kCalls = 3000, kBatch = 25;
  int answered = 0, refused = 0, drafts = 0;
  for (int sent = 0; sent < kCalls;) {
    std::string batch;
    const int first = sent;
    for (; sent < kCalls && sent - first < kBatch; ++sent) {
      const auto& [tool, arguments] = mix[static_cast<size_t>(sent) % mix.size()];
      batch += request(sent + 1, tool, arguments);
      drafts += tool == "create_draft";
    }
    server.send(batch);
    for (int i = first; i < sent; ++i) {
      Reply r = read_reply(server);
      ASSERT_TRUE(r.is_result) << "call " << i;
      if (r.error) {
        ASSERT_TRUE(allowed_errors.count(r.text))
            << mix[static_cast<size_t>(i) % mix.size()].first << ": " << r.text;
        ++refused;
      }
      ++answered;
    }
  }
  // An application that gave up early has said why on standard error; its exit status below fails the test.
  (void)!::write(stop[1], "x", 1);
  ::close(stop[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(app, &status, 0), app);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(answered, kCalls);
  EXPECT_GT(refused, 0);           // the flips were seen ...
  EXPECT_LT(refused, kCalls / 3);  // ... and not every time (three of the nine calls need to-dos)

  // With the application quiet, a change of policy counts from the very next call.
  ok(archive.store().set_codable_setting("agent.policy", narrow_policy()));
  server.send(request(9001, "create_task", R"({"title":"Dopo il cambio"})"));
  EXPECT_EQ(read_reply(server).text, "Errore: L'utente non consente agli agenti di gestire i to-do");
  ok(archive.store().set_codable_setting("agent.policy", open_policy()));
  server.send(request(9002, "create_task", R"({"title":"Dopo il cambio"})"));
  EXPECT_FALSE(read_reply(server).error);
  EXPECT_EQ(server.finish().status, 0);

  EXPECT_EQ(ok(text_of(archive.store(), "SELECT COUNT(*) FROM agentAudit")),
            std::to_string(kCalls + 2) + "\n");
  EXPECT_EQ(ok(text_of(archive.store(),
                       "SELECT COUNT(*) FROM agentAudit WHERE summary IN ('Claude: completato','Claude: "
                       "negato o errore')")),
            std::to_string(kCalls + 2) + "\n");
  EXPECT_EQ(ok(text_of(archive.store(), "SELECT COUNT(*) FROM agentDraft")), std::to_string(drafts) + "\n");
  EXPECT_EQ(ok(text_of(archive.store(), "PRAGMA integrity_check")), "ok\n");
}

// The server killed between the audit row and the tool's write: the archive stays sound and the row says
// the request was started, never that it completed.
TEST(WriteToolsSoak, KilledMidCallLeavesTheStartedRow) {
  TempDir dir;
  const std::string db = dir.file("mail.sqlite");
  SmallArchive archive(db, base::system_clock().now());
  ok(archive.store().set_codable_setting("agent.policy", open_policy()));
  // A call that reads a hundred messages before it writes, so that it can be caught in between.
  std::string ids;
  for (int i = 0; i < 100; ++i)
    ids += std::string(ids.empty() ? "" : ",") + (i % 2 ? "\"m1\"" : "\"m8\"");
  const std::string arguments = R"({"message_ids":[)" + ids + R"(],"add":["Viaggi"]})";

  Process server(base_env(db));
  server.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"clientInfo":{"name":"Claude"}}})"
              "\n");
  ASSERT_FALSE(server.read_line().empty());
  auto app = ok(MailStore::open(db));

  bool caught = false;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (int attempt = 1; !caught && Clock::now() < deadline; ++attempt) {
    server.send(request(attempt, "label_messages", arguments));
    // Wait for this call's started row, then take the write lock: if the row is still only started, the
    // server has not written the labels and now waits for the lock.
    const std::string row_sql = "SELECT summary FROM agentAudit WHERE id=" + std::to_string(attempt);
    while (Clock::now() < deadline) {
      auto seen = text_of(app, row_sql);
      if (seen && !seen->empty()) break;
    }
    auto held = with_db(app, [&](mail_core::sqlite::Connection& c) -> Result<bool> {
      if (auto r = c.exec("BEGIN IMMEDIATE"); !r) return base::fail(r.error());
      auto st = c.prepare(row_sql);
      if (!st) return base::fail(st.error());
      auto row = st->step();
      const bool started = row && *row && st->column_text(0) == "Claude: richiesta avviata";
      *st = mail_core::sqlite::Statement();
      if (started) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(server.pid(), SIGKILL);
      }
      if (auto r = c.exec("COMMIT"); !r) return base::fail(r.error());
      return started;
    });
    ASSERT_TRUE(held) << held.error().to_string();
    caught = *held;
    if (!caught) {
      ASSERT_TRUE(server.readable(20'000)) << "no answer to attempt " << attempt;
      server.read_line();
    }
  }
  ASSERT_TRUE(caught) << "the call always finished before the lock was taken";
  Outcome o = server.finish();
  EXPECT_EQ(o.signal, SIGKILL);

  auto reopened = ok(MailStore::open(db));
  EXPECT_EQ(ok(text_of(reopened, "PRAGMA integrity_check")), "ok\n");
  const std::string rows = ok(text_of(reopened, "SELECT summary FROM agentAudit ORDER BY id DESC LIMIT 1"));
  EXPECT_EQ(rows, "Claude: richiesta avviata\n");
  EXPECT_EQ(
      ok(text_of(reopened, "SELECT COUNT(*) FROM agentAudit WHERE summary='Claude: richiesta avviata'")),
      "1\n");
}

// A change of ten labels on a hundred messages, killed a hundred times at points of a seeded schedule spread
// over the length of one call: after every kill each message has all ten labels or none, and all of them
// the same (the call is one transaction), and the call's audit row reads as finished exactly when the labels
// changed (its completion is in the same transaction), as started otherwise.
TEST(WriteToolsSoak, KilledLabelCallsChangeAllOrNothing) {
  TempDir dir;
  const std::string db = dir.file("mail.sqlite");
  SmallArchive archive(db, base::system_clock().now());
  MailStore& store = archive.store();
  ok(store.set_codable_setting("agent.policy", open_policy()));
  MailMessage model = *ok(store.message("m8"));
  std::string ids;
  for (int i = 0; i < 100; ++i) {
    MailMessage m = model;
    m.id = "kill" + std::to_string(i);
    m.uid = 20'000 + i;
    m.messageId = "<kill" + std::to_string(i) + "@corvenzo.test>";
    ok(store.save_messages({m}));
    ids += std::string(ids.empty() ? "" : ",") + "\"" + m.id + "\"";
  }
  std::string names = R"("Lavoro","Promo","Viaggi")";
  for (int i = 4; i <= 10; ++i) {
    MailLabel label = MailLabel::create("Extra " + std::to_string(i), "#336699");
    label.sortOrder = i;
    ok(store.save_label(label));
    names += ",\"Extra " + std::to_string(i) + "\"";
  }
  const std::string add = R"({"message_ids":[)" + ids + R"(],"add":[)" + names + "]}";
  const std::string remove = R"({"message_ids":[)" + ids + R"(],"remove":[)" + names + "]}";

  // Labels per message of the hundred (messages without any are absent).
  auto labelled = [&] {
    std::map<std::string, int> out;
    auto rows =
        ok(text_of(store,
                   "SELECT messageKey||' '||COUNT(*) FROM messageLabel WHERE messageKey LIKE '<kill%' "
                   "GROUP BY messageKey"));
    for (size_t at = 0; at < rows.size();) {
      const size_t nl = rows.find('\n', at);
      const std::string row = rows.substr(at, nl - at);
      out[row.substr(0, row.find(' '))] = std::stoi(row.substr(row.find(' ') + 1));
      at = nl + 1;
    }
    return out;
  };
  auto started = [&](Process& server) {
    server.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"clientInfo":{"name":"Claude"}}})"
                "\n");
    ASSERT_FALSE(server.read_line().empty());
  };

  // The length of one whole call, measured on an add and a remove that run to their end.
  std::chrono::microseconds span{0};
  {
    Process server(base_env(db));
    started(server);
    for (int i = 0; i < 2; ++i) {
      const auto t0 = Clock::now();
      server.send(request(1 + i, "label_messages", i == 0 ? add : remove));
      ASSERT_FALSE(read_reply(server).error);
      span = std::max(span, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0));
    }
    EXPECT_EQ(server.finish().status, 0);
  }
  ASSERT_TRUE(labelled().empty());

  std::mt19937 schedule(8);
  std::uniform_int_distribution<int64_t> delay(0, span.count() * 3 / 2);
  int changed = 0, unchanged = 0;
  auto audit_rows = [&] { return std::stoi(ok(text_of(store, "SELECT COUNT(*) FROM agentAudit"))); };
  for (int kill = 0; kill < 100; ++kill) {
    const bool adding = labelled().empty();
    const int rows_before = audit_rows();
    Process server(base_env(db));
    started(server);
    server.send(request(100 + kill, "label_messages", adding ? add : remove));
    std::this_thread::sleep_for(std::chrono::microseconds(delay(schedule)));
    ::kill(server.pid(), SIGKILL);
    server.finish();

    const auto after = labelled();
    if (!after.empty()) {
      ASSERT_EQ(after.size(), 100u) << "kill " << kill << ": some messages labelled, others not";
      for (const auto& [key, count] : after)
        ASSERT_EQ(count, 10) << "kill " << kill << ": " << key << " has " << count << " of the 10 labels";
    }
    const bool did_change = after.empty() != adding;
    (did_change ? changed : unchanged) += 1;
    if (audit_rows() == rows_before) {
      ASSERT_FALSE(did_change) << "kill " << kill << ": labels changed without an audit row";
      continue;
    }
    const std::string summary = ok(text_of(store, "SELECT summary FROM agentAudit ORDER BY id DESC LIMIT 1"));
    EXPECT_EQ(summary, did_change ? "Claude: completato\n" : "Claude: richiesta avviata\n")
        << "kill " << kill << ": the audit row disagrees with the labels";
  }
  // The schedule landed on both sides of the commit.
  EXPECT_GT(changed, 0);
  EXPECT_GT(unchanged, 0);

  EXPECT_EQ(ok(text_of(store, "PRAGMA integrity_check")), "ok\n");
  EXPECT_EQ(ok(text_of(store,
                       "SELECT COUNT(*) FROM agentAudit WHERE summary NOT IN ('Claude: completato','Claude: "
                       "richiesta avviata')")),
            "0\n");
  // The archive takes the next call as if nothing had happened.
  Process server(base_env(db));
  started(server);
  server.send(request(1000, "label_messages", labelled().empty() ? add : remove));
  EXPECT_FALSE(read_reply(server).error);
  EXPECT_EQ(server.finish().status, 0);
}

}  // namespace
