// A keystroke in a 50 KB rich body of the composer window, in the middle and at the end, from the edit to
// the painted frame of the whole window, at 760x680 and 1440x900, both at scale 2. The yardstick, in the
// same run and in alternating rounds, is a plain QPainter routine drawing the same visible primitives (the
// header with its icons and buttons, the field texts, placeholders and caret, the rules, the format bar's
// icons, the visible body lines with their bold words) from layouts shaped once, reshaping only the
// edited line each time.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextCharFormat>
#include <QTextLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvenzo/assets/assets.hpp"
#include "corvenzo/rich/runs.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/views/composer/composer.hpp"
#include "gui/animation.hpp"
#include "gui/desktop.hpp"
#include "gui/testing.hpp"
#include "gui/testing_desktop.hpp"
#include "support/plain_paint.hpp"
#include "support/yardstick.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace corvenzo;
using test_support::must;
namespace composer = views::composer;

// The window, its image, the icons and the shadows all take this one scale; if they differed, the
// two sides would paint different numbers of pixels.
constexpr float kScale = 2;

// 50 KB of paragraphs of about 300 bytes, every fourth word bold.
std::pair<std::string, rich::Runs> rich_body() {
  const char* words[] = {"preventivo", "cantiere",  "consegna",  "fattura", "riunione", "progetto",
                         "lunedì",     "materiali", "revisione", "grazie",  "allegato", "scadenza"};
  std::string text;
  rich::Runs runs;
  size_t i = 0;
  // The size is tested between paragraphs only, so the text ends with a whole paragraph and its
  // line feed. Fixture::open relies on that last line feed.
  while (text.size() < 50 * 1024) {
    for (size_t len = 0; len < 300;) {
      std::string w = std::string(words[i % std::size(words)]) + " ";
      rich::Attrs a;
      // The counter runs on across paragraphs and there are twelve words, so the bold ones are
      // always words 0, 4 and 8: "preventivo", "riunione" and "revisione".
      a.b = i % 4 == 0;
      // Run lengths are bytes, like the text's size, and include the space after the word: "lunedì
      // " counts 8. Text and runs must grow together or the later attributes would shift.
      runs.push_back(w.size(), a);
      text += w;
      len += w.size();
      ++i;
    }
    text += "\n";
    runs.push_back(1, rich::Attrs{});
  }
  runs.normalize();
  return {text, runs};
}

// One window size with its composer and the yardstick's copy of the same body. A null window means
// not opened yet; the middle and end runs of a size share one Setup.
struct Setup {
  float width = 0, height = 0;
  gui::Window* window = nullptr;
  gui::Entity<composer::Composer> entity;
  QImage image;
  // The yardstick's own state: one layout per paragraph with its bold ranges, shaped once.
  std::vector<QString> paragraphs;
  // Same index as the paragraphs. The body ends in a line feed, so bold_ranges returns one empty
  // list more than there are paragraphs, and it is never used.
  std::vector<QList<QTextLayout::FormatRange>> formats;
  std::vector<std::unique_ptr<QTextLayout>> layouts;
  // Running heights taken after each paragraph, so entry i is where paragraph i ends and i + 1
  // begins. Heights of 46 and 69 give 46 and 115; paragraph 0 starts at 0.
  std::vector<float> tops;
};

// The bold ranges of each paragraph, in UTF-16 offsets from the paragraph's start.
std::vector<QList<QTextLayout::FormatRange>> bold_ranges(const std::string& text, const rich::Runs& runs) {
  // Starts with a list for the first paragraph; each line feed then adds the next.
  std::vector<QList<QTextLayout::FormatRange>> out(1);
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  size_t at = 0, paragraph_start = 0;
  // Runs count UTF-8 bytes while QTextLayout counts UTF-16 units, so the slice is decoded to be
  // measured: "lunedì " is 8 bytes but 7 units.
  auto utf16 = [&](size_t from, size_t to) {
    return static_cast<int>(QString::fromUtf8(text.data() + from, static_cast<qsizetype>(to - from)).size());
  };
  for (const auto& run : runs.items()) {
    const size_t end = at + run.len;
    // In the first paragraph the bold "preventivo " gives start 0, length 11; the next bold word,
    // "riunione ", follows 37 units and gives 37 and 9.
    if (run.attrs.b) {
      // Runs lie within one paragraph: the line feeds are plain runs of their own.
      out.back().push_back({utf16(paragraph_start, at), utf16(at, end), bold});
    }
    for (size_t i = at; i < end; ++i)
      if (text[i] == '\n') {
        paragraph_start = i + 1;
        out.emplace_back();
      }
    at = end;
  }
  return out;
}

