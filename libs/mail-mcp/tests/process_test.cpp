// The real executable: start-up, where it finds the archive, how it ends, and the audit rows it leaves.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "process.hpp"

using namespace mcp_test;
using mail_core::agents::AccessMode;
using mail_core::agents::AgentAccessPolicy;
using mail_core::store::MailStore;

namespace {

// The newline that ends the frame is a separate ordinary literal, because inside the raw string \n
// would be two characters.
const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                          "\n";
const std::string kPong = R"({"jsonrpc":"2.0","id":1,"result":{}})"
                          "\n";

// The tool name is pasted in without JSON escaping, so callers must pass plain names.
std::string call(int id, const std::string& tool) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
         tool +
         R"(","arguments":{}}})"
         "\n";
}

// Leaves CORVENZO_DB_PATH out entirely, unlike base_env, so that a case can test what happens when
// it is absent.
Env env_without_db() {
  Env env;
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  return env;
}

}  // namespace

TEST(ToolServerProcess, FindsTheArchiveLikeTheDesktopApplication) {
  TempDir dir;
  // The rows walk down the order of precedence. An empty variable counts as unset: in the second
  // row the empty CORVENZO_DB_PATH gives way to QUILLPOST_DB_PATH, and in the third both are
  // empty, so the data directory decides. The last row shows XDG_DATA_HOME winning over HOME.
  struct Case {
    Env extra;
    std::string expected_file;
  } cases[] = {
      {{{"CORVENZO_DB_PATH", dir.file("a.sqlite")}}, dir.file("a.sqlite")},
      {{{"CORVENZO_DB_PATH", ""}, {"QUILLPOST_DB_PATH", dir.file("b.sqlite")}}, dir.file("b.sqlite")},
      {{{"CORVENZO_DB_PATH", ""}, {"QUILLPOST_DB_PATH", ""}, {"CORVENZO_DATA_DIR", dir.file("data")}},
       dir.file("data/mail.sqlite")},
      {{{"HOME", dir.file("home")}}, dir.file("home/.local/share/Corvenzo-Next/mail.sqlite")},
      {{{"HOME", dir.file("home2")}, {"XDG_DATA_HOME", dir.file("xdg")}},
       dir.file("xdg/Corvenzo-Next/mail.sqlite")},
  };
  for (const auto& c : cases) {
    Env env = env_without_db();
    env.insert(c.extra.begin(), c.extra.end());
    Outcome o = run(env, kPing);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, kPong);
    // The test creates none of these files or their parent folders, so the file's existence proves
    // both the chosen path and that the server makes missing directories.
    EXPECT_TRUE(std::filesystem::exists(c.expected_file)) << c.expected_file;
  }
}

TEST(ToolServerProcess, InMemoryArchiveTouchesNoFile) {
  TempDir dir;
  Env env = base_env(":memory:");
  // HOME points at the empty folder, so falling back to the default location would leave an entry
  // there and fail the last check.
  env["HOME"] = dir.path();
  Outcome o = run(env, kPing + call(2, "list_accounts"));
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.out.starts_with(kPong));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ToolServerProcess, StartUpFailuresWriteOneLineAndNoOutput) {
  TempDir dir;
  const std::string open_dir = dir.file("shared");
  // The mode is set by a separate chmod because directory creation is subject to the umask: 0777
  // under umask 022 would come out as 0755, which others cannot write to.
  std::filesystem::create_directory(open_dir);
  ::chmod(open_dir.c_str(), 0777);
  const std::string not_a_file = dir.file("folder.sqlite");
  std::filesystem::create_directory(not_a_file);

  struct Case {
    std::string path, expected_err;
  } cases[] = {
      {open_dir + "/mail.sqlite", "[corvenzo-mcp] Secure " + open_dir + "/mail.sqlite\n"},
      {not_a_file, "[corvenzo-mcp] Secure " + not_a_file + "\n"},
  };
  for (const auto& c : cases) {
    // run() writes from a child process, so a server that exits before reading the ping cannot
    // disturb the test itself.
    Outcome o = run(base_env(c.path), kPing);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.expected_err);
  }
}

TEST(ToolServerProcess, ReaderGoneMidAnswerIsStatusOneNotSigpipe) {
  TempDir dir;
  Process p(base_env(dir.file("mail.sqlite")));
  p.send(kPing);
  // Waiting for the first answer proves that start-up succeeded, so the later status 1 can only
  // come from the closed output.
  EXPECT_EQ(p.read_line(), kPong);
  p.close_output();
  // The tools list is larger than a pipe's buffer would hide for long; keep asking until the server notices.
  std::string many;
  for (int i = 0; i < 50; ++i)
    many += R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
            "\n";
  try {
    p.send(many);
  } catch (const std::exception&) {
    // The server may already have gone; that is the point.
  }
  // close_output() left the descriptor at -1, so finish() collects standard error alone.
  Outcome o = p.finish();
  // Death by SIGPIPE would give signal 13 and status -1 here; the server has to see the failed
  // write as an error and exit by itself.
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "[corvenzo-mcp] Broken pipe\n");
}

