// Golden transcripts: each tests/transcripts/<name>.in is fed to the real server as its standard input, and
// its standard output must equal <name>.out byte for byte, with exit status 0 and nothing on standard error.
// Names starting with "always_" run with agent access switched on. The frame-limit transcript is too large
// to keep as a file: its input is built here and only its output is kept.
//
// Record ids are new on every run, so each one is written as "<id>" in the golden output.
//
// After a deliberate change of the protocol texts, MCP_UPDATE_TRANSCRIPTS=1 rewrites the .out files; review
// the diff before keeping it.

#include <gtest/gtest.h>

#include <re2/re2.h>

#include <fstream>
#include <sstream>

#include "mail_core/models/agents.hpp"
#include "mail_core/store/store.hpp"
#include "process.hpp"

using namespace mcp_test;

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string mask_ids(std::string text) {
  static const RE2 id("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  RE2::GlobalReplace(&text, id, "<id>");
  return text;
}

void check_transcript(const std::string& name, const std::string& input) {
  TempDir dir;
  const std::string db = dir.file("mail.sqlite");
  if (name.starts_with("always_")) {
    auto store = mail_core::store::MailStore::open(db);
    ASSERT_TRUE(store) << store.error().to_string();
    mail_core::agents::AgentAccessPolicy policy;
    policy.mode = mail_core::agents::AccessMode::always;
    ASSERT_TRUE(store->set_codable_setting("agent.policy", policy));
  }
  Outcome o = run(base_env(db), input);
  o.out = mask_ids(std::move(o.out));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const std::string golden = std::string(MCP_TRANSCRIPTS_DIR) + "/" + name + ".out";
  if (std::getenv("MCP_UPDATE_TRANSCRIPTS")) {
    std::ofstream(golden, std::ios::binary) << o.out;
    return;
  }
  const std::string expected = read_file(golden);
  ASSERT_FALSE(expected.empty()) << "missing " << golden;
  if (o.out == expected) return;
  // Point at the first differing answer rather than dumping megabytes.
  std::istringstream got(o.out), want(expected);
  std::string g, w;
  for (int line = 1;; ++line) {
    bool more_g = static_cast<bool>(std::getline(got, g));
    bool more_w = static_cast<bool>(std::getline(want, w));
    if (!more_g && !more_w) break;
    if (g != w || more_g != more_w) {
      ADD_FAILURE() << name << " line " << line << "\n got: " << g.substr(0, 400)
                    << "\nwant: " << w.substr(0, 400);
      return;
    }
  }
  ADD_FAILURE() << name << ": outputs differ only in their final bytes";
}

// A ping whose line is exactly `size` bytes long, padded inside its params.
std::string ping_of_size(int id, size_t size) {
  const std::string head =
      R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping","params":{"pad":")";
  const std::string tail = "\"}}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

class Transcript : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(Transcript, MatchesGoldenOutput) {
  check_transcript(GetParam(), read_file(std::string(MCP_TRANSCRIPTS_DIR) + "/" + GetParam() + ".in"));
}

INSTANTIATE_TEST_SUITE_P(Golden, Transcript,
                         ::testing::Values("envelope", "framing", "nesting", "ids", "handshake", "refused",
                                           "always_validation"),
                         [](const auto& param) { return param.param; });

// 2 MiB is handed on, one byte more is one invalid-frame answer and the next line is served normally; an
// over-long last line without a newline still gets its answer before the end.
TEST(TranscriptFrameLimits, MatchesGoldenOutput) {
  std::string input;
  input += ping_of_size(1, 2'097'152) + "\n";
  input += ping_of_size(2, 2'097'153) + "\n";
  input += R"({"jsonrpc":"2.0","id":3,"method":"ping"})"
           "\n";
  input += std::string(5'000'000, '[') + "\n";
  input += R"({"jsonrpc":"2.0","id":4,"method":"ping"})"
           "\n";
  input += ping_of_size(5, 2'097'153);
  check_transcript("frame_limits", input);
}

TEST(TranscriptFrameLimits, EmptyInputAnswersNothing) {
  TempDir dir;
  Outcome o = run(base_env(dir.file("mail.sqlite")), "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
}