// Shared by all four benchmarks. The dispatcher and the desktop are initialized from app, so app
// must stay first; the setups come last, so their composers and layouts go before the store, the
// folder and the app.
struct Fixture {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(app);
  std::shared_ptr<gui::testing::TestDesktop> desktop = gui::testing::TestDesktop::install(app);
  test_support::TempDir dir{"corvenzo-bench-typing"};
  std::shared_ptr<mail_core::store::MailStore> store;
  QFont font{"DejaVu Sans"};
  QFont bold{"DejaVu Sans"};
  QFont small = bench_support::plain_font(13, 400), medium = bench_support::plain_font(14, 500);
  theme::Theme theme = theme::Theme::create(false, 0);
  std::map<std::string, QImage> symbols;
  bench_support::PlainTexts texts;
  QImage button_shadow_wide, button_shadow_narrow;
  Setup setups[2];

  // The icon in its colour, made once.
  const QImage& symbol(const char* name, float side, gui::Hsla colour) {
    const std::string key = std::string(name) + "/" + std::to_string(side) + "/" + std::to_string(colour.l);
    auto it = symbols.find(key);
    // Drawn on the first miss only: the first yardstick round pays for it and the later ones just
    // look it up, which the median hides. References into a std::map stay valid when more icons
    // are added.
    if (it == symbols.end())
      it = symbols.emplace(key, bench_support::plain_symbol(name, side, colour.to_qcolor(), kScale)).first;
    return it->second;
  }

  Fixture() {
    gui::set_still_mode(true);
    // The interface's font is drawn as DejaVu Sans, the family the yardstick's body uses, so both
    // sides shape the same glyphs.
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    ui::field::install_font_substitutions();
    app.set_asset_source(std::make_shared<Assets>());
    app.set_global(theme::Theme::create(false, 0));
    store = std::make_shared<mail_core::store::MailStore>(
        must(mail_core::store::MailStore::open(dir.file("m.sqlite"))));
    font.setPixelSize(15);
    bold.setPixelSize(15);
    bold.setWeight(QFont::Bold);
    setups[0].width = 760;
    setups[0].height = 680;
    setups[1].width = 1440;
    setups[1].height = 900;
    const QColor shade = theme.shadow.multiply_alpha(0.14f).to_qcolor();
    // The two shadows have the sizes of the "Più tardi" and "Allega" buttons in yardstick.
    // Blurring happens once here, so the timed rounds only copy the images.
    button_shadow_wide = bench_support::blurred_shadow({113.6, 38}, 14, 6, shade, kScale);
    button_shadow_narrow = bench_support::blurred_shadow({99.4, 38}, 14, 6, shade, kScale);
  }

