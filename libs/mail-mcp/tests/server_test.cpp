// The handler and the tool-call path in process, against a real archive file: audit rows, the policy read on
// every call, the size limits, and what cannot be reached through the frame reader.

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/unicode.hpp"
#include "mail_core/models/ids.hpp"
#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "mail_mcp/catalogue.hpp"
#include "mail_mcp/frame.hpp"
#include "mail_mcp/server.hpp"
#include "process.hpp"

using namespace mail_mcp;
using base::FixedClock;
using base::UtcInstant;
using mail_core::agents::AccessMode;
using mail_core::agents::AgentAccessPolicy;
using mail_core::models::AgentAuditEntry;
using mail_core::store::MailStore;

namespace {

// Throws rather than asserting: it runs in the fixture's member initialisers and returns a value,
// where a gtest ASSERT cannot be used.
MailStore open_store(const std::string& path) {
  auto s = MailStore::open(path);
  if (!s) throw std::runtime_error(s.error().to_string());
  return std::move(*s);
}

// A server whose tools answer with a text of the test's choosing, so the successful path can be seen before
// the real tools exist.
class StubServer : public Server {
 public:
  using Server::Server;
  std::string text = R"({"ok":true})";
  // When set, dispatch returns this as the tool's error instead of `text`; tests reset it to go
  // back to the successful path.
  std::optional<std::string> failure;
  // The audit summary as it stood inside dispatch. Completing the call overwrites that row, so the
  // started state has to be copied while the tool is running.
  std::string summary_while_running;
  // Validation comes first, as the tests for unknown names and non-object arguments rely on its
  // messages; only a valid call reaches `failure` or `text`.
  Result<std::string> dispatch(std::string_view name, const Json& arguments,
                               const AgentAccessPolicy& policy) override {
    if (auto problem = validate(name, arguments)) return base::fail(*problem);
    // Takes the first row the log gives. All rows share one time here, so the value is only
    // meaningful in a test that makes a single call.
    if (auto log = store().audit_log(1); log && !log->empty()) summary_while_running = log->at(0).summary;
    if (failure) return base::fail(*failure);
    return text;
  }
};

// The fraction is exactly 250 ms, so truncating to milliseconds loses nothing and adding 1'000'000
// ns gives the next millisecond.
const UtcInstant kNow = UtcInstant::from_unix(1'790'000'000, 250'000'000);

// Two connections share one file: tests write the policy and read the audit log through `app`,
// while `server` works through its own store. What a test sees has therefore passed through the
// database, not through shared memory. Members are built in declaration order, so the directory
// and path must come before the stores, and the clock before the server.
class ServerCall : public ::testing::Test {
 protected:
  mcp_test::TempDir dir;
  std::string db = dir.file("mail.sqlite");
  // The desktop application's own connection to the same file.
  MailStore app = open_store(db);
  FixedClock clock{kNow};
  StubServer server{open_store(db), clock};

  // A failed ASSERT here leaves only this helper, not the calling test, which then goes on under
  // the old policy.
  void set_policy(AccessMode mode, std::optional<UtcInstant> until = std::nullopt) {
    AgentAccessPolicy p;
    p.mode = mode;
    p.until = until;
    ASSERT_TRUE(app.set_codable_setting("agent.policy", p));
  }
  // Refusals and successes both carry one text item, so the same reader serves for both; `isError`
  // is what tells them apart.
  std::string answer(const Json& result) {
    EXPECT_EQ(result["content"].size(), 1u);
    return result["content"][0]["text"].get<std::string>();
  }
  // The latest row by id: the fixed clock gives every row the same time.
  AgentAuditEntry last_row() {
    auto log = app.audit_log(1000);
    EXPECT_TRUE(log && !log->empty());
    AgentAuditEntry latest = log->at(0);
    for (const auto& e : *log)
      if (*e.id > *latest.id) latest = e;
    return latest;
  }
  size_t rows() { return app.audit_log(1000)->size(); }
};

}  // namespace

// A new archive has no policy setting, and that counts as refusal. Real, unknown and empty names
// get the same answer, so the access check comes before the name lookup, and each attempt leaves
// its own row.
TEST_F(ServerCall, NoPolicyRefusesEveryToolAndAuditsIt) {
  for (const char* tool : {"list_accounts", "create_draft", "no_such_tool", ""}) {
    Json r = server.call(tool, Json::object());
    EXPECT_TRUE(r["isError"].get<bool>());
    EXPECT_EQ(answer(r), "Errore: " + std::string(kAccessRefused));
    auto row = last_row();
    EXPECT_EQ(row.tool, tool);
    EXPECT_EQ(row.summary, "agente: negato o errore");
    EXPECT_FALSE(row.allowed);
    EXPECT_EQ(row.at, kNow.truncated_to_millis());
  }
  EXPECT_EQ(rows(), 4u);
}

TEST_F(ServerCall, AllowedCallCompletesItsRow) {
  set_policy(AccessMode::always);
  // The handshake comes first because it supplies the name that begins each audit summary; without
  // it the summary would start with "agente".
  ASSERT_TRUE(server.handle_line(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"Claude"}}})"));
  Json r = server.call("list_accounts", Json::object());
  // The tool's JSON travels as a string inside the answer, hence the escaped quotes.
  EXPECT_EQ(base::json::write(r), R"({"content":[{"type":"text","text":"{\"ok\":true}"}],"isError":false})");
  EXPECT_EQ(server.summary_while_running, "Claude: richiesta avviata");
  auto row = last_row();
  EXPECT_EQ(row.tool, "list_accounts");
  EXPECT_EQ(row.summary, "Claude: completato");
  EXPECT_TRUE(row.allowed);
  // One row, not two: the started row is updated in place when the call ends.
  EXPECT_EQ(rows(), 1u);
}

