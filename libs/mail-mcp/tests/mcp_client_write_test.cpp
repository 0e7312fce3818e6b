// The published MCP client writes through corvenzo-mcp; the desktop application's reads see what it wrote.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "base/json.hpp"
#include "base/time.hpp"
#include "process.hpp"
#include "small_archive.hpp"

using namespace mcp_test;

TEST(McpClientWrite, DraftTaskAndLabelReachTheDesktopApplication) {
  const std::filesystem::path client_dir = MCP_CLIENT_DIR;
  ASSERT_TRUE(std::filesystem::exists(client_dir / "node_modules/@modelcontextprotocol/sdk"))
      << "MCP client packages not installed in " << client_dir << " (./dev installs them)";
  TempDir dir;
  // Stays alive across the client run: the checks below read through this object's store, so they
  // cover rows another process wrote in the meantime.
  SmallArchive archive(dir.file("mail.sqlite"), base::system_clock().now());
  archive.set_policy(std::nullopt);

  // The client's own assertions fail it; `timeout` keeps a stuck client from hanging the test.
  const std::string command = "timeout 60 node '" + (client_dir / "client_write.mjs").string() + "' '" +
                              server_binary() + "' '" + dir.file("mail.sqlite") + "'";
  // Only standard output is captured; what the client prints on standard error goes to the test's
  // own.
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  // Reads to end of file before pclose, since a client blocked on a full pipe would never exit.
  // Each pass appends n bytes, as the last block is usually short.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
    out.append(buf, n);
  // pclose gives a wait status like waitpid. When the 60 seconds run out, `timeout` exits with
  // 124, so the check for 0 catches that too.
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << out;
  // The client's first output line must be a JSON object with the ids under "draft", "task" and
  // "label". Later lines are ignored, and without a newline find gives npos and the whole output
  // is parsed.
  auto ids = base::json::parse(out.substr(0, out.find('\n')));
  ASSERT_TRUE(ids) << out;

  auto drafts = ok(archive.store().agent_drafts(DraftStatus::pending));
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].id, (*ids)["draft"].get<std::string>());
  EXPECT_EQ(drafts[0].agentName, "Claude");
  EXPECT_EQ(drafts[0].inReplyToMessageId, "<m1@corvenzo.test>");
  EXPECT_EQ(drafts[0].body, "Grazie Marco, ti rispondo entro venerdì.");

  auto tasks = ok(archive.store().tasks(false));
  // Looked up by id because the list may hold other to-dos. The assertion after it must stop the
  // test, since the iterator is dereferenced next.
  auto task = std::find_if(tasks.begin(), tasks.end(),
                           [&](const TaskItem& t) { return t.id == (*ids)["task"].get<std::string>(); });
  ASSERT_NE(task, tasks.end());
  EXPECT_EQ(task->title, "Rispondere a Sara per le foto");
  EXPECT_EQ(task->createdBy, "Claude");
  EXPECT_EQ(task->labels, std::vector<std::string>{"personale"});
  EXPECT_EQ(task->sourceMessageId, "m8");

  auto labels = ok(archive.store().labels());
  // The new label is expected last of the four, and the back() calls below depend on that order.
  ASSERT_EQ(labels.size(), 4u);
  EXPECT_EQ(labels.back().id, (*ids)["label"].get<std::string>());
  EXPECT_EQ(labels.back().name, "Fornitori");
  EXPECT_EQ(labels.back().description, "Ordini e fatture");
  auto m6 = ok(archive.store().message("m6"));
  ASSERT_TRUE(m6);
  auto assigned = ok(archive.store().labels_by_message({*m6}, false));
  // The comparison includes order: L1 first, then the new label.
  EXPECT_EQ(assigned["m6"], (std::vector<std::string>{"L1", labels.back().id}));
}