  void open(Setup& s) {
    gui::WindowOptions o;
    o.title = "Preventivo";
    o.bounds = {{0, 0}, {s.width, s.height}};
    // The composer needs a window to be created in, so the window opens with an empty root and
    // gets its real one below.
    s.window = gui::open_window(app, o, [](gui::Window&, gui::App&) -> gui::AnyElement { return {}; });
    s.window->set_scale_factor(kScale);
    composer::Env env;
    env.store = store;
    mail_core::models::Account a;
    a.id = "A";
    a.email = "anna@example.org";
    a.senderName = "Anna";
    env.accounts = {a};
    s.entity = composer::Composer::create(std::move(env), {}, *s.window, app);
    s.window->set_root_view(s.entity);
    auto [text, runs] = rich_body();
    s.entity.read(app).body.update(
        app, [&](input::TextInput& t, input::Cx& cx) { t.set_formatted(cx, text, runs); });
    s.image = bench_support::frame_target(s.width, s.height, kScale);
    // The first frame may queue work. Running it and drawing again leaves a settled window, so
    // that the first timed keystroke does not pay for opening.
    draw(s);
    dispatcher->run_until_parked();
    draw(s);
    // The yardstick's paragraphs, shaped at the editor's width.
    size_t start = 0;
    float y = 0;
    // 24 units of margin on each side: lines are 712 wide in the small window and 1392 in the
    // large one. yardstick must wrap at the same width and draw at x 24.
    const float wrap = s.width - 48;
    s.formats = bold_ranges(text, runs);
    while (start < text.size()) {
      // Each paragraph ends in a line feed, so find succeeds each time and the last step puts
      // start at the text's size, which ends the loop.
      const size_t end = text.find('\n', start);
      s.paragraphs.push_back(QString::fromUtf8(text.data() + start, static_cast<int>(end - start)));
      auto layout = std::make_unique<QTextLayout>(s.paragraphs.back(), font);
      // Qt otherwise drops most of the shaping data after endLayout and works it out again on
      // drawing. The yardstick should reshape only the edited paragraph.
      layout->setCacheEnabled(true);
      layout->setFormats(s.formats[s.paragraphs.size() - 1]);
      y += shape(*layout, wrap);
      s.tops.push_back(y);
      s.layouts.push_back(std::move(layout));
      start = end + 1;
    }
  }

