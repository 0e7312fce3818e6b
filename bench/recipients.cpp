// The To row on a 100,000-message archive: one keystroke (a typed "2" after "p1", then a backspace) to the
// frame that shows its ten suggestions, in a 760x520 window at scale 2. The contact query runs on the main
// thread at every change, so the whole step is timed: dispatch, query, build, layout and paint. The
// yardstick, in the same run, is the same query called directly plus plain QPainter drawing the same rows
// (panel, avatar, initials, name, address) and the typed text.
//
// The stored composer state: reading and writing the JSON of a reply with two nested drafts and an
// attachment, against nlohmann's parse and dump of the same text.
#include <benchmark/benchmark.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "corvenzo/assets/assets.hpp"
#include "corvenzo/input/actions.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/ui/identity.hpp"
#include "corvenzo/views/composer/state.hpp"
#include "corvenzo/views/recipients/recipient_field.hpp"
#include "gui/animation.hpp"
#include "gui/testing.hpp"
#include "support/archive_gen.hpp"
#include "support/shaped_text.hpp"
#include "test_support/result.hpp"

namespace {

namespace recipients = corvenzo::views::recipients;
namespace composer = corvenzo::views::composer;
using mail_core::store::MailStore;
using test_support::must;

// Logical units; the images on both sides are 1520x1040 device pixels.
constexpr float kWidth = 760, kHeight = 520, kScale = 2;

// Opened once and shared by the field and the plain painter, so both query the same open store and
// neither has the advantage of a warmer one.
std::shared_ptr<MailStore> archive() {
  static std::shared_ptr<MailStore> store =
      std::make_shared<MailStore>(must(MailStore::open(bench_support::ensure_archive(100'000))));
  return store;
}

// The measured side: a real window holding one recipient field, painted into an image. The window
// is built on app, so app must stay declared before it. Between steps the text is "p1" or "p12",
// and typed tells which.
struct FieldPage {
  gui::App app;
  gui::testing::TestWindow w{app, {kWidth, kHeight}, kScale};
  gui::Entity<recipients::RecipientField> field;
  QImage image{static_cast<int>(kWidth * kScale), static_cast<int>(kHeight* kScale),
               QImage::Format_ARGB32_Premultiplied};
  bool typed = false;

  FieldPage() {
    // The painter then works in logical units and scales by two itself.
    image.setDevicePixelRatio(kScale);
    // Where the first font is not installed Qt uses DejaVu Sans, the font PlainPainter draws with.
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    corvenzo::ui::field::install_font_substitutions();
    app.set_clipboard(std::make_shared<gui::MemoryClipboard>());
    app.set_asset_source(std::make_shared<corvenzo::Assets>());
    // The root below reads the theme at every build, so it must be set before the first draw.
    app.set_global(corvenzo::theme::Theme::create(false, 0));
    corvenzo::input::bind_keys(app);
    // The address given here is the one PlainPainter removes from its own list; change both
    // together.
    field =
        recipients::RecipientField::create(archive(), {"a1@example.it"}, "Nome o indirizzo", w.window(), app);
    w.window().set_root([this](gui::Window&, gui::App& a) {
      const auto& t = a.global<corvenzo::theme::Theme>();
      return gui::into_any(gui::div()
                               .size_full()
                               .bg(gui::solid(t.background))
                               .text_color(t.text)
                               .text_size(14)
                               .p(24)
                               .child(gui::div().w(700).child(gui::view(field))));
    });
    draw();
    // The field is drawn, focused and drawn again before any text goes in, so that the insertion
    // meets a field that has already been painted with the focus.
    w.window().focus(field.read(app).focus_handle);
    draw();
    insert("p1");
    draw();
    // With a shorter list the frame would paint fewer rows than the comparison is about, so the
    // run ends here instead of printing a misleading ratio.
    if (field.read(app).suggestions.size() != recipients::kMaxSuggestions) {
      std::fprintf(stderr, "expected ten suggestions, got %zu\n", field.read(app).suggestions.size());
      std::exit(1);
    }
  }
  void draw() {
    QPainter p(&image);
    w.window().draw(p);
  }
  // Hands text straight to the window's input handler, with no key event. Without a handler it
  // does nothing and says nothing; the check of the suggestions in the constructor would catch
  // that for "p1".
  void insert(std::string_view text) {
    if (auto h = w.window().input_handler()) {
      gui::App::DispatchGuard guard(app);
      h->replace_text_in_range(std::nullopt, std::string(text));
    }
  }
  // A typed "2" through the input method path, or a backspace through its binding; then the frame.
  void keystroke() {
    // The key event goes first, as a real key would, and the text is inserted only if nothing took
    // the event. Backspace has no such second path: it depends on the bindings installed by
    // bind_keys.
    if (!typed) {
      auto k = gui::Keystroke::parse("2");
      if (!w.window().dispatch_event(gui::KeyDownEvent{*k, false})) insert("2");
    } else {
      w.window().dispatch_event(gui::KeyDownEvent{*gui::Keystroke::parse("backspace"), false});
    }
    // Two calls bring the text back to where it was, so it does not grow however many steps are
    // run.
    typed = !typed;
    draw();
  }
};

// A soft shadow the plain way: a rounded rectangle's mask blurred once (three box passes), then drawn 1:1.
QImage soft_shadow(QSizeF box, double radius, double blur, QColor colour) {
  // Room for the blur on every side, in device pixels. For the 340x456 panel and a blur of 6, pad
  // is 12 and the image is 704x936.
  const int pad = static_cast<int>(std::ceil(blur * kScale));
  const int w = static_cast<int>(box.width() * kScale) + 2 * pad,
            h = static_cast<int>(box.height() * kScale) + 2 * pad;
  // Coverage from 0 to 1 is kept in floats, so the six averaging sweeps do not each round to a
  // whole alpha step.
  std::vector<float> a(static_cast<size_t>(w) * h, 0), tmp(a.size());
  {
    QImage mask(w, h, QImage::Format_Alpha8);
    mask.fill(0);
    QPainter m(&mask);
    m.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addRoundedRect(QRectF(pad, pad, box.width() * kScale, box.height() * kScale), radius * kScale,
                        radius * kScale);
    m.fillPath(path, Qt::black);
    // Painting ends before the pixels are read. They are read by scan line because the rows of a
    // QImage are padded to four bytes, so they need not be w bytes apart.
    m.end();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        a[static_cast<size_t>(y) * w + x] = static_cast<float>(mask.constScanLine(y)[x]) / 255.0f;
  }
  // Each pass spreads the edge by r pixels, so three reach at most pad and the shadow is not cut
  // off: pad 12 gives r 4 and a reach of 12, pad 22 gives r 7 and 21. At least 1, or a tiny pad
  // would give no blur at all.
  const int r = std::max(1, pad / 3);
  for (int pass = 0; pass < 3; ++pass) {
    // Rows are averaged from a into tmp, then columns from tmp back into a, so no sum reads a
    // value already changed in the same sweep. Two sweeps of 2r + 1 samples equal one square box
    // at far less cost. At the borders the edge pixel is repeated.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        float sum = 0;
        for (int k = -r; k <= r; ++k)
          sum += a[static_cast<size_t>(y) * w + std::clamp(x + k, 0, w - 1)];
        tmp[static_cast<size_t>(y) * w + x] = sum / static_cast<float>(2 * r + 1);
      }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        float sum = 0;
        for (int k = -r; k <= r; ++k)
          sum += tmp[static_cast<size_t>(std::clamp(y + k, 0, h - 1)) * w + x];
        a[static_cast<size_t>(y) * w + x] = sum / static_cast<float>(2 * r + 1);
      }
  }
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < w; ++x) {
      // Coverage scales the colour's own alpha: half coverage of alpha 20 gives 10. Fractions are
      // cut off.
      const int alpha =
          static_cast<int>(a[static_cast<size_t>(y) * w + x] * static_cast<float>(colour.alpha()));
      // The image format stores colours already multiplied by alpha, so a plain qRgba value would
      // draw too bright.
      line[x] = qPremultiply(qRgba(colour.red(), colour.green(), colour.blue(), alpha));
    }
  }
  // With the ratio set, one image pixel falls on one pixel of the target and the shadow is not
  // resampled.
  out.setDevicePixelRatio(kScale);
  return out;
}

// The same query and the same rows with nothing between them and QPainter; the panel's three soft shadows
// are blurred once beforehand and drawn as images.
struct PlainPainter {
  // The same size and format as the field's image, so filling and blending cost the same per pixel
  // on both sides.
  QImage image{static_cast<int>(kWidth * kScale), static_cast<int>(kHeight* kScale),
               QImage::Format_ARGB32_Premultiplied};
  QFont font{"DejaVu Sans"}, small{"DejaVu Sans"}, initials{"DejaVu Sans"};
  bool typed = false;
  size_t rows = 0;
  // Shaped once and kept, as the layer's painters keep their shaped texts from keystroke to keystroke.
  bench_support::ShapedTexts texts;

