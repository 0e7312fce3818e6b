// Properties of runs and their conversions over random texts and runs, with fixed seeds.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "corvenzo/rich/conversions.hpp"
#include "corvenzo/rich/runs.hpp"
#include "html_check.hpp"

namespace corvenzo::rich {
namespace {

// Pieces that exercise the conversions: list markers, addresses, HTML specials, multi-byte characters,
// white space of several kinds and Markdown markers.
const std::vector<std::string> kPieces = {
    "a",
    "Z",
    "0",
    "7",
    " ",
    " ",
    "\n",
    "\n",
    "\t",
    ".",
    ",",
    ")",
    "'",
    "\"",
    "&",
    "<",
    ">",
    "*",
    "**",
    "_",
    "__",
    "\xC3\xA9",
    "\xE2\x82\xAC",
    "\xF0\x9F\x98\x80",
    "\xC2\xA0",
    "\xE3\x80\x80",
    "\xE2\x80\xA2 ",
    "12. ",
    "1.",
    "http://",
    "https://",
    "https://example.com/path?q=1&r='2'",
    "mailto:x@y.example",
    "www.example.com",
    "\r",
    "word",
    "caf\xC3\xA9",
};

// These must be targets that safe_link returns unchanged, because runs with any other link do not
// fit and the fitting tests below would fail. The quote, angle brackets, ampersand and backslash
// exercise both HTML and JSON escaping.
const std::vector<std::string> kLinks = {
    "https://example.com",         "https://example.com/a\"b<c>&d'e\\f", "mailto:anna@example.com",
    "HTTP://Example.com/\xC3\xA9", "https://www.example.com:8080/x",
};

// The argument counts pieces, not bytes. Each piece consists of whole UTF-8 characters, so the
// joined text is valid UTF-8 too.
std::string random_text(std::mt19937& rng, size_t pieces) {
  std::string out;
  std::uniform_int_distribution<size_t> pick(0, kPieces.size() - 1);
  for (size_t k = 0; k < pieces; ++k)
    out += kPieces[pick(rng)];
  return out;
}

// A link takes one more draw than no link. Adding or reordering draws changes the later inputs
// that a fixed seed produces.
Attrs random_attrs(std::mt19937& rng) {
  Attrs a;
  a.b = rng() % 2;
  a.i = rng() % 3 == 0;
  a.u = rng() % 4 == 0;
  a.s = rng() % 5 == 0;
  if (rng() % 3 == 0) a.a = kLinks[rng() % kLinks.size()];
  return a;
}

// Runs that fit `text`: boundaries at random character boundaries, zero-length runs now and then.
Runs random_fitting_runs(std::mt19937& rng, const std::string& text) {
  // The mask test skips UTF-8 continuation bytes, so a cut never falls inside a character: in "a"
  // followed by a two-byte character, only byte 1 can be a cut. The text's size is added last,
  // which makes the lengths sum to the whole text.
  std::vector<size_t> cuts;
  for (size_t k = 1; k < text.size(); ++k)
    if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80 && rng() % 5 == 0) cuts.push_back(k);
  cuts.push_back(text.size());
  Runs runs;
  size_t at = 0;
  for (size_t cut : cuts) {
    if (rng() % 10 == 0) runs.push_back(0, random_attrs(rng));
    runs.push_back(cut - at, random_attrs(rng));
    at = cut;
  }
  // For an empty text the loop above leaves only zero-length runs. Half of the time they are
  // replaced by no runs at all, since both forms fit.
  if (text.empty() && rng() % 2) runs = Runs();
  return runs;
}

// Steps back from a continuation byte to the start of its character. The size of the text is a
// valid result, and valid UTF-8 cannot begin with a continuation byte, so the loop stops at 0 at
// the latest.
size_t random_boundary(std::mt19937& rng, const std::string& text) {
  size_t pos = rng() % (text.size() + 1);
  while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80)
    --pos;
  return pos;
}

constexpr int kRounds = 2000;

TEST(RichProperties, JsonWritesAndReadsBackIdentically) {
  std::mt19937 rng(20240601);
  for (int round = 0; round < kRounds; ++round) {
    const std::string text = random_text(rng, rng() % 40);
    Runs runs = random_fitting_runs(rng, text);
    // The form carries any lengths, fitting or not.
    if (round % 7 == 0) runs.push_back(rng() % 3 == 0 ? SIZE_MAX : rng(), random_attrs(rng));
    const std::string json = write_json(runs);
    auto back = read_json(json);
    ASSERT_TRUE(back.has_value()) << json << ": " << back.error().message();
    ASSERT_EQ(*back, runs) << json;
    // Comparing the text as well pins the written form, not just the values read from it.
    ASSERT_EQ(write_json(*back), json);
  }
}

