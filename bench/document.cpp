// Painting a mail body: the steady frame of a long newsletter in the reader, and HTML to its first frame.
//
// The newsletter is generated here, deterministically: about 300 KB of nested tables (a 600 px column of
// article cards, each with a heading, a thumbnail beside paragraphs of linked and emphasised text, a
// button, now and then a hero image, a list or a three-column table of events), its images inline parts.
// It is shown in a reader-like scroll container filling a 1440x900 window at scale 2, scrolled to the middle.
//
// Steady frame: the document rendered, laid out and painted with warm caches, against a plain QPainter
// replay of what that frame put on screen: the paths, rectangles, images and texts recorded from our own
// first frame through a recording paint device, the texts shaped once beforehand into glyph runs, and only
// the primitives that land inside the window kept. The summary line gives the frame's time, its ratio to the
// replay (target at most 1.5x and under 8 ms) and where the frame's time went.
//
// First frame: `Document::parse_with` of the bytes plus the first frame at the top of the reader (the shapes
// of an earlier document dropped, as when the reader opens another mail), against gumbo's plain parse of
// the same bytes (`gumbo_parse` and `gumbo_destroy_output`), reported as a ratio.

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <QBuffer>
#include <QFont>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTextLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "corvenzo/html/document.hpp"
#include "corvenzo/theme/theme.hpp"
#include "gui/animation.hpp"
#include "gui/elements.hpp"
#include "gui/testing.hpp"
#include "support/frame_recording.hpp"
#include "support/timing.hpp"
#include "support/yardstick.hpp"

