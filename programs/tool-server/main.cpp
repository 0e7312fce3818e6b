// corvenzo-mcp: the agent tool server that assistant applications start as a child process. It opens the
// desktop application's archive and answers the Model Context Protocol on standard input and output, one
// JSON message per line, until its input ends. Arguments are ignored; the archive is found through the
// environment (CORVENZO_DB_PATH and the rest) by the desktop application's own resolution (AppPaths).

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "mail_core/store/store.hpp"
#include "mail_mcp/frame.hpp"
#include "mail_mcp/server.hpp"
#include "mail_platform/app_paths.hpp"

namespace corvenzo_mcp {

namespace {

// AppPaths fails only without a home folder; the tool server has always reported that in these words.
constexpr std::string_view kNoDataFolder = "Cannot determine the application's data directory";

// The one line standard error ever gets: the outermost message, without its causes.
int failed(const base::Error& error) {
  std::string line = "[corvenzo-mcp] " + error.message() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace

int main() {
  // A client that goes away mid-answer is a write failure to report, not a signal to die of.
  std::signal(SIGPIPE, SIG_IGN);

  auto paths = mail_platform::AppPaths::resolve();
  if (!paths) return failed(base::Error(std::string(kNoDataFolder)));
  auto store = mail_core::store::MailStore::open(paths->database_path);
  if (!store) return failed(store.error());
  mail_mcp::Server server(std::move(*store));
  auto input = mail_mcp::FrameReader::from_fd(STDIN_FILENO);
  auto output = mail_mcp::LineWriter::to_fd(STDOUT_FILENO);
  if (auto r = mail_mcp::serve(server, input, output); !r) return failed(r.error());
  return 0;
}

}  // namespace corvenzo_mcp

int main() {
  return corvenzo_mcp::main();
}