// The check for unequal neighbours relies on small lengths. Normalising keeps equal neighbours
// apart when their sum would wrap, but at most 11 runs of at most 3 bytes cannot come near that.
TEST(RichProperties, NormalizeIsIdempotent) {
  std::mt19937 rng(7);
  for (int round = 0; round < kRounds; ++round) {
    Runs runs;
    for (int k = 0, n = static_cast<int>(rng() % 12); k < n; ++k) {
      Attrs a;
      a.b = rng() % 4 == 0;  // few distinct values, so that neighbours are often equal
      if (rng() % 4 == 0) a.a = kLinks[rng() % 2];
      runs.push_back(rng() % 4, a);
    }
    Runs once = runs;
    once.normalize();
    Runs twice = once;
    twice.normalize();
    ASSERT_EQ(once, twice);
    ASSERT_EQ(once.total(), runs.total());
    for (size_t k = 0; k < once.size(); ++k) {
      ASSERT_NE(once[k].len, 0u);
      if (k) {
        ASSERT_FALSE(once[k].attrs == once[k - 1].attrs);
      }
    }
  }
}

TEST(RichProperties, EditsKeepRunsFitting) {
  std::mt19937 rng(99);
  for (int round = 0; round < kRounds; ++round) {
    const std::string text = random_text(rng, rng() % 30);
    const Runs runs = random_fitting_runs(rng, text);
    ASSERT_TRUE(runs.fits(text));
    size_t a = random_boundary(rng, text), b = random_boundary(rng, text);
    // Orders the pair, because b - a below is unsigned and would wrap for an inverted range.
    if (a > b) std::swap(a, b);

    Runs applied = runs;
    const Change change =
        rng() % 2 ? Change::mark(static_cast<Mark>(rng() % 4), rng() % 2)
                  : Change::link(rng() % 3 ? std::optional<std::string>(kLinks[rng() % kLinks.size()])
                                           : std::nullopt);
    applied.apply(a, b, change);
    ASSERT_TRUE(applied.fits(text)) << write_json(applied);

    ASSERT_TRUE(runs.slice(a, b).fits(text.substr(a, b - a)));

    const std::string inserted_text = random_text(rng, rng() % 5);
    const Runs inserted = random_fitting_runs(rng, inserted_text);
    Runs spliced = runs;
    spliced.splice(a, b, inserted);
    // Builds the text with the same replacement the splice made to the runs. Both positions are
    // character boundaries, so the joined text stays valid UTF-8.
    const std::string new_text = text.substr(0, a) + inserted_text + text.substr(b);
    ASSERT_TRUE(spliced.fits(new_text)) << write_json(spliced);
  }
}

// Parses the output again instead of comparing strings, so it holds for texts whose exact HTML no
// table lists. An empty problem string means that the check passed.
TEST(RichProperties, HtmlHoldsOnlyItsElementsAndTheTextsLines) {
  std::mt19937 rng(31337);
  for (int round = 0; round < kRounds; ++round) {
    const std::string text = random_text(rng, rng() % 60);
    const Runs runs = random_fitting_runs(rng, text);
    const std::string html = to_html(text, runs);
    const std::string problem = rich_check::check_html(html, text);
    ASSERT_EQ(problem, "") << "text: " << text << "\nhtml: " << html;
  }
}

TEST(RichProperties, MarkdownRunsFitTheirText) {
  std::mt19937 rng(5);
  for (int round = 0; round < kRounds; ++round) {
    const RichText rt = from_markdown(random_text(rng, rng() % 40));
    ASSERT_TRUE(rt.runs.fits(rt.text)) << rt.text;
    // Normalising must change nothing, which shows that from_markdown already returns merged runs
    // without empty ones.
    Runs normal = rt.runs;
    normal.normalize();
    ASSERT_EQ(normal, rt.runs);
  }
}

// The checker itself must notice what it is there for.
TEST(RichProperties, HtmlCheckerRefusesForeignMarkup) {
  // The accepted case comes first, so that the refusals below cannot come from a checker that
  // refuses everything. They cover a wrong line, a foreign element, a stray attribute, a refused
  // link, a list without its style and a second div.
  EXPECT_EQ(rich_check::check_html("<div>a<br>b</div>", "a\nb"), "");
  EXPECT_NE(rich_check::check_html("<div>a<br>c</div>", "a\nb"), "");
  EXPECT_NE(rich_check::check_html("<div><p>a</p></div>", "a"), "");
  EXPECT_NE(rich_check::check_html("<div><b class=x>a</b></div>", "a"), "");
  EXPECT_NE(rich_check::check_html("<div><a href=\"javascript:x\">a</a></div>", "a"), "");
  EXPECT_NE(rich_check::check_html("<div><ul><li>a</li></ul></div>", "\xE2\x80\xA2 a"), "");
  EXPECT_NE(rich_check::check_html("<div>a</div><div>b</div>", "a"), "");
}

}  // namespace
}  // namespace corvenzo::rich
