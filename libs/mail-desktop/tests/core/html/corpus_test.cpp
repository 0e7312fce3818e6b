// The developers' corpus of mail bodies: each `<name>.html` must build into the tree written in
// `<name>.dump`. After an intended change, CORVENZO_UPDATE_CORPUS=1 rewrites the dumps for review.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "html_fixture.hpp"

namespace corvenzo::html {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HtmlCorpus, DumpsMatch) {
  const fs::path dir = fs::path(CORVENZO_SOURCE_DIR) / "libs/mail-desktop/tests/html-corpus";
  std::vector<fs::path> mails;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".html") mails.push_back(e.path());
  std::sort(mails.begin(), mails.end());
  ASSERT_GE(mails.size(), 6u);
  const bool update = std::getenv("CORVENZO_UPDATE_CORPUS") != nullptr;
  for (const fs::path& mail : mails) {
    SCOPED_TRACE(mail.filename().string());
    const std::string dump = testing::dump_of(read_file(mail));
    fs::path expected = mail;
    expected.replace_extension(".dump");
    if (update) {
      std::ofstream(expected, std::ios::binary) << dump;
      continue;
    }
    ASSERT_TRUE(fs::exists(expected));
    EXPECT_EQ(dump, read_file(expected));
  }
}

}  // namespace
}  // namespace corvenzo::html
