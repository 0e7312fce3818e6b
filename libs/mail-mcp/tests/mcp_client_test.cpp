// A published MCP client (the SDK pinned in tests/mcp-client, installed by `./dev`) drives the real server.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "base/time.hpp"
#include "process.hpp"
#include "small_archive.hpp"

TEST(McpClient, ListsTheToolsAndIsRefusedWhileAccessIsOff) {
  const std::filesystem::path client_dir = MCP_CLIENT_DIR;
  // Stops the test before node starts, because without the SDK a failed import would show up below
  // only as a non-zero exit status with no hint of how to install it.
  ASSERT_TRUE(std::filesystem::exists(client_dir / "node_modules/@modelcontextprotocol/sdk"))
      << "MCP client packages not installed in " << client_dir << " (./dev installs them)";
  mcp_test::TempDir dir;
  // The shell parses this line, so each path stands in single quotes to survive spaces; a path
  // that itself holds a single quote would end its argument early.
  const std::string command = "node '" + (client_dir / "client.mjs").string() + "' '" +
                              mcp_test::server_binary() + "' '" + dir.file("mail.sqlite") + "'";
  const int status = std::system(command.c_str());
  // std::system returns a wait status, not an exit code: on Linux exit code 3 arrives as 768.
  // WEXITSTATUS has a meaning only once WIFEXITED holds.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(McpClient, CallsEveryReadToolAndReadsTheAnswers) {
  const std::filesystem::path client_dir = MCP_CLIENT_DIR;
  ASSERT_TRUE(std::filesystem::exists(client_dir / "node_modules/@modelcontextprotocol/sdk"))
      << "MCP client packages not installed in " << client_dir << " (./dev installs them)";
  mcp_test::TempDir dir;
  {
    // The inner scope destroys the archive object before the client starts, so the server works
    // from what is in the file.
    mcp_test::SmallArchive archive(dir.file("mail.sqlite"), base::system_clock().now());
    archive.set_policy(std::nullopt);
  }
  const std::string command = "node '" + (client_dir / "client.mjs").string() + "' '" +
                              mcp_test::server_binary() + "' '" + dir.file("mail.sqlite") + "' read-tools";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
