/*
 * Checks a table of files built into the program, through lookup by path, listing by prefix and
 * the whole table at once. The results are held against fixed counts, the source files on disk and
 * a few facts about the contents. Operator new and delete are replaced for the whole program, so
 * that one shared counter can be read before and after a batch of lookups. Counts and path lists
 * are written out by hand, so adding or removing an asset means changing them here too.
 */
#include "corvenzo/embedded/embedded.hpp"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "base/json.hpp"

// Counts every allocation of this test program, so a lookup can be shown to make none.
namespace {
std::atomic<long> g_allocations{0};
}
// The replaced operator new takes its memory from malloc, so free is the matching release; g++ assumes the
// library's operator new and calls it a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  ++g_allocations;
  // malloc(0) may return null, which would be taken for a lack of memory here, so an empty request
  // asks for one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The nothrow forms come from the same place, so that whatever asks for them is released by the forms below.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  ++g_allocations;
  return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
// The language calls this form when a constructor throws inside a nothrow new expression.
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace corvenzo::embedded {
namespace {

TEST(Embedded, ExactPathsOnly) {
  auto tray = embedded("sf/tray.svg");
  ASSERT_TRUE(tray);
  EXPECT_TRUE(tray->starts_with("<") || tray->find("<svg") != std::string_view::npos);
  EXPECT_NE(tray->find("stroke-width=\"1.75\""), std::string_view::npos);
  // A miss may be one letter's case, a leading slash, a trailing space, a bare folder or one
  // character too many: no path is tidied up before the lookup.
  for (std::string_view miss :
       {"SF/TRAY.SVG", "sf/Tray.svg", "/sf/tray.svg", "./sf/tray.svg", "sf/tray", "sf/tray.svg ", "sf/",
        "fonts", "fonts/", "", "locales", "sf/desktopcomputer.trianglebadge.exclamationmark.svgx"})
    EXPECT_FALSE(embedded(miss)) << miss;
}

TEST(Embedded, LookupAllocatesNothing) {
  embedded("sf/tray.svg");  // any first-use work happens here
  const long before = g_allocations.load();
  size_t found = 0;
  // Six of the seven paths exist; "nope" shows that a miss allocates nothing either. Hits are
  // summed in an integer, so no assertion runs between the two readings of the counter.
  for (std::string_view p : {"sf/tray.svg", "brand/app-icon-512.png", "locales/zh-Hans.json", "nope",
                             "fonts/GoogleSansFlex.ttf", "changelog.json", "sf/xmark.svg"})
    found += embedded(p).has_value();
  EXPECT_EQ(g_allocations.load(), before);
  EXPECT_EQ(found, 6u);
}

TEST(Embedded, TableInByteOrderWithEveryAsset) {
  auto assets = all();
  ASSERT_EQ(assets.size(), 167u);
  // Strictly less, so the order also rules out a path listed twice.
  for (size_t i = 1; i < assets.size(); ++i)
    EXPECT_LT(assets[i - 1].path, assets[i].path);
  for (const auto& a : assets) {
    EXPECT_FALSE(a.bytes.empty()) << a.path;
    EXPECT_EQ(embedded(a.path), a.bytes) << a.path;
  }
  EXPECT_EQ(list("").size(), 167u);
  EXPECT_EQ(list("")[0], assets[0].path);
  // The folders hold 145 + 8 + 9 + 3 = 165 files; changelog.json and samples/newsletter.html make
  // up the 167.
  EXPECT_EQ(list("sf/").size(), 145u);
  // In byte order the hyphen (0x2D) comes before the dot (0x2E), so the plain GoogleSansFlex.ttf
  // is last.
  EXPECT_EQ(list("fonts/"), (std::vector<std::string_view>{
                                "fonts/GoogleSansFlex-Bold.ttf", "fonts/GoogleSansFlex-BoldItalic.ttf",
                                "fonts/GoogleSansFlex-Italic.ttf", "fonts/GoogleSansFlex-Medium.ttf",
                                "fonts/GoogleSansFlex-OFL.txt", "fonts/GoogleSansFlex-Regular.ttf",
                                "fonts/GoogleSansFlex-SemiBold.ttf", "fonts/GoogleSansFlex.ttf"}));
  EXPECT_EQ(list("locales/"),
            (std::vector<std::string_view>{"locales/de.json", "locales/en.json", "locales/es.json",
                                           "locales/fr.json", "locales/it.json", "locales/ja.json",
                                           "locales/nl.json", "locales/pt-BR.json", "locales/zh-Hans.json"}));
  EXPECT_EQ(list("brand/"), (std::vector<std::string_view>{"brand/app-icon-512.png", "brand/corvenzo.svg",
                                                           "brand/mark.svg"}));
  EXPECT_TRUE(list("sf/zzz").empty());
}

// The bytes are the files as committed: a build that transformed them would differ here.
TEST(Embedded, CommittedFilesAreEmbeddedUnchanged) {
  for (std::string_view p :
       {"changelog.json", "samples/newsletter.html", "locales/it.json", "brand/mark.svg"}) {
    std::string path = std::string(CORVENZO_ASSETS_SOURCE_DIR) + "/" + std::string(p);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(f) << path;
    std::string bytes;
    char buf[4096];
    // A short read is appended with its real length; a read of zero bytes ends the loop.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
      bytes.append(buf, n);
    std::fclose(f);
    EXPECT_EQ(embedded(p), bytes) << p;
  }
}

TEST(Embedded, SampleMessageAndApplicationIcon) {
  auto sample = embedded("samples/newsletter.html");
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->size(), 10907u);
  EXPECT_NE(sample->find("<style"), std::string_view::npos);
  EXPECT_NE(sample->find("<table"), std::string_view::npos);

  auto png = embedded("brand/app-icon-512.png");
  ASSERT_TRUE(png);
  // The signature takes 8 bytes, the chunk's length and type 4 each, width and height 4 each: 24
  // in all, which keeps the reads below inside the data.
  ASSERT_GE(png->size(), 24u);
  EXPECT_EQ(png->substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  // PNG stores numbers with the high byte first: 00 00 02 00 is 2 << 8 = 512. Reading through
  // unsigned char keeps bytes above 0x7F from turning negative.
  auto be32 = [&](size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(png->data() + at);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  };
  EXPECT_EQ(png->substr(12, 4), "IHDR");
  EXPECT_EQ(be32(16), 512u);
  EXPECT_EQ(be32(20), 512u);
}

TEST(Embedded, ChangelogHasTwoReleasesInNineLanguages) {
  auto doc = base::json::parse(*embedded("changelog.json"));
  ASSERT_TRUE(doc) << doc.error().to_string();
  ASSERT_TRUE(doc->is_array());
  ASSERT_EQ(doc->size(), 2u);
  // Entries expected per language, for the first and the second release in file order.
  const size_t counts[] = {6, 5};
  for (size_t r = 0; r < 2; ++r) {
    const auto& release = (*doc)[r];
    EXPECT_TRUE(release.at("version").is_string());
    EXPECT_EQ(release.at("date").get<std::string>().size(), 10u);
    const auto& items = release.at("items");
    // Nine members, and each of the nine codes below present, leaves no room for another language.
    ASSERT_EQ(items.size(), 9u);
    for (const char* code : {"it", "en", "de", "es", "fr", "ja", "nl", "pt-BR", "zh-Hans"}) {
      ASSERT_TRUE(items.contains(code)) << code;
      EXPECT_EQ(items.at(code).size(), counts[r]) << code;
      for (const auto& t : items.at(code))
        EXPECT_FALSE(t.get<std::string>().empty());
    }
  }
  EXPECT_EQ((*doc)[0].at("version"), "1.0.1");
}

}  // namespace
}  // namespace corvenzo::embedded