namespace {

using corvenzo::html::Document;
using corvenzo::html::InlineImages;
namespace theme = corvenzo::theme;

constexpr float kWidth = 1440, kHeight = 900, kScale = 2;
constexpr int kArticles = 100;

// ---- The newsletter ---------------------------------------------------------------------------------------

// A fixed linear congruential sequence: the same mail on every run and machine.
struct Words {
  uint64_t state = 0x2545F4914F6CDD1Dull;
  uint32_t next(uint32_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>((state >> 33) % n);
  }
  std::string word() {
    static const char* const kWords[] = {
        "garden",  "season",  "harvest",   "seedling", "compost",    "orchard", "planting", "weather",
        "morning", "soil",    "water",     "shade",    "blossom",    "pruning", "market",   "recipe",
        "autumn",  "village", "neighbour", "tools",    "greenhouse", "flowers", "meadow",   "hedgerow",
        "the",     "and",     "of",        "with",     "for",        "a",       "in",       "to",
        "every",   "small",   "quiet",     "early",    "late",       "bright"};
    return kWords[next(sizeof(kWords) / sizeof(kWords[0]))];
  }
  std::string sentence(int words) {
    std::string s = word();
    s[0] = static_cast<char>(s[0] - 'a' + 'A');
    for (int i = 1; i < words; ++i)
      s += " " + word();
    return s + ".";
  }
};

// A paragraph of plain sentences with a link, bold and italic text among them.
std::string paragraph(Words& w, int article, int n) {
  std::string p;
  for (int s = 0; s < 7; ++s) {
    if (s) p += " ";
    const uint32_t kind = w.next(6);
    if (kind == 0)
      p += "<a href=\"https://news.example.org/a/" + std::to_string(article) + "/" + std::to_string(n) + "-" +
           std::to_string(s) + "?utm_source=digest\">" + w.sentence(4) + "</a>";
    else if (kind == 1)
      p += "<b>" + w.sentence(3) + "</b> " + w.sentence(9);
    else if (kind == 2)
      p += "<em>" + w.sentence(6) + "</em>";
    else
      p += w.sentence(10 + static_cast<int>(w.next(8)));
  }
  return p;
}

// One article: rows of the column table (a heading row, then the thumbnail beside the text), the button a
// table of its own inside the text cell, and now and then a hero image, a list or a table of events.
std::string article(Words& w, int i) {
  const std::string n = std::to_string(i);
  std::string a;
  if (i % 3 == 0)
    a += "<tr><td colspan=\"2\" bgcolor=\"#ffffff\" style=\"padding:20px 20px 0\"><a "
         "href=\"https://news.example.org/hero/" +
         n + "\"><img src=\"cid:hero-" + std::to_string(i % 4) +
         "@news\" width=\"600\" height=\"240\" alt=\"Hero\" style=\"display:block\"></a></td></tr>";
  a += "<tr><td colspan=\"2\" bgcolor=\"#ffffff\" style=\"padding:20px 20px 0\"><h2 class=\"title\">" +
       std::to_string(i + 1) + ". " + w.sentence(5) + "</h2><p class=\"meta\">By " + w.word() + " " +
       w.word() + " &middot; " + std::to_string(1 + i % 28) + " March</p></td></tr>";
  a += "<tr><td width=\"140\" valign=\"top\" bgcolor=\"#ffffff\" style=\"padding:0 0 20px 20px\"><img "
       "src=\"cid:thumb-" +
       std::to_string(i % 6) + "@news\" width=\"120\" height=\"120\" alt=\"Thumbnail\"></td>";
  a += "<td valign=\"top\" bgcolor=\"#ffffff\" style=\"padding:0 20px 20px 0\">";
  for (int k = 0; k < 3; ++k) {
    a += "<p class=\"body\">" + paragraph(w, i, k) + "</p>";
    if (k == 1 && i % 4 == 1) {
      a += "<ul style=\"margin:0 0 12px;padding-left:20px\">";
      for (int item = 0; item < 4; ++item)
        a += "<li style=\"font-size:14px;line-height:21px\">" + w.sentence(7) + "</li>";
      a += "</ul>";
    }
  }
  a += "<table cellpadding=\"0\" cellspacing=\"0\" border=\"0\"><tr><td bgcolor=\"#2a7ae2\" "
       "style=\"border-radius:4px;padding:10px 20px\"><a href=\"https://news.example.org/read/" +
       n +
       "\" style=\"color:#ffffff;text-decoration:none;font-weight:bold\">Continue "
       "reading</a></td></tr></table>";
  a += "</td></tr>";
  if (i % 5 == 2) {
    const std::string cell = "<td style=\"font-size:13px;border-bottom:1px solid #eeeeee\">";
    const std::string head = "<td bgcolor=\"#f4f6f8\" style=\"font-weight:bold;font-size:13px\">";
    a += "<tr><td colspan=\"2\" bgcolor=\"#ffffff\" style=\"padding:0 20px 20px\">"
         "<table width=\"100%\" cellpadding=\"6\" cellspacing=\"0\" border=\"0\"><tr>" +
         head + "When</td>" + head + "What</td>" + head + "Where</td></tr>";
    for (int k = 0; k < 3; ++k)
      a += "<tr>" + cell + std::to_string(3 + k * 7) + " April</td>" + cell + w.sentence(4) + "</td>" + cell +
           w.word() + " hall</td></tr>";
    a += "</table></td></tr>";
  }
  a += "<tr><td colspan=\"2\" height=\"24\" style=\"font-size:0;line-height:0\">&nbsp;</td></tr>";
  if (i % 6 == 5)
    a += "<tr><td colspan=\"2\" style=\"padding:0 0 24px\"><hr style=\"border:0;border-top:1px solid "
         "#d0d4d9\"></td></tr>";
  return a;
}

// The column table of the articles, centred on the page: one level of tables inside another at most, as
// deep as a body may nest without being flattened.
std::string newsletter() {
  Words w;
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>The garden digest</title><style>"
      ".title { font-family: Georgia, serif; font-size: 22px; line-height: 28px; color: #1d2733; margin: 0 0 "
      "6px; }"
      ".meta { font-size: 12px; color: #7a838c; margin: 0 0 12px; }"
      ".body { font-size: 15px; line-height: 23px; color: #333d47; margin: 0 0 12px; }"
      ".body a { color: #1f6fd1; }"
      "</style></head><body bgcolor=\"#eef1f4\" style=\"margin:0;padding:24px 0\">"
      "<table align=\"center\" width=\"640\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
      "style=\"max-width:640px\">"
      "<tr><td colspan=\"2\" align=\"center\" style=\"padding:10px 24px 24px\"><h1 "
      "style=\"font-family:Georgia,serif;font-size:30px;color:#1d2733;margin:0\">The garden "
      "digest</h1></td></tr>";
  for (int i = 0; i < kArticles; ++i)
    html += article(w, i);
  html +=
      "<tr><td colspan=\"2\" align=\"center\" style=\"padding:10px 24px "
      "20px;font-size:12px;color:#888888\">You "
      "receive this because you signed up at example.org.<br><a "
      "href=\"https://news.example.org/unsubscribe\" "
      "style=\"color:#888888\">Unsubscribe</a></td></tr></table></body></html>";
  return html;
}

std::string png_of(int w, int h, int seed) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < w; ++x)
      line[x] = qRgb((x * 255 / w + seed * 40) & 0xFF, (y * 255 / h + seed * 70) & 0xFF,
                     ((x + y) * 2 + seed * 90) & 0xFF);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  img.save(&buffer, "PNG");
  return bytes.toStdString();
}

