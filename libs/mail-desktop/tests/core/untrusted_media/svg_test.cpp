/*
 * Checks the SVG decoder from outside. Documents are built as strings, passed to `svg`,
 * `svg_with_budget` or `mail_image_with_budget`, and judged by whether an image comes back, by its
 * size and sampled pixels, and by what is left in a `PixelBudget`. The budget is the state that
 * links calls: decoding takes pixels out of it, and later calls on it see only the rest. Several
 * limits are tested in pairs, one document just inside and one just over, so that a refusal can be
 * put down to the limit under test.
 */
#include <gtest/gtest.h>
#include <corvenzo/untrusted_media/untrusted_media.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "image_encoders.hpp"

namespace corvenzo::untrusted_media {
namespace {

namespace enc = image_encoders;

// The span only points into `s`. A temporary string passed here lives until the end of the full
// expression, which covers the decoding call, but a span kept in a variable would dangle after
// that statement.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// `body` goes in unescaped, and `extra` lands directly after the height, so it must bring its own
// leading space. The xlink prefix has to be declared for bodies that use `xlink:href`.
std::string doc(int w, int h, const std::string& body, const std::string& extra = "") {
  return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='" +
         std::to_string(w) + "' height='" + std::to_string(h) + "'" + extra + ">" + body + "</svg>";
}

std::string base64(const enc::Bytes& b) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < b.size(); i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit indices, with missing bytes counted as zero.
    // The single byte 0xff gives v = 0xff0000, indices 63 and 48, then two pads: "/w==".
    const std::uint32_t v =
        b[i] << 16 | (i + 1 < b.size() ? b[i + 1] << 8 : 0) | (i + 2 < b.size() ? b[i + 2] : 0);
    out += a[v >> 18], out += a[v >> 12 & 63];
    out += i + 1 < b.size() ? a[v >> 6 & 63] : '=';
    out += i + 2 < b.size() ? a[v & 63] : '=';
  }
  return out;
}

TEST(UntrustedMediaSvg, SizesFollowTheSideLimit) {
  const std::string rect = "<rect width='100%' height='100%' fill='#ff0000'/>";
  struct Case {
    int w, h;
    std::uint32_t limit, out_w, out_h;
  };
  // The longer side comes down to the limit and the other follows, rounded: 100 * 2048 / 5000 =
  // 40.96 gives 41. Small documents are not enlarged, a side does not fall below 1 (3 * 10 / 1000
  // = 0.03), and a limit above 4096 acts as 4096.
  for (const Case& c : {Case{5000, 100, 2048, 2048, 41}, Case{16, 16, 2048, 16, 16}, Case{16, 16, 0, 1, 1},
                        Case{9000, 9000, 100000, 4096, 4096}, Case{3, 1000, 10, 1, 10}}) {
    auto image = svg(bytes_of(doc(c.w, c.h, rect)), c.limit);
    ASSERT_TRUE(image) << c.w << "x" << c.h;
    EXPECT_EQ(image->width, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(image->height, c.out_h) << c.w << "x" << c.h;
    // At 3x1000 with limit 10 the drawing covers only 0.03 of the single column, so full colour
    // cannot be expected there: 3 * 10 < 1000 skips the check.
    if (std::min(c.w, c.h) * std::max(c.out_w, c.out_h) >=
        std::uint32_t(std::max(c.w, c.h))) {  // fully covered pixels
      EXPECT_EQ(image->pixels[0], 255);
      EXPECT_EQ(image->pixels[3], 255);
    }
  }
  // Through the mail entry point the side is 2048 and the budget is the document's.
  PixelBudget budget;
  auto mail = mail_image_with_budget(DeclaredFormat::Svg, bytes_of(doc(5000, 100, rect)), budget);
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->width, 2048u);
  EXPECT_EQ(mail->height, 41u);
  // The mail image holds one 32-bit value per pixel with alpha in the top byte, while `svg` gives
  // four separate bytes, red first and alpha last.
  EXPECT_EQ(mail->pixels[0], 0xffff0000u);
  EXPECT_EQ(budget.remaining(), kMaxPixels - 2048 * 41);
}

