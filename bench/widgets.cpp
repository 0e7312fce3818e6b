// Frame cost of the toolkit's widgets against plain QPainter drawing of the same primitives.
//
// A settings-like page at 1440x900, scale 2: the page frame with a list card of 300 rows, each an icon tile,
// a title and a description, a label chip, a switch and a small secondary button. Measured: one frame built,
// laid out and painted, at rest and with a row hovered; and a plain QPainter routine painting the visible
// rows' primitives directly (shadows from blurred images made once, as any hand-written painter would keep
// them), which the summary line compares against.

#include <benchmark/benchmark.h>

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "corvenzo/assets/assets.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/chips.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "gui/testing.hpp"
#include "support/plain_paint.hpp"
#include "support/shaped_text.hpp"
#include "support/yardstick.hpp"

namespace {

using namespace corvenzo;

constexpr float kWidth = 1440, kHeight = 900, kScale = 2;
// The toolkit page builds all of these, while `Plain` paints only the rows that start above the
// bottom edge.
constexpr size_t kRows = 300;
constexpr float kMaxWidth = 760;

std::string title(size_t i) {
  return "Impostazione numero " + std::to_string(i);
}
std::string description(size_t i) {
  return "Descrizione della riga " + std::to_string(i) +
         ", con abbastanza testo da essere tagliata alla fine";
}
// Odd rows get the bell and even rows the gear. `Plain` fills `icons[0]` and `icons[1]` through
// this same function and picks by `i % 2`, so both pages show the same icon in a row.
const char* symbol(size_t i) {
  return i % 2 ? "bell" : "gearshape";
}
const gui::Hsla& chip_colour() {
  static const gui::Hsla c = theme::hsla_from_rgb(0x3A64E0);
  return c;
}

// The root builder handed to the window. It reads the theme from the app's globals, so the theme
// must be set before this runs. Sizes, gaps and texts here are repeated as plain numbers in
// `Plain`; a change on one side needs the same change on the other, or the two no longer draw the
// same primitives.
gui::AnyElement page(gui::Window& w, gui::App& app) {
  const auto& t = app.global<theme::Theme>();
  ui::surfaces::Page p = ui::surfaces::page("settings", app, kMaxWidth);
  gui::Div rows = ui::surfaces::list_card(app);
  for (size_t i = 0; i < kRows; ++i) {
    // The row index is part of the ids of the button, the row and the switch, which keeps them
    // distinct among the 300 rows.
    ui::button::Button edit(gui::ElementId("edit", i), "Modifica");
    edit.size = ui::button::Size::Small;
    // The result of the chain is dropped and `rows` is used again on the next turn, so this relies
    // on `child` changing the object in place.
    std::move(rows).child(
        ui::surfaces::list_row("row-" + std::to_string(i), app)
            .items_center()
            .gap(12)
            .child(ui::button::icon_tile(symbol(i), std::nullopt, 28, app))
            .child(
                gui::div()
                    .flex_col()
                    .flex_1()
                    .min_w(0)
                    .child(gui::div().text_size(13).font_weight(480).text_color(t.text).child(title(i)))
                    .child(
                        gui::div().text_size(12).text_color(t.text_muted).truncate().child(description(i))))
            .child(ui::chips::label_chip("Nuovo", chip_colour(), app))
            .child(ui::field::toggle("switch-" + std::to_string(i), i % 3 == 0, {}, app))
            .child(std::move(edit).render(w, app)));
  }
  std::move(p.column).child(std::move(rows));
  return gui::into_any(ui::surfaces::page_finish(std::move(p)));
}

// `app` is declared before `window` because the window is constructed from it. In the constructor,
// `set_root` comes last, after the font, assets and theme that the page draws with.
struct Fixture {
  gui::App app;
  gui::testing::TestWindow window{app, {kWidth, kHeight}, kScale};
  Fixture() {
    gui::set_still_mode(true);
    // Where the first family is not installed, Qt falls back to DejaVu Sans, the family `Plain`
    // asks for by name.
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    app.set_asset_source(std::make_shared<Assets>());
    // `Plain` creates its theme with the same arguments, so both sides paint with the same
    // colours.
    app.set_global(theme::Theme::create(false, 0));
    window.window().set_root(page);
  }
};

// One image for all benchmarks, allocated on first use, so both sides paint onto the same format
// and size and no frame pays for the allocation.
QImage& target_image() {
  static QImage img = bench_support::frame_target(kWidth, kHeight, kScale);
  return img;
}

// The painter is opened and closed within each call, so its cost is part of the frame, as it is in
// `Plain::paint`.
void draw_frame(Fixture& f) {
  QImage& img = target_image();
  QPainter p(&img);
  f.window.window().draw(p);
}

// The switches slide into place over their first 170 ms, in still mode too: measure the settled page.
void settle(Fixture& f) {
  // Elapsed time decides, not a number of frames, because the slide runs by the clock; 250 ms
  // leaves 80 ms to spare.
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(250))
    draw_frame(f);
}