struct Mail {
  std::string html = newsletter();
  InlineImages images = [] {
    InlineImages out;
    for (int k = 0; k < 4; ++k)
      out["hero-" + std::to_string(k) + "@news"] = png_of(550, 220, k);
    for (int k = 0; k < 6; ++k)
      out["thumb-" + std::to_string(k) + "@news"] = png_of(120, 120, k + 4);
    return out;
  }();
};

const Mail& mail() {
  static const Mail m = [] {
    Mail made;
    corvenzo::html::ParseStats stats;
    Document::parse_with(made.html, made.images, stats);
    if (stats.outcome != corvenzo::html::ParseStats::Outcome::Parsed) {
      std::fprintf(stderr, "the newsletter hit a bound of the parse (outcome %d)\n",
                   static_cast<int>(stats.outcome));
      std::exit(1);
    }
    if (stats.flattened) {
      std::fprintf(stderr, "the newsletter nests too deep and was flattened\n");
      std::exit(1);
    }
    std::printf("newsletter: %zu bytes, %zu nodes, %zu rules, layout weight %llu\n", made.html.size(),
                stats.nodes, stats.rules, static_cast<unsigned long long>(stats.layout_weight));
    return made;
  }();
  return m;
}

// ---- The reader
// ---------------------------------------------------------------------------------------------

// The body in a scroll container filling the window, as the reader pane shows it.
gui::AnyElement reader(const Document& doc, gui::Window& w, gui::App& cx) {
  const auto& t = cx.global<theme::Theme>();
  return gui::into_any(gui::div().size_full().flex_col().bg(t.surface).child(
      gui::div().id("reader").flex_1().min_h(0).overflow_y_scroll().child(doc.render(false, w, cx, 1))));
}

QImage& target_image() {
  static QImage img = bench_support::frame_target(kWidth, kHeight, kScale);
  return img;
}

struct Reader {
  gui::App app;
  gui::testing::TestWindow window{app, {kWidth, kHeight}, kScale};
  Document doc;
  float scrolled = 0;

  explicit Reader(Document d) : doc(std::move(d)) {
    gui::set_still_mode(true);
    app.set_global(theme::Theme::create(false, 0));
    window.window().set_root([this](gui::Window& w, gui::App& cx) { return reader(doc, w, cx); });
  }
  void draw(QPaintDevice& device) {
    QPainter p(&device);
    window.window().draw(p);
  }
  void draw() { draw(target_image()); }
  // Scrolls to the end to learn the range, then back up to the middle of it.
  void scroll_to_middle() {
    draw();
    const gui::Point at{kWidth / 2, kHeight / 2};
    const float top = window.bounds_of(gui::ElementId::hashed("html-doc", doc.hash()))->origin.y;
    window.simulate_scroll(at, {0, -1e7f});
    draw();
    const float end = window.bounds_of(gui::ElementId::hashed("html-doc", doc.hash()))->origin.y;
    const float range = top - end;
    window.simulate_scroll(at, {0, range / 2});
    draw();
    scrolled = top - window.bounds_of(gui::ElementId::hashed("html-doc", doc.hash()))->origin.y;
  }
};

using bench_support::Recording;
using bench_support::replay;

// The steady reader, scrolled to the middle, and the recording of its frame.
struct Steady {
  Reader reader{Document::parse_with(mail().html, mail().images)};
  Recording recording;
  Steady() {
    reader.scroll_to_middle();
    for (int i = 0; i < 3; ++i)
      reader.draw();
    bench_support::RecordingDevice device(recording, {kWidth, kHeight, kScale});
    reader.draw(device);
    reader.draw();
  }
};

Steady& steady() {
  static Steady s;
  return s;
}

// The timed steps, kept out of line so that a profile can collect them alone
// (valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*steady_frame*').
[[gnu::noinline]] void steady_frame(Steady& s) {
  s.reader.draw();
}
[[gnu::noinline]] void plain_frame(Steady& s) {
  replay(s.recording, target_image());
}