  // Breaks the text into lines of the given width, 23 units apart, and returns the height: three
  // lines sit at 0, 23 and 46 and give 69. Any change of text or formats needs this call again
  // before drawing.
  static float shape(QTextLayout& layout, float wrap) {
    layout.beginLayout();
    float h = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(wrap);
      line.setPosition({0, h});
      h += 23;
    }
    layout.endLayout();
    return h;
  }

  void draw(Setup& s) {
    // The image is used again for each frame, so no allocation is timed. The painter ends with the
    // function, leaving the image free for yardstick's own.
    QPainter p(&s.image);
    s.window->draw(p);
  }

  // The caret at the byte, the editor scrolled so that it is in view (`end`: the last line).
  void place(Setup& s, size_t byte, bool end) {
    s.entity.read(app).body.update(app, [&](input::TextInput& t, input::Cx&) {
      t.selected_range = {byte, byte};
    });
    auto& scroll = s.entity.read(app).editor_scroll.state()->scroll;
    // Half the scroll range suits a caret at half the text because the paragraphs are nearly equal
    // in length. The draw after it keeps the jump out of the first timed frame.
    scroll.offset.y = end ? scroll.max.y : scroll.max.y / 2;
    draw(s);
  }

  void keystroke(Setup& s) {
    s.entity.read(app).body.update(
        app, [](input::TextInput& t, input::Cx& cx) { t.replace_text_in_range(cx, std::nullopt, "x"); });
    dispatcher->run_until_parked();
    draw(s);
  }

  // The same visible primitives by hand: the header with its title, icon and three buttons, the field
  // block's labels, values, placeholders, caret and rules, the format bar's icons, and the visible
  // paragraphs with their bold words, the edited one shaped again with its new text.
  void icon(QPainter& p, const char* name, float x, float y, float side, gui::Hsla c) {
    p.drawImage(QPointF(x, y), symbol(name, side, c));
  }
  void label(QPainter& p, const QFont& f, gui::Hsla c, float x, float top, const char* s) {
    // Point plus ascent is top + 14 for every font, so labels given the same top line up: an
    // ascent of 12 puts the point at top + 2, one of 14 at top.
    texts.draw(p, f, c.to_qcolor(), QPointF(x, top + 14 - QFontMetricsF(f).ascent()), QString::fromUtf8(s));
  }
  void yardstick(Setup& s, size_t paragraph, bool end) {
    const theme::Theme& t = theme;
    QString& edited = s.paragraphs[paragraph];
    // Counted in UTF-16 units of this paragraph, the same units as the bold ranges adjusted below.
    const int at = end ? static_cast<int>(edited.size()) : static_cast<int>(edited.size() / 2);
    edited.insert(at, QChar('x'));
    // The bold ranges after the typed letter move on by one; one around it grows.
    QList<QTextLayout::FormatRange> moved = s.formats[paragraph];
    // Works on a copy, so the stored ranges still fit the text once the letter is taken out again.
    // With the letter at 10, a range starting at 12 moves to 13, one covering 8 to 13 grows to 14,
    // and one ending at 10 stays as it is.
    for (auto& r : moved) {
      if (r.start >= at)
        ++r.start;
      else if (r.start + r.length > at)
        ++r.length;
    }
    s.layouts[paragraph]->setText(edited);
    s.layouts[paragraph]->setFormats(moved);
    // The new height is not kept: if the letter adds a line, the paragraphs below stay where they
    // were.
    shape(*s.layouts[paragraph], s.width - 48);
    QPainter p(&s.image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The image still holds the last frame, so the whole of it is painted over first.
    p.fillRect(QRectF(0, 0, s.width, s.height), t.background.to_qcolor());
    // The header's buttons are placed from the right edge, so one set of numbers serves both
    // widths.
    const float right = s.width;
    // The header: the title, the discard icon, "Allega", "Più tardi" and the send button.
    label(p, medium, t.text, (right - 410) / 2, 17.2f, "Nuovo messaggio");
    icon(p, "trash", right - 362.7f, 19, 14, t.text_secondary);
    // The blur reaches 6 units past the box, rounded up to whole pixels, so the image starts that
    // much further left and up. Its box lies at y 9 and the button at 7, so the shadow falls 2
    // units lower.
    const float pad = std::ceil(6 * kScale) / kScale;
    p.drawImage(QPointF(right - 332.7f - pad, 9 - pad), button_shadow_narrow);
    bench_support::plain_rounded(p, QRectF(right - 332.7f, 7, 99.4f, 38), 14, t.surface.to_qcolor(),
                                 t.border.to_qcolor());
    icon(p, "paperclip", right - 315.7f, 19, 14, t.text);
    label(p, medium, t.text, right - 293.7f, 17.2f, "Allega");
    p.drawImage(QPointF(right - 225.3f - pad, 9 - pad), button_shadow_wide);
    bench_support::plain_rounded(p, QRectF(right - 225.3f, 7, 113.6f, 38), 14, t.surface.to_qcolor(),
                                 t.border.to_qcolor());
    icon(p, "clock", right - 208.3f, 19, 14, t.text);
    label(p, medium, t.text, right - 186.3f, 17.2f, "Più tardi");
    bench_support::plain_rounded(p, QRectF(right - 103.7f, 7, 87.7f, 38), 14, t.disabled_fill.to_qcolor(),
                                 std::nullopt);
    icon(p, "paperplane.fill", right - 87.7f, 19, 14, t.on_primary);
    label(p, medium, t.on_primary, right - 65.7f, 17.2f, "Invia");
    // The fields.
    label(p, small, t.text_muted, 24, 66.9f, "Da");
    label(p, font, t.text, 94, 66.2f, "Anna · anna@example.org");
    label(p, small, t.text_muted, 24, 111.9f, "A");
    label(p, font, t.text_muted, 94, 110, "Nome o indirizzo");
    // The caret is drawn in the empty address field, before its placeholder, not in the body.
    p.fillRect(QRectF(94, 111, 1.5, 18), t.accent.to_qcolor());
    label(p, small, t.text, right - 92.9f, 111.9f, "Cc e Ccn");
    label(p, small, t.text_muted, 24, 156.9f, "Oggetto");
    label(p, font, t.text_muted, 94, 155, "Di cosa si tratta?");
    const QColor rule = t.border.to_qcolor();
    p.fillRect(QRectF(0, 52, right, 1), rule);
    p.fillRect(QRectF(24, 97, right - 48, 1), rule);
    p.fillRect(QRectF(24, 142, right - 48, 1), rule);
    p.fillRect(QRectF(0, 187, right, 1), rule);
    p.fillRect(QRectF(0, 228, right, 1), rule);
    // The format bar.
    const std::pair<float, const char*> marks[] = {
        {24.5f, "bold"},  {54.5f, "italic"},       {84.5f, "underline"},    {114.5f, "strikethrough"},
        {159.5f, "link"}, {189.5f, "list.bullet"}, {219.5f, "list.number"}, {264.5f, "textformat.clear"}};
    for (const auto& [x, name] : marks)
      icon(p, name, x, 200.5f, 15, t.text_secondary);
    p.fillRect(QRectF(144, 200, 1, 16), rule);
    p.fillRect(QRectF(249, 200, 1, 16), rule);
    icon(p, "sparkle", right - 133.1f, 201.5f, 13, t.text_secondary);
    label(p, small, t.text_secondary, right - 114.1f, 199.9f, "Scrivi con l'AI");
    // The body.
    p.setPen(t.text.to_qcolor());
    // The body starts just under the rule at 228, which leaves 451 units of height in the small
    // window and 671 in the large one.
    const float view_top = 229, view_height = s.height - view_top;
    // At the end, the last paragraph's bottom meets the view's bottom: a body 5000 high in a view
    // of 451 is shifted by 4549. In the middle, the edited paragraph's bottom sits at half the
    // view's height.
    const float offset = end ? s.tops.back() - view_height : s.tops[paragraph] - view_height / 2;
    // A paragraph cut by the view's top is drawn whole, and without the clip would run over the
    // format bar.
    p.setClipRect(QRectF(0, view_top, s.width, view_height));
    for (size_t i = 0; i < s.layouts.size(); ++i) {
      const float top = (i == 0 ? 0 : s.tops[i - 1]) - offset;
      // Skips paragraphs that start below the view or end above it, so the cost follows what is
      // visible and not the length of the body.
      if (top > view_height || s.tops[i] - offset < 0) continue;
      s.layouts[i]->draw(&p, QPointF(24, view_top + top));
    }
    // Takes the letter out again so that each round edits the same text. The layout keeps it until
    // the next round sets its text anew.
    edited.remove(at, 1);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Takes a copy because sorting would disturb the order of the samples. For 60 samples it returns
// the 31st smallest; with none it returns 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Figures {
  std::vector<double> window_ms, raw_ms;
};
Figures figures[2][2];  // [size][middle, end]

void run(benchmark::State& state, int size, bool end) {
  Fixture& f = fixture();
  Setup& s = f.setups[size];
  // Opening happens before the loop, so it is not timed, and only for the first run of each size.
  if (!s.window) f.open(s);
  // Read afresh because the letters typed by an earlier run stay in the body; the caret for the
  // end must follow them.
  const size_t length = s.entity.read(f.app).body.read(f.app).text->size();
  const size_t paragraph = end ? s.paragraphs.size() - 1 : s.paragraphs.size() / 2;
  Figures& out = figures[size][end ? 1 : 0];
  f.place(s, end ? length : length / 2, end);
  // Window and yardstick take turns, so a slow spell of the machine falls on both. Each half is
  // timed by hand, as the library's own figure covers the two together.
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    f.keystroke(s);
    out.window_ms.push_back(ms_since(t0));
    t0 = std::chrono::steady_clock::now();
    f.yardstick(s, paragraph, end);
    out.raw_ms.push_back(ms_since(t0));
  }
}

