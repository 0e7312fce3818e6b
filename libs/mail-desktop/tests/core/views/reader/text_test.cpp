// The reader's pure rules: the plain-text body's quotes and links, the attachment names, the chip's size
// text, and the preview folder's clean-up on real files with set modification times.
#include "corvenzo/views/reader/text.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace corvenzo::views::reader {
namespace {

std::vector<std::string> link_texts(const PlainBody& b) {
  std::vector<std::string> out;
  for (const auto& l : b.links) {
    EXPECT_EQ(b.text.substr(l.range.start, l.range.end - l.range.start), l.url);
    out.push_back(l.url);
  }
  return out;
}
// A quote is just a range, so its text is cut from the converted body. That lets the cases spell
// out the expected pieces instead of offsets.
std::vector<std::string> quote_texts(const PlainBody& b) {
  std::vector<std::string> out;
  for (const auto& q : b.quotes)
    out.push_back(b.text.substr(q.start, q.end - q.start));
  return out;
}

TEST(PlainBody, QuotesAndLinks) {
  struct Case {
    const char* name;
    std::string source;
    // Left empty when the body should equal the source. Only the crlf case fills it in, since its
    // line ends are converted.
    std::string text;
    std::vector<std::string> links;
    std::vector<std::string> quotes;
  };
  const std::vector<Case> cases = {
      {"crlf", "Ciao\r\n> sopra\r\nfine", "Ciao\n> sopra\nfine", {}, {"> sopra"}},
      {"earlier scheme first",
       "vedi http://a.example/x poi https://b.example/y",
       "",
       {"http://a.example/x", "https://b.example/y"},
       {}},
      {"later https before http",
       "https://b.example/y e http://a.example/x",
       "",
       {"https://b.example/y", "http://a.example/x"},
       {}},
      {"closing punctuation", "(vedi https://example.com/a).", "", {"https://example.com/a"}, {}},
      {"double quotes", "link \"https://example.com/q\" qui", "", {"https://example.com/q"}, {}},
      {"angle brackets", "<https://example.com/z>", "", {"https://example.com/z"}, {}},
      {"bare scheme", "solo http:// e https:// qui", "", {}, {}},
      {"nine bytes is a link", "http://ab", "", {"http://ab"}, {}},
      {"unicode space ends", "https://example.com/a\u00a0dopo", "", {"https://example.com/a"}, {}},
      {"indented quote keeps links",
       "   > leggi https://example.com/p ora",
       "",
       {"https://example.com/p"},
       {"   > leggi ", " ora"}},
      {"quote made of a link", "> https://example.com/only", "", {"https://example.com/only"}, {"> "}},
      {"not a quote", "a > b", "", {}, {}},
      {"empty", "", "", {}, {}},
      {"link at line end then next line",
       "https://x.example/1\nhttps://y.example/2",
       "",
       {"https://x.example/1", "https://y.example/2"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PlainBody b = PlainBody::build(c.source);
    EXPECT_EQ(b.text, c.text.empty() ? c.source : c.text);
    EXPECT_EQ(link_texts(b), c.links);
    EXPECT_EQ(quote_texts(b), c.quotes);
  }
}

TEST(PlainBody, RangesReferToTheConvertedText) {
  const PlainBody b = PlainBody::build("a\r\n> https://example.com/q\r\n");
  ASSERT_EQ(b.links.size(), 1u);
  EXPECT_EQ(b.links[0].range, (TextRange{4, 25}));
  EXPECT_EQ(b.text.substr(4, 21), "https://example.com/q");
  // The quote is the two bytes "> " before the link. Nothing follows the link on that line, so no
  // second piece appears, and the line end is not part of a quote.
  EXPECT_EQ(b.quotes, (std::vector<TextRange>{{2, 4}}));
}

TEST(PreviewName, TheNameRules) {
  // With ".docx" this makes 150 characters. A name that long keeps its extension and has its stem
  // cut to 100, while long_ext, whose extension has 12 letters, is cut as a whole to 120.
  const std::string stem150(145, 'a');
  const std::string long_ext = std::string(137, 'b') + ".abcdefghijkl";  // 150 characters, 12-byte extension
  struct Case {
    std::string name, expected;
  };
  // Forbidden characters are replaced one for one, so the four in a row before ".csv" give four
  // underscores. The bytes c2 85 are a single control character in UTF-8 and give one underscore,
  // not two. Names with nothing left after trimming become "allegato".
  const std::vector<Case> cases = {
      {"a/b:c?.pdf", "a_b_c_.pdf"},
      {"  .hidden.txt.", "hidden.txt"},
      {"...", "allegato"},
      {"", "allegato"},
      {stem150 + ".docx", std::string(100, 'a') + ".docx"},
      {long_ext, long_ext.substr(0, 120)},
      {"tab\there\x7f.txt", "tab_here_.txt"},
      {"c1\xc2\x85.txt", "c1_.txt"},
      {"x<y>z*|\"\\.csv", "x_y_z____.csv"},
      {std::string(130, 'e') + "\xc3\xa8.pdf", std::string(100, 'e') + ".pdf"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(preview_name(c.name), c.expected) << c.name;
}

TEST(PreviewName, Previewable) {
  // Letter case does not matter, and a final dot is dropped before the extension is looked up:
  // "note.txt." passes, while "note." below has no extension left. The bare word "pdf" has no dot,
  // so it does not count as one.
  for (const char* yes : {"Report.PDF", "scan.tiff", "note.txt.", "a.numbers", "invito.ics"})
    EXPECT_TRUE(previewable(yes)) << yes;
  for (const char* no : {"archive.zip", "README", "note.", "x.exe", "pdf"})
    EXPECT_FALSE(previewable(no)) << no;
}

TEST(PreviewName, SuggestedSaveName) {
  EXPECT_EQ(suggested_save_name("Fattura 12/2026.pdf"), "Fattura 12_2026.pdf");
  EXPECT_EQ(suggested_save_name("  a:b\\c.txt  "), "a_b_c.txt");
  // The length is given because a string built from the literal alone would end at the zero byte
  // and hold just "n".
  EXPECT_EQ(suggested_save_name(std::string("n\0ul", 4)), "n_ul");
}

TEST(SizeText, UnitsDecimalsAndSeparators) {
  struct Case {
    std::optional<int64_t> size;
    const char* language;
    std::optional<std::string> expected;
  };
  // Units step by 1000. KB is rounded to a whole number, and 999999 stays "1000 KB" instead of
  // moving up to MB. In the cases MB shows at most one decimal (1.536 gives 1,5) and GB two (2.345
  // gives 2,35), with a zero fraction dropped.
  const std::vector<Case> cases = {
      {std::nullopt, "it", std::nullopt},
      {-1, "it", std::nullopt},
      {0, "it", "0 byte"},
      {999, "it", "999 byte"},
      {999, "en", "999 bytes"},
      {1000, "it", "1 KB"},
      {1234, "it", "1 KB"},
      {999999, "it", "1000 KB"},
      {1536000, "it", "1,5 MB"},
      {1536000, "en", "1.5 MB"},
      {2000000, "it", "2 MB"},
      {2345000000, "de", "2,35 GB"},
      {2345000000, "ja", "2.35 GB"},
      {7'000'000'000'000'000, "en", "7000 TB"},
  };
  // The failure text prints -2 for a missing size, which keeps it apart from the -1 case.
  for (const auto& c : cases)
    EXPECT_EQ(size_text(c.size, i18n::Catalog::create(c.language)), c.expected)
        << (c.size ? *c.size : -2) << " " << c.language;
}

TEST(PreviewFiles, RandomFolderNamesAreLowerCaseVersion4) {
  // The fixed 4 is the version digit and [89ab] the variant digit of a random UUID. The classes
  // list lower-case letters only, so an upper-case name fails.
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string a = random_folder_name(), b = random_folder_name();
  EXPECT_TRUE(std::regex_match(a, uuid)) << a;
  EXPECT_NE(a, b);
}

// Works on the link itself when the path is a symbolic link, not on what it points at. The
// assertion inside returns from this helper alone, so the calling test goes on after a failure.
void set_mtime(const std::string& path, int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(PreviewFiles, WrittenPrivatelyAndOldFoldersRemoved) {
  test_support::TempDir dir("corvenzo-previews");
  const std::string previews = dir.path() + "/Previews";
  const int64_t now = 1'790'000'000;
  base::FixedClock clock(base::UtcInstant::from_unix(now));

  const std::string first = test_support::must(write_preview(previews, "Fattura.pdf", "%PDF-1", clock));
  const std::string first_folder = std::filesystem::path(first).parent_path().string();
  EXPECT_EQ(std::filesystem::path(first).filename(), "Fattura.pdf");
  struct stat st {};
  ASSERT_EQ(::stat(first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(first_folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string second = test_support::must(write_preview(previews, "scan.png", "png", clock));
  const std::string second_folder = std::filesystem::path(second).parent_path().string();
  EXPECT_NE(first_folder, second_folder);

  // A link to an old folder outside: the link is not a folder, so it stays, and so does what it points at.
  const std::string outside = dir.path() + "/outside";
  std::filesystem::create_directory(outside);
  std::ofstream(outside + "/keep.txt") << "mine";
  // Set after keep.txt is written, because creating a file in a folder renews the folder's
  // modification time.
  set_mtime(outside, now - 200'000);
  const std::string link = previews + "/link";
  std::filesystem::create_directory_symlink(outside, link);
  set_mtime(link, now - 200'000);

  // The times go in after the writes into these folders and before the third preview, whose write
  // does the clean-up. The clock is fixed, so the age compared is exact to the second.
  set_mtime(first_folder, now - kPreviewLifetimeSeconds);       // exactly a day: kept
  set_mtime(second_folder, now - kPreviewLifetimeSeconds - 1);  // a second more: removed
  const std::string third = test_support::must(write_preview(previews, "note.txt", "x", clock));

  EXPECT_TRUE(std::filesystem::exists(first));
  EXPECT_FALSE(std::filesystem::exists(second_folder));
  EXPECT_TRUE(std::filesystem::exists(third));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::exists(outside + "/keep.txt"));
}

TEST(PreviewFiles, NotPreviewableNamesTheFile) {
  test_support::TempDir dir("corvenzo-previews");
  base::FixedClock clock(base::UtcInstant::from_unix(1'790'000'000));
  auto r = write_preview(dir.path() + "/Previews", "x.zip", "PK", clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "x.zip: anteprima non disponibile");
  // The refusal comes before anything is created: not even the Previews folder is left behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/Previews"));
}

TEST(SaveFolder, DownloadsElseHomeElseTemporary) {
  test_support::TempDir dir("corvenzo-home");
  std::map<std::string, std::string> env{{"HOME", dir.path()}};
  // Captures env by reference, so the later assignments to the map change what the same lookup
  // answers.
  auto lookup = [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  EXPECT_EQ(fallback_save_folder(lookup), dir.path());
  std::filesystem::create_directory(dir.path() + "/Downloads");
  EXPECT_EQ(fallback_save_folder(lookup), dir.path() + "/Downloads");
  // Replaces the whole map, so HOME is gone and the folder can only come from USERPROFILE.
  env = {{"USERPROFILE", dir.path()}};
  EXPECT_EQ(fallback_save_folder(lookup), dir.path() + "/Downloads");
  env.clear();
  EXPECT_EQ(fallback_save_folder(lookup), std::filesystem::temp_directory_path().string());
}

}  // namespace
}  // namespace corvenzo::views::reader