  PlainPainter() {
    image.setDevicePixelRatio(kScale);
    font.setPixelSize(14);
    small.setPixelSize(12);
    initials.setPixelSize(12);
    initials.setWeight(QFont::DemiBold);
    // Ten rows of 44 and 8 of padding above and below: 456 high. The shadows are made for this
    // full list and are not remade per step.
    const QSizeF panel(340, 16 + 44.0 * static_cast<double>(recipients::kMaxSuggestions));
    shadows.push_back({soft_shadow(panel, 20, 6, QColor(0, 0, 0, 20)), 3, 6});
    shadows.push_back({soft_shadow(panel, 20, 11, QColor(0, 0, 0, 18)), 11, 11});
    shadows.push_back({soft_shadow(panel, 20, 15, QColor(0, 0, 0, 10)), 26, 15});
  }
  // blur must be the value passed to soft_shadow, because the drawing uses it as the width of the
  // margin around the box; dy is how far the shadow drops.
  struct Shadow {
    QImage image;
    double dy, blur;
  };
  std::vector<Shadow> shadows;
  void keystroke() {
    // The first step asks for "p12", like the field's first keystroke after its "p1", so the two
    // sides run the same queries in the same order.
    const std::string text = typed ? "p1" : "p12";
    typed = !typed;
    // The query is part of the timed step, as it is in the field. If it fails the list is empty
    // and the panel is drawn without rows.
    auto found = archive()->contact_suggestions(text, recipients::kMaxSuggestions);
    std::vector<mail_core::models::MailAddress> list = found ? std::move(*found) : decltype(list){};
    // Removed after the limit was applied, so the list can hold fewer than kMaxSuggestions.
    std::erase_if(list, [](const auto& a) { return a.address == "a1@example.it"; });
    rows = list.size();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.fillRect(QRectF(0, 0, kWidth, kHeight), QColor(250, 250, 251));
    p.setFont(font);
    p.setPen(QColor(20, 20, 24));
    texts.draw(p, QRectF(24, 24, 600, 20), Qt::AlignVCenter, QString::fromStdString(text));
    // The caret, placed by a fixed 8 units a character and not by measuring: for "p12" it stands
    // at 48.
    p.fillRect(QRectF(24 + 8.0 * static_cast<double>(text.size()), 26, 1.5, 16), QColor(13, 68, 232));
    // The image carries its blur margin, so its corner lies that far up and left of the box. With
    // blur 6 and dy 3 it is drawn at (18, 47), which puts the shadow's box at (24, 53), 3 below
    // the panel.
    for (const Shadow& sh : shadows)
      p.drawImage(QPointF(24 - sh.blur, 50 + sh.dy - sh.blur), sh.image);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(24, 50, 340, 16 + 44.0 * static_cast<double>(list.size())), 20, 20);
    p.fillPath(panel, QColor(255, 255, 255));
    p.setPen(QColor(220, 220, 226));
    p.drawPath(panel);
    for (size_t i = 0; i < list.size(); ++i) {
      // 8 below the panel's top, then 44 a row: the tenth row starts at 454 and ends at 498,
      // inside a panel that ends at 506.
      const double top = 58 + 44.0 * static_cast<double>(i);
      // One row is painted as highlighted, to include the cost of a selected suggestion.
      if (i == 1) {
        QPainterPath hi;
        hi.addRoundedRect(QRectF(32, top, 324, 44), 12, 12);
        p.fillPath(hi, QColor(230, 238, 255));
      }
      // Without this the pen left from the panel's border or the previous row would outline the
      // avatar.
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(120, 140, 200));
      p.drawEllipse(QRectF(40, top + 7, 30, 30));
      const std::string name = list[i].display_name();
      p.setFont(initials);
      p.setPen(QColor(255, 255, 255));
      texts.draw(p, QRectF(40, top + 7, 30, 30), Qt::AlignCenter,
                 QString::fromStdString(corvenzo::ui::identity::initials(name)));
      p.setFont(font);
      p.setPen(QColor(20, 20, 24));
      texts.draw(p, QRectF(80, top + 5, 260, 18), Qt::AlignVCenter, QString::fromStdString(name));
      p.setFont(small);
      p.setPen(QColor(100, 100, 110));
      texts.draw(p, QRectF(80, top + 23, 260, 16), Qt::AlignVCenter, QString::fromStdString(list[i].address));
    }
  }
};