TEST(UntrustedMediaSvg, RefusedDocuments) {
  const std::string ok = doc(10, 10, "<rect width='5' height='5'/>");
  std::string big = ok;
  // The last six characters are `</svg>`, so the spaces go inside the root and the text stays
  // well-formed. Only its size can then be the reason for a refusal.
  big.insert(big.size() - 6, std::string(kMaxSvgBytes + 1 - big.size(), ' '));
  ASSERT_EQ(big.size(), kMaxSvgBytes + 1);
  std::string fits = ok;
  fits.insert(fits.size() - 6, std::string(kMaxSvgBytes - fits.size(), ' '));
  EXPECT_TRUE(svg(bytes_of(fits), 64));

  std::string nodes_ok, nodes_over;
  for (int i = 0; i < 9999; ++i)
    nodes_ok += "<g/>";  // with the root: 10,000 nodes
  nodes_over = nodes_ok + "<g/>";
  std::string deep;
  // With the root and the rect this makes 35 elements, far below the node limit, so only the depth
  // can refuse it.
  for (int i = 0; i < 33; ++i)
    deep += "<g>";
  deep += "<rect width='1' height='1'/>";
  for (int i = 0; i < 33; ++i)
    deep += "</g>";
  EXPECT_TRUE(svg(bytes_of(doc(10, 10, nodes_ok)), 64));

  const std::vector<std::pair<const char*, std::string>> cases = {
      {"over 2 MiB", big},
      {"doctype",
       "<!DOCTYPE svg PUBLIC '-//W3C//DTD SVG 1.1//EN' 'http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd'>" +
           ok},
      {"entity", "<!DOCTYPE svg [<!ENTITY a 'aaaa'>]>" + doc(10, 10, "<text>&a;</text>")},
      {"10,001 nodes", doc(10, 10, nodes_over)},
      {"deeper than 32", doc(10, 10, deep)},
      {"not UTF-8", doc(10, 10, "<desc>\xff</desc>")},
      {"not XML", "<svg"},
      {"empty", ""},
  };
  for (const auto& [name, text] : cases) {
    PixelBudget budget;
    EXPECT_FALSE(svg_with_budget(bytes_of(text), 64, budget)) << name;
    // A refused document must cost nothing, so the budget has to be whole again or untouched.
    EXPECT_EQ(budget.remaining(), kMaxPixels) << name;
  }
}

// A chain of groups, each using the previous one twice, and `padding` plain elements: the walk needs
// 1 (root) + the visits of every group in place + padding.
std::pair<std::string, std::size_t> use_chain(int levels, std::size_t padding) {
  std::string body = "<g id='g0'><rect width='1' height='1'/></g>";
  std::size_t group_visits = 2;  // g0 and its rect
  std::size_t total = 1 + group_visits;
  for (int k = 1; k <= levels; ++k) {
    const std::string prev = "#g" + std::to_string(k - 1);
    body +=
        "<g id='g" + std::to_string(k) + "'><use xlink:href='" + prev + "'/><use href=' " + prev + " '/></g>";
    // A group costs itself plus, for both uses, the `use` element and a full walk of the previous
    // group: 2 for g0, then 7, 17, 37. The cost about doubles per level while the text grows by
    // three elements.
    group_visits = 1 + 2 * (1 + group_visits);
    // A group is also walked where it is defined, on top of its copies in later groups. One level
    // gives 1 + 2 + 7 = 10.
    total += group_visits;
  }
  for (std::size_t i = 0; i < padding; ++i)
    body += "<rect/>";
  return {doc(4, 4, body), total + padding};
}

TEST(UntrustedMediaSvg, UseChainsRefusedAtThe20001stVisit) {
  auto [chain, visits] = use_chain(10, 0);
  ASSERT_LT(visits, kMaxSvgVisits);
  // Ten levels take 10,203 visits, and an eleventh would add 10,237 at once, so single rects fill
  // the gap exactly. With the limit of 20,000 that the test name implies, that is 9,797 rects and
  // 9,830 elements, still under the node limit, which leaves the visits as the only thing that can
  // refuse one more.
  const std::size_t padding = kMaxSvgVisits - visits;
  auto [exact, exact_visits] = use_chain(10, padding);
  ASSERT_EQ(exact_visits, kMaxSvgVisits);
  EXPECT_TRUE(svg(bytes_of(exact), 64));
  auto [over, over_visits] = use_chain(10, padding + 1);
  EXPECT_FALSE(svg(bytes_of(over), 64));
  // Only 45 elements, but 163,791 visits.
  auto [long_chain, long_visits] = use_chain(14, 0);
  EXPECT_GT(long_visits, kMaxSvgVisits);
  EXPECT_FALSE(svg(bytes_of(long_chain), 64));
  // A reference with other text after the id refers to nothing, so it is not followed.
  EXPECT_TRUE(svg(bytes_of(doc(4, 4, "<g id='a'><rect/></g><use href='#a x'/>")), 64));
}

