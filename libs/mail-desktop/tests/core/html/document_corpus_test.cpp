// The developers' corpus as whole documents, style sheets applied: each `<name>.html` must give the tree in
// `<name>.document.dump`. CORVENZO_UPDATE_CORPUS=1 rewrites the dumps for review after an intended change.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "corvenzo/html/document.hpp"
#include "corvenzo/html/dump.hpp"

namespace corvenzo::html {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are, so dumps compare byte for byte. A file that cannot
// be opened reads as an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DocumentCorpus, DumpsMatch) {
  const fs::path dir = fs::path(CORVENZO_SOURCE_DIR) / "libs/mail-desktop/tests/html-corpus";
  std::vector<fs::path> mails;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".html") mails.push_back(e.path());
  // Directory order is unspecified; sorting keeps runs alike.
  std::sort(mails.begin(), mails.end());
  // Without this, an empty folder would pass with nothing compared.
  ASSERT_GE(mails.size(), 8u);
  const bool update = std::getenv("CORVENZO_UPDATE_CORPUS") != nullptr;
  for (const fs::path& mail : mails) {
    SCOPED_TRACE(mail.filename().string());
    ParseStats stats;
    const Document doc = Document::parse_with(slurp(mail), {}, stats);
    EXPECT_EQ(stats.outcome, ParseStats::Outcome::Parsed);
    std::string dump = dump_blocks(doc.blocks());
    if (doc.page_background()) {
      const Rgba& c = *doc.page_background();
      // Adding 0.5 before the cast rounds to the nearest integer, so 50.9999 prints as 51 and not
      // 50.
      dump = "page_background " + std::to_string(static_cast<int>(c.r * 255 + 0.5f)) + "," +
             std::to_string(static_cast<int>(c.g * 255 + 0.5f)) + "," +
             std::to_string(static_cast<int>(c.b * 255 + 0.5f)) + "\n" + dump;
    }
    // Only the last extension is replaced: a.html becomes a.document.dump.
    fs::path expected = mail;
    expected.replace_extension(".document.dump");
    // Update mode writes the dump and skips the comparison, so only the outcome check above can
    // fail for that mail.
    if (update) {
      std::ofstream(expected, std::ios::binary) << dump;
      continue;
    }
    // A missing dump ends the whole test here, leaving later mails unchecked.
    ASSERT_TRUE(fs::exists(expected));
    EXPECT_EQ(dump, slurp(expected));
  }
}

}  // namespace
}  // namespace corvenzo::html