// A reply large enough for the text handling to show. Its quotes and line breaks must be escaped
// in JSON, and its accented letters take several bytes, so the reader and writer cannot simply
// copy plain runs.
composer::ComposerState sample_state() {
  composer::ComposerState s;
  s.kind = composer::ComposeKind::ReplyAll;
  s.account_id = "0F8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A5B";
  s.to = "\"Rossi, Mario\" <mario.rossi@example.it>, Anna Bianchi <anna@studio.it>, luca@posta.it";
  s.cc = "Ufficio acquisti <acquisti@example.it>";
  s.subject = "Re: Preventivo per la ristrutturazione dell'ufficio";
  std::string body;
  for (int i = 0; i < 20; ++i)
    body += "Buongiorno a tutti, vi scrivo per confermare il preventivo \"definitivo\" è pronto.\n";
  s.body = body;
  // JSON held as a string: its quotes are escaped when the state is written and restored when it
  // is read.
  s.body_format = R"([[10,{"b":true}],[40,{}],[12,{"i":true,"a":"https://example.it/"}],[1600,{}]])";
  s.quoted = "> " + body;
  s.in_reply_to = "<CAF1234567890@mail.example.it>";
  s.references = {"<CAF1234567889@mail.example.it>", "<CAF1234567890@mail.example.it>"};
  s.original_id = "A1|INBOX|123|456";
  s.attachments = {
      {"/home/u/.local/share/Corvenzo-Next/Outbox/X/0-preventivo.pdf", "preventivo.pdf", 182734}};
  mail_core::models::AgentDraft d;
  d.id = "7C1D2E3F-4A5B-4E5F-8A9B-0F8E2A4C1B3D";
  d.accountId = s.account_id;
  d.to = s.to;
  d.subject = s.subject;
  d.body = body;
  d.agentName = "Tu";
  d.createdAt = base::UtcInstant::from_unix(1'700'000'000, 250'000'000);
  d.bodyFormat = s.body_format;
  // The same draft is stored twice, so the long body occurs four times in the state: as body, in
  // quoted and in each draft.
  s.draft = d;
  s.opened_draft = d;
  return s;
}

double ms_since(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
}

// The page, its first frames and the typing of "p1" come before the loop and are not timed. The
// iterations alternate between typing and deleting, so the figure is a mean of the two.
void BM_KeystrokeToFrame(benchmark::State& state) {
  FieldPage page;
  for (auto _ : state)
    page.keystroke();
}
BENCHMARK(BM_KeystrokeToFrame)->Unit(benchmark::kMillisecond);

void BM_QueryAndPlainQPainter(benchmark::State& state) {
  PlainPainter plain;
  for (auto _ : state)
    plain.keystroke();
}
BENCHMARK(BM_QueryAndPlainQPainter)->Unit(benchmark::kMillisecond);

void BM_StateRead(benchmark::State& state) {
  const std::string text = composer::write_state(sample_state());
  for (auto _ : state)
    benchmark::DoNotOptimize(composer::read_state(text));
}
BENCHMARK(BM_StateRead);

// The ordered variant keeps the keys in the order of the text. It parses the very text that
// read_state gets.
void BM_NlohmannParse(benchmark::State& state) {
  const std::string text = composer::write_state(sample_state());
  for (auto _ : state)
    benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
}
BENCHMARK(BM_NlohmannParse);

void BM_StateWrite(benchmark::State& state) {
  const composer::ComposerState s = sample_state();
  for (auto _ : state)
    benchmark::DoNotOptimize(composer::write_state(s));
}
BENCHMARK(BM_StateWrite);

// Parsed once before the loop, so only the dump is timed.
void BM_NlohmannDump(benchmark::State& state) {
  const auto doc = nlohmann::ordered_json::parse(composer::write_state(sample_state()));
  for (auto _ : state)
    benchmark::DoNotOptimize(doc.dump());
}
BENCHMARK(BM_NlohmannDump);

struct Stats {
  double median, p95, fastest;
};
// Takes a copy because it sorts. The list must not be empty. With 200 values the median is the one
// at index 100, the upper of the middle two, and p95 the one at index 190.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 95 / 100], v.front()};
}

