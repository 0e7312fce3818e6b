// The builder's image step: which `img` elements become images, and what their sources resolve to.

#include <gtest/gtest.h>

#include <sstream>

#include "../untrusted_media/image_encoders.hpp"
#include "corvenzo/html/document.hpp"
#include "corvenzo/html/dump.hpp"
#include "corvenzo/html/images.hpp"

namespace corvenzo::html {
namespace {

// Encodes test bytes as base64. With pad false the closing equals signs are left off, which gives
// the unpadded form that the decoder also has to accept.
std::string base64(const image_encoders::Bytes& bytes, bool pad = true) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // The sum stands on the left because bytes.size() - 2 would wrap around for inputs shorter than
  // two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes form one 24-bit number that is read off in four groups of six bits. "ABC" is
    // 0x414243, which gives the indexes 16, 20, 9 and 3 and so "QUJD".
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6)
      out.push_back(kAlphabet[(v >> s) & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One byte left over yields two characters and two yield three. The unused low bits stay zero,
    // as the decoder demands: "A" becomes "QQ", and "QR" would be refused.
    const uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(kAlphabet[(v >> 6) & 63]);
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

// The image lines of the document's dump, without indentation.
std::vector<std::string> images_of(const Document& doc) {
  // Going through the text dump lets a test compare size, alt text and source of an image in one
  // string, wherever the image sits in the block tree.
  std::vector<std::string> out;
  std::istringstream lines(dump_blocks(doc.blocks()));
  for (std::string line; std::getline(lines, line);) {
    const size_t start = line.find_first_not_of(' ');
    if (line.compare(start, 6, "image ") == 0) out.push_back(line.substr(start));
  }
  return out;
}

// Encoded once and shared by the tests. Its 3 by 2 pixels are what "decoded=3x2" in the expected
// lines refers to.
const image_encoders::Bytes& png_3x2() {
  static const auto png = image_encoders::png_rgba(3, 2);
  return png;
}

TEST(Base64, StandardAlphabetPaddingOptionalNoStrayBits) {
  // An empty optional means refusal, which differs from the empty string that empty input decodes
  // to. "QR==" is refused because R is 17, binary 010001, and its last bit belongs to no byte;
  // "QUJ=" fails in the same way. Padding may be absent, but when present it has to be complete.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QQ", "A"},
      {"QUI=", "AB"},
      {"QUI", "AB"},
      {"QUJD", "ABC"},
      {"+/+/", "\xfb\xff\xbf"},
      {"QR==", std::nullopt},
      {"QUJ=", std::nullopt},
      {"Q", std::nullopt},
      {"QQ=", std::nullopt},
      {"QQ===", std::nullopt},
      {"Q Q==", std::nullopt},
      {"QU=I", std::nullopt},
      {"-_-_", std::nullopt},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(decode_base64(text), want) << text;
}

TEST(DataUrl, HeaderAndPayloadForms) {
  const std::string png(png_3x2().begin(), png_3x2().end());
  struct Case {
    std::string text;
    // Both are set or both are empty; empty means that the whole URL is refused.
    std::optional<std::string> media_type, bytes;
  };
  // The media type comes back in lower case without its parameters, and is empty when the header
  // names none. Without base64 the payload is percent-decoded, and broken escapes such as "%2x"
  // stay as they are. In a base64 payload white space is skipped, even the three-byte U+2003 at
  // the end. A header without a comma is refused.
  const Case cases[] = {
      {"image/png;base64," + base64(png_3x2()), "image/png", png},
      {"IMAGE/PNG;BASE64," + base64(png_3x2()), "image/png", png},
      {" image/svg+xml ; charset=utf-8,%3Csvg%3e%2x%", "image/svg+xml", "<svg>%2x%"},
      {";base64,QU\nJ\r\n D\xe2\x80\x83", "", "ABC"},
      {"image/png;base64", std::nullopt, std::nullopt},
      {"image/png;base64,QR==", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto url = decode_data_url(c.text);
    ASSERT_EQ(url.has_value(), c.bytes.has_value()) << c.text;
    if (!url) continue;
    EXPECT_EQ(url->media_type, *c.media_type) << c.text;
    EXPECT_EQ(url->bytes, *c.bytes) << c.text;
  }
}

TEST(BuilderImage, WhatEachImgBecomes) {
  const std::string b64 = base64(png_3x2());
  std::string lines;
  // Breaks the payload into pieces of 8 characters with a line break and a space after each, to
  // check that a folded data URL still decodes.
  for (size_t i = 0; i < b64.size(); i += 8)
    lines += b64.substr(i, 8) + "\r\n ";
  const std::string svg =
      "data:image/svg+xml,%3Csvg xmlns=%22http://www.w3.org/2000/svg%22 width=%224%22 height=%225%22%3E"
      "%3Crect width=%224%22 height=%225%22 fill=%22red%22/%3E%3C/svg%3E";
  struct Case {
    std::string html;
    std::vector<std::string> images;
    bool has_remote = false;
  };
  // An image of 1 by 1 pixels or with a zero side vanishes even if it has alt text, while 1% by 1
  // stays, since a percentage is not a pixel count. An unusable source leaves an image without a
  // source if there is alt text, and nothing at all in the row where there is none.
  const Case cases[] = {
      {R"(<img width=1 height=1 src="https://t.example/p.gif">)", {}},
      {R"(<img width=0 src="https://a.example/x.png" alt=A><img height=0 src="https://a.example/x.png" alt=B>)",
       {}},
      {R"(<img width=2 height=3 src="https://a.example/x.png">)",
       {R"(image width=2px height=3 alt="" remote="https://a.example/x.png")"},
       true},
      {R"(<img width="1%" height=1 src="https://a.example/Y.png">)",
       {R"(image width=1% height=1 alt="" remote="https://a.example/Y.png")"},
       true},
      {R"(<img src="//cdn.example/a.png">)", {R"(image alt="" remote="https://cdn.example/a.png")"}, true},
      {R"(<img src="logo.png">)", {}},
      {R"(<img src=" logo.png " alt=" Logo ">)", {R"(image alt="Logo")"}},
      {R"(<img src="DATA:IMAGE/PNG;BASE64,)" + b64 + R"(">)", {"image alt=\"\" decoded=3x2"}},
      {"<img src=\"data:image/png;base64," + lines + "\">", {"image alt=\"\" decoded=3x2"}},
      {"<img src=\"data:image/png;base64," + base64(png_3x2(), false) + "\">",
       {"image alt=\"\" decoded=3x2"}},
      {"<img src=\"" + svg + "\">", {"image alt=\"\" decoded=4x5"}},
      {R"(<img src="data:image/png;base64AAAA" alt="x">)", {R"(image alt="x")"}},
      {R"(<img src="cid:<part1@x>">)", {"image alt=\"\" decoded=3x2"}},
      {R"(<img src=" cid:part2@x ">)", {"image alt=\"\" decoded=3x2"}},
      {R"(<img src="cid:nothing@x" alt="gone">)", {R"(image alt="gone")"}},
      {R"(<img src="ftp://a.example/x.png" alt="f">)", {R"(image alt="f")"}},
  };
  const std::string png(png_3x2().begin(), png_3x2().end());
  // The angle brackets are on the part's name in one case and on the reference in the other, so
  // both spellings have to meet: "cid:<part1@x>" finds "part1@x", and " cid:part2@x " finds
  // "<part2@x>".
  const InlineImages parts = {{"part1@x", png}, {"<part2@x>", png}};
  for (const Case& c : cases) {
    const Document doc = Document::parse_with(c.html, parts);
    EXPECT_EQ(images_of(doc), c.images) << c.html;
    EXPECT_EQ(doc.has_remote(), c.has_remote) << c.html;
    EXPECT_EQ(doc.remote().size(), c.has_remote ? 1u : 0u) << c.html;
  }
}

TEST(BuilderImage, OneSourcePerDistinctTextAndAtMost128) {
  // The repeated address uses one source, so n1 to n127 fill the remaining places up to 128 and
  // n128 is the first to get none.
  std::string html = R"(<img src="https://a.example/same.png"><img src="https://a.example/same.png">)";
  for (int i = 1; i <= 128; ++i)
    html +=
        "<img alt=\"n" + std::to_string(i) + "\" src=\"https://a.example/" + std::to_string(i) + ".png\">";
  html +=
      R"(<img alt="again" src="https://a.example/128.png"><img alt="first" src="https://a.example/same.png">)";
  const Document doc = Document::parse_with(html, {});
  const auto images = images_of(doc);
  // Two leading images, 128 numbered ones and two repeats make 132. The two leading ones shift the
  // numbering, so image n sits at index n + 1. The check is an ASSERT because the indexing below
  // relies on it.
  ASSERT_EQ(images.size(), 2u + 128u + 2u);
  EXPECT_EQ(doc.remote().size(), 128u);
  EXPECT_EQ(images[128], R"(image alt="n127" remote="https://a.example/127.png")");
  EXPECT_EQ(images[129], R"(image alt="n128")") << "the 129th distinct source is missing";
  EXPECT_EQ(images[130], R"(image alt="again")") << "and stays missing when it comes again";
  EXPECT_EQ(images[131], R"(image alt="first" remote="https://a.example/same.png")");
  for (const RemoteSource& s : doc.remote())
    EXPECT_EQ(s.pixel_budget, doc.remote().front().pixel_budget) << "one budget per document";
}

}  // namespace
}  // namespace corvenzo::html
