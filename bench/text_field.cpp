// Keystroke to frame in a long rich text field: a 2,000-line body with marks and links inside a scrolled page
// of a 1440x900 window at scale 2. Each step is one key (a typed letter, then a backspace) dispatched to the
// focused field and the frame drawn after it. The yardstick, in the same run, is plain QPainter work on the
// same lines: the visible ones drawn from QTextLayouts shaped beforehand, the edited one shaped again.
#include <benchmark/benchmark.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "corvenzo/input/actions.hpp"
#include "corvenzo/input/text_input.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "gui/testing.hpp"

namespace {

using corvenzo::input::Cx;
using corvenzo::input::TextInput;
namespace rich = corvenzo::rich;

constexpr size_t kLines = 2000;
constexpr size_t kEditedLine = 1000;
constexpr float kWidth = 1440, kHeight = 900, kScale = 2;
constexpr float kFieldWidth = 900, kLineHeight = 20, kTextSize = 14;
// Where the field starts on the page, and how far the page is scrolled: the edited line is on screen.
constexpr float kFieldTop = 180;
constexpr float kScroll = kFieldTop + kEditedLine * kLineHeight - 400;

const char* const kWords[] = {"mail",   "archive", "reply", "folder", "thread", "sender", "draft",
                              "search", "label",   "inbox", "sync",   "server", "outbox", "notes"};

// The body: each line a sentence of words; some words bold, italic or linked.
struct Body {
  std::string text;
  rich::Runs runs;
  std::vector<std::string> lines;
  std::vector<std::vector<std::pair<size_t, rich::Attrs>>> marks;  // per line, without the line feed
};

Body make_body() {
  Body b;
  for (size_t i = 0; i < kLines; ++i) {
    std::string line = "Line " + std::to_string(i) + ":";
    std::vector<std::pair<size_t, rich::Attrs>> pieces{{line.size(), {}}};
    for (size_t w = 0; w < 9; ++w) {
      const std::string word = std::string(" ") + kWords[(i * 7 + w * 3) % 14];
      rich::Attrs a;
      if ((i + w) % 11 == 0) a.b = true;
      if ((i + w) % 13 == 0) a.i = true;
      if ((i + w) % 17 == 0) a.a = "https://example.com/" + std::to_string(i);
      line += word;
      pieces.emplace_back(word.size(), a);
    }
    b.marks.push_back(pieces);
    if (i + 1 < kLines) pieces.back().first += 1;  // the line feed
    for (auto& [len, a] : pieces)
      b.runs.push_back(len, a);
    b.text += line;
    if (i + 1 < kLines) b.text += '\n';
    b.lines.push_back(std::move(line));
  }
  b.runs.normalize();
  return b;
}

struct FieldPage {
  gui::App app;
  gui::testing::TestWindow w{app, {kWidth, kHeight}, kScale};
  gui::Entity<TextInput> field;
  QImage image{static_cast<int>(kWidth * kScale), static_cast<int>(kHeight* kScale),
               QImage::Format_ARGB32_Premultiplied};
  bool typed = false;

  FieldPage() {
    image.setDevicePixelRatio(kScale);
    app.set_clipboard(std::make_shared<gui::MemoryClipboard>());
    app.set_asset_source(std::make_shared<gui::EmbeddedAssets>());
    app.set_global(corvenzo::theme::Theme::create(false, 0));
    corvenzo::input::bind_keys(app);
    TextInput blank("", true);
    blank.runs = rich::Runs{};
    blank.line_height = kLineHeight;
    blank.text_size = kTextSize;
    field = app.new_entity<TextInput>(std::move(blank));
    const Body body = make_body();
    field.update(app, [&](TextInput& t, Cx& cx) {
      t.set_formatted(cx, body.text, body.runs);
      size_t caret = 0;
      for (size_t i = 0; i < kEditedLine; ++i)
        caret += body.lines[i].size() + 1;
      t.move_to(caret + body.lines[kEditedLine].size());
    });
    w.window().set_root([this](gui::Window& window, gui::App& a) {
      const auto& th = a.global<corvenzo::theme::Theme>();
      return gui::into_any(gui::div()
                               .id("page")
                               .size_full()
                               .overflow_y_scroll()
                               .bg(gui::solid(th.background))
                               .text_color(th.text)
                               .child(gui::div()
                                          .flex_col()
                                          .p(24)
                                          .gap(12)
                                          .child(gui::div().h(kFieldTop - 24 - 12).child("Nuovo messaggio"))
                                          .child(gui::div().w(kFieldWidth).child(gui::view(field)))));
    });
    draw();
    draw();  // the field takes its full height
    w.window().focus(field.read(app).focus_handle);
    w.simulate_scroll({kWidth / 2, kHeight / 2}, {0, -kScroll});
    draw();
  }
  void draw() {
    QPainter p(&image);
    w.window().draw(p);
  }
  // One key: a letter typed through the input method path (the way the platform window hands unhandled
  // printable keys to the field), or a backspace through its binding; then the frame.
  void keystroke() {
    gui::Window& window = w.window();
    if (!typed) {
      auto k = gui::Keystroke::parse("x");
      if (!window.dispatch_event(gui::KeyDownEvent{*k, false}))
        if (auto h = window.input_handler()) {
          gui::App::DispatchGuard guard(app);
          h->replace_text_in_range(std::nullopt, "x");
        }
    } else {
      window.dispatch_event(gui::KeyDownEvent{*gui::Keystroke::parse("backspace"), false});
    }
    typed = !typed;
    draw();
  }
};

// The same visible lines with nothing between them and QPainter.
struct PlainPainter {
  Body body = make_body();
  std::vector<std::unique_ptr<QTextLayout>> layouts;
  QFont font{"DejaVu Sans"};
  QImage image{static_cast<int>(kWidth * kScale), static_cast<int>(kHeight* kScale),
               QImage::Format_ARGB32_Premultiplied};
  bool typed = false;

