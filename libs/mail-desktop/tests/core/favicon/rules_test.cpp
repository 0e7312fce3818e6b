// The favicon cache's rules and the discovery's pure steps: domains, hosts, files, misses, the page's icon
// list, the SVG sniff and the icon's size and pixels.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvenzo/favicon/discovery.hpp"
#include "corvenzo/untrusted_media/untrusted_media.hpp"

namespace corvenzo::favicon {
namespace {

namespace fs = std::filesystem;

// A fresh folder for one test, removed with all its contents when the test ends, also when an
// assertion leaves it early.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the chosen name over the X's in place, so it needs a string it may change,
    // not a temporary.
    std::string tmpl = (fs::temp_directory_path() / "favicon-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // With an error code remove_all reports a failure instead of throwing, which would end the
    // program from a destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(FaviconRules, Normalise) {
  // White space at both ends goes, Unicode spaces included, then the trailing dots, and capitals
  // are lowered beyond ASCII too. A name made of dots alone ends up empty.
  const std::pair<const char*, const char*> rows[] = {
      {"Example.COM", "example.com"},
      {" \t example.com.. \n", "example.com"},
      {"\xE2\x80\x83"
       "Straße.DE"
       "\xC2\xA0",
       "straße.de"},  // em space and no-break space are white space
      {"ÉCOLE.fr", "école.fr"},
      {"...", ""},
  };
  for (auto [in, out] : rows)
    EXPECT_EQ(normalise(in), out) << in;
  // Different spellings of one domain must share one cache file.
  EXPECT_EQ(icon_file("/c", normalise(" Example.com. ")), icon_file("/c", "example.com"));
}

TEST(FaviconRules, ValidDomains) {
  // The longest label DNS allows, and one byte more.
  const std::string label63(63, 'a'), label64(64, 'a');
  // 253 bytes: three labels of 63 and one of 61, separated by dots.
  const std::string d253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'a');
  // Adding a letter to the 253-byte name makes its last label 62 long, which is still allowed, so
  // the total of 254 is what fails it. Reserved names count as the last label: site.test is
  // refused, while mytest.com and example.localhost.com pass. Non-ASCII names pass in their xn--
  // form.
  const std::pair<std::string, bool> rows[] = {
      {"example.com", true},
      {"1.2.3.4", true},
      {"10.0.0.1", true},
      {"xn--bcher-kva.de", true},
      {"a-b.c0", true},
      {label63 + ".com", true},
      {label64 + ".com", false},
      {d253, true},
      {d253 + "a", false},
      {"com", false},
      {"a..b", false},
      {".a.b", false},
      {"a.b.", false},
      {"-a.com", false},
      {"a-.com", false},
      {"bücher.de", false},
      {"a_b.com", false},
      {"a b.com", false},
      {"site.invalid", false},
      {"site.test", false},
      {"site.example", false},
      {"site.localhost", false},
      {"printer.local", false},
      {"mytest.com", true},
      {"example.localhost.com", true},
  };
  for (const auto& [text, valid] : rows)
    EXPECT_EQ(is_valid_domain(text), valid) << text;
}

TEST(FaviconRules, DownloadTargetAndCandidateHosts) {
  const std::set<std::string> trusted{"example.com", "mail.corp.it"};
  // The flag lets a domain be fetched in its own name; without it, the target must be a trusted
  // domain that equals the given one or is a parent of it. No value means no download.
  struct Row {
    const char* domain;
    bool network;
    std::optional<std::string> target;
  };
  // Matching goes by whole labels from the right: a.b.example.com leads to example.com. With the
  // flag set, news.example.com is its own target although a trusted parent exists.
  const Row rows[] = {
      {"example.com", false, "example.com"},
      {"news.example.com", false, "example.com"},
      {"a.b.example.com", false, "example.com"},
      {"example.com.evil.org", false, std::nullopt},  // merely begins with a trusted domain
      {"x.mail.corp.it", false, "mail.corp.it"},
      {"corp.it", false, std::nullopt},  // a parent of a trusted domain is not trusted
      {"other.org", false, std::nullopt},
      {"other.org", true, "other.org"},
      {"news.example.com", true, "news.example.com"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(download_target(r.domain, trusted, r.network), r.target) << r.domain;
  // A bare top-level label is never tried, even when given as trusted.
  EXPECT_EQ(download_target("example.com", {"com"}, false), std::nullopt);

  // Each name is followed at once by its www form, in the order given. The bare "it" is kept:
  // refusing top-level labels is the work of download_target, not of this function.
  EXPECT_EQ(candidate_hosts("a.mail.corp.it", {"mail.corp.it", "corp.it", "it"}),
            (std::vector<std::string>{"a.mail.corp.it", "www.a.mail.corp.it", "mail.corp.it",
                                      "www.mail.corp.it", "corp.it", "www.corp.it", "it", "www.it"}));
  EXPECT_EQ(
      candidate_hosts("www.example.com", {"example.com"}),
      (std::vector<std::string>{"www.example.com", "www.www.example.com", "example.com", "www.example.com"}));
}

TEST(FaviconRules, IconFileNames) {
  EXPECT_EQ(icon_file("/c", "example.com"), fs::path("/c/example.com.png"));
  // Dots, hyphens and underscores stay. The slash becomes one underscore and é, two bytes in
  // UTF-8, becomes two, so the name cannot lead out of the folder.
  EXPECT_EQ(icon_file("/c", "a-b.c_d/é"), fs::path("/c/a-b.c_d___.png"));
}

TEST(FaviconRules, MissesFile) {
  struct Row {
    std::string text;
    Misses expected;
  };
  // All or nothing: a single value that is no 64-bit integer, such as 1.5, a quoted number or
  // 9223372036854775808 (one more than fits), empties the whole result, and so does text after the
  // closing brace. Negative times are accepted.
  const Row rows[] = {
      {R"({"a.com":1700000000,"b.org":-5})", {{"a.com", 1700000000}, {"b.org", -5}}},
      {"{}", {}},
      {R"({"a.com":1700000000,"b.org":1.5})", {}},
      {R"({"a.com":"1700000000"})", {}},
      {R"({"a.com":9223372036854775808})", {}},
      {R"({"a.com":1} x)", {}},
      {R"([1,2])", {}},
      {"", {}},
  };
  for (const Row& r : rows)
    EXPECT_EQ(parse_misses(r.text), r.expected) << r.text;
  // The smallest 64-bit integer is written as a subtraction because its digits without the sign do
  // not fit the type. It must survive being written and read back.
  const Misses m{{"a.com", 1}, {"b.org", -9223372036854775807 - 1}};
  const std::string written = write_misses(m);
  EXPECT_EQ(written.find(' '), std::string::npos);
  EXPECT_EQ(parse_misses(written), m);
}

TEST(FaviconRules, RecentMisses) {
  const int64_t now = 1'800'000'000;
  EXPECT_TRUE(is_recent(now, now));
  // 604,800 is 7 × 86,400 seconds, so this miss is one second short of seven days.
  EXPECT_TRUE(is_recent(now - 604'799, now));
  EXPECT_FALSE(is_recent(now - 604'800, now));    // exactly seven days old
  EXPECT_FALSE(is_recent(now + 1, now));          // in the future
  EXPECT_FALSE(is_recent(INT64_MIN, INT64_MAX));  // the age saturates instead of overflowing
  // a.com alone stays: b.com is exactly seven days old, c.com lies in the future, and "bad" is
  // recent but, as a single label, no valid domain.
  EXPECT_EQ(
      kept_misses({{"a.com", now - 10}, {"b.com", now - 604'800}, {"c.com", now + 5}, {"bad", now}}, now),
      (Misses{{"a.com", now - 10}}));
}

TEST(FaviconRules, BoundedReads) {
  TempDir dir;
  const fs::path file = dir.path / "misses.json";
  std::string mib(1'048'576, 'x');
  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file before it is read back.
  std::ofstream(file, std::ios::binary) << mib;
  // A file of exactly the limit is still read whole; the limit is the largest size allowed, not
  // the first one refused.
  EXPECT_EQ(read_limited(file, kMissesFileLimit), mib);
  std::ofstream(file, std::ios::binary | std::ios::app) << 'y';
  EXPECT_EQ(read_limited(file, kMissesFileLimit), std::nullopt);  // 1 MiB + 1
  // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
  // here, so a plain open would hang the test.
  const fs::path fifo = dir.path / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_limited(fifo, kMissesFileLimit), std::nullopt);  // without waiting for a writer
  EXPECT_EQ(read_limited(dir.path, kMissesFileLimit), std::nullopt);
  EXPECT_EQ(read_limited(dir.path / "none", kMissesFileLimit), std::nullopt);
  // Links are followed, and the limit applies to the file behind them: 1,048,577 bytes fit once
  // the limit is raised by one.
  fs::create_symlink(file, dir.path / "link");
  EXPECT_EQ(read_limited(dir.path / "link", kMissesFileLimit + 1), mib + "y");
}

TEST(FaviconRules, ReplacingWritesLeaveNoTemporary) {
  TempDir dir;
  const fs::path file = dir.path / "example.com.png";
  ASSERT_TRUE(write_replacing(file, "old"));
  ASSERT_TRUE(write_replacing(file, "new bytes"));
  EXPECT_EQ(read_limited(file, 100), "new bytes");
  // A folder that is gone: nothing written, nothing left behind.
  EXPECT_FALSE(write_replacing(dir.path / "gone" / "x.png", "x"));
  // The directory at "gone" must not have been created either, but what is counted is regular
  // files: a forgotten temporary would make two.
  size_t entries = 0;
  for (auto& e : fs::directory_iterator(dir.path))
    entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u);
}

TEST(FaviconRules, StartSweepsTemporariesOfWritersThatAreGone) {
  TempDir dir;
  // Gives a process number that was real and is now free. The child leaves through _exit, so it
  // does not run the test program's exit handlers or flush its buffers a second time.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  // Until it is waited for, an ended child still holds its process number and could pass for a
  // running one.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string gone = std::to_string(child), live = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool kept;
  };
  // A temporary is the final name, then .tmp-, the writer's process number, a hyphen and a
  // counter. It goes when all parts are there and the process is gone; a missing counter, a letter
  // in place of a number or nothing before .tmp- keeps the file.
  const std::vector<Case> cases = {
      {"example.com.png.tmp-" + gone + "-0", false},
      {"misses.json.tmp-" + gone + "-17", false},
      {"example.com.png.tmp-" + live + "-3", true},  // this process may still rename it
      {"example.com.png.tmp-1-3", true},             // a running process
      {"example.com.png", true},
      {"example.com.png.tmp-" + gone + "-", true},
      {"example.com.png.tmp-" + gone + "-x", true},
      {"example.com.png.tmp-x-1", true},
      {".tmp-" + gone + "-1", true},
      {"misses.json", true},
  };
  for (const Case& c : cases)
    std::ofstream(dir.path / c.name) << "x";
  // Its name fits the pattern of a dead writer, yet it must stay: the sweep takes files, not
  // folders.
  fs::create_directory(dir.path / ("folder.tmp-" + gone + "-1"));
  sweep_temporaries(dir.path);
  for (const Case& c : cases)
    EXPECT_EQ(fs::exists(dir.path / c.name), c.kept) << c.name;
  EXPECT_TRUE(fs::is_directory(dir.path / ("folder.tmp-" + gone + "-1")));
  sweep_temporaries(dir.path / "missing");  // no folder: nothing to do
}

TEST(FaviconDiscovery, DecodeEntities) {
  // The order of the passes shows in two rows. In &amp;quot; the pass for &quot; is already over
  // when &amp; becomes &, so &quot; remains. In &#38;amp; the earlier pass writes &amp;, which the
  // later one turns into &. Entities outside the four known ones are left as they are.
  const std::pair<const char*, const char*> rows[] = {
      {"a&quot;b&#39;c&#38;d&amp;e", "a\"b'c&d&e"},
      {"&amp;quot;", "&quot;"},  // each replacement runs once, in order
      {"&#38;amp;", "&"},        // ... but a later one reads what an earlier one wrote
      {"&lt;&#x27;&apos;", "&lt;&#x27;&apos;"},
      {"", ""},
  };
  for (auto [in, out] : rows)
    EXPECT_EQ(decode_entities(in), out) << in;
}

// Checks the whole list a page yields: which links count, how their addresses are resolved, in
// what order they are tried and which repeats are dropped.
TEST(FaviconDiscovery, Candidates) {
  // The page lies in /home/, so the relative plain.png becomes /home/plain.png, while a path with
  // a leading slash starts at the root.
  const auto base = *media_network::parse_url("https://shop.example.com/home/index.html");
  struct Row {
    const char* label;
    std::string page;
    std::vector<std::string> expected;
  };
  // These two close the list in this order, unless the page announces one itself. In the row with
  // /favicon.ico it keeps its place among the page's icons, and just the touch icon is added after
  // it.
  const std::string tail1 = "https://shop.example.com/apple-touch-icon.png";
  const std::string tail2 = "https://shop.example.com/favicon.ico";
  // In the scores row the touch icon leads, the SVG comes next, then the 64-pixel icon. Icons
  // without a size stand ahead of the one that lists 16x16 first, and a mask icon comes after them
  // even at 512x512. ' +64 X64' is read as 64. In the entities row &quot; first becomes a
  // quotation mark, which the finished address then carries as %22, and the second href replaces
  // /x.png.
  const Row rows[] = {
      {"no page", "", {tail1, tail2}},
      {"capitals, mixed-case rel, href keeps its case",
       R"(<LINK REL="Shortcut ICON" HREF="/Img/Fav.ICO">)",
       {"https://shop.example.com/Img/Fav.ICO", tail1, tail2}},
      {"unquoted attributes are not attributes",
       R"(<link rel=icon href="/a.png"><link rel="icon" href=/b.png>)",
       {tail1, tail2}},
      {"scores",
       R"(<link rel="icon" href="plain.png">
          <link rel="apple-touch-icon" href="/touch.png">
          <link rel="icon" sizes="16x16 32x32" href="/16.png">
          <link rel="icon" sizes="any" href="/any.png">
          <link rel="icon" href="/logo.SVG">
          <link rel="mask-icon" sizes="512x512" href="/mask.svg">
          <link rel='icon' sizes=' +64 X64' href='//cdn.example.com/64.png'>)",
       {"https://shop.example.com/touch.png", "https://shop.example.com/logo.SVG",
        "https://cdn.example.com/64.png", "https://shop.example.com/home/plain.png",
        "https://shop.example.com/any.png", "https://shop.example.com/16.png",
        "https://shop.example.com/mask.svg", tail1, tail2}},
      {"http, other ports, credentials and unparsable addresses are skipped",
       R"(<link rel="icon" href="http://shop.example.com/a.png"><link rel="icon" href="https://shop.example.com:8443/b.png">
          <link rel="icon" href="https://u:p@shop.example.com/c.png"><link rel="icon" href="https://[::1/d.png">
          <link rel="stylesheet" href="/e.css"><link href="/f.png">)",
       {tail1, tail2}},
      {"equal scores keep the page order, repeats go, the conventional paths are not added twice",
       R"(<link rel="icon" href="/b.png"><link rel="icon" href="/a.png"><link rel="icon" href="https://shop.example.com/b.png">
          <link rel="icon" href="/favicon.ico">)",
       {"https://shop.example.com/b.png", "https://shop.example.com/a.png", tail2, tail1}},
      {"entities in values, later attributes win, white space around the href",
       R"(<link rel="stylesheet" rel="icon" href="/x.png" href="  /a.png?x=1&amp;y=&quot;2&quot; ">)",
       {"https://shop.example.com/a.png?x=1&y=%222%22", tail1, tail2}},
      {"an overflowing or signless size keeps the score",
       R"(<link rel="icon" sizes="99999999999999999999x1" href="/big.png"><link rel="icon" sizes="-x" href="/s.png">
          <link rel="icon" sizes="-5" href="/neg.png">)",
       {"https://shop.example.com/big.png", "https://shop.example.com/s.png",
        "https://shop.example.com/neg.png", tail1, tail2}},
  };
  for (const Row& r : rows)
    EXPECT_EQ(candidates(r.page, base), r.expected) << r.label;
}

TEST(FaviconDiscovery, SvgSniff) {
  // The span points into the string and copies nothing, so the string has to live as long as the
  // span is in use.
  auto bytes = [](std::string_view s) {
    return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  // Byte order marks and white space are skipped, even when repeated, and case does not matter. An
  // XML declaration alone is not enough: <svg must follow within the first 512 bytes. The
  // declaration has 21 bytes, so after 520 spaces the tag starts at byte 541 and is missed.
  const std::pair<std::string, bool> rows[] = {
      {"<svg xmlns='http://www.w3.org/2000/svg'/>", true},
      {"\xEF\xBB\xBF\xEF\xBB\xBF\n\n  \t<SVG>", true},
      {"<?xml version='1.0'?>\n<svg/>", true},
      {"<?xml version='1.0'?><other/>", false},
      {"<?xml version='1.0'?>" + std::string(520, ' ') + "<svg/>", false},  // beyond the first 512 bytes
      {"<!DOCTYPE svg PUBLIC>", true},
      {"<!doctype sv", false},
      {"\x89PNG\r\n\x1a\n<svg>", false},
      {"", false},
  };
  for (const auto& [body, svg] : rows)
    EXPECT_EQ(is_svg(bytes(body)), svg) << body;
}

TEST(FaviconDiscovery, IconSizes) {
  struct Row {
    uint32_t w, h;
    Size size;
  };
  // The longer side becomes 128 and the other keeps the proportion: 48 × 17 gives 17 × 128 / 48 =
  // 45.3, so 45. For 1000 × 1 that would be 0.128, which is raised to 1 so the picture does not
  // vanish.
  const Row rows[] = {
      {16, 16, {128, 128}},   {300, 150, {128, 64}}, {1000, 1, {128, 1}}, {1, 1000, {1, 128}},
      {128, 128, {128, 128}}, {48, 17, {128, 45}},   {3, 2, {128, 85}},
  };
  for (const Row& r : rows)
    EXPECT_EQ(icon_size(r.w, r.h), r.size) << r.w << "x" << r.h;
}

untrusted_media::RgbaImage solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> rgba) {
  untrusted_media::RgbaImage img{w, h, {}};
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
    img.pixels.insert(img.pixels.end(), rgba.begin(), rgba.end());
  return img;
}

TEST(FaviconDiscovery, IconPixels) {
  // Refused for being under 16 pixels. The longer side decides, since 1000 × 1 is accepted below.
  EXPECT_EQ(icon_png(solid(15, 15, {255, 0, 0, 255})), std::nullopt);
  struct Row {
    uint32_t w, h;
    uint32_t left, top, width, height;
  };
  // The picture is centred on a 128 × 128 canvas: 300 × 150 shrinks to 128 × 64 with (128 - 64) /
  // 2 = 32 empty rows above. A height of 1 leaves 63.5, rounded down to 63.
  const Row rows[] = {{16, 16, 0, 0, 128, 128}, {300, 150, 0, 32, 128, 64}, {1000, 1, 0, 63, 128, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
    auto png = icon_png(solid(r.w, r.h, {10, 200, 30, 255}));
    ASSERT_TRUE(png);
    untrusted_media::PixelBudget budget;
    auto back = untrusted_media::raster_with_budget(*png, budget);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->width, 128u);
    ASSERT_EQ(back->height, 128u);
    for (uint32_t y = 0; y < 128; ++y) {
      for (uint32_t x = 0; x < 128; ++x) {
        const uint8_t* p = &back->pixels[(y * 128 + x) * 4];
        bool inside = x >= r.left && x < r.left + r.width && y >= r.top && y < r.top + r.height;
        // Exact values, not near ones: an even, opaque picture must come through the resampling
        // without any change, edges included, and the canvas around it must be fully transparent.
        ASSERT_EQ(p[3], inside ? 255 : 0) << x << "," << y;
        if (inside) {
          ASSERT_EQ(p[0], 10);
          ASSERT_EQ(p[1], 200);
          ASSERT_EQ(p[2], 30);
        }
      }
    }
  }
  // Transparent pixels lend no colour to their neighbours (premultiplied filtering).
  auto half = solid(32, 32, {255, 255, 255, 0});
  // The first 16 rows become opaque blue; the other 16 stay transparent white. If that white
  // leaked in, the red checked below would rise above zero.
  for (size_t i = 0; i < 32 * 16; ++i) {
    half.pixels[i * 4 + 0] = 0;
    half.pixels[i * 4 + 1] = 0;
    half.pixels[i * 4 + 2] = 255;
    half.pixels[i * 4 + 3] = 255;
  }
  // 32 rows onto 13 put the border at 16 × 13 / 32 = 6.5, in the middle of a row, so blue and
  // transparent pixels really are mixed.
  auto scaled = resample_lanczos3(half, {13, 13});
  for (size_t i = 0; i < 13 * 13; ++i) {
    // At a very low alpha, dividing the colour by it magnifies rounding errors, so nearly
    // invisible pixels are not judged.
    if (scaled.pixels[i * 4 + 3] > 8) {
      EXPECT_LE(scaled.pixels[i * 4 + 0], 2) << i;
      EXPECT_GE(scaled.pixels[i * 4 + 2], 250) << i;
    }
  }
}

TEST(FaviconDiscovery, IconBodies) {
  auto bytes = [](const std::string& s) {
    return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  // An SVG of 16 × 16 is decoded and enlarged; under 61 bytes nothing is decoded.
  const std::string svg16 = "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'/>";
  // The drawing has no shapes in it, and still gives an icon: what counts is that it decodes at a
  // sufficient size.
  EXPECT_TRUE(icon_from_body(bytes(svg16)));
  EXPECT_FALSE(icon_from_body(bytes(svg16.substr(0, 60))));
  // A drawing of its own size below 16 is rendered at that size and refused.
  std::string svg15 =
      "<svg xmlns='http://www.w3.org/2000/svg' width='15' height='15'><rect width='15' height='15'/></svg>";
  EXPECT_FALSE(icon_from_body(bytes(svg15)));
  // A raster image of 16 × 1 small enough to show the boundary: a GIF of two colours whose 3-bit codes start
  // over every three pixels, made exactly 60 or 61 bytes long by a comment.
  auto tiny_gif = [](size_t total) {
    std::string gif = "GIF89a";
    // The lengths are given because the bytes contain zeros, at which a plain string literal would
    // end.
    gif += std::string("\x10\x00\x01\x00\x80\x00\x00", 7);  // 16 × 1, two colours
    gif += std::string("\x00\x00\x00\xff\xff\xff", 6);      // black, white
    // The fixed parts take 44 bytes: 19 before this block, 4 around the comment text and 21 after
    // it. The text fills the rest, 17 letters for a total of 61 and 16 for 60. Its length is
    // stored in one byte, so the total must stay below 300.
    gif += std::string("\x21\xfe", 2) + char(total - 44) + std::string(total - 44, 'c') + '\0';
    gif += std::string("\x2c\x00\x00\x00\x00\x10\x00\x01\x00\x00", 10);  // the whole screen
    gif += std::string("\x02\x07\x8c\x19\x33\x66\xcc\x98\x29\x00\x3b", 11);
    return gif;
  };
  ASSERT_EQ(tiny_gif(61).size(), 61u);
  ASSERT_EQ(tiny_gif(60).size(), 60u);
  const auto icon = icon_from_body(bytes(tiny_gif(61)));
  ASSERT_TRUE(icon);
  untrusted_media::PixelBudget budget;
  const auto pixels = untrusted_media::raster_with_budget(*icon, budget);
  ASSERT_TRUE(pixels);
  // Drawn 128 × 8 across the middle of the canvas, white and opaque.
  const auto at = [&](uint32_t x, uint32_t y) { return &pixels->pixels[(size_t{y} * 128 + x) * 4]; };
  // 16 × 1 is drawn as 128 × 8, starting at row (128 - 8) / 2 = 60, so row 64 lies in the picture
  // and row 50 above it.
  EXPECT_EQ(at(64, 64)[0], 255);
  EXPECT_EQ(at(64, 64)[3], 255);
  EXPECT_EQ(at(64, 50)[3], 0);
  // The same picture with one letter less in its comment: the size of the body alone decides.
  EXPECT_FALSE(icon_from_body(bytes(tiny_gif(60))));
  // XML without "<svg" in its first 512 bytes is a raster image, which it is not.
  std::string xml =
      "<?xml version='1.0'?>" + std::string(600, ' ') + "<svg xmlns='http://www.w3.org/2000/svg'/>";
  EXPECT_FALSE(icon_from_body(bytes(xml)));
}

}  // namespace
}  // namespace corvenzo::favicon

namespace corvenzo::favicon {
namespace {

// The mend of torn icon files: a writer killed with SIGKILL at any point leaves every icon file whole, with
// its old or its new bytes.
TEST(FaviconRules, AKilledWriterNeverLeavesATornIcon) {
  TempDir dir;
  // The two contents differ in length and in every byte, so a cut-off file or a mixture of both
  // equals neither.
  const std::string old_bytes(30'000, 'o'), new_bytes(20'000, 'n');
  std::vector<fs::path> files;
  for (int i = 0; i < 4; ++i) {
    files.push_back(icon_file(dir.path, "site" + std::to_string(i) + ".com"));
    // Every file exists before the first kill, so a missing file later on is a failure too, not a
    // write that had not happened yet.
    ASSERT_TRUE(write_replacing(files.back(), old_bytes));
  }
  for (int round = 0; round < 200; ++round) {
    // The child uses the pipe to say that it is running. Without it an early kill could hit before
    // the first write was even tried.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      char go = 1;
      (void)!::write(ready[1], &go, 1);
      // Runs until it is killed, so the child does not return into the test code and its copy of
      // the folder's destructor does not run.
      for (int n = 0;; ++n)
        write_replacing(files[n % files.size()], n % 2 ? old_bytes : new_bytes);
    }
    ::close(ready[1]);
    char go = 0;
    // Blocks until the child has written its byte. The parent has closed its own writing end, so
    // if the child dies first the read returns 0 instead of waiting for ever.
    const ssize_t started = ::read(ready[0], &go, 1);
    ::close(ready[0]);
    // Let it run for a varying number of file writes before the kill.
    for (int spin = 0; started == 1 && spin < round * 1000; ++spin)
      std::atomic_signal_fence(std::memory_order_seq_cst);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked after the kill and the wait, so that a failure here does not leave a child writing
    // in the folder.
    ASSERT_EQ(started, 1);
    // A kill may leave temporaries behind; these are not looked at here and go with the folder.
    // What must hold is that each icon file can be read and is complete.
    for (const fs::path& f : files) {
      auto bytes = read_limited(f, kIconFileLimit);
      ASSERT_TRUE(bytes) << f;
      // Compared as a plain condition, so a failure names the round and the file and does not
      // print tens of thousands of bytes.
      ASSERT_TRUE(*bytes == old_bytes || *bytes == new_bytes) << "torn after round " << round << ": " << f;
    }
  }
}

}  // namespace
}  // namespace corvenzo::favicon