// Groups of one filter primitive over a square of `side` user units, drawn under `transform`.
std::string filter_groups(int groups, int side = 1000, const std::string& transform = "",
                          const std::string& extra = "") {
  const std::string s = std::to_string(side);
  // `userSpaceOnUse` with an explicit box makes the filter region exactly side x side. The default
  // region would add a margin around the shape and upset the pixel sums below.
  std::string body = "<filter id='f' x='0' y='0' width='" + s + "' height='" + s +
                     "' filterUnits='userSpaceOnUse'><feOffset dx='1'/></filter>";
  for (int i = 0; i < groups; ++i)
    body += "<g transform='" + transform + "'><g filter='url(#f)'><rect width='" + s + "' height='" + s +
            "' fill='#00ff00'/></g></g>";
  return doc(2048, 2048, body, extra);
}

TEST(UntrustedMediaSvg, FifteenFilterGroupsRenderSixteenDoNot) {
  PixelBudget budget;
  // Fifteen layers of 1000 x 1000 are 15 million pixels; the sixteenth million is the one that is
  // refused.
  auto fifteen = svg_with_budget(bytes_of(filter_groups(15)), 2048, budget);
  ASSERT_TRUE(fifteen);
  EXPECT_EQ(fifteen->width, 2048u);
  // Green byte of the pixel at column 10, row 10. The point lies away from the left edge because
  // `feOffset` moves the square one unit to the right and leaves column 0 empty.
  EXPECT_EQ(fifteen->pixels[(10 * 2048 + 10) * 4 + 1], 255);
  EXPECT_EQ(budget.remaining(), kMaxPixels - 2048 * 2048);
  PixelBudget second;
  EXPECT_FALSE(svg_with_budget(bytes_of(filter_groups(16)), 2048, second));
  EXPECT_EQ(second.remaining(), kMaxPixels);  // refused before the canvas is charged
  // Transforms above a layer and the view box scale its box: 500 units drawn twice as large are 1000 pixels.
  EXPECT_TRUE(svg(bytes_of(filter_groups(15, 500, "scale(2)")), 2048));
  EXPECT_FALSE(svg(bytes_of(filter_groups(16, 500, "scale(2)")), 2048));
  EXPECT_TRUE(
      svg(bytes_of(filter_groups(15, 500, "translate(5 5) scale(2, 2)", " viewBox='0 0 2048 2048'")), 2048));
  EXPECT_TRUE(svg(bytes_of(filter_groups(15, 500, "", " viewBox='0 0 1024 1024'")), 2048));
  EXPECT_FALSE(svg(bytes_of(filter_groups(16, 500, "", " viewBox='0 0 1024 1024'")), 2048));
  // Unscaled, sixteen layers of 500 x 500 are only 4 million pixels, so it is the area and not the
  // number of layers that counts.
  EXPECT_TRUE(svg(bytes_of(filter_groups(16, 500)), 2048));
  // Layers inside a mask are counted at their cap of 4W x 4H.
  const std::string masked =
      doc(64, 64,
          "<mask id='m'><g opacity='0.5'><rect width='64' height='64' fill='white'/></g></mask>"
          "<rect width='64' height='64' mask='url(#m)'/>");
  EXPECT_TRUE(svg(bytes_of(masked), 64));
  EXPECT_TRUE(svg(bytes_of(masked), 1024));
}

TEST(UntrustedMediaSvg, EmbeddedImagesAreDecodedOnTheSameBudget) {
  const enc::Bytes rgb = enc::rgb_of(enc::sample_rgba(30, 20, false));
  const std::string jpeg = base64(enc::jpeg(30, 20, rgb));
  // The URL says PNG but the payload is a JPEG, so decoding has to go by the bytes and not by the
  // declared type.
  const std::string body = "<image width='30' height='20' xlink:href='data:image/png;base64," + jpeg + "'/>";
  PixelBudget budget;
  auto image = svg_with_budget(bytes_of(doc(30, 20, body)), 2048, budget);
  ASSERT_TRUE(image);
  // 30 x 20 = 600 pixels are charged twice, for the embedded image and for the canvas.
  EXPECT_EQ(budget.remaining(), kMaxPixels - 600 - 600);
  EXPECT_GT(image->pixels[(10 * 30 + 29) * 4], 200);  // the red ramp's right end
  EXPECT_EQ(image->pixels[3], 255);

  // An image that is not affordable, not decodable, an SVG or outside is left out; the rest still renders.
  PixelBudget small(700);
  auto without = svg_with_budget(bytes_of(doc(30, 20, body)), 2048, small);
  EXPECT_FALSE(without);  // the image took 600, the canvas of 600 no longer fits
  EXPECT_EQ(small.remaining(), 100u);
  // Each of these must leave a document that renders but stays empty: pixel 0 is transparent and
  // only the canvas is charged. `AAAA` is three zero bytes, which is no image.
  for (const std::string& href :
       {std::string("data:image/svg+xml;base64,") + base64(enc::Bytes{'<', 's', 'v', 'g', '/', '>'}),
        std::string("file:///etc/hostname"), std::string("https://example.com/a.png"),
        std::string("data:image/png;base64,AAAA")}) {
    PixelBudget b;
    auto r =
        svg_with_budget(bytes_of(doc(30, 20, "<image width='30' height='20' href='" + href + "'/>")), 64, b);
    ASSERT_TRUE(r) << href;
    EXPECT_EQ(r->pixels[3], 0) << href;
    EXPECT_EQ(b.remaining(), kMaxPixels - 600) << href;
  }
}

