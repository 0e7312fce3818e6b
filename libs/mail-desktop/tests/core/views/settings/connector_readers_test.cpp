// What the connector writes, read by the assistants' own programs: the Codex command line reads every TOML
// result, and Claude Code takes our JSON entry and starts the real tool server from it. Both are pinned in
// the tool server's client folder and installed by `./dev`; each runs under a temporary home.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "corvenzo/services/write_atomically.hpp"
#include "corvenzo/views/settings/access.hpp"
#include "corvenzo/views/settings/connector.hpp"
#include "test_support/files.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace corvenzo::views::settings::connector {
namespace {

using base::json::Json;

const std::filesystem::path kClientDir = MCP_CLIENT_DIR;

// Quotes a text as one word for the shell. Inside single quotes only the quote itself is special,
// so it is written as a closing quote, an escaped quote and an opening one: it's becomes
// 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

struct Run {
  // Stays -1 when the shell could not be started, and is set to -1 when the command was ended by a
  // signal, so 0 means a normal, successful exit.
  int status = -1;
  std::string out;
};

// Runs a command line under `home` (HOME and, for Codex, CODEX_HOME), standard error dropped.
Run run(const std::string& home, const std::string& command) {
  // The two assignments stand before the program's name and so hold for that one command. The
  // command must therefore be a single program with its arguments, already quoted by the caller.
  const std::string line = "cd " + quoted(home) + " && HOME=" + quoted(home) +
                           " CODEX_HOME=" + quoted(home + "/.codex") + " " + command + " 2>/dev/null";
  Run r;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  size_t n;
  // Reads to the end of the output before closing the pipe, so a program that prints more than the
  // pipe holds is not cut off.
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    r.out.append(buffer, n);
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string tool(const char* name) {
  return (kClientDir / "node_modules/.bin" / name).string();
}

class ConnectorReaders : public ::testing::Test {
 protected:
  // Must stay the first member: the paths below are built from it in declaration order, and it is
  // destroyed last.
  test_support::TempDir dir{"corvenzo-readers"};
  std::string home = dir.file("home");
  std::string codex = home + "/.codex/config.toml";
  std::string exe = dir.file("app/corvenzo-mcp");
  std::string archive = dir.file("data/mail.sqlite");

  void SetUp() override {
    // Stops the test with the way to install the programs, where a missing one would otherwise
    // look like a failure of our entry.
    for (const char* name : {"codex", "claude"})
      ASSERT_TRUE(std::filesystem::exists(tool(name)))
          << tool(name) << " is missing: ./dev installs the packages of " << kClientDir;
    std::filesystem::create_directories(home);
    test_support::must(services::write_atomically(exe, "#!/bin/sh\n"));
  }

  // What `codex mcp list --json` reads of every server, by name.
  std::map<std::string, Json> codex_servers() {
    auto r = run(home, quoted(tool("codex")) + " mcp list --json");
    EXPECT_EQ(r.status, 0) << r.out;
    auto list = base::json::parse(r.out);
    EXPECT_TRUE(list) << r.out;
    std::map<std::string, Json> out;
    // A list that could not be read has already been recorded as a failure; the empty map just
    // lets the caller finish.
    if (list)
      for (const Json& server : *list)
        out[server["name"].get<std::string>()] = server;
    return out;
  }
};

TEST_F(ConnectorReaders, CodexReadsEveryTomlWeWrite) {
  struct Case {
    const char* name;
    std::string before;  // "" for no file
    ConnectorMode mode;
    // Linking expects the current archive, while the migration expects "/q.db", the one its old
    // entry named.
    std::optional<std::string> archive;  // what the entry passes; none when it is removed
    bool enabled;
  };
  const std::string others =
      "model = \"o3\"  # mine\n\n[mcp_servers.files]\ncommand = \"files-mcp\"\nargs = [\"--root\", \"/r\"]\n"
      "startup_timeout_sec = 20\n\n[mcp_servers.search]\ncommand = \"search-mcp\"\nenv = { KEY = \"k\" }\n";
  const Case cases[] = {
      {"a new file", "", ConnectorMode::Link, archive, true},
      {"an update among other servers",
       others +
           "\n[mcp_servers.corvenzo]\ncommand = \"/old/corvenzo-mcp\"\nenabled = false\n"
           "tool_timeout_sec = 60\n\n[mcp_servers.corvenzo.env]\nLOG = \"1\"\nCORVENZO_DB_PATH = \"/o.db\"\n",
       ConnectorMode::Link, archive, true},
      {"an inline table", "mcp_servers = { files = { command = \"files-mcp\" } }\n", ConnectorMode::Link,
       archive, true},
      {"dotted keys",
       "mcp_servers.files.command = \"files-mcp\"\nmcp_servers.quillpost.command = \"quillpost-mcp\"\n",
       ConnectorMode::Link, archive, true},
      {"a migration",
       others + "\n[mcp_servers.quillpost]\ncommand = \"/o/quillpost-mcp\"\nenabled = false\n"
                "env = { QUILLPOST_DB_PATH = \"/q.db\" }\n",
       ConnectorMode::Migrate, "/q.db", false},
      {"an unlink", others + "\n[mcp_servers.corvenzo]\ncommand = \"corvenzo-mcp\"\n", ConnectorMode::Unlink,
       std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Starts the case without the settings, the backup or anything Codex itself left in its folder
    // during the one before.
    std::filesystem::remove_all(home + "/.codex", ec);
    std::map<std::string, Json> before;
    if (!c.before.empty()) {
      test_support::must(services::write_atomically(codex, c.before));
      // The servers are read by Codex before the change as well, so the comparison below is
      // between two readings by the same program and not between texts.
      before = codex_servers();
    }
    ASSERT_TRUE(apply(ConnectorApp::ChatGPT, codex, exe, archive, c.mode));
    auto after = codex_servers();
    auto get = run(home, quoted(tool("codex")) + " mcp get corvenzo --json");
    if (!c.archive) {
      // Codex itself must fail to find the entry, which shows the removal in its own reading of
      // the file.
      EXPECT_NE(get.status, 0) << get.out;
      EXPECT_FALSE(after.contains("corvenzo"));
    } else {
      ASSERT_EQ(get.status, 0) << test_support::read_file(codex);
      auto entry = base::json::parse(get.out);
      ASSERT_TRUE(entry) << get.out;
      EXPECT_EQ((*entry)["transport"]["command"], exe);
      EXPECT_EQ((*entry)["transport"]["args"], Json::array());
      EXPECT_EQ((*entry)["transport"]["env"][std::string(kArchiveKey)], *c.archive);
      EXPECT_EQ((*entry)["enabled"], c.enabled);
    }
    // Every other server reads as it did before.
    after.erase("corvenzo");
    before.erase("corvenzo");
    // The earlier name is taken out of before but not out of after, so an old entry left behind by
    // linking or migrating makes the comparison fail.
    before.erase("quillpost");
    EXPECT_EQ(after, before) << test_support::read_file(codex);
  }
}

TEST_F(ConnectorReaders, ClaudeCodeTakesOurEntryAndReachesTheRealServer) {
  // The real server is needed here, because listing the servers reports whether a connection was
  // made.
  const std::string server = mcp_executable();
  ASSERT_TRUE(std::filesystem::is_regular_file(server)) << server;
  const std::string config = dir.file("claude/claude_desktop_config.json");
  test_support::must(
      services::write_atomically(config, R"({"mcpServers":{"files":{"command":"files-mcp"}}})"));
  ASSERT_TRUE(apply(ConnectorApp::Claude, config, server, archive, ConnectorMode::Link));
  auto written = base::json::parse(test_support::read_file(config));
  ASSERT_TRUE(written);
  const Json& entry = (*written)["mcpServers"]["corvenzo"];

  // The entry exactly as we wrote it goes through the shell as one quoted argument, so Claude Code
  // judges our own JSON and not a copy made for the test.
  auto add = run(home, quoted(tool("claude")) + " mcp add-json corvenzo " + quoted(base::json::write(entry)));
  ASSERT_EQ(add.status, 0) << add.out;
  auto list = run(home, quoted(tool("claude")) + " mcp list");
  EXPECT_EQ(list.status, 0) << list.out;
  EXPECT_THAT(list.out, ::testing::HasSubstr("corvenzo: " + server + " - ✔ Connected"));
  // The server opened (and so made) the archive the entry names.
  EXPECT_TRUE(std::filesystem::exists(archive));
}

// The advanced card's two commands, run as the page shows them but for the program's own name, which here
// is the pinned one.
TEST_F(ConnectorReaders, TheAdvancedCardsCommandsRunAsShown) {
  const std::string server = mcp_executable();
  ASSERT_TRUE(std::filesystem::is_regular_file(server)) << server;
  // Swaps the leading program name for the quoted path of the pinned one and leaves the rest
  // untouched: "claude mcp add ..." becomes "'.../.bin/claude' mcp add ...". The check on the
  // start guards the cut, which is made by length.
  const auto as_run = [](std::string command, const char* program) {
    EXPECT_TRUE(command.starts_with(std::string(program) + " ")) << command;
    return quoted(tool(program)) + command.substr(std::string_view(program).size());
  };
  const std::string claude = ai::claude_code_command(ai::executable_text(false, server));
  auto added = run(home, as_run(claude, "claude"));
  ASSERT_EQ(added.status, 0) << added.out;
  auto listed = run(home, quoted(tool("claude")) + " mcp list");
  EXPECT_EQ(listed.status, 0) << listed.out;
  EXPECT_THAT(listed.out, ::testing::HasSubstr("corvenzo: " + server + " - ✔ Connected"));

  // CODEX_HOME points at this folder and no earlier step of this test makes it.
  std::filesystem::create_directories(home + "/.codex");
  const std::string codex_line = ai::codex_command(ai::executable_text(false, server));
  auto codex_added = run(home, as_run(codex_line, "codex"));
  ASSERT_EQ(codex_added.status, 0) << codex_added.out;
  // Reads the entry back through Codex, so the quoting of the path in the shown command is checked
  // as well as its exit status.
  const auto servers = codex_servers();
  ASSERT_TRUE(servers.contains("corvenzo"));
}

}  // namespace
}  // namespace corvenzo::views::settings::connector
