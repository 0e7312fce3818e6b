// The six writing tools: the converters in process, and every tool through the real corvenzo-mcp with the
// desktop application's archive open beside it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "mail_core/labels.hpp"
#include "mail_core/models/agents.hpp"
#include "mail_core/store/agent_reads.hpp"
#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "mail_mcp/catalogue.hpp"
#include "mail_mcp/write_tools.hpp"
#include "process.hpp"
#include "small_archive.hpp"

using namespace mcp_test;
using base::json::Json;

namespace {

// ---- converters
// -----------------------------------------------------------------------------------------------

TEST(WriteToolConverters, Recipients) {
  // A zero in the last field stands for two outcomes, which the loop below tells apart: empty text
  // where empty is allowed gives an empty list, anything else is refused. So the row with three
  // spaces is refused although its flag is true: blank text does not count as empty.
  const struct {
    std::string text;
    bool may_be_empty;
    size_t addresses;  // 0: refused
  } cases[] = {
      {"marco@cliente.it", false, 1},
      {"Marco Rossi <Marco@Cliente.it>", false, 1},
      {"\"Rossi, Marco\" <marco@cliente.it>", false, 0},  // the comma cuts the quoted name into two pieces
      {"a@b.it, c@d.it; e@f.it", false, 3},
      {"a@b.it, c@d.it;", false, 0},
      {"a@b.it,,c@d.it", false, 0},
      {"", false, 0},
      {"", true, 0},
      {"   ", true, 0},
      {"a@@b.it", false, 0},
      {"a@b@c.it", false, 0},
      {"an na@b.it", false, 0},
      {"Anna <an na@b.it>", false, 0},
      {"anna@b.it\x7f", false, 0},
      {"an\xc2\x85na@b.it", false, 0},      // U+0085 is white space and a control character
      {"anna@b.it\xe2\x80\x83", false, 1},  // a trailing em space is trimmed off the piece
      {"@b.it", false, 0},
      {"anna@", false, 0},
      {"Anna <anna>", false, 0},
      {"nobody", false, 0},
  };
  for (const auto& c : cases) {
    auto r = mail_mcp::recipients(c.text, c.may_be_empty);
    // ("", true) goes to the other branch and must succeed with 0 addresses; ("", false) and ("
    // ", true) stay here and must fail with the same message as a malformed address.
    if (c.addresses == 0 && !(c.text.empty() && c.may_be_empty)) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message(), "Destinatario non valido");
    } else {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(r->size(), c.addresses) << c.text;
    }
  }
  auto named = mail_mcp::recipients("  \"Marco Rossi\" < Marco@Cliente.it > ", false);
  ASSERT_TRUE(named);
  EXPECT_EQ((*named)[0].name, "Marco Rossi");
  EXPECT_EQ((*named)[0].address, "marco@cliente.it");
}

TEST(WriteToolConverters, DueDates) {
  // Rome has summer time, so the table can show that the due hour is 18:00 local and not a fixed
  // UTC offset: 17:00Z in March, 16:00Z in July.
  auto rome = base::LocalZone::named("Europe/Rome");
  ASSERT_TRUE(rome);
  // Both kinds of failure are covered: ten characters that are no real date give "due_date non
  // valida", while text of another shape gives the YYYY-MM-DD message. "2025-03-5x" is ten
  // characters long and so belongs to the first kind, "2025-3-5" to the second.
  const struct {
    std::string text;
    std::string expected;  // UTC instant, or the error
  } cases[] = {
      {"2025-03-05", "2025-03-05T17:00:00Z"},
      {"2025-07-01", "2025-07-01T16:00:00Z"},
      {"2024-02-29", "2024-02-29T17:00:00Z"},
      {"2025-02-29", "due_date non valida"},
      {"2025-02-30", "due_date non valida"},
      {"2025-04-31", "due_date non valida"},
      {"2025-13-01", "due_date non valida"},
      {"2025-00-10", "due_date non valida"},
      {"2025-01-00", "due_date non valida"},
      {"2025/03/05", "due_date non valida"},
      {"2025-03-5x", "due_date non valida"},
      {"2025-3-5", "due_date deve essere YYYY-MM-DD"},
      {"2025-03-05T", "due_date deve essere YYYY-MM-DD"},
      {"2025-03-0\xc3\xa9", "due_date deve essere YYYY-MM-DD"},
  };
  for (const auto& c : cases) {
    auto r = mail_mcp::due_date(c.text, *rome);
    // One column serves both outcomes. A wrongly accepted date fails too, because its UTC text is
    // then compared with the expected error message.
    if (r) {
      ASSERT_TRUE(r->has_value());
      EXPECT_EQ(mail_mcp::date_text(**r), c.expected) << c.text;
    } else {
      EXPECT_EQ(r.error().message(), c.expected) << c.text;
    }
  }
  // The result has three states: an error, a date, or success without a date. Empty text is the
  // last of these, and update_task relies on it to clear a due date.
  auto none = mail_mcp::due_date("", *rome);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // 18:00 does not exist on the day a zone skips it (Samoa left out 30 December 2011 altogether).
  auto apia = base::LocalZone::named("Pacific/Apia");
  ASSERT_TRUE(apia);
  auto skipped = mail_mcp::due_date("2011-12-30", *apia);
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().message(), "due_date non valida nel fuso locale");
  // The following day is accepted in the same zone, so the refusal above belongs to the missing
  // day and not to the zone.
  EXPECT_TRUE(mail_mcp::due_date("2011-12-31", *apia));
}

