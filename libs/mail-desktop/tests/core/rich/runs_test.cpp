/*
 * Checks the run list that carries the marks and links of a text, together with safe_link and the
 * JSON form of the runs. Runs hold byte lengths and no positions, so a run's start is the sum of
 * the lengths before it, and edits work by splitting at a position, changing or replacing the runs
 * between, and merging equal neighbours again. Whether runs belong to a text is a separate
 * question that only fits answers: reading JSON or building runs by hand accepts lengths that
 * match no text.
 */
#include "corvenzo/rich/runs.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvenzo::rich {
namespace {

Attrs plain() {
  return {};
}
Attrs bold() {
  Attrs a;
  a.b = true;
  return a;
}
Attrs italic() {
  Attrs a;
  a.i = true;
  return a;
}
// Keeps the link exactly as given, so that tests can build runs whose link safe_link would refuse
// or rewrite.
Attrs linked(std::string link, bool b = false) {
  Attrs a;
  a.b = b;
  a.a = std::move(link);
  return a;
}
// Neither merges nor drops runs, and the tables depend on that: they contain empty runs and equal
// neighbours, both as input and as expected result.
Runs runs(std::vector<Run> r) {
  return Runs(std::move(r));
}

// Empty runs must not keep their neighbours apart, so two bold runs of 1 with an empty italic run
// between them become one of 2. Runs merge only when the whole attributes agree, link included.
// Adding 2 to SIZE_MAX - 1 would wrap to 0 and lose the text's length, so those two stay separate.
TEST(RichRuns, NormalizeDropsEmptyRunsAndMergesEqualNeighbours) {
  struct Case {
    const char* name;
    Runs in, want;
  } cases[] = {
      {"equal plain neighbours", runs({{3, plain()}, {2, plain()}}), runs({{5, plain()}})},
      {"empty bold run", runs({{0, bold()}, {4, plain()}}), runs({{4, plain()}})},
      {"equal marks, different links stay apart",
       runs({{2, linked("https://a.example")}, {3, linked("https://b.example")}}),
       runs({{2, linked("https://a.example")}, {3, linked("https://b.example")}})},
      {"equal marks, identical links merge",
       runs({{2, linked("https://a.example")}, {3, linked("https://a.example")}}),
       runs({{5, linked("https://a.example")}})},
      {"link against none", runs({{2, linked("https://a.example")}, {3, plain()}}),
       runs({{2, linked("https://a.example")}, {3, plain()}})},
      {"merge across a dropped empty run", runs({{1, bold()}, {0, italic()}, {1, bold()}}),
       runs({{2, bold()}})},
      {"all empty", runs({{0, plain()}, {0, bold()}}), Runs()},
      {"a merge that would wrap the length stays apart", runs({{SIZE_MAX - 1, plain()}, {2, plain()}}),
       runs({{SIZE_MAX - 1, plain()}, {2, plain()}})},
  };
  for (auto& c : cases) {
    Runs r = c.in;
    r.normalize();
    EXPECT_EQ(r, c.want) << c.name;
  }
}

// To fit, the lengths must add up to the text's byte size, boundaries must fall between
// characters, and links must already be in the form safe_link returns. A missing scheme or a
// leading space is therefore enough to fail, although safe_link could repair both. In the last row
// 2 + SIZE_MAX would wrap to 1, a position before the run's own start.
TEST(RichRuns, Fits) {
  const std::string two_byte = "a\xC3\xA9z";  // a é z: bytes 1 and 2 are one character
  struct Case {
    const char* name;
    Runs r;
    std::string text;
    bool want;
  } cases[] = {
      {"exact", runs({{2, plain()}, {3, bold()}}), "hello", true},
      {"short", runs({{2, plain()}, {2, bold()}}), "hello", false},
      {"long", runs({{2, plain()}, {4, bold()}}), "hello", false},
      {"long before the end", runs({{9, plain()}, {0, bold()}}), "hello", false},
      {"boundary inside a two-byte character", runs({{2, plain()}, {2, bold()}}), two_byte, false},
      {"boundary before a two-byte character", runs({{1, plain()}, {3, bold()}}), two_byte, true},
      {"zero-length runs allowed", runs({{0, italic()}, {5, plain()}, {0, bold()}}), "hello", true},
      {"link as safe_link keeps it", runs({{5, linked("https://example.com")}}), "hello", true},
      {"link stored without a scheme", runs({{5, linked("example.com")}}), "hello", false},
      {"link with spaces around it", runs({{5, linked(" https://example.com")}}), "hello", false},
      {"refused link", runs({{5, linked("javascript:alert(1)")}}), "hello", false},
      {"no runs, empty text", Runs(), "", true},
      {"no runs, some text", Runs(), "x", false},
      {"runs, empty text", runs({{1, plain()}}), "", false},
      {"a length that would wrap the sum", runs({{2, plain()}, {SIZE_MAX, plain()}}), "hello", false},
  };
  for (auto& c : cases)
    EXPECT_EQ(c.r.fits(c.text), c.want) << c.name;
}

// The result is the index of the first run that begins at the position, or the number of runs when
// the position is at or past the end. Only a position inside a run changes anything: splitting 10
// bytes at 5 gives two runs of 5 with the same attributes and index 1. An empty run counts as
// beginning where it stands, so in the last row index 1 is the empty bold run.
TEST(RichRuns, SplitAt) {
  struct Case {
    const char* name;
    Runs in;
    size_t pos;
    size_t want_index;
    Runs want;
  } cases[] = {
      {"middle of a 10-byte run", runs({{10, bold()}}), 5, 1, runs({{5, bold()}, {5, bold()}})},
      {"at the end", runs({{4, plain()}, {6, bold()}}), 10, 2, runs({{4, plain()}, {6, bold()}})},
      {"beyond the end", runs({{4, plain()}}), 9, 1, runs({{4, plain()}})},
      {"already a boundary", runs({{4, plain()}, {6, bold()}}), 4, 1, runs({{4, plain()}, {6, bold()}})},
      {"position 0", runs({{4, plain()}}), 0, 0, runs({{4, plain()}})},
      {"position 0, no runs", Runs(), 0, 0, Runs()},
      {"link copied into the new run", runs({{4, linked("https://x.example")}}), 1, 1,
       runs({{1, linked("https://x.example")}, {3, linked("https://x.example")}})},
      {"first run beginning there, past an empty one", runs({{2, plain()}, {0, bold()}, {2, italic()}}), 2, 1,
       runs({{2, plain()}, {0, bold()}, {2, italic()}})},
  };
  for (auto& c : cases) {
    Runs r = c.in;
    // This call does the split as well as giving the index, so it has to come before the
    // comparison of the runs.
    EXPECT_EQ(r.split_at(c.pos), c.want_index) << c.name;
    EXPECT_EQ(r, c.want) << c.name;
  }
}

// The range is half open and is cut to the runs' total, so [6, 20) over 8 bytes marks only the
// last 2. Bold over [2, 5) leaves lengths 2, 3 and 3, and removing it again merges them back to 8.
// An empty or inverted range returns before any merging, which is why its equal neighbours of 3
// and 5 remain. A change touches either one mark or the link and leaves the rest alone.
TEST(RichRuns, Apply) {
  const auto base = runs({{8, plain()}});
  struct Case {
    const char* name;
    Runs in;
    size_t start, end;
    Change change;
    Runs want;
  } cases[] = {
      {"bold over [2, 5)", base, 2, 5, Change::mark(Mark::bold, true),
       runs({{2, plain()}, {3, bold()}, {3, plain()}})},
      {"plain again restores one run", runs({{2, plain()}, {3, bold()}, {3, plain()}}), 2, 5,
       Change::mark(Mark::bold, false), base},
      {"empty range does nothing, not even normalise", runs({{3, plain()}, {5, plain()}}), 4, 4,
       Change::mark(Mark::bold, true), runs({{3, plain()}, {5, plain()}})},
      {"inverted range does nothing", runs({{3, plain()}, {5, plain()}}), 6, 2,
       Change::mark(Mark::italic, true), runs({{3, plain()}, {5, plain()}})},
      {"set a link", base, 0, 4, Change::link("https://a.example"),
       runs({{4, linked("https://a.example")}, {4, plain()}})},
      {"clear a link", runs({{4, linked("https://a.example")}, {4, plain()}}), 0, 8,
       Change::link(std::nullopt), base},
      {"marks keep the link", runs({{8, linked("https://a.example")}}), 0, 8, Change::mark(Mark::bold, true),
       runs({{8, linked("https://a.example", true)}})},
      {"range past the end", base, 6, 20, Change::mark(Mark::bold, true), runs({{6, plain()}, {2, bold()}})},
  };
  for (auto& c : cases) {
    Runs r = c.in;
    r.apply(c.start, c.end, c.change);
    EXPECT_EQ(r, c.want) << c.name;
  }

  // Each mark is addressed by its own name.
  Attrs a;
  // A change can be called directly on attributes, which tests it here without any runs.
  Change::mark(Mark::underline, true)(a);
  Change::mark(Mark::strike, true)(a);
  EXPECT_TRUE(a.u && a.s && !a.b && !a.i);
}

// The end is cut to the total, and a range wholly past it gives no runs. With boundaries at 3 and
// 7, the range [2, 8) takes 1 byte of the first run, all 4 of the second and 1 of the third.
TEST(RichRuns, Slice) {
  const auto r = runs({{3, plain()}, {4, bold()}, {3, italic()}});
  struct Case {
    const char* name;
    size_t start, end;
    Runs want;
  } cases[] = {
      {"inside one run", 4, 6, runs({{2, bold()}})},
      {"across runs", 2, 8, runs({{1, plain()}, {4, bold()}, {1, italic()}})},
      {"all", 0, 10, r},
      {"beyond the end", 8, 40, runs({{2, italic()}})},
      {"wholly beyond", 12, 40, Runs()},
      {"empty", 5, 5, Runs()},
  };
  for (auto& c : cases)
    EXPECT_EQ(r.slice(c.start, c.end), c.want) << c.name;
  EXPECT_EQ(r, runs({{3, plain()}, {4, bold()}, {3, italic()}})) << "the receiver is unchanged";
}

// Replacing [1, 4) of 2 plain and 4 bold bytes keeps 1 plain and 2 bold; the inserted plain byte
// merges with the first, giving 2 and 2. Positions past the end move to the total, so 9 and 12
// append after byte 4. An inverted range removes nothing and inserts at its start, here byte 3.
TEST(RichRuns, Splice) {
  struct Case {
    const char* name;
    Runs in;
    size_t start, end;
    Runs inserted, want;
  } cases[] = {
      {"insert italic into plain", runs({{4, plain()}}), 1, 1, runs({{2, italic()}}),
       runs({{1, plain()}, {2, italic()}, {3, plain()}})},
      {"replace a range", runs({{2, plain()}, {4, bold()}}), 1, 4, runs({{1, plain()}}),
       runs({{2, plain()}, {2, bold()}})},
      {"delete", runs({{2, plain()}, {4, bold()}}), 0, 3, Runs(), runs({{3, bold()}})},
      {"positions clamped to the total", runs({{4, plain()}}), 9, 12, runs({{1, bold()}}),
       runs({{4, plain()}, {1, bold()}})},
      {"into nothing", Runs(), 0, 0, runs({{3, bold()}}), runs({{3, bold()}})},
      {"an inverted range inserts at its start", runs({{4, plain()}}), 3, 1, runs({{1, bold()}}),
       runs({{3, plain()}, {1, bold()}, {1, plain()}})},
  };
  for (auto& c : cases) {
    Runs r = c.in;
    r.splice(c.start, c.end, c.inserted);
    EXPECT_EQ(r, c.want) << c.name;
  }
}

// At a boundary the marks come from the run on the left, and at position 0 from the first run. A
// link survives only inside its run or between two runs with the same link, so the start and end
// of a linked text give none. A position past the end gives plain attributes rather than those of
// the last run.
TEST(RichRuns, AttrsAt) {
  const std::string link = "https://example.com";
  // "ab" plain, then "cdef" bold and linked, as the last run.
  const auto r = runs({{2, italic()}, {4, linked(link, true)}});
  struct Case {
    const char* name;
    Runs in;
    size_t pos;
    Attrs want;
  } cases[] = {
      {"start of the text: first run's marks, no link", runs({{4, linked(link, true)}}), 0, bold()},
      {"end of a bold linked last run: bold, no link", r, 6, bold()},
      {"middle of it: bold with the link", r, 4, linked(link, true)},
      {"boundary into the linked run: marks from the left, no link", r, 2, italic()},
      {"boundary between two different links",
       runs({{2, linked(link)}, {2, linked("https://other.example")}}), 2, plain()},
      {"boundary between runs of the same link", runs({{2, linked(link)}, {2, linked(link, true)}}), 2,
       linked(link)},
      {"empty runs are never found", runs({{2, plain()}, {0, bold()}, {2, italic()}}), 2, plain()},
      {"no runs", Runs(), 0, plain()},
      {"beyond the end", r, 40, plain()},
  };
  for (auto& c : cases)
    EXPECT_EQ(c.in.attrs_at(c.pos), c.want) << c.name;
}

TEST(RichRuns, SafeLink) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  } cases[] = {
      {"  example.com  ", "https://example.com"},
      {"\xE2\x80\x83"
       "example.com\t",
       "https://example.com"},  // Unicode white space trimmed too
      {"anna@example.com", "mailto:anna@example.com"},
      {"anna@example.com/x", "https://anna@example.com/x"},
      {"ftp://example.com", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"data:text/html,x", std::nullopt},
      {"example.com:8080", std::nullopt},
      {"www.example.com:8080", "https://www.example.com:8080"},
      {"www.example.com://x", std::nullopt},
      {"HTTPS://Example.COM/Path", "HTTPS://Example.COM/Path"},
      {"MailTo:anna@example.com", "MailTo:anna@example.com"},
      {"mailto:", "mailto:"},
      {"MAILTO:", std::nullopt},
      {"https://", std::nullopt},
      {"http://x", std::nullopt},
      {"http://xy", "http://xy"},
      {"x", "https://x"},
      {"https://exa mple.com", std::nullopt},
      {"https://example.com/\x7Fx", std::nullopt},
      {"https://example.com/\xC2\x85x", std::nullopt},  // U+0085 inside (at an end it is trimmed)
      {"https://example.com/\xC2\xA0x", "https://example.com/\xC2\xA0x"},  // above U+009F: not a control
      {"\xC2\xA0"
       "a.example\xC2\xA0",
       "https://a.example"},
      {"https://example.com/\xC3\xA9", "https://example.com/\xC3\xA9"},
      {"https://example.com/\xC3", std::nullopt},  // malformed UTF-8
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"https://" + std::string(2040, 'a'), "https://" + std::string(2040, 'a')},
      {"https://" + std::string(2041, 'a'), std::nullopt},
  };
  // Prints at most 40 bytes of the input, because the length limit rows are about 2 KB long.
  for (auto& c : cases)
    EXPECT_EQ(safe_link(c.in), c.want) << "[" << c.in.substr(0, 40) << "]";
}