// The 100-character name is stored as its first 80 in both phases. With access off the caller
// hears only of the refusal; with access on it learns that the tool is unknown, and the row still
// ends as not allowed.
TEST_F(ServerCall, UnknownToolIsRefusedFirstThenUnknown) {
  const std::string long_name(100, 'n');
  Json refused = server.call(long_name, Json::object());
  EXPECT_EQ(answer(refused), "Errore: " + std::string(kAccessRefused));
  EXPECT_EQ(last_row().tool, std::string(80, 'n'));

  set_policy(AccessMode::always);
  Json unknown = server.call(long_name, Json::object());
  EXPECT_EQ(answer(unknown), "Errore: Strumento sconosciuto");
  auto row = last_row();
  EXPECT_EQ(row.tool, std::string(80, 'n'));
  EXPECT_EQ(row.summary, "agente: negato o errore");
  EXPECT_FALSE(row.allowed);
}

// One running server passes through four states: no policy, always, off, and the setting cleared.
// Each answer must follow the state in the file, so a policy kept from an earlier call would fail
// here.
TEST_F(ServerCall, PolicyChangeAppliesToTheNextCall) {
  EXPECT_TRUE(server.call("list_accounts", Json::object())["isError"].get<bool>());
  set_policy(AccessMode::always);
  EXPECT_FALSE(server.call("list_accounts", Json::object())["isError"].get<bool>());
  set_policy(AccessMode::off);
  EXPECT_EQ(answer(server.call("list_accounts", Json::object())), "Errore: " + std::string(kAccessRefused));
  ASSERT_TRUE(app.set_setting("agent.policy", std::nullopt));
  EXPECT_EQ(answer(server.call("list_accounts", Json::object())), "Errore: " + std::string(kAccessRefused));
}

// The end is exclusive: with the present at .250 s, an `until` of .250 is refused and .251 runs.
// Timed access without an end is refused too, not taken as unlimited.
TEST_F(ServerCall, TimedAccessEndsStrictlyAtUntil) {
  struct Case {
    std::optional<UtcInstant> until;
    bool runs;
  } cases[] = {
      {std::nullopt, false},
      {kNow.plus_seconds(-1), false},
      {kNow, false},
      {UtcInstant{kNow.seconds, kNow.nanos + 1'000'000}, true},
      {kNow.plus_seconds(3600), true},
  };
  for (const auto& c : cases) {
    set_policy(AccessMode::timed, c.until);
    Json r = server.call("list_accounts", Json::object());
    EXPECT_EQ(!r["isError"].get<bool>(), c.runs)
        << (c.until ? mail_core::models::sqlite_date(*c.until) : "none");
  }
}