void BM_Middle760(benchmark::State& s) {
  run(s, 0, false);
}
void BM_End760(benchmark::State& s) {
  run(s, 0, true);
}
void BM_Middle1440(benchmark::State& s) {
  run(s, 1, false);
}
void BM_End1440(benchmark::State& s) {
  run(s, 1, true);
}
// A fixed count gives every case the same number of samples and keeps the body from growing by
// more than 60 letters a run.
BENCHMARK(BM_Middle760)->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_End760)->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_Middle1440)->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_End1440)->Unit(benchmark::kMillisecond)->Iterations(60);

void summary() {
  const char* sizes[] = {"760x680@2", "1440x900@2"};
  std::printf("\na keystroke in a 50 KB rich body, edit to painted frame (medians)\n");
  for (int size = 0; size < 2; ++size)
    for (int end = 0; end < 2; ++end) {
      const Figures& f = figures[size][end];
      const double w = median(f.window_ms), r = median(f.raw_ms);
      // A case left out by a benchmark filter has no samples, so its medians are 0 and the ratio
      // prints as 0 instead of dividing by zero. Otherwise 6 ms against 5 ms prints 1.20x.
      std::printf(
          "  %-11s %-6s window %.2f ms, plain painter %.2f ms, ratio %.2fx (at most 1.5x, under 8 ms)\n",
          sizes[size], end ? "end" : "middle", w, r, r > 0 ? w / r : 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Must follow the runs, which fill the figures it reads.
  summary();
  benchmark::Shutdown();
  return 0;
}