// Labels are trimmed and lower-cased, but the space inside "nuovo lavoro" stays and the order is
// kept. Duplicates are not removed: "  Cliente " and "cliente" both come out as "cliente".
TEST(WriteToolConverters, TaskLabels) {
  auto args = base::json::parse(R"({"labels":["  Cliente ","URGENTE"," Nuovo Lavoro ","cliente"]})");
  ASSERT_TRUE(args);
  EXPECT_EQ(mail_mcp::labels(*args),
            (std::vector<std::string>{"cliente", "urgente", "nuovo lavoro", "cliente"}));
  // Arguments without a "labels" key give an empty list rather than an error.
  EXPECT_TRUE(mail_mcp::labels(Json::object()).empty());
}

// ---- through the real process
// -------------------------------------------------------------------------------

struct Answer {
  // Taken from isError in the tool's result: a refused call still comes back as a JSON-RPC result,
  // with the reason in the text.
  bool error = false;
  std::string text;
};

// The desktop application's archive (the small fixed one) and the tool server on it, as "Claude".
class WriteSession {
 public:
  // The archive has to be built before the process starts on the same path. The member order below
  // guarantees this, whatever order the initialisers are written in.
  WriteSession()
      : archive_(std::make_unique<SmallArchive>(dir_.file("mail.sqlite"), base::system_clock().now())),
        process_(std::make_unique<Process>(base_env(dir_.file("mail.sqlite")))) {
    // The empty edit stores full access before the first tool call, so a test that never calls
    // policy() runs with every permission.
    policy([](AgentAccessPolicy&) {});
    // The client name sent here is what later appears as agentName on drafts and createdBy on
    // to-dos. Request id 0 is used up by this handshake.
    process_->send(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"clientInfo":{"name":"Claude"}}})"
        "\n");
    // Throws because a fatal gtest assertion needs a function returning void and cannot be used in
    // a constructor.
    if (process_->read_line().empty()) throw std::runtime_error("no handshake answer");
  }

  // This is the test's own handle on the archive. What the server writes is seen through the
  // shared file, so tests can check rows without asking the server.
  MailStore& store() { return archive_->store(); }
  Process& process() { return *process_; }
  const TempDir& dir() const { return dir_; }

  // Every call starts from full access with every permission, changed by `edit`.
  void policy(const std::function<void(AgentAccessPolicy&)>& edit) {
    // Built afresh on each call, so a restriction set for one table row does not carry over to the
    // next. The edit runs last and can override the mode as well as the flags.
    AgentAccessPolicy p;
    p.mode = AccessMode::always;
    edit(p);
    // The server is not restarted after a change. The tests depend on its reading the stored
    // policy again by the next call.
    ok(store().set_codable_setting("agent.policy", p));
  }

  // Sends one request and waits for its answer before returning, so a policy change or a row count
  // placed between two calls cannot overlap with a call still running.
  Answer call(const std::string& tool, const std::string& arguments) {
    // The id is raised before use, so the first tool call is number 1 after the handshake's 0. The
    // arguments are pasted in unescaped and must already be a JSON object on a single line, since
    // a newline ends the request.
    process_->send(R"({"jsonrpc":"2.0","id":)" + std::to_string(++id_) +
                   R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" + arguments +
                   "}}\n");
    // Without this limit a server that hangs would block the test run in read_line() instead of
    // failing with the tool's name.
    if (!process_->readable(20'000)) throw std::runtime_error("no answer to " + tool);
    auto line = base::json::parse(process_->read_line());
    if (!line) throw std::runtime_error("answer is not JSON");
    const Json& result = (*line)["result"];
    return {result["isError"].get<bool>(), result["content"][0]["text"].get<std::string>()};
  }

  // Returns the first column of the first row, and 0 when there is no row. A lookup such as
  // taskCount for one message therefore reads 0 both when the row is missing and when it holds 0.
  int64_t count(const std::string& sql) {
    return ok(with_db(store(), [&](mail_core::sqlite::Connection& c) -> Result<int64_t> {
      auto st = c.prepare(sql);
      if (!st) return base::fail(st.error());
      auto row = st->step();
      if (!row) return base::fail(row.error());
      if (!*row) return int64_t{0};
      return st->column_int(0);
    }));
  }

 private:
  // Declaration order matters: members are destroyed in reverse, so the process object goes first,
  // then the archive, and the directory holding the file last.
  TempDir dir_;
  std::unique_ptr<SmallArchive> archive_;
  std::unique_ptr<Process> process_;
  int id_ = 0;
};

// The full answer texts: the server puts "Errore: " before the message, just as the converter's
// "due_date non valida" reaches a client as "Errore: due_date non valida".
const std::string kRefusedDrafts = "Errore: Le bozze degli agenti sono disattivate";
const std::string kRefusedTasks = "Errore: L'utente non consente agli agenti di gestire i to-do";
const std::string kRefusedLabels = "Errore: L'utente non consente agli agenti di gestire le etichette";

// Takes what stands between the first opening parenthesis and the next closing one: "To-do
// aggiornato (k1)." gives k1. Without such a pair the result is empty, and comparisons built on it
// then fail.
std::string id_in(const std::string& text) {
  const size_t open = text.find('('), close = text.find(')', open);
  return open == std::string::npos || close == std::string::npos ? ""
                                                                 : text.substr(open + 1, close - open - 1);
}

// Every writing tool of the registry against its own flag: off, the call is refused before anything else
// (ids that name nothing still get the refusal, and nothing is written); on, with the other two flags off,
// the call runs.
TEST(WriteToolsProcess, EachToolRunsOnlyWithItsOwnFlag) {
  WriteSession s;
  // The flag is a pointer to member, so one loop can switch a different permission in each row.
  // The last field is only the beginning of the answer, because new drafts, to-dos and labels get
  // ids the test cannot know.
  const struct {
    bool AgentAccessPolicy::*flag;
    std::string tool, refused_arguments, refusal, arguments, answer;
  } cases[] = {
      {&AgentAccessPolicy::allowDrafts, "create_draft",
       R"({"account_id":"nope","to":"x","subject":"s","body":"b"})", kRefusedDrafts,
       R"({"account_id":"a1","to":"x@y.it","subject":"s","body":"b"})", "Bozza salvata in Corvenzo ("},
      {&AgentAccessPolicy::allowTasks, "create_task", R"({"title":"Nuovo","message_id":"nope"})",
       kRefusedTasks, R"({"title":"Nuovo"})", "To-do creato ("},
      {&AgentAccessPolicy::allowTasks, "update_task", R"({"task_id":"nope"})", kRefusedTasks,
       R"({"task_id":"k1","status":"doing"})", "To-do aggiornato (k1)."},
      {&AgentAccessPolicy::allowTasks, "mark_triaged", R"({"message_ids":["nope"]})", kRefusedTasks,
       R"({"message_ids":["m1"]})", "1 email segnate come esaminate."},
      {&AgentAccessPolicy::allowLabels, "create_label", R"({"name":"Nuova"})", kRefusedLabels,
       R"({"name":"Nuova"})", "Etichetta «Nuova» creata ("},
      {&AgentAccessPolicy::allowLabels, "label_messages", R"({"message_ids":["nope"],"add":["x"]})",
       kRefusedLabels, R"({"message_ids":["m1"],"add":["L3"]})", "1 email aggiornate. Aggiunte: Viaggi."},
  };
  // The table covers exactly the registry's writing tools, each with the flag the registry gives it.
  std::set<std::string> writing, covered;
  // permission() is null for tools that need no write flag, which is how the reading tools stay
  // out of the set.
  for (const auto& entry : mail_mcp::tools())
    if (entry.permission()) writing.insert(std::string(entry.name()));
  for (const auto& c : cases) {
    covered.insert(c.tool);
    const auto* permission = mail_mcp::find_tool(c.tool)->permission();
    ASSERT_NE(permission, nullptr) << c.tool;
    EXPECT_EQ(permission->allowed, c.flag) << c.tool;
  }
  // Equality works in both directions: a writing tool added to the registry without a row here
  // fails, and so does a row whose tool no longer needs a permission.
  EXPECT_EQ(covered, writing);

  // Joins the row counts of the five tables into one string, so a single comparison shows whether
  // a refused call added or removed rows in one of them.
  const auto written = [&] {
    std::string counts;
    for (const char* table : {"agentDraft", "task", "label", "taskScan", "messageLabel"})
      counts += std::to_string(s.count(std::string("SELECT COUNT(*) FROM ") + table)) + " ";
    return counts;
  };
  for (const auto& c : cases) {
    // Adds the tool's name to failures inside the loop, where the line number alone would not tell
    // which row was running.
    SCOPED_TRACE(c.tool);
    s.policy([&](AgentAccessPolicy& p) { p.*c.flag = false; });
    const std::string before = written();
    Answer refused = s.call(c.tool, c.refused_arguments);
    EXPECT_TRUE(refused.error);
    EXPECT_EQ(refused.text, c.refusal);
    // These are the arguments that succeed further down, so here the refusal can come from the
    // flag alone and not from a bad id.
    refused = s.call(c.tool, c.arguments);
    EXPECT_TRUE(refused.error);
    EXPECT_EQ(refused.text, c.refusal);
    EXPECT_EQ(written(), before);

    s.policy([&](AgentAccessPolicy& p) {
      // All three are cleared before the one is set; in the other order the tool's own flag would
      // be cleared again. A tool tied to the wrong permission is refused here.
      p.allowDrafts = p.allowTasks = p.allowLabels = false;
      p.*c.flag = true;
    });
    Answer ran = s.call(c.tool, c.arguments);
    EXPECT_FALSE(ran.error) << ran.text;
    EXPECT_TRUE(ran.text.starts_with(c.answer)) << ran.text;
  }
}

TEST(WriteToolsProcess, CreateDraft) {
  WriteSession s;
  // A message of a1 without a Message-ID header to reply to.
  auto m1 = ok(s.store().message("m1"));
  ASSERT_TRUE(m1);
  // A new id and uid make the copy a separate message, so m1 keeps its Message-ID for the first
  // reply.
  m1->id = "m1-bare";
  m1->uid = 99;
  m1->messageId = std::nullopt;
  ok(s.store().save_messages({*m1}));

  // In this raw string \n is a JSON escape that the server decodes, which is why the stored body
  // is compared with a real line break below. An empty cc is accepted here, whereas the cc of
  // three spaces in the table is refused.
  const std::string reply =
      R"({"account_id":"a1","to":"Marco Rossi <marco@cliente.it>","cc":"","subject":"Re: Preventivo","body":"Grazie,\nAnna","in_reply_to_message_id":"m1"})";
  Answer a = s.call("create_draft", reply);
  ASSERT_FALSE(a.error) << a.text;
  // The id is taken from the answer itself, so this checks the wording around it. An answer
  // without parentheses would not match either.
  EXPECT_EQ(a.text,
            "Bozza salvata in Corvenzo (" + id_in(a.text) + "). L'utente la rivede e decide se inviarla.");
  Answer bare = s.call(
      "create_draft",
      R"({"account_id":"a1","to":"marco@cliente.it","cc":"b@c.it; d@e.it","subject":"S","body":"B","in_reply_to_message_id":"m1-bare"})");
  ASSERT_FALSE(bare.error) << bare.text;

  // An empty expected error means that just the error flag is checked, since the wording of
  // argument validation is not this test's concern. The other rows fix the exact text, including
  // which check answers first when the account and the message are both restricted.
  const struct {
    std::function<void(AgentAccessPolicy&)> policy;
    std::string arguments, error;
  } refused[] = {
      {[](auto&) {}, R"({"account_id":"a1","to":"a@b.it, c@d.it;","subject":"s","body":"b"})",
       "Errore: Destinatario non valido"},
      {[](auto&) {}, R"({"account_id":"a1","to":"a@b.it","cc":"   ","subject":"s","body":"b"})",
       "Errore: Destinatario non valido"},
      {[](auto&) {}, R"({"account_id":"a1","to":"a@@b.it","subject":"s","body":"b"})",
       "Errore: Destinatario non valido"},
      {[](auto&) {}, R"({"account_id":"a1","to":"an na@b.it","subject":"s","body":"b"})",
       "Errore: Destinatario non valido"},
      {[](auto&) {}, R"({"account_id":"zz","to":"a@b.it","subject":"s","body":"b"})",
       "Errore: Account non disponibile per gli agenti"},
      {[](auto& p) { p.allowedAccountIds = std::set<std::string>{"a2"}; },
       R"({"account_id":"a1","to":"a@b.it","subject":"s","body":"b"})",
       "Errore: Account non disponibile per gli agenti"},
      // Both accounts allowed, but a reply leaves from the account the message came to.
      {[](auto&) {},
       R"({"account_id":"a2","to":"a@b.it","subject":"s","body":"b","in_reply_to_message_id":"m1"})",
       "Errore: La risposta deve usare lo stesso account del messaggio"},
      {[](auto& p) { p.allowedAccountIds = std::set<std::string>{"a2"}; },
       R"({"account_id":"a2","to":"a@b.it","subject":"s","body":"b","in_reply_to_message_id":"m1"})",
       "Errore: Messaggio non trovato o non consentito"},
      {[](auto&) {},
       R"({"account_id":"a1","to":"a@b.it","subject":"s","body":"b","in_reply_to_message_id":"zz"})",
       "Errore: Messaggio non trovato o non consentito"},
      {[](auto&) {}, R"({"account_id":"a1","to":"a@b.it","subject":"s"})", ""},  // validation: body missing
  };
  for (const auto& c : refused) {
    // Policies start from full access again for each row, so the a2 limit of one row does not hide
    // a1 in the next.
    s.policy(c.policy);
    Answer r = s.call("create_draft", c.arguments);
    EXPECT_TRUE(r.error) << c.arguments;
    if (!c.error.empty()) {
      EXPECT_EQ(r.text, c.error) << c.arguments;
    }
  }

  auto drafts = ok(s.store().agent_drafts());
  // Two drafts for two accepted calls: none of the refusals above left a row behind.
  ASSERT_EQ(drafts.size(), 2u);
  // The drafts are matched by id because the test does not rely on the order in which they are
  // listed.
  const auto& bare_draft = drafts[0].id == id_in(bare.text) ? drafts[0] : drafts[1];
  const auto& reply_draft = drafts[0].id == id_in(a.text) ? drafts[0] : drafts[1];
  EXPECT_EQ(reply_draft.accountId, "a1");
  EXPECT_EQ(reply_draft.to, "Marco Rossi <marco@cliente.it>");  // exactly as sent
  EXPECT_EQ(reply_draft.cc, "");
  EXPECT_EQ(reply_draft.body, "Grazie,\nAnna");
  // The draft stores the Message-ID header of the original, not the archive id "m1" given in the
  // call.
  EXPECT_EQ(reply_draft.inReplyToMessageId, "<m1@corvenzo.test>");
  EXPECT_EQ(reply_draft.agentName, "Claude");
  EXPECT_EQ(reply_draft.status, DraftStatus::pending);
  EXPECT_FALSE(reply_draft.bodyFormat);
  EXPECT_EQ(bare_draft.cc, "b@c.it; d@e.it");
  // The original has no header to refer to, so the draft is still created but without a reply
  // link.
  EXPECT_FALSE(bare_draft.inReplyToMessageId);
  // No draft ever leaves: nothing is queued for sending.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM outbox"), 0);
}

TEST(WriteToolsProcess, CreateTask) {
  WriteSession s;
  Answer made = s.call(
      "create_task",
      R"({"title":"  Chiamare Marco  ","notes":"n","labels":["Cliente"," Urgente "],"priority":"urgent","due_date":"2030-03-05","estimated_minutes":30,"message_id":"m4"})");
  ASSERT_FALSE(made.error) << made.text;
  const std::string id = id_in(made.text);
  // The priority level after "P" and the score are left open; the test fixes their place in the
  // answer and not their values.
  EXPECT_TRUE(made.text.starts_with("To-do creato (" + id + ") · P")) << made.text;
  EXPECT_NE(made.text.find(", punteggio "), std::string::npos);
  auto task = ok(mail_core::store::AgentReads(s.store()).task(id));
  ASSERT_TRUE(task);
  EXPECT_EQ(task->title, "Chiamare Marco");
  EXPECT_EQ(task->createdBy, "Claude");
  EXPECT_EQ(task->labels, (std::vector<std::string>{"cliente", "urgente"}));
  EXPECT_EQ(task->priority, TaskPriority::urgent);
  EXPECT_EQ(task->estimatedMinutes, 30);
  EXPECT_EQ(task->sourceMessageId, "m4");
  // The call names no account: it comes from the source message m4.
  EXPECT_EQ(task->accountId, "a1");
  ASSERT_TRUE(task->dueDate);
  EXPECT_EQ(mail_mcp::date_text(*task->dueDate), "2030-03-05T18:00:00Z");  // TZ=UTC in the server
  // Creating a to-do from a message also records that message as scanned, with one task.
  // mark_triaged leaves 0 in the same column.
  EXPECT_EQ(s.count("SELECT taskCount FROM taskScan WHERE messageId='m4'"), 1);

  // A duplicate is reported as an ordinary answer, not an error. The first row matches an existing
  // title whatever its capitals; the second has a new title but is refused a copy because the call
  // above already made a to-do from m4.
  const struct {
    std::function<void(AgentAccessPolicy&)> policy;
    std::string arguments, answer;
    bool error;
  } cases[] = {
      {[](auto&) {}, R"({"title":"inviare IL preventivo FIRMATO"})",
       "Esiste già un to-do simile: non duplicato.", false},
      {[](auto&) {}, R"({"title":"Altro titolo","message_id":"m4"})",
       "Esiste già un to-do simile: non duplicato.", false},
      {[](auto&) {}, R"({"title":"x","due_date":"2025-02-30"})", "Errore: due_date non valida", true},
      {[](auto&) {}, R"({"title":"x","due_date":"2025-3-5"})", "Errore: due_date deve essere YYYY-MM-DD",
       true},
      {[](auto&) {}, R"({"title":"x","message_id":"zz"})", "Errore: Messaggio non trovato o non consentito",
       true},
      {[](auto& p) { p.allowedAccountIds = std::set<std::string>{"a1"}; }, R"({"title":"Senza origine"})",
       "Errore: Un to-do senza email di origine richiede accesso a tutti gli account", true},
      {[](auto& p) { p.allowedAccountIds = std::set<std::string>{"a1"}; },
       R"({"title":"x","message_id":"m8"})", "Errore: Messaggio non trovato o non consentito", true},
  };
  for (const auto& c : cases) {
    s.policy(c.policy);
    Answer a = s.call("create_task", c.arguments);
    EXPECT_EQ(a.error, c.error) << c.arguments;
    EXPECT_EQ(a.text, c.answer) << c.arguments;
  }
  // The one created above and the four already in the archive: neither the duplicates nor the
  // errors added a row.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM task"), 5);

  // A done task with the same title does not count; an agent limited to a1 may create from a1's mail.
  s.policy([](auto&) {});
  // Needs the full policy just restored: under the last row's limit to a1, a to-do without a
  // source message would be refused.
  EXPECT_FALSE(s.call("create_task", R"({"title":"PRENOTARE la cena"})").error);
  s.policy([](auto& p) { p.allowedAccountIds = std::set<std::string>{"a1"}; });
  Answer limited = s.call("create_task", R"({"title":"Dal lavoro","message_id":"m6"})");
  EXPECT_FALSE(limited.error) << limited.text;
  // Five before, plus the two just created.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM task"), 7);
}

TEST(WriteToolsProcess, UpdateTask) {
  WriteSession s;
  // The title is trimmed on update as it is on creation, and the status change also sets
  // completedAt, which the call does not mention.
  Answer a = s.call("update_task", R"({"task_id":"k1","status":"done","title":" Inviato ","labels":[]})");
  ASSERT_FALSE(a.error) << a.text;
  EXPECT_EQ(a.text, "To-do aggiornato (k1).");
  auto k1 = ok(mail_core::store::AgentReads(s.store()).task("k1"));
  ASSERT_TRUE(k1);
  EXPECT_EQ(k1->status, TaskStatus::done);
  EXPECT_TRUE(k1->completedAt);
  EXPECT_EQ(k1->title, "Inviato");
  EXPECT_TRUE(k1->dueDate);  // no due_date: kept
  // An empty due_date clears the date, while leaving the key out keeps it.
  EXPECT_FALSE(s.call("update_task", R"({"task_id":"k1","due_date":""})").error);
  EXPECT_FALSE(ok(mail_core::store::AgentReads(s.store()).task("k1"))->dueDate);
  EXPECT_FALSE(s.call("update_task", R"({"task_id":"k1","status":"todo","due_date":"2031-01-02"})").error);
  k1 = ok(mail_core::store::AgentReads(s.store()).task("k1"));
  EXPECT_FALSE(k1->completedAt);
  EXPECT_EQ(mail_mcp::date_text(*k1->dueDate), "2031-01-02T18:00:00Z");

  const struct {
    std::function<void(AgentAccessPolicy&)> policy;
    std::string arguments, error;
  } refused[] = {
      {[](auto&) {}, R"({"task_id":"zz","title":"x"})", "Errore: To-do non trovato o non consentito"},
      {[](auto& p) { p.allowedAccountIds = std::set<std::string>{"a2"}; }, R"({"task_id":"k1","title":"x"})",
       "Errore: To-do non trovato o non consentito"},
      // A to-do without account or source is hidden from an agent limited to some accounts.
      {[](auto& p) {
         // Naming accounts is a limit however many are named; it differs from leaving
         // allowedAccountIds unset, which is how the other rows reach k2.
         p.allowedAccountIds = std::set<std::string>{"a1", "a2", "a3"};
       },
       R"({"task_id":"k2","title":"x"})", "Errore: To-do non trovato o non consentito"},
      {[](auto&) {}, R"({"task_id":"k2","due_date":"2025-02-30"})", "Errore: due_date non valida"},
  };
  for (const auto& c : refused) {
    s.policy(c.policy);
    Answer r = s.call("update_task", c.arguments);
    EXPECT_TRUE(r.error) << c.arguments;
    EXPECT_EQ(r.text, c.error) << c.arguments;
  }
  // Read back after the refused rename, which must not have stored "x".
  EXPECT_EQ(ok(mail_core::store::AgentReads(s.store()).task("k2"))->title, "Rinnovare il passaporto");
}

TEST(WriteToolsProcess, CreateLabelAndTheHundredLabelCap) {
  WriteSession s;
  // Names are compared after trimming and without regard to capitals. A match is a normal answer
  // that gives the stored spelling and the existing id, so the caller can go on with L1.
  Answer same = s.call("create_label", R"({"name":"  LAVORO "})");
  EXPECT_FALSE(same.error);
  EXPECT_EQ(same.text, "L'etichetta «Lavoro» esiste già (L1).");
  // The fixture's labels use the first, second and third palette colours: the fourth is next.
  Answer made = s.call("create_label", R"({"name":"Clienti \t  nuovi","description":"  da Marco  "})");
  ASSERT_FALSE(made.error) << made.text;
  // Searching from the closing » skips the label's name, so parentheses in a name could not be
  // mistaken for those around the id.
  const std::string id = id_in(made.text.substr(made.text.find("»")));
  EXPECT_EQ(made.text, "Etichetta «Clienti nuovi» creata (" + id + ").");
  Answer colored = s.call("create_label", R"({"name":"Fatture","color":"#8E8E98"})");
  ASSERT_FALSE(colored.error);
  EXPECT_TRUE(s.call("create_label", R"({"name":" \t "})").error);  // refused, whichever check sees it first

  auto labels = ok(s.store().labels());
  // The fixture's three and the two just created; the repeated name and the blank one added
  // nothing.
  ASSERT_EQ(labels.size(), 5u);
  EXPECT_EQ(labels[3].id, id);
  EXPECT_EQ(labels[3].colorHex, "#E5484D");
  EXPECT_EQ(labels[3].description, "da Marco");
  EXPECT_EQ(labels[3].sortOrder, 3);
  EXPECT_EQ(labels[4].colorHex, "#8E8E98");
  EXPECT_EQ(labels[4].sortOrder, 4);

  // Adds X5 to X99, 95 labels on top of the five, which brings the archive to exactly 100.
  for (int i = labels.size(); i < 100; ++i)
    ok(s.store().save_label(
        MailLabel{"X" + std::to_string(i), "Riempitivo " + std::to_string(i), "#4C6FFF", "", i}));
  EXPECT_EQ(s.call("create_label", R"({"name":"Una di troppo"})").text,
            "Errore: Troppe etichette: al massimo 100");
  // At the cap an existing name is still answered with its id: the cap stops new labels, not the
  // lookup.
  EXPECT_EQ(s.call("create_label", R"({"name":"riempitivo 7"})").text,
            "L'etichetta «Riempitivo 7» esiste già (X7).");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM label"), 100);
}

TEST(WriteToolsProcess, LabelMessagesByIdAndByName) {
  WriteSession s;
  // m1 is given twice on purpose, and the labels mix both ways of naming them: one by name with
  // stray spaces and other capitals, one by id.
  Answer a =
      s.call("label_messages", R"({"message_ids":["m1","m3","m1"],"add":["  viaggi "],"remove":["L1"]})");
  ASSERT_FALSE(a.error) << a.text;
  // The answer counts the ids as sent, so the repeated m1 makes three; the table holds just two
  // new rows, for m1 and m3. Labels are shown by their stored names even when given by id.
  EXPECT_EQ(a.text, "3 email aggiornate. Aggiunte: Viaggi. Rimosse: Lavoro.");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM messageLabel WHERE labelId='L3' AND source='agent'"), 2);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM messageLabel WHERE labelId='L1'"), 2);  // m5, m6 keep it
  EXPECT_EQ(s.call("label_messages", R"({"message_ids":["m8"],"add":["Promo","L3"]})").text,
            "1 email aggiornate. Aggiunte: Promo, Viaggi.");
  // An existing user assignment stays the user's.
  EXPECT_FALSE(s.call("label_messages", R"({"message_ids":["m5"],"add":["Lavoro"]})").error);
  // Had the call replaced the source, m5 would now count as the agent's and this would be 1.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM messageLabel WHERE labelId='L1' AND source='user'"), 2);

  // Taken after the successful calls, so it is the state that the refused ones must leave as it
  // is.
  const int64_t before = s.count("SELECT COUNT(*) FROM messageLabel");
  // Several rows put a valid label or message before the bad one. A tool that wrote while still
  // checking would already have labelled m1 by the time it met the error. The unknown label is
  // quoted in trimmed form.
  const struct {
    std::function<void(AgentAccessPolicy&)> policy;
    std::string arguments, error;
  } refused[] = {
      {[](auto&) {}, R"({"message_ids":["m1"],"add":["Viaggi"," Nessuna "]})",
       "Errore: Etichetta sconosciuta: «Nessuna». Usa list_labels o crea l'etichetta con create_label"},
      {[](auto&) {}, R"({"message_ids":["m1"],"add":[],"remove":[]})",
       "Errore: Indica almeno un'etichetta in add o remove"},
      {[](auto&) {}, R"({"message_ids":["m1"]})", "Errore: Indica almeno un'etichetta in add o remove"},
      {[](auto&) {}, R"({"message_ids":["m1","zz"],"add":["Promo"]})",
       "Errore: Messaggio non trovato o non consentito"},
      {[](auto& p) { p.allowedAccountIds = std::set<std::string>{"a1"}; },
       R"({"message_ids":["m1","m8"],"add":["Promo"]})", "Errore: Messaggio non trovato o non consentito"},
  };
  for (const auto& c : refused) {
    s.policy(c.policy);
    Answer r = s.call("label_messages", c.arguments);
    EXPECT_TRUE(r.error) << c.arguments;
    EXPECT_EQ(r.text, c.error) << c.arguments;
  }
  // One count after the whole loop is enough: a row added by one of these calls would still be
  // there.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM messageLabel"), before);
}

TEST(WriteToolsProcess, MarkTriaged) {
  WriteSession s;
  // One bad id refuses the whole call, so m1 must not be recorded either, as the next count shows.
  EXPECT_EQ(s.call("mark_triaged", R"({"message_ids":["m1","zz"]})").text,
            "Errore: Messaggio non trovato o non consentito");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM taskScan"), 0);
  s.policy([](auto& p) { p.allowedAccountIds = std::set<std::string>{"a2"}; });
  // m1 exists but belongs to an account outside the limit. It gets the same text as the unknown
  // "zz" above, so the answer does not tell whether a hidden message exists.
  EXPECT_EQ(s.call("mark_triaged", R"({"message_ids":["m8","m1"]})").text,
            "Errore: Messaggio non trovato o non consentito");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM taskScan"), 0);
  // Still under the limit to a2, which both messages satisfy.
  EXPECT_EQ(s.call("mark_triaged", R"({"message_ids":["m8","m7"]})").text, "2 email segnate come esaminate.");
  // A task count of 0 marks a message that was examined without producing a to-do.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM taskScan WHERE taskCount=0"), 2);
}

}  // namespace