// Pairs take turns, step by step, so that a busy machine slows both alike.
void alternate(const char* title, int steps, const std::function<void()>& a, const std::function<void()>& b,
               const char* a_name, const char* b_name, double target) {
  // A tenth of the steps runs first without being timed, to warm caches on both sides: 20 pairs
  // for 200 steps.
  for (int i = 0; i < steps / 10; ++i) {
    a();
    b();
  }
  std::vector<double> ta, tb;
  for (int i = 0; i < steps; ++i) {
    auto t = std::chrono::steady_clock::now();
    a();
    ta.push_back(ms_since(t));
    // The clock is read again after the first time is stored, so that storing it is not charged to
    // b.
    t = std::chrono::steady_clock::now();
    b();
    tb.push_back(ms_since(t));
  }
  const Stats sa = stats(ta), sb = stats(tb);
  std::printf("\n%s (%d alternating steps):\n", title, steps);
  std::printf("  median: %s %.4f ms, %s %.4f ms, ratio %.2fx (target at most %.1fx)\n", a_name, sa.median,
              b_name, sb.median, sa.median / sb.median, target);
  std::printf("  p95: %s %.4f ms, %s %.4f ms, ratio %.2fx\n", a_name, sa.p95, b_name, sb.p95,
              sa.p95 / sb.p95);
}

