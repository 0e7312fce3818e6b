// A keystroke in a 50 KB rich body of the composer window, in the middle and at the end, from the edit to
// the painted frame of the whole window, at 760x680 and 1440x900, both at scale 2. The yardstick, in the
// same run and in alternating rounds, is a plain QPainter routine drawing the same visible primitives (the
// header and field texts, the rules, the visible body lines) from layouts shaped once, reshaping only the
// edited line each time.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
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

#include "corvenzo/assets/assets.hpp"
#include "corvenzo/rich/runs.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/views/composer/composer.hpp"
#include "gui/animation.hpp"
#include "gui/desktop.hpp"
#include "gui/testing.hpp"
#include "gui/testing_desktop.hpp"
#include "support/yardstick.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace corvenzo;
using test_support::must;
namespace composer = views::composer;

constexpr float kScale = 2;

// 50 KB of paragraphs of about 300 bytes, every fourth word bold.
std::pair<std::string, rich::Runs> rich_body() {
  const char* words[] = {"preventivo", "cantiere",  "consegna",  "fattura", "riunione", "progetto",
                         "lunedì",     "materiali", "revisione", "grazie",  "allegato", "scadenza"};
  std::string text;
  rich::Runs runs;
  size_t i = 0;
  while (text.size() < 50 * 1024) {
    for (size_t len = 0; len < 300;) {
      std::string w = std::string(words[i % std::size(words)]) + " ";
      rich::Attrs a;
      a.b = i % 4 == 0;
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

struct Setup {
  float width = 0, height = 0;
  gui::Window* window = nullptr;
  gui::Entity<composer::Composer> entity;
  QImage image;
  // The yardstick's own state: one layout per paragraph, shaped once.
  std::vector<QString> paragraphs;
  std::vector<std::unique_ptr<QTextLayout>> layouts;
  std::vector<float> tops;
};

struct Fixture {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(app);
  std::shared_ptr<gui::testing::TestDesktop> desktop = gui::testing::TestDesktop::install(app);
  test_support::TempDir dir{"corvenzo-bench-typing"};
  std::shared_ptr<mail_core::store::MailStore> store;
  QFont font{"DejaVu Sans"};
  QFont bold{"DejaVu Sans"};
  Setup setups[2];

  Fixture() {
    gui::set_still_mode(true);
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
  }

  void open(Setup& s) {
    gui::WindowOptions o;
    o.title = "Preventivo";
    o.bounds = {{0, 0}, {s.width, s.height}};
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
    draw(s);
    dispatcher->run_until_parked();
    draw(s);
    // The yardstick's paragraphs, shaped at the editor's width.
    size_t start = 0;
    float y = 0;
    const float wrap = s.width - 48;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      s.paragraphs.push_back(QString::fromUtf8(text.data() + start, static_cast<int>(end - start)));
      auto layout = std::make_unique<QTextLayout>(s.paragraphs.back(), font);
      y += shape(*layout, wrap);
      s.tops.push_back(y);
      s.layouts.push_back(std::move(layout));
      start = end + 1;
    }
  }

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
    QPainter p(&s.image);
    s.window->draw(p);
  }

  // The caret at the byte, the editor scrolled so that it is in view (`end`: the last line).
  void place(Setup& s, size_t byte, bool end) {
    s.entity.read(app).body.update(app, [&](input::TextInput& t, input::Cx&) {
      t.selected_range = {byte, byte};
    });
    auto& scroll = s.entity.read(app).editor_scroll.state()->scroll;
    scroll.offset.y = end ? scroll.max.y : scroll.max.y / 2;
    draw(s);
  }

  void keystroke(Setup& s) {
    s.entity.read(app).body.update(
        app, [](input::TextInput& t, input::Cx& cx) { t.replace_text_in_range(cx, std::nullopt, "x"); });
    dispatcher->run_until_parked();
    draw(s);
  }

  // The same visible primitives by hand: the field block's texts and rules, the visible paragraphs, the
  // edited one shaped again with its new text.
  void yardstick(Setup& s, size_t paragraph, bool end) {
    QString& edited = s.paragraphs[paragraph];
    edited.insert(end ? edited.size() : edited.size() / 2, QChar('x'));
    s.layouts[paragraph]->setText(edited);
    shape(*s.layouts[paragraph], s.width - 48);
    QPainter p(&s.image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.fillRect(QRectF(0, 0, s.width, s.height), QColor(248, 249, 251));
    p.setFont(font);
    p.setPen(QColor(30, 30, 30));
    const char* labels[] = {"Da",
                            "A",
                            "Oggetto",
                            "Anna · anna@example.org",
                            "Preventivo",
                            "Invia",
                            "Allega",
                            "Più tardi",
                            "Nuovo messaggio",
                            "Cc e Ccn",
                            "Scrivi con l'AI"};
    float y = 20;
    for (const char* l : labels) {
      p.drawText(QPointF(24, y), QString::fromUtf8(l));
      y += 14;
    }
    for (float r : {52.f, 97.f, 142.f, 187.f, 228.f})
      p.fillRect(QRectF(0, r, s.width, 1), QColor(225, 228, 232));
    const float view_top = 252, view_height = s.height - view_top;
    const float offset = end ? s.tops.back() - view_height : s.tops[paragraph] - view_height / 2;
    p.setClipRect(QRectF(0, view_top, s.width, view_height));
    for (size_t i = 0; i < s.layouts.size(); ++i) {
      const float top = (i == 0 ? 0 : s.tops[i - 1]) - offset;
      if (top > view_height || s.tops[i] - offset < 0) continue;
      s.layouts[i]->draw(&p, QPointF(24, view_top + top));
    }
    edited.remove(end ? edited.size() - 1 : edited.size() / 2, 1);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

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
  if (!s.window) f.open(s);
  const size_t length = s.entity.read(f.app).body.read(f.app).text->size();
  const size_t paragraph = end ? s.paragraphs.size() - 1 : s.paragraphs.size() / 2;
  Figures& out = figures[size][end ? 1 : 0];
  f.place(s, end ? length : length / 2, end);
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
  summary();
  benchmark::Shutdown();
  return 0;
}