// False marks and a missing link are left out, so plain attributes become an empty object. Members
// that are written keep the order b, i, u, s, a. Lengths are written as full integers, and the
// largest one expects a 64-bit size_t.
TEST(RichRuns, WriteJson) {
  Attrs s_and_link;
  s_and_link.s = true;
  // The quote and the backslash both need escaping in JSON.
  s_and_link.a = "https://e.example/\"q\"\\";
  Attrs all = s_and_link;
  all.b = all.i = all.u = true;
  Attrs bu;
  bu.b = bu.u = true;
  struct Case {
    const char* name;
    Runs in;
    std::string want;
  } cases[] = {
      {"no runs", Runs(), "[]"},
      {"plain", runs({{3, plain()}}), "[[3,{}]]"},
      {"the three-byte example", runs({{1, plain()}, {2, bu}}), R"([[1,{}],[2,{"b":true,"u":true}]])"},
      {"s before a", runs({{4, s_and_link}}), R"([[4,{"s":true,"a":"https://e.example/\"q\"\\"}]])"},
      {"member order", runs({{0, all}}),
       R"([[0,{"b":true,"i":true,"u":true,"s":true,"a":"https://e.example/\"q\"\\"}]])"},
      {"non-ASCII as UTF-8", runs({{1, linked("https://\xC3\xA9.example")}}),
       "[[1,{\"a\":\"https://\xC3\xA9.example\"}]]"},
      {"largest length", runs({{SIZE_MAX, plain()}}), "[[18446744073709551615,{}]]"},
  };
  for (auto& c : cases)
    EXPECT_EQ(write_json(c.in), c.want) << c.name;
}

// Attributes may be an object or an array. The array is read by position as b, i, u, s, a, and may
// stop early, leaving the rest unset, but a sixth value is an error. Unknown object members are
// skipped, yet repeating one still fails. Lengths must be plain unsigned integers, so 1.0, 1e2 and
// -0 are refused although their values are whole. The result is not normalised or checked against
// any text.
TEST(RichRuns, ReadJson) {
  Attrs su;
  su.s = su.u = true;
  Attrs bi;
  bi.b = bi.i = true;
  struct Case {
    const char* name;
    std::string in;
    std::optional<Runs> want;  // nothing: the read fails
  } cases[] = {
      {"empty array", "[]", Runs()},
      {"whitespace between tokens", " [ [ 3 , { } ] ,\n[2,{\"b\" : true}] ]\t",
       runs({{3, plain()}, {2, bold()}})},
      {"unknown members are read and ignored", R"([[1,{"x":[1,{"y":null}],"b":true,"z":"w"}]])",
       runs({{1, bold()}})},
      {"false members", R"([[1,{"b":false,"i":true}]])", runs({{1, italic()}})},
      {"null link", R"([[1,{"a":null}]])", runs({{1, plain()}})},
      {"link", R"([[1,{"a":"https://x.example"}]])", runs({{1, linked("https://x.example")}})},
      {"not normalised, not checked", "[[0,{}],[5,{}],[5,{}]]",
       runs({{0, plain()}, {5, plain()}, {5, plain()}})},
      {"array attributes", R"([[1,[true,true]],[2,[false,false,true,true,"https://x.example"]],[3,[]]])",
       runs({{1, bi},
             {2,
              [] {
                // Matches the array false, false, true, true plus a link: the third and fourth
                // values are u and s.
                Attrs a;
                a.u = a.s = true;
                a.a = "https://x.example";
                return a;
              }()},
             {3, plain()}})},
      {"array attributes with a null link", R"([[1,[false,false,true,true,null]]])", runs({{1, su}})},
      {"largest length", "[[18446744073709551615,{}]]", runs({{SIZE_MAX, plain()}})},
      {"a run of one value", "[[1]]", std::nullopt},
      {"a run of three values", "[[1,{},{}]]", std::nullopt},
      {"an empty run", "[[]]", std::nullopt},
      {"b twice", R"([[1,{"b":true,"b":true}]])", std::nullopt},
      {"a twice", R"([[1,{"a":null,"a":"https://x.example"}]])", std::nullopt},
      {"an unknown member twice", R"([[1,{"x":1,"x":2}]])", std::nullopt},
      {"negative length", "[[-1,{}]]", std::nullopt},
      {"minus zero", "[[-0,{}]]", std::nullopt},
      {"fractional length", "[[1.5,{}]]", std::nullopt},
      {"length with a fraction of zero", "[[1.0,{}]]", std::nullopt},
      {"length with an exponent", "[[1e2,{}]]", std::nullopt},
      {"length past 64 bits", "[[18446744073709551616,{}]]", std::nullopt},
      {"length as a string", R"([["1",{}]])", std::nullopt},
      {"leading zero", "[[01,{}]]", std::nullopt},
      {"attributes of another type", "[[1,true]]", std::nullopt},
      {"attributes null", "[[1,null]]", std::nullopt},
      {"mark of the wrong type", R"([[1,{"b":1}]])", std::nullopt},
      {"mark null", R"([[1,{"i":null}]])", std::nullopt},
      {"link of the wrong type", R"([[1,{"a":true}]])", std::nullopt},
      {"six array attributes", R"([[1,[false,false,false,false,null,null]]])", std::nullopt},
      {"array attribute of the wrong type", R"([[1,[false,"x"]]])", std::nullopt},
      {"outer object", R"({"runs":[]})", std::nullopt},
      {"run not an array", "[5]", std::nullopt},
      {"trailing characters", "[] x", std::nullopt},
      {"two documents", "[][]", std::nullopt},
      {"trailing comma", "[[1,{}],]", std::nullopt},
      {"unterminated", "[[1,{}]", std::nullopt},
      {"empty text", "", std::nullopt},
      {"invalid UTF-8 in a link", "[[1,{\"a\":\"\xC3\"}]]", std::nullopt},
  };
  for (auto& c : cases) {
    auto got = read_json(c.in);
    if (c.want) {
      // Ends the whole test on failure, so the value below is not read from a failed result.
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      EXPECT_FALSE(got.has_value()) << c.name;
    }
  }
}

TEST(RichRuns, ReadJsonErrorsSayWhere) {
  auto got = read_json("[[1,{\"b\":true,\n\"b\":false}]]");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "duplicate attribute \"b\" at line 2 column 4");
  got = read_json("[[1]]");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "a run must hold a length and attributes at line 1 column 4");
}

TEST(RichRuns, ReadJsonNestingLimitCountsIgnoredMembers) {
  // Outer array, run and attributes take three levels of the reader's 127.
  auto nested = [](int levels) {
    // Opening and closing brackets balance, so depth is the only thing that differs between the
    // two calls below.
    return "[[1,{\"x\":" + std::string(levels, '[') + std::string(levels, ']') + "}]]";
  };
  // 124 + 3 levels reach exactly 127 and pass; one more makes 128 and fails, even though the
  // member itself is ignored.
  EXPECT_TRUE(read_json(nested(124)).has_value());
  EXPECT_FALSE(read_json(nested(125)).has_value());
}

}  // namespace
}  // namespace corvenzo::rich