void BM_SteadyFrame(benchmark::State& state) {
  Steady& s = steady();
  for (auto _ : state)
    steady_frame(s);
  state.counters["scrolled_px"] = s.reader.scrolled;
}

void BM_PlainReplay(benchmark::State& state) {
  Steady& s = steady();
  for (auto _ : state)
    plain_frame(s);
  state.counters["paths"] = static_cast<double>(s.recording.paths);
  state.counters["texts"] = static_cast<double>(s.recording.texts);
  state.counters["images"] = static_cast<double>(s.recording.images);
}

void BM_Gumbo(benchmark::State& state) {
  const std::string& html = mail().html;
  for (auto _ : state) {
    GumboOutput* out = gumbo_parse(html.c_str());
    benchmark::DoNotOptimize(out->root);
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

// Each iteration opens the mail in a reader that showed another one: parse, then the first frame.
void BM_ParseAndFirstFrame(benchmark::State& state) {
  Reader r{Document::plain()};
  r.draw();
  for (auto _ : state) {
    state.PauseTiming();
    r.doc = Document::plain();
    r.draw();
    state.ResumeTiming();
    r.doc = Document::parse_with(mail().html, mail().images);
    r.draw();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mail().html.size()));
}

// The real time of the benchmark registered as `name`, whatever suffix its options gave it.
double time_of(const std::map<std::string, double>& times, const std::string& name) {
  for (const auto& [key, t] : times)
    if (key == name || key.starts_with(name + "/")) return t;
  return 0;
}

void summary(const std::map<std::string, double>& times) {
  Steady& s = steady();
  const auto [frame, plain] =
      bench_support::paired_median_ms([&] { steady_frame(s); }, [&] { plain_frame(s); }, 10, 10);
  const auto sum = gui::testing::mean_frame_timings(s.reader.window.window(), 31, [&] { s.reader.draw(); });
  std::printf(
      "\nsummary (%zu KB newsletter, 1440x900 at scale 2, scrolled %.0f px; medians of 100 frames each, in "
      "alternating rounds of 10; CPU "
      "time of the drawing thread, wall time in brackets)\n",
      mail().html.size() / 1024, s.reader.scrolled);
  std::printf(
      "  steady frame, built + laid out + painted: %.2f ms (%.2f)  %.2fx plain (%.2fx); target 1.5x "
      "and 8 ms\n",
      frame.thread, frame.wall, frame.thread / plain.thread, frame.wall / plain.wall);
  std::printf(
      "  plain QPainter replay of its primitives:  %.2f ms (%.2f)  %zu paths and rectangles, %zu "
      "texts, %zu images (%zu off screen left out)\n",
      plain.thread, plain.wall, s.recording.paths, s.recording.texts, s.recording.images,
      s.recording.dropped);
  // The yardstick must paint what the frame paints: the two images side by side.
  QImage frame_image = target_image().copy();
  frame_image.fill(Qt::transparent);
  {
    QPainter p(&frame_image);
    s.reader.window.window().draw(p);
  }
  QImage replay_image = frame_image.copy();
  replay_image.fill(Qt::transparent);
  replay(s.recording, replay_image);
  const auto diff = gui::testing::compare_images(frame_image, replay_image, 24);
  std::printf("  replay against the frame: %.2f%% of pixels differ by more than 24 in a channel\n",
              diff.differing_fraction * 100);
  std::printf("  phases (mean): build %.2f, layout %.2f, prepaint %.2f, paint %.2f, teardown %.2f ms\n",
              sum.build, sum.layout, sum.prepaint, sum.paint, sum.teardown);
  const double first = time_of(times, "BM_ParseAndFirstFrame"), gumbo = time_of(times, "BM_Gumbo");
  if (first > 0 && gumbo > 0) {
    const bench_support::Medians parse =
        bench_support::median_ms([] { Document::parse_with(mail().html, mail().images); }, 5);
    std::printf(
        "  parse_with + first frame: %.2f ms (parse_with alone %.2f), gumbo's plain parse of the same "
        "bytes: %.2f ms, ratio %.2f\n",
        first, parse.wall, gumbo, first / gumbo);
  }
}

}  // namespace

BENCHMARK(BM_SteadyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReplay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndFirstFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gumbo)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication qt(argc, argv);
  QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
  QFont::insertSubstitution("Menlo", "DejaVu Sans Mono");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench_support::RealTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  summary(reporter.times);
  benchmark::Shutdown();
  return 0;
}