QColor qc(gui::Hsla c) {
  return c.to_qcolor();
}

// The same visible page, painted straight onto the image with QPainter. Row geometry comes from the
// arithmetic of the layout (padding, gaps, fixed sizes), as a hand-written settings page would compute it.
struct Plain {
  theme::Theme t = theme::Theme::create(false, 0);
  QImage icons[2];
  QImage tile_shadow, button_shadow, knob_shadow, card_shadow;
  QFont title_font, description_font, chip_font, button_font;
  float row_height = 0, chip_width = 0;
  // Shaped once and kept, as the toolkit's widgets keep their shaped texts from frame to frame.
  bench_support::ShapedTexts texts;

  // Prepares what does not change between frames: icons, shadows, fonts and the two measured
  // sizes. The font metrics need a running `QGuiApplication`, so this must not be constructed
  // before `main` has made one.
  Plain() {
    Assets assets;
    for (int k = 0; k < 2; ++k) {
      icons[k] = QImage(24, 24, QImage::Format_ARGB32_Premultiplied);
      // A new `QImage` holds undefined pixels, and the tinting below depends on the alpha being
      // zero wherever the symbol is not drawn.
      icons[k].fill(Qt::transparent);
      QPainter p(&icons[k]);
      QSvgRenderer r{QByteArray::fromStdString(*assets.load(std::string("sf/") + symbol(k) + ".svg"))};
      r.render(&p);
      // SourceIn keeps the alpha already in the image and takes the colour from the fill, which
      // turns the symbol into the accent colour with its soft edges intact.
      p.setCompositionMode(QPainter::CompositionMode_SourceIn);
      p.fillRect(icons[k].rect(), qc(t.accent));
      // Set only after painting, so that the painter worked in raw pixels and `rect()` covered the
      // whole image. From here on the 24 pixels count as 12 units.
      icons[k].setDevicePixelRatio(kScale);
    }
    // The blur of 6 is also the margin that `paint` subtracts when it places the image. The same
    // holds for the button's 6, the knob's 2 and the card's 20, so each pair has to change
    // together.
    tile_shadow =
        bench_support::blurred_shadow({28, 28}, 8.4f, 6, qc(t.shadow.multiply_alpha(0.14f)), kScale);
    button_shadow =
        bench_support::blurred_shadow({80, 32}, 12, 6, qc(t.shadow.multiply_alpha(0.14f)), kScale);
    knob_shadow = bench_support::blurred_shadow({16, 16}, 8, 2, qc(gui::Hsla{0, 0, 0, 0.2f}), kScale);
    card_shadow = bench_support::blurred_shadow({kMaxWidth - 64, kHeight}, 20, 20,
                                                qc(t.shadow.multiply_alpha(0.05f)), kScale);
    auto font = [](float px, int weight) {
      QFont f("DejaVu Sans");
      f.setPixelSize(static_cast<int>(px));
      f.setWeight(static_cast<QFont::Weight>(weight));
      return f;
    };
    title_font = font(13, 480);
    description_font = font(12, 400);
    chip_font = font(12, 480);
    button_font = font(13, 480);
    // 12 + 16.9 + 15.6 + 12 = 56.5, counting a line as 1.3 times its font size. With the gap of 2,
    // rows repeat every 58.5.
    row_height = 12 + 13 * 1.3f + 12 * 1.3f + 12;  // the two lines of text are the tallest child
    // Left padding 6, dot 6, gap 4, the measured text, right padding 6. `paint` puts the dot at 6
    // and the text at 16 to match.
    chip_width = 6 + 6 + 4 + static_cast<float>(QFontMetricsF(chip_font).horizontalAdvance("Nuovo")) + 6;
  }