// A policy that cannot be decoded blocks the call, with a message other than the plain refusal.
// The decoder's wording is not pinned, only the prefix, and the attempt is still audited.
TEST_F(ServerCall, UndecodablePolicyFailsWithTheDecoderMessage) {
  ASSERT_TRUE(app.set_setting("agent.policy", "{not json"));
  Json r = server.call("list_accounts", Json::object());
  const std::string text = answer(r);
  EXPECT_TRUE(text.starts_with("Errore: ")) << text;
  EXPECT_NE(text, "Errore: " + std::string(kAccessRefused));
  EXPECT_EQ(last_row().summary, "agente: negato o errore");
}

TEST_F(ServerCall, FailuresAndLimitsOfAnAllowedCall) {
  set_policy(AccessMode::always);
  EXPECT_EQ(answer(server.call("list_accounts", Json::array())),
            "Errore: Gli argomenti devono essere un oggetto");

  // Error texts are cut at 2048 characters, so "tail" disappears.
  server.failure = std::string(2048, 'e') + "tail";
  EXPECT_EQ(answer(server.call("list_accounts", Json::object())), "Errore: " + std::string(2048, 'e'));
  // 2047 letters and one "è" make 2048 characters but 2049 bytes; a limit in bytes would cut into
  // the last letter.
  server.failure = std::string(2047, 'e') + "è";  // counted in characters, not bytes
  EXPECT_EQ(answer(server.call("list_accounts", Json::object())), "Errore: " + *server.failure);
  server.failure.reset();

  // The limit is inclusive: exactly kMaxToolText bytes pass, and one more turns the success into
  // an error, in the audit row as well.
  server.text = std::string(kMaxToolText, 'x');
  EXPECT_FALSE(server.call("list_accounts", Json::object())["isError"].get<bool>());
  server.text.push_back('x');
  EXPECT_EQ(answer(server.call("list_accounts", Json::object())), "Errore: Risposta oltre il limite MCP");
  EXPECT_EQ(last_row().summary, "agente: negato o errore");
}

// The two halves break different steps. If the first insert fails, the call stops with no row. If
// only the later update fails, the tool has already run, so the answer warns against a blind retry
// and the row stays at "richiesta avviata".
TEST_F(ServerCall, AuditFailuresAnswerWithoutRunningTheTool) {
  set_policy(AccessMode::always);
  // A trigger stands in for a full disk or a locked table: inserts are refused.
  ASSERT_TRUE(with_db(app, [](mail_core::sqlite::Connection& c) {
    return c.exec(
        "CREATE TRIGGER no_audit BEFORE INSERT ON agentAudit BEGIN SELECT RAISE(ABORT,'disk full'); END");
  }));
  EXPECT_EQ(answer(server.call("list_accounts", Json::object())),
            "Errore: Impossibile registrare l'accesso nel registro agenti");
  EXPECT_EQ(rows(), 0u);

  // The first trigger must go, or the insert would still be refused and the update never reached.
  ASSERT_TRUE(with_db(app, [](mail_core::sqlite::Connection& c) {
    return c.exec(
        "DROP TRIGGER no_audit; CREATE TRIGGER no_finish BEFORE UPDATE ON agentAudit BEGIN "
        "SELECT RAISE(ABORT,'disk full'); END");
  }));
  EXPECT_EQ(
      answer(server.call("list_accounts", Json::object())),
      "Errore: Impossibile completare il registro agenti. L'operazione potrebbe essere stata applicata: "
      "verifica nell'app prima di riprovare.");
  EXPECT_EQ(last_row().summary, "agente: richiesta avviata");
}