  PlainPainter() {
    image.setDevicePixelRatio(kScale);
    font.setPixelSize(static_cast<int>(kTextSize));
    layouts.resize(kLines);
    for (size_t i = 0; i < kLines; ++i)
      shape(i);
  }
  void shape(size_t i) {
    auto l = std::make_unique<QTextLayout>(QString::fromStdString(body.lines[i]), font, &image);
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    opt.setUseDesignMetrics(true);
    l->setTextOption(opt);
    // The marks of the line, as the field draws them.
    QList<QTextLayout::FormatRange> formats;
    int at = 0;
    for (const auto& [len, a] : body.marks[i]) {
      QTextLayout::FormatRange r;
      r.start = at;
      r.length = static_cast<int>(len);
      at += r.length;
      QFont f = font;
      if (a.b) f.setWeight(QFont::Bold);
      if (a.i) f.setItalic(true);
      r.format.setFont(f);
      r.format.setForeground(a.a ? QColor(13, 68, 232) : QColor(20, 20, 24));
      if (a.a) r.format.setFontUnderline(true);
      formats.push_back(r);
    }
    l->setFormats(formats);
    l->setCacheEnabled(true);
    l->beginLayout();
    float y = 0;
    for (QTextLine line = l->createLine(); line.isValid(); line = l->createLine()) {
      line.setLineWidth(kFieldWidth);
      line.setPosition(QPointF(0, y));
      y += kLineHeight;
    }
    l->endLayout();
    layouts[i] = std::move(l);
  }
  void keystroke() {
    std::string& line = body.lines[kEditedLine];
    if (!typed) {
      line += 'x';
      body.marks[kEditedLine].back().first += 1;
    } else {
      line.pop_back();
      body.marks[kEditedLine].back().first -= 1;
    }
    typed = !typed;
    shape(kEditedLine);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.fillRect(QRectF(0, 0, kWidth, kHeight), QColor(250, 250, 251));
    const float top = kFieldTop - kScroll;
    p.setPen(QColor(20, 20, 24));
    for (size_t i = 0; i < kLines; ++i) {
      const float y = top + kLineHeight * static_cast<float>(i);
      if (y + kLineHeight < 0) continue;
      if (y > kHeight) break;
      layouts[i]->draw(&p, QPointF(24, y));
    }
    p.fillRect(QRectF(24 + layouts[kEditedLine]->lineAt(0).naturalTextWidth(),
                      top + kLineHeight * kEditedLine + 1, 1.5, kLineHeight - 2),
               QColor(13, 68, 232));
  }
};

void BM_KeystrokeToFrame(benchmark::State& state) {
  FieldPage page;
  for (auto _ : state)
    page.keystroke();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeystrokeToFrame)->Unit(benchmark::kMillisecond);

void BM_PlainQPainterYardstick(benchmark::State& state) {
  PlainPainter plain;
  for (auto _ : state)
    plain.keystroke();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainQPainterYardstick)->Unit(benchmark::kMillisecond);

double ms_since(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
}

// The two take turns, step by step, so that a busy machine slows both alike; medians and minima of 300.
void summary() {
  FieldPage page;
  PlainPainter plain;
  for (int i = 0; i < 20; ++i) {
    page.keystroke();
    plain.keystroke();
  }
  std::vector<double> field, yard;
  for (int i = 0; i < 300; ++i) {
    auto a = std::chrono::steady_clock::now();
    page.keystroke();
    field.push_back(ms_since(a));
    a = std::chrono::steady_clock::now();
    plain.keystroke();
    yard.push_back(ms_since(a));
  }
  std::sort(field.begin(), field.end());
  std::sort(yard.begin(), yard.end());
  const double fm = field[field.size() / 2], ym = yard[yard.size() / 2];
  const auto ft = page.w.window().stats().last_frame;
  std::printf("\nkeystroke to frame, 2,000-line rich body, 1440x900@2 (300 alternating steps):\n");
  std::printf("  median: field %.2f ms, plain QPainter %.2f ms, ratio %.2fx\n", fm, ym, fm / ym);
  std::printf("  fastest: field %.2f ms, plain QPainter %.2f ms, ratio %.2fx\n", field.front(), yard.front(),
              field.front() / yard.front());
  std::printf(
      "  target: at most 1.5x and under 8 ms; the field's last frame: prepaint %.2f ms, paint %.2f ms\n",
      ft.prepaint, ft.paint);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication qt(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  summary();
  return 0;
}