  // Works from back to front: each shadow, then its shape, then what lies on it. Within a row, `x`
  // is a cursor that moves right past each part and its gap, and `mid` is the centre line on which
  // the parts are aligned.
  void paint(QImage& target) {
    target.fill(qc(t.background));
    QPainter p(&target);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // This gives a card 696 wide starting at x = (1440 - 760) / 2 + 32 = 372.
    const float card_w = kMaxWidth - 64, card_x = (kWidth - kMaxWidth) / 2 + 32, card_y = 56;
    // Minus 20 for the blur margin on both axes, plus 8 to drop the shadow below the card.
    p.drawImage(QPointF(card_x - 20, card_y + 8 - 20), card_shadow);
    // As tall as the window but starting at 56, so the card runs off the bottom like a list that
    // goes on.
    bench_support::plain_rounded(p, QRectF(card_x, card_y, card_w, kHeight), 20, qc(t.surface),
                                 qc(t.shadow.multiply_alpha(0.12f)));
    const float row_x = card_x + 9, row_w = card_w - 18;
    // Stops at the first row that would start below the window. Row 14 starts at 65 + 14 * 58.5 =
    // 884 and is painted, row 15 would start at 942.5, so 15 rows are drawn.
    for (size_t i = 0; card_y + 9 + static_cast<float>(i) * (row_height + 2) < kHeight; ++i) {
      const float y = card_y + 9 + static_cast<float>(i) * (row_height + 2), mid = y + row_height / 2;
      float x = row_x + 12;
      // Icon tile.
      p.drawImage(QPointF(x - 6, mid - 14 + 2 - 6), tile_shadow);
      bench_support::plain_rounded(p, QRectF(x, mid - 14, 28, 28), 8.4f, qc(t.surface),
                                   qc(t.shadow.multiply_alpha(0.16f)));
      // The icon is 0.42 of the tile, 28 * 0.42 = 11.76, and is centred: (28 - 11.76) / 2 = 8.12
      // from the left and half its size, 5.88, above the centre line.
      p.drawImage(QRectF(x + 8.12f, mid - 5.88f, 11.76f, 11.76f), icons[i % 2]);
      x += 40;
      // Texts.
      const float right_parts = 12 + 80 + 12 + 38 + 12 + chip_width + 12;
      // The texts get what the fixed parts leave, as `flex_1` does in the toolkit page: 678 - 52 -
      // 166 - `chip_width`, or 460 less the chip.
      const float text_w = row_w - (x - row_x) - right_parts;
      p.setPen(qc(t.text));
      p.setFont(title_font);
      texts.draw(p, QRectF(x, mid - 16, text_w, 17), Qt::AlignLeft | Qt::AlignVCenter,
                 QString::fromStdString(title(i)));
      p.setPen(qc(t.text_muted));
      p.setFont(description_font);
      // Only the description passes a width limit, just as only the description is marked
      // `truncate` in `page`.
      texts.draw(p, QRectF(x, mid + 1, text_w, 16), Qt::AlignLeft | Qt::AlignVCenter,
                 QString::fromStdString(description(i)), text_w);
      x += text_w + 12;
      // Label chip.
      p.setPen(Qt::NoPen);
      bench_support::plain_rounded(p, QRectF(x, mid - 9, chip_width, 18), 6,
                                   qc(chip_colour().multiply_alpha(0.12f)), std::nullopt);
      p.setBrush(qc(chip_colour()));
      p.drawEllipse(QRectF(x + 6, mid - 3, 6, 6));
      // The brush is cleared after the dot so that its colour does not carry over into later
      // drawing; the switch's knob does the same.
      p.setBrush(Qt::NoBrush);
      p.setPen(qc(t.text_secondary));
      p.setFont(chip_font);
      texts.draw(p, QRectF(x + 16, mid - 9, chip_width - 16, 18), Qt::AlignLeft | Qt::AlignVCenter,
                 QStringLiteral("Nuovo"));
      p.setPen(Qt::NoPen);
      x += chip_width + 12;
      // Switch.
      const bool on = i % 3 == 0;
      bench_support::plain_rounded(p, QRectF(x, mid - 11, 38, 22), 11, qc(on ? t.accent : t.fill),
                                   qc(on ? t.accent : t.border_strong));
      // The knob sits 3 from the left when off and 19 when on, which leaves 38 - 19 - 16 = 3 on
      // the right.
      const float knob_x = x + 3 + (on ? 16 : 0);
      p.drawImage(QPointF(knob_x - 2, mid - 8 + 1 - 2), knob_shadow);
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(knob_x, mid - 8, 16, 16));
      p.setBrush(Qt::NoBrush);
      x += 38 + 12;
      // Button.
      p.drawImage(QPointF(x - 6, mid - 16 + 2 - 6), button_shadow);
      bench_support::plain_rounded(p, QRectF(x, mid - 16, 80, 32), 12, qc(t.surface),
                                   qc(t.shadow.multiply_alpha(0.16f)));
      p.setPen(qc(t.text));
      p.setFont(button_font);
      texts.draw(p, QRectF(x, mid - 16, 80, 32), Qt::AlignCenter, QStringLiteral("Modifica"));
      p.setPen(Qt::NoPen);
    }
  }
};