TEST(UntrustedMediaSvg, ReferencesToOtherDocumentsAreDropped) {
  // The angle brackets are percent-encoded because a raw `<` is not allowed in an XML attribute.
  // The single quotes inside are why the `href` and `filter` attributes below use double quotes.
  const std::string outside =
      "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg'%3E%3Cfilter id='f'/%3E%3C/svg%3E#f";
  for (const std::string& body :
       {"<rect width='4' height='4' fill='red' filter=\"url(" + outside + ")\"/>",
        "<rect width='4' height='4' fill='red' style=\"filter: url('" + outside + "')\"/>",
        "<style>@import url(\"" + outside + "\");</style><rect width='4' height='4' fill='red'/>",
        "<rect width='4' height='4' fill='red'/><use href=\"" + outside + "\"/>"}) {
    auto image = svg(bytes_of(doc(4, 4, body)), 64);
    ASSERT_TRUE(image) << body;
    // The rect has to stay opaque: the reference is dropped, not the element that carries it.
    EXPECT_EQ(image->pixels[0], 255) << body;
    EXPECT_EQ(image->pixels[3], 255) << body;
  }
}

TEST(UntrustedMediaSvg, StraightAlphaTextAndPrivateBudgets) {
  auto image = svg(bytes_of(doc(2, 1,
                                "<rect width='2' height='1' fill='#ff8040' fill-opacity='0.5'/>"
                                "<text x='0' y='1' font-size='40'>W</text>")),
                   64);
  ASSERT_TRUE(image);
  // Premultiplied (128, 64, 32, 128) back to straight: c * 255 / a plus one half.
  EXPECT_EQ(image->pixels[3], 128);
  EXPECT_EQ(image->pixels[0], 255);
  // Green 0x80 at half opacity is 64 premultiplied, and 64 * 255 / 128 = 127.5 plus one half gives
  // 128. Doubling both sides keeps it in integers: 32768 / 256 = 128.
  EXPECT_EQ(image->pixels[1], (64 * 255 * 2 + 128) / 256);
  const std::string large = doc(4096, 4096, "<rect width='10' height='10'/>");
  // 4096 x 4096 is 16,777,216 pixels. Two separate `svg` calls can each have that many, but one
  // shared budget does not hold it twice.
  EXPECT_TRUE(svg(bytes_of(large), 4096));
  EXPECT_TRUE(svg(bytes_of(large), 4096));
  PixelBudget shared;
  EXPECT_TRUE(svg_with_budget(bytes_of(large), 4096, shared));
  EXPECT_FALSE(svg_with_budget(bytes_of(large), 4096, shared));
}

}  // namespace
}  // namespace corvenzo::untrusted_media

namespace corvenzo::untrusted_media {
namespace {

TEST(UntrustedMediaSvg, ThreadsDecodingForOneDocumentShareItsBudget) {
  const std::string icon = doc(64, 64, "<circle cx='32' cy='32' r='30' fill='teal' opacity='0.8'/>");
  const enc::Bytes png = enc::png_rgba(64, 64);
  // Room for exactly 40 images of 4096 pixels, and 5 left over that can pay for no other, so the
  // end state does not depend on how the threads interleave.
  constexpr std::uint64_t kInitial = 64 * 64 * 40 + 5;
  PixelBudget budget(kInitial);
  std::atomic<std::uint64_t> decoded{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0;; ++i) {
        // Adding `t` makes neighbouring threads start with different decoders, so SVG and raster
        // calls compete for the budget.
        const bool ok = (i + t) % 2 ? svg_with_budget(bytes_of(icon), 2048, budget).has_value()
                                    : raster_with_budget(png, budget).has_value();
        if (!ok) break;
        decoded += 64 * 64;
      }
    });
  for (auto& t : threads)
    t.join();
  // A charge lost between threads, or a failed decode that kept its pixels, would break this sum.
  EXPECT_EQ(decoded.load() + budget.remaining(), kInitial);
  EXPECT_EQ(budget.remaining(), 5u);
}

}  // namespace
}  // namespace corvenzo::untrusted_media