TEST_F(ServerCall, ClientNameRules) {
  // The client info is pasted in as raw JSON, so a case can also send a name that is not a string,
  // such as 7.
  auto init = [&](const std::string& client_info) {
    server.handle_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":)" +
                       client_info + "}}");
  };
  EXPECT_EQ(server.client_name(), "agente");
  init(R"({"name":"Claude"})");
  EXPECT_EQ(server.client_name(), "Claude");
  // Nobody may write as the user ("Tu") or as nobody.
  for (const char* name : {R"("Tu")", R"("tu")", R"(" TU ")", R"("")", R"("   ")", R"(7)"}) {
    init(std::string(R"({"name":)") + name + "}");
    EXPECT_EQ(server.client_name(), "Claude") << name;
  }
  // Only the whole name is reserved; one that merely begins with "Tu" is accepted.
  init(R"({"name":"Tutor"})");
  EXPECT_EQ(server.client_name(), "Tutor");
  std::string long_name;
  // 200 letters of two bytes each are cut to 120 characters, which is 240 bytes; counting bytes
  // would keep only 60.
  for (int i = 0; i < 200; ++i)
    long_name += "à";
  init(R"({"name":")" + long_name + R"("})");
  EXPECT_EQ(base::unicode::scalar_count(server.client_name()), 120u);
  // A notification changes the name too, without an answer.
  EXPECT_FALSE(server.handle_line(
      R"({"jsonrpc":"2.0","method":"initialize","params":{"clientInfo":{"name":"Codex"}}})"));
  EXPECT_EQ(server.client_name(), "Codex");
  server.call("list_accounts", Json::object());
  EXPECT_EQ(last_row().summary, "Codex: negato o errore");
}

// Bad params give a JSON-RPC error, not a tool result with `isError`, yet the attempt is recorded
// first, under an empty tool name.
TEST_F(ServerCall, ToolCallWithParamsNotAnObjectIsAuditedThenRejected) {
  set_policy(AccessMode::always);
  auto a = server.handle_line(R"({"jsonrpc":"2.0","id":"x","method":"tools/call","params":[]})");
  EXPECT_EQ(*a, R"({"jsonrpc":"2.0","id":"x","error":{"code":-32602,"message":"Parametri non validi"}})");
  auto row = last_row();
  EXPECT_EQ(row.tool, "");
  EXPECT_FALSE(row.allowed);
  // A tools/call notification still runs and is audited.
  EXPECT_FALSE(
      server.handle_line(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"list_accounts"}})"));
  EXPECT_TRUE(last_row().allowed);
  EXPECT_EQ(rows(), 2u);
}

TEST_F(ServerCall, ResponseLimitsThatTheFrameReaderNeverReaches) {
  // The handler checks the length itself. The id is null although the request could have had one,
  // because an over-long line is answered without taking an id from it.
  const std::string too_long(kMaxFrame + 1, ' ');
  EXPECT_EQ(
      *server.handle_line(too_long),
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Richiesta oltre il limite MCP"}})");

  // Escapes count: a tool text within its own limit can still make the answer too long.
  set_policy(AccessMode::always);
  server.text = std::string(kMaxToolText, '\x01');
  const std::string call =
      R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"list_accounts"}})";
  EXPECT_EQ(*server.handle_line(call),
            R"({"jsonrpc":"2.0","id":9,"error":{"code":-32603,"message":"Risposta oltre il limite MCP"}})");
  // The same length in plain letters needs no escapes and fits, which shows that the escaping
  // alone caused the failure above.
  server.text = std::string(kMaxToolText, 'x');
  auto ok = server.handle_line(call);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->starts_with(R"({"jsonrpc":"2.0","id":9,"result":{"content":)"));
}

TEST(EncodeBounded, FailsOnceTheLimitWouldBePassed) {
  Json v = Json::object();
  v["a"] = std::string(10, 'x');
  // Mixed value types, so that the size of each kind of token counts towards the limit.
  v["b"] = Json::array({1, -2, 2.5, true, nullptr});
  const std::string full = base::json::write(v);
  // The limit is inclusive: the exact size succeeds and one byte less fails, with no partial text
  // returned.
  EXPECT_EQ(*encode_bounded(v, full.size()), full);
  auto over = encode_bounded(v, full.size() - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "Risposta oltre il limite MCP");
  // Two characters become six bytes: two for the escaped quote, two for the escaped newline and
  // two for the enclosing quotes.
  EXPECT_EQ(*encode_bounded(Json(std::string("\"\n")), 6), R"("\"\n")");
  EXPECT_FALSE(encode_bounded(Json(std::string("\"\n")), 5));
}