// The fixture is built and settled before the loop, so start-up and the sliding switches stay out
// of the figure.
void BM_Frame_SettingsPage300(benchmark::State& state) {
  Fixture f;
  settle(f);
  for (auto _ : state)
    draw_frame(f);
}
BENCHMARK(BM_Frame_SettingsPage300)->Unit(benchmark::kMillisecond);

void BM_Frame_SettingsPage300_RowHovered(benchmark::State& state) {
  Fixture f;
  settle(f);
  // By the row arithmetic in `Plain`, y = 200 falls in the third row, which spans 182 to 238.5.
  f.window.window().dispatch_event(gui::MouseMoveEvent{{kWidth / 2, 200}, std::nullopt, {}});
  // One untimed frame takes in the change to the hovered state, so the loop measures a steady
  // hovered page.
  draw_frame(f);
  for (auto _ : state)
    draw_frame(f);
}
BENCHMARK(BM_Frame_SettingsPage300_RowHovered)->Unit(benchmark::kMillisecond);

void BM_PlainQPainter(benchmark::State& state) {
  Plain plain;
  for (auto _ : state)
    plain.paint(target_image());
}
BENCHMARK(BM_PlainQPainter)->Unit(benchmark::kMillisecond);

void summary() {
  Fixture f;
  Plain plain;
  settle(f);
  // An untimed first pass shapes and stores the texts, so the median below describes repeated
  // frames on both sides.
  plain.paint(target_image());
  const bench_support::Medians w = bench_support::median_ms([&] { draw_frame(f); }, 101);
  const bench_support::Medians p = bench_support::median_ms([&] { plain.paint(target_image()); }, 101);
  // A separate set of 31 frames, averaged instead of taking the median, so the phases need not add
  // up to the frame time printed above them.
  const auto sum = gui::testing::mean_frame_timings(f.window.window(), 31, [&] { draw_frame(f); });
  std::printf(
      "\nsummary (1440x900 at scale 2, median of 101 frames; CPU time of the drawing thread, wall time in "
      "brackets)\n");
  std::printf(
      "  settings page, 300 rows, built + laid out + painted: %.2f ms (%.2f)  %.2fx plain (%.2fx); target "
      "1.5x\n",
      w.thread, w.wall, w.thread / p.thread, w.wall / p.wall);
  std::printf("  plain QPainter, same visible primitives:             %.2f ms (%.2f)\n", p.thread, p.wall);
  std::printf("  phases (mean): build %.2f, layout %.2f, prepaint %.2f, paint %.2f, teardown %.2f ms\n",
              sum.build, sum.layout, sum.prepaint, sum.paint, sum.teardown);
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before `QGuiApplication`, which chooses its platform plugin on construction. The
  // final 0 keeps a value already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication qt(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Runs after the benchmarks whatever filter was given on the command line, and while `qt` is
  // still alive, which the fonts need.
  summary();
  return 0;
}