TEST(ToolServerProcess, HundredMebibyteLineCostsReadingNotMemory) {
  TempDir dir;
  Process p(base_env(dir.file("mail.sqlite")));
  p.send(kPing);
  ASSERT_EQ(p.read_line(), kPong);
  // Taken after one full exchange so that start-up memory is already counted. The peak never
  // falls, so the later difference is what the long line added.
  const long baseline = p.peak_rss_kib();
  // A second thread writes because 100 MiB is far more than a pipe holds, and send() blocks while
  // the main thread waits for the answers.
  std::thread writer([&] {
    const std::string block(1u << 20, 'x');
    for (int i = 0; i < 100; ++i)
      p.send(block);
    // This newline is the first one since the blocks began, so all 100 MiB form a single line. The
    // ping behind it shows that the server finds the start of the next frame again.
    p.send("\n" + kPing);
  });
  // EXPECT rather than ASSERT from here to the join: returning early would destroy a joinable
  // thread, which terminates the program. The id is null because no request could be parsed from
  // the line.
  EXPECT_EQ(
      p.read_line(),
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Frame MCP troppo grande o non UTF-8"}})"
      "\n");
  EXPECT_EQ(p.read_line(), kPong);
  // Must come before finish(), which closes the input descriptor the thread writes to.
  writer.join();
  // The frame holds at most 2 MiB (its buffer's capacity up to twice that); the line's other 98 MiB never
  // stay in memory.
  EXPECT_GT(baseline, 0);
  // Read while the server still runs, as its /proc entry has no memory figures after it exits. The
  // allowance is 16,384 KiB, or 16 MiB, against a 100 MiB line.
  EXPECT_LT(p.peak_rss_kib() - baseline, 16 * 1024);
  EXPECT_EQ(p.finish().status, 0);
}

TEST(ToolServerProcess, AuditRowsAndThePolicyOfTheNextCall) {
  TempDir dir;
  const std::string db = dir.file("mail.sqlite");
  Process p(base_env(db));
  // The client name given here is what the audit summaries below start with.
  p.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"Claude"}}})"
         "\n");
  ASSERT_FALSE(p.read_line().empty());

  p.send(call(2, "list_accounts"));
  EXPECT_NE(p.read_line().find("disattivato o scaduto"), std::string::npos);

  // The desktop application grants access while the server runs.
  auto app = MailStore::open(db);
  ASSERT_TRUE(app);
  AgentAccessPolicy policy;
  policy.mode = AccessMode::always;
  // Saved through a second connection while the server holds the archive open. Call 3 succeeds
  // only if the server reads the policy again for each call instead of keeping the one from
  // start-up.
  ASSERT_TRUE(app->set_codable_setting("agent.policy", policy));

  p.send(call(3, "list_accounts"));
  EXPECT_NE(p.read_line().find(R"("text":"[]"}],"isError":false)"), std::string::npos);
  p.send(call(4, "send_everything"));
  EXPECT_NE(p.read_line().find("Strumento sconosciuto"), std::string::npos);

  policy.mode = AccessMode::off;
  ASSERT_TRUE(app->set_codable_setting("agent.policy", policy));
  // The same unknown tool as in call 4, now answered with the access refusal: access is checked
  // before the tool name, so a refused client does not learn which tools exist.
  p.send(call(5, "send_everything"));
  EXPECT_NE(p.read_line().find("disattivato o scaduto"), std::string::npos);
  EXPECT_EQ(p.finish().status, 0);

  // Queried after finish(), when the server has ended and can add no more rows.
  auto rows = with_db(*app, [](mail_core::sqlite::Connection& c) -> base::Result<std::string> {
    auto st = c.prepare("SELECT id||'|'||tool||'|'||summary||'|'||allowed FROM agentAudit ORDER BY id");
    if (!st) return base::fail(st.error());
    std::string out;
    while (*st->step())
      out += std::string(st->column_text(0)) + "\n";
    return out;
  });
  ASSERT_TRUE(rows);
  // One row for each of the four tool calls and none for initialize. The allowed column is 0 both
  // for a refusal by policy and for an unknown tool.
  EXPECT_EQ(*rows,
            "1|list_accounts|Claude: negato o errore|0\n"
            "2|list_accounts|Claude: completato|1\n"
            "3|send_everything|Claude: negato o errore|0\n"
            "4|send_everything|Claude: negato o errore|0\n");
}