void summary() {
  {
    // The scope frees the window and the images before the composer state is measured.
    FieldPage page;
    PlainPainter plain;
    alternate(
        "keystroke to frame with ten suggestions, 100,000-message archive, 760x520@2", 200,
        [&] { page.keystroke(); }, [&] { plain.keystroke(); }, "field", "query + QPainter", 1.3);
    // This describes one frame, not a median. After 20 warm-up and 200 timed keystrokes the last
    // was a backspace, so it is the frame for "p1".
    const auto ft = page.w.window().stats().last_frame;
    std::printf("  the field's last frame: build %.2f ms, layout %.2f ms, prepaint %.2f ms, paint %.2f ms\n",
                ft.build, ft.layout, ft.prepaint, ft.paint);
  }
  const composer::ComposerState s = sample_state();
  const std::string text = composer::write_state(s);
  const auto doc = nlohmann::ordered_json::parse(text);
  // One read is short beside the cost and grain of the clock, so 50 make a step; the times printed
  // are for all 50.
  const int reps = 50;
  alternate(
      "ComposerState read, 50 reads a step", 400,
      [&] {
        for (int i = 0; i < reps; ++i)
          benchmark::DoNotOptimize(composer::read_state(text));
      },
      [&] {
        for (int i = 0; i < reps; ++i)
          benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
      },
      "read_state", "nlohmann parse", 2);
  alternate(
      "ComposerState write, 50 writes a step", 400,
      [&] {
        for (int i = 0; i < reps; ++i)
          benchmark::DoNotOptimize(composer::write_state(s));
      },
      [&] {
        for (int i = 0; i < reps; ++i)
          benchmark::DoNotOptimize(doc.dump());
      },
      "write_state", "nlohmann dump", 2);
  std::printf("  (state text %zu bytes)\n", text.size());
}

}  // namespace

int main(int argc, char** argv) {
  // Must be set before the application object, which chooses its platform when built. The 0 leaves
  // a platform already set in the environment in place.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication qt(argc, argv);
  gui::set_still_mode(true);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Runs after the registered benchmarks whatever filter was given, so the paired ratios are
  // printed even when the filter selects none of them.
  summary();
  return 0;
}
