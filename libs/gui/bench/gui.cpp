// Frame cost of the framework against plain QPainter drawing of the same primitives.
//
// A 1440x900 window at scale 2 shows mail-like rows of 10 elements (rounded backgrounds, an icon, an avatar,
// two texts, a chip, a date). Measured: a frame of 1,000 such rows built, laid out and painted; the same in a
// uniform virtual list; a 100,000-row virtual list scrolled by one page per frame; and a plain QPainter
// routine painting the visible rows' primitives directly, which the summary line compares against.
//
// Input: 10,000 keystrokes dispatched through a 30-deep focus path against 200 bindings, and 10,000 pointer
// moves hit-tested over the 1,000-row column whose rows react to hover. A drag over that column: the frame
// after each pointer move, with the column lit and a two-shadow card following the pointer, against the
// same primitives painted with QPainter.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainterPath>
#include <QSvgRenderer>

#include "gui/actions.hpp"
#include "gui/elements.hpp"
#include "gui/list.hpp"
#include "gui/testing.hpp"
#include "support/shaped_text.hpp"
#include "support/yardstick.hpp"

namespace {

using namespace gui;

// The black stroke serves as a shape only: row() asks for it in blue through text_color, and Plain
// tints its own copy to the same blue.
const char* const kIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M2 3h12v10H2z M2 3l6 5 6-5" fill="none" stroke="#000" stroke-width="1.5"/></svg>)";
constexpr float kWidth = 1440, kHeight = 900, kScale = 2, kRowHeight = 44;

// The index in the text makes each row's sender and subject different, so the rows can't all share
// one shaped text.
std::string sender(size_t i) {
  return "Sender number " + std::to_string(i);
}
std::string subject(size_t i) {
  return "Subject of message " + std::to_string(i) + " about the quarterly planning and other matters";
}

// One mail-like row. Plain::paint repeats its sizes, gaps and colours by hand, so a change here
// needs the same change there or the comparison stops being like for like. flex_shrink_0 keeps the
// row at 44 points when a thousand of them overflow the column, and min_w(0) lets the text column
// become narrower than its text so that truncation can apply. The id carries the index to tell the
// rows apart.
AnyElement row(size_t i) {
  return div()
      .id(ElementId("row", i))
      .flex_row()
      .items_center()
      .gap(10)
      .p_x(12)
      .h(kRowHeight)
      .flex_shrink_0()
      .rounded(10)
      .bg(i % 2 ? rgb(0xFFFFFF) : rgb(0xF5F6F8))
      .child(svg("mail.svg").size(16).text_color(rgb(0x0D44E8)))
      .child(div()
                 .size(28)
                 .rounded_full()
                 .bg(rgb(0xC9D8FB))
                 .flex()
                 .items_center()
                 .justify_center()
                 .text_size(11)
                 .font_weight(700)
                 .child("SN"))
      .child(div()
                 .flex_1()
                 .min_w(0)
                 .flex_col()
                 .child(div().font_weight(700).text_size(13).truncate().child(sender(i)))
                 .child(div().text_size(12).text_color(rgb(0x80868F)).truncate().child(subject(i))))
      .child(div()
                 .rounded_full()
                 .bg(rgb(0xEEF3FE))
                 .p_x(8)
                 .p_y(2)
                 .text_size(11)
                 .text_color(rgb(0x0D44E8))
                 .child("Label"))
      .child(div().text_size(11).text_color(rgb(0x80868F)).child("12:3" + std::to_string(i % 10)));
}

// The window is built on the app, so app has to be declared first; it is then also destroyed last.
struct Fixture {
  App app;
  testing::TestWindow window{app, {kWidth, kHeight}, kScale};
  Fixture() {
    // Any asset path yields the same icon, so the "mail.svg" that row() names needs no file on
    // disk.
    app.set_asset_loader([](const std::string&) -> std::optional<std::string> { return kIcon; });
  }
};

void set_plain_column(Fixture& f, size_t rows) {
  // The rows are made inside the root callback, so that building them counts as part of the frame.
  // The count is captured by value because the callback outlives this call.
  f.window.window().set_root([rows](Window&, App&) {
    std::vector<AnyElement> kids;
    kids.reserve(rows);
    for (size_t i = 0; i < rows; ++i)
      kids.push_back(row(i));
    return into_any(div()
                        .size_full()
                        .bg(rgb(0xF7F8FA))
                        .flex_col()
                        .gap(2)
                        .p(8)
                        .overflow_hidden()
                        .text_color(rgb(0x161618))
                        .children(std::move(kids)));
  });
}

// The caller keeps its own handle and scrolls it between frames, so the copy captured here has to
// refer to the same scroll position.
void set_uniform_list(Fixture& f, size_t rows, UniformListScrollHandle handle) {
  f.window.window().set_root([rows, handle](Window&, App&) {
    return into_any(div()
                        .size_full()
                        .bg(rgb(0xF7F8FA))
                        .flex_col()
                        .p(8)
                        .text_color(rgb(0x161618))
                        .child(uniform_list("rows", rows,
                                            [](size_t b, size_t e, Window&, App&) {
                                              // Builds just the half-open range b to e that the
                                              // list asks for. The 2 points of padding under each
                                              // row stand in for the plain column's gap, keeping
                                              // the distance between rows at 46 points.
                                              std::vector<AnyElement> out;
                                              for (size_t i = b; i < e; ++i)
                                                out.push_back(into_any(div().p_b(2).child(row(i))));
                                              return out;
                                            })
                                   .track_scroll(handle)
                                   .flex_1()));
  });
}

// The counterpart of set_uniform_list for the list that asks for its rows one index at a time. The
// row and its bottom padding are the same, so the two lists' figures can be set side by side.
void set_variable_list(Fixture& f, ListState state) {
  f.window.window().set_root([state](Window&, App&) {
    return into_any(div()
                        .size_full()
                        .bg(rgb(0xF7F8FA))
                        .flex_col()
                        .p(8)
                        .text_color(rgb(0x161618))
                        .child(list(state, [](size_t i, Window&, App&) {
                                 return into_any(div().p_b(2).child(row(i)));
                               }).flex_1()));
  });
}

// The same visible rows, painted straight onto the image with QPainter.
struct Plain {
  QImage icon;
  QFont bold13, regular12, small11, bold11;
  // Shaped once and kept, as the framework keeps its shaped texts from frame to frame.
  bench_support::ShapedTexts texts;
  Plain() {
    icon = QImage(32, 32, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    {
      // The inner block ends this painter before the pixel ratio is set below. Until then the
      // image is a plain 32x32 canvas, which the SVG fills whole.
      QPainter p(&icon);
      QSvgRenderer r{QByteArray(kIcon)};
      r.render(&p);
      // SourceIn keeps the alpha already drawn and replaces the colour: the black stroke turns
      // blue, its soft edges keep their coverage, and the transparent parts stay transparent.
      p.setCompositionMode(QPainter::CompositionMode_SourceIn);
      p.fillRect(icon.rect(), QColor(0x0D, 0x44, 0xE8));
    }
    // 32 pixels at ratio 2 make an icon of 16 points, as large as the one in row() and sharp at
    // the window's scale.
    icon.setDevicePixelRatio(2);
    auto font = [](int px, int weight) {
      QFont f("DejaVu Sans");
      f.setPixelSize(px);
      f.setWeight(static_cast<QFont::Weight>(weight));
      return f;
    };
    bold13 = font(13, 700);
    regular12 = font(12, 400);
    small11 = font(11, 400);
    bold11 = font(11, 700);
  }
  // The default background is that of the framework's columns. PlainDrag passes the lit colour
  // instead.
  void paint(QImage& target, QColor background = QColor(0xF7, 0xF8, 0xFA)) {
    target.fill(background);
    QPainter p(&target);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const float row_w = kWidth - 16;
    // Paints only rows that start inside the window: 8 + 46 * i stays under 900 up to i = 19, so
    // there are 20 rows, the last one starting at 882 and cut by the bottom edge.
    for (size_t i = 0; 8 + i * (kRowHeight + 2) < kHeight; ++i) {
      const float y = 8 + i * (kRowHeight + 2);
      QPainterPath bg;
      bg.addRoundedRect(QRectF(8, y, row_w, kRowHeight), 10, 10);
      p.fillPath(bg, i % 2 ? QColor(Qt::white) : QColor(0xF5, 0xF6, 0xF8));
      // 8 points of window padding plus 12 of row padding. Each later step adds an element's width
      // and the row's gap of 10: 16 + 10 = 26 for the icon, 28 + 10 = 38 for the avatar.
      float x = 20;
      p.drawImage(QRectF(x, y + 14, 16, 16), icon);
      x += 26;
      QPainterPath av;
      av.addEllipse(QRectF(x, y + 8, 28, 28));
      p.fillPath(av, QColor(0xC9, 0xD8, 0xFB));
      p.setFont(bold11);
      p.setPen(QColor(0x16, 0x16, 0x18));
      texts.draw(p, QRectF(x, y + 8, 28, 28), Qt::AlignCenter, QStringLiteral("SN"));
      x += 38;
      // Fixed widths take the place of layout. The text is 1424 - 200 = 1224 wide and starts at
      // 84, so the chip starts at 1318 and the date at 1378, ending at 1418, just inside the row's
      // padding at 1420.
      const float text_w = row_w - 200;
      p.setFont(bold13);
      texts.draw(p, QRectF(x, y + 4, text_w, 18), Qt::AlignLeft | Qt::AlignVCenter,
                 QString::fromStdString(sender(i)), static_cast<int>(text_w));
      p.setFont(regular12);
      p.setPen(QColor(0x80, 0x86, 0x8F));
      texts.draw(p, QRectF(x, y + 22, text_w, 16), Qt::AlignLeft | Qt::AlignVCenter,
                 QString::fromStdString(subject(i)), static_cast<int>(text_w));
      x += text_w + 10;
      QPainterPath chip;
      chip.addRoundedRect(QRectF(x, y + 12, 50, 20), 10, 10);
      p.fillPath(chip, QColor(0xEE, 0xF3, 0xFE));
      p.setFont(small11);
      p.setPen(QColor(0x0D, 0x44, 0xE8));
      texts.draw(p, QRectF(x, y + 12, 50, 20), Qt::AlignCenter, QStringLiteral("Label"));
      x += 60;
      p.setPen(QColor(0x80, 0x86, 0x8F));
      texts.draw(p, QRectF(x, y, 40, kRowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                 QString::fromStdString("12:3" + std::to_string(i % 10)));
    }
  }
};

// One image of 2880x1800 pixels, made on first use and shared by the framework and the plain
// routine. Neither side pays for allocating it in each frame, and the pixel ratio lets both draw
// in points.
QImage& target_image() {
  static QImage img = [] {
    QImage i(static_cast<int>(kWidth * kScale), static_cast<int>(kHeight * kScale),
             QImage::Format_ARGB32_Premultiplied);
    i.setDevicePixelRatio(kScale);
    return i;
  }();
  return img;
}

void draw_frame(Fixture& f) {
  // The root paints an opaque background over the whole window, as the plain routine's fill does.
  QImage& img = target_image();
  // A new painter for each frame, as Plain::paint makes one too, so that both sides carry the cost
  // of starting and ending it.
  QPainter p(&img);
  f.window.window().draw(p);
}

// A list card of 300 rows under a two-layer shadow, its height changing every frame so that the shadow is
// made anew each time (its first frame, or a resize). Arg 1 blurs the masks at the card's full size, the
// reference the shortened masks are compared against.
void BM_Frame_ShadowedCard300_Resized(benchmark::State& state) {
  Fixture f;
  f.window.window().set_full_size_shadow_masks(state.range(0) == 1);
  float extra = 0;
  // extra is captured by reference: every build of the root reads the height that the loop has
  // just set.
  f.window.window().set_root([&extra](Window&, App&) {
    return into_any(div()
                        .size_full()
                        .bg(rgb(0xFFFFFF))
                        .p(32)
                        .child(div()
                                   .w(kWidth - 64)
                                   .h(300 * kRowHeight + extra)
                                   .flex_shrink_0()
                                   .rounded(20)
                                   .bg(rgb(0xFFFFFF))
                                   .shadow({{rgb(0x000000).alpha(0.05f), {0, 8}, 20, 0, false},
                                            {rgb(0x000000).alpha(0.04f), {0, 2}, 6, 0, false}})));
  });
  // A first frame outside the loop keeps one-time work out of the timing. The pixel counter is
  // read after it, so the difference covers the timed frames only.
  draw_frame(f);
  const uint64_t before = f.window.window().stats().shadow_pixels_blurred;
  for (auto _ : state) {
    // Runs through 1 to 50 and back to 0, so two frames in a row never have the same height; the
    // card goes from 13,200 to 13,250 points.
    extra = extra >= 50 ? 0 : extra + 1;
    draw_frame(f);
  }
  // kAvgIterations divides the total by the number of iterations, giving blurred pixels per frame.
  state.counters["blurred_px_per_frame"] =
      benchmark::Counter(static_cast<double>(f.window.window().stats().shadow_pixels_blurred - before),
                         benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Frame_ShadowedCard300_Resized)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// All thousand rows are built and laid out in every frame although about 20 fit in the window.
// That is the cost the list benchmarks below are meant to be read against.
void BM_Frame_Column1000(benchmark::State& state) {
  Fixture f;
  set_plain_column(f, 1000);
  draw_frame(f);
  for (auto _ : state)
    draw_frame(f);
}
BENCHMARK(BM_Frame_Column1000)->Unit(benchmark::kMillisecond);

void BM_Frame_UniformList1000(benchmark::State& state) {
  Fixture f;
  set_uniform_list(f, 1000, UniformListScrollHandle());
  draw_frame(f);
  for (auto _ : state)
    draw_frame(f);
}
BENCHMARK(BM_Frame_UniformList1000)->Unit(benchmark::kMillisecond);

void BM_Frame_VirtualList100k_ScrollPage(benchmark::State& state) {
  Fixture f;
  ListState list_state(100000, 200);
  set_variable_list(f, list_state);
  draw_frame(f);
  for (auto _ : state) {
    // A page is the window's height less 8 points of padding above and below: 884 points, or about
    // 19 rows of 46, so nearly every visible row is new in each frame.
    list_state.scroll_by(kHeight - 16);
    draw_frame(f);
  }
  // Shows how far the run got. The whole list is about 5,200 pages long, and past its end a scroll
  // has no new rows to bring in.
  state.counters["top_row"] = static_cast<double>(list_state.logical_scroll_top().item_ix);
}
BENCHMARK(BM_Frame_VirtualList100k_ScrollPage)->Unit(benchmark::kMillisecond);

void BM_Frame_UniformList100k_ScrollPage(benchmark::State& state) {
  Fixture f;
  // Kept outside set_uniform_list because the loop scrolls through it.
  UniformListScrollHandle handle;
  set_uniform_list(f, 100000, handle);
  draw_frame(f);
  for (auto _ : state) {
    handle.scroll_by(kHeight - 16);
    draw_frame(f);
  }
}
BENCHMARK(BM_Frame_UniformList100k_ScrollPage)->Unit(benchmark::kMillisecond);

// Three separate types, since handlers are registered by action type. In KeyFixture's tree A and B
// have handlers at some levels and C has none, so a key bound to C finds nothing to run.
GUI_ACTION(BenchA, "bench::A");
GUI_ACTION(BenchB, "bench::B");
GUI_ACTION(BenchC, "bench::C");

// 30 nested elements, each with its own key context and a handler, the focus at the deepest.
struct KeyFixture {
  App app;
  testing::TestWindow window{app, {400, 400}};
  FocusHandle focus = FocusHandle::create();
  std::vector<Keystroke> keys;
  // Counts handler runs, not keystrokes: an A action can be handled at each of the ten levels
  // divisible by 3, since its handler lets it propagate.
  long handled = 0;
  KeyFixture() {
    std::vector<KeyBinding> bindings;
    const char* letters = "abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 200; ++i) {
      // The remainders of i choose modifier, letter, context and action. For i = 5 that is a plain
      // "f" in "Level5 && !TextInput", bound to BenchC. Modifier and letter repeat every 78
      // bindings, so one key has rivals in different contexts: cmd-a is bound at 0, 78 and 156,
      // under "Level0", "Level0 || Level18" and "Level6".
      const std::string key = std::string(i % 3 == 0 ? "cmd-" : i % 3 == 1 ? "shift-" : "") + letters[i % 26];
      const std::string ctx = i % 4 == 0   ? "Level" + std::to_string(i % 30)
                              : i % 4 == 1 ? "Level" + std::to_string(i % 30) + " && !TextInput"
                              : i % 4 == 2 ? "Level0 || Level" + std::to_string(i % 30)
                                           : "";
      std::shared_ptr<const Action> a;
      if (i % 3 == 0)
        a = std::make_shared<BenchA>();
      else if (i % 3 == 1)
        a = std::make_shared<BenchB>();
      else
        a = std::make_shared<BenchC>();
      // An empty context string means a binding without a context and is passed as nullopt. The
      // result is dereferenced at once, so every key and context put together above has to parse.
      bindings.push_back(*KeyBinding::create_boxed(
          key, a, ctx.empty() ? std::nullopt : std::optional<std::string_view>(ctx)));
    }
    app.bind_keys(std::move(bindings));
    // Six of these have bindings. No binding combines cmd with shift and none uses escape, so a
    // quarter of the keystrokes also time the search that finds nothing.
    for (const char* k : {"cmd-a", "shift-b", "c", "x", "cmd-shift-z", "escape", "shift-q", "cmd-k"})
      keys.push_back(*Keystroke::parse(k));
    // The root callback and the handlers hold this, so the fixture has to stay at one address as
    // long as its window lives.
    window.window().set_root([this](Window&, App&) {
      // A std::function, because the lambda calls itself by name to nest the levels. It is needed
      // only while the tree is built; the handlers capture this and not the local variable.
      std::function<Div(int)> level = [&](int depth) -> Div {
        Div d = div().key_context(KeyContext("Level" + std::to_string(depth)));
        if (depth % 3 == 0)
          d.on_action<BenchA>([this](const BenchA&, Window& w, App&) {
            ++handled;
            w.propagate();
          });
        if (depth % 5 == 0) d.on_action<BenchB>([this](const BenchB&, Window&, App&) { ++handled; });
        // Depth 29 ends the recursion, making 30 levels counted from 0. The focus sits here, so a
        // keystroke's path runs through all of them.
        if (depth == 29) return std::move(d.track_focus(focus).h(10));
        return std::move(d.child(level(depth + 1)));
      };
      return into_any(level(0));
    });
    // The first render puts the element that tracks the focus handle into the tree, and the second
    // draws a frame with the focus already set, so that dispatching starts from a settled window.
    window.render();
    window.window().focus(focus);
    window.render();
  }
  void dispatch(size_t i) { window.window().dispatch_keystroke(keys[i % keys.size()]); }
};

void BM_Dispatch_Keystroke_30Deep_200Bindings(benchmark::State& state) {
  KeyFixture f;
  size_t i = 0;
  for (auto _ : state)
    f.dispatch(i++);
  // Reports keystrokes per second. The handled counter beside it shows that actions really reached
  // their handlers; a zero there would mean the benchmark had timed nothing but misses.
  state.SetItemsProcessed(static_cast<int64_t>(i));
  state.counters["handled"] = static_cast<double>(f.handled);
}
BENCHMARK(BM_Dispatch_Keystroke_30Deep_200Bindings)->Unit(benchmark::kMicrosecond);

// The column's rows, each lit while the pointer is over it.
std::vector<AnyElement> hover_rows(size_t rows) {
  // The wrapper, not row(), is the column's flex item here, so it needs its own flex_shrink_0 to
  // keep the rows from being squeezed. It also needs an id of its own, apart from the row's.
  std::vector<AnyElement> kids;
  kids.reserve(rows);
  for (size_t i = 0; i < rows; ++i)
    kids.push_back(into_any(div()
                                .id(ElementId("hover-row", i))
                                .flex_shrink_0()
                                .cursor_pointer()
                                .hover([](Style& s) { s.background = rgb(0xE8EEFD); })
                                .child(row(i))));
  return kids;
}

// The same container as set_plain_column, around rows that react to the pointer. The drag column
// uses these rows too, which lets summary() take the cost of a drag as the difference.
void set_hover_column(Fixture& f, size_t rows) {
  f.window.window().set_root([rows](Window&, App&) {
    std::vector<AnyElement> kids = hover_rows(rows);
    return into_any(div()
                        .size_full()
                        .bg(rgb(0xF7F8FA))
                        .flex_col()
                        .gap(2)
                        .p(8)
                        .overflow_hidden()
                        .text_color(rgb(0x161618))
                        .children(std::move(kids)));
  });
}

// A repeatable scatter of positions inside the window, x from 20 to 1419 and y from 10 to 889. The
// step of 53 points down is more than the 46 between rows, so each move leaves the row it was on.
// Move 1 is at (57, 63); at move 17 y has wrapped round to 31.
Point pointer_at(size_t i) {
  return {static_cast<float>(20 + (i * 37) % 1400), static_cast<float>(10 + (i * 53) % 880)};
}

void BM_HitTest_PointerMove_Column1000(benchmark::State& state) {
  Fixture f;
  set_hover_column(f, 1000);
  draw_frame(f);
  size_t i = 0;
  // Nothing is drawn in the loop: each move is tested against the one frame drawn before it, so
  // painting the hover change isn't part of the figure.
  for (auto _ : state)
    f.window.window().dispatch_event(MouseMoveEvent{pointer_at(i++), std::nullopt, {}});
  state.SetItemsProcessed(static_cast<int64_t>(i));
}
BENCHMARK(BM_HitTest_PointerMove_Column1000)->Unit(benchmark::kMicrosecond);

// A drag over the hover column: the column lights while the payload is over it, and a 260-point card with
// two shadows follows the pointer. Each frame comes after one pointer move.
struct BenchDrag {
  // The payload's type is what matters: the column's drag_over and on_drop are registered for
  // BenchDrag. The value stays 0 and is not read.
  size_t row = 0;
};
// The point of the card held under the pointer. PlainDrag subtracts the same offset, so both cards
// appear in the same place.
constexpr Point kGrab{40, 20};
const Hsla kDragOverColumn = rgb(0xEEF3FE);
const std::string kPreviewTitle = "Reply to the quarterly planning thread before the review on Thursday";

// PlainDrag draws this card with numbers of its own, so the two must change together: 260 wide
// with 12 of padding leaves 236 for the title, and the shadows are 12 and 48 wide, moved down by 2
// and 10.
AnyElement drag_preview_card() {
  auto chip = [](const char* label) {
    return div()
        .rounded_full()
        .bg(rgb(0xEEF3FE))
        .p_x(8)
        .p_y(2)
        .text_size(11)
        .text_color(rgb(0x0D44E8))
        .child(label);
  };
  return into_any(div()
                      .w(260)
                      .p(12)
                      .flex_col()
                      .gap(6)
                      .rounded(10)
                      .bg(rgb(0xFFFFFF))
                      .border(1)
                      .border_color(rgb(0x0D44E8).alpha(0.45f))
                      .shadow({{rgb(0x161618).alpha(0.10f), {0, 2}, 12, 0, false},
                               {rgb(0x161618).alpha(0.16f), {0, 10}, 48, 0, false}})
                      .text_size(14)
                      .text_color(rgb(0x161618))
                      .child(div().font_weight(480).line_clamp(3).child(kPreviewTitle))
                      .child(div().flex_row().gap(8).child(chip("Label")).child(chip("Work"))));
}

void set_drag_column(Fixture& f, size_t rows) {
  f.window.window().set_root([rows](Window&, App&) {
    std::vector<AnyElement> kids = hover_rows(rows);
    return into_any(div()
                        .id("column")
                        .size_full()
                        .bg(rgb(0xF7F8FA))
                        .drag_over<BenchDrag>([](Style& s) { s.background = kDragOverColumn; })
                        .on_drop<BenchDrag>([](const BenchDrag&, Window&, App&) {})
                        .flex_col()
                        .gap(2)
                        .p(8)
                        .overflow_hidden()
                        .text_color(rgb(0x161618))
                        .children(std::move(kids)));
  });
  // The order matters: a frame is drawn first so that the column is there to be hit, then the drag
  // starts, and one move with a frame after it puts the card on screen and lights the column
  // before any timing.
  draw_frame(f);
  ActiveDrag drag;
  // ActiveDrag doesn't carry the payload's type in its own, so this index has to name the type
  // that the next line really creates.
  drag.type = std::type_index(typeid(BenchDrag));
  drag.payload = std::make_shared<const BenchDrag>();
  drag.grab_offset = kGrab;
  drag.preview = [](Window&, App&) { return drag_preview_card(); };
  f.window.window().start_drag(std::move(drag));
  f.window.window().dispatch_event(MouseMoveEvent{pointer_at(0), MouseButton::Left, {}});
  draw_frame(f);
}

void drag_frame(Fixture& f, size_t i) {
  // The left button is reported as held, as it is for the length of a drag; the hover benchmark
  // sends nullopt instead.
  f.window.window().dispatch_event(MouseMoveEvent{pointer_at(i), MouseButton::Left, {}});
  draw_frame(f);
}

// The same drag painted with QPainter: the rows over the lit background, the hovered row, and the card with
// its two shadows stamped from images blurred once, as a hand-written painter would keep them.
struct PlainDrag {
  Plain rows;
  QImage near_shadow, far_shadow;
  QFont title, chip;
  float card_height = 0;
  PlainDrag() {
    title = QFont("DejaVu Sans");
    title.setPixelSize(14);
    title.setWeight(static_cast<QFont::Weight>(480));
    chip = rows.small11;
    // The card: padding, three lines of title at most, the chips' row.
    const QFontMetricsF m(title);
    const QRectF text =
        m.boundingRect(QRectF(0, 0, 236, 1000), Qt::TextWordWrap, QString::fromStdString(kPreviewTitle));
    // Padding, title, gap, chips and padding again: the title's height plus 50. paint() relies on
    // this sum when it takes 50 off for the title's box and places the chips 32 above the bottom
    // edge.
    card_height = 12 + static_cast<float>(text.height()) + 6 + 20 + 12;
    // The blurring happens here once and paint() only stamps the images. The colours are the
    // card's shadow colour with alpha as a byte: 0.10 * 255 is about 26, and 0.16 * 255 about 41.
    near_shadow =
        bench_support::blurred_shadow(QSizeF(260, card_height), 10, 12, QColor(22, 22, 24, 26), kScale);
    far_shadow =
        bench_support::blurred_shadow(QSizeF(260, card_height), 10, 48, QColor(22, 22, 24, 41), kScale);
  }
  void paint(QImage& target, size_t i) {
    rows.paint(target, QColor(0xEE, 0xF3, 0xFE));
    QPainter p(&target);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const Point at = pointer_at(i);
    // The hovered row is painted again in its hover colour.
    const int hovered = static_cast<int>((at.y - 8) / (kRowHeight + 2));
    if (hovered >= 0) {
      QPainterPath bg;
      bg.addRoundedRect(QRectF(8, 8 + hovered * (kRowHeight + 2), kWidth - 16, kRowHeight), 10, 10);
      p.fillPath(bg, QColor(0xE8, 0xEE, 0xFD));
    }
    const float x = at.x - kGrab.x, y = at.y - kGrab.y;
    // Each image is placed as having a margin as wide as its blur around the card, so that width
    // comes off both coordinates and the shadow's own downward offset is added. The shadows go
    // first because the white card must cover their middle.
    p.drawImage(QPointF(x - 48, y + 10 - 48), far_shadow);
    p.drawImage(QPointF(x - 12, y + 2 - 12), near_shadow);
    QPainterPath card;
    // The 1-point border is centred on its path. Moving the path in by half a point makes the
    // border's outer edge fall exactly on the card's 260 points.
    card.addRoundedRect(QRectF(x + 0.5, y + 0.5, 259, card_height - 1), 10, 10);
    p.fillPath(card, Qt::white);
    p.setPen(QPen(QColor(0x0D, 0x44, 0xE8, 115), 1));
    p.drawPath(card);
    p.setFont(title);
    p.setPen(QColor(0x16, 0x16, 0x18));
    rows.texts.draw(p, QRectF(x + 12, y + 12, 236, card_height - 50), Qt::TextWordWrap,
                    QString::fromStdString(kPreviewTitle));
    float cx = x + 12;
    p.setFont(chip);
    for (const char* label : {"Label", "Work"}) {
      QPainterPath pill;
      pill.addRoundedRect(QRectF(cx, y + card_height - 32, 46, 20), 10, 10);
      p.fillPath(pill, QColor(0xEE, 0xF3, 0xFE));
      p.setPen(QColor(0x0D, 0x44, 0xE8));
      rows.texts.draw(p, QRectF(cx, y + card_height - 32, 46, 20), Qt::AlignCenter, QString::fromUtf8(label));
      // A pill of 46 and the gap of 8 between chips.
      cx += 54;
    }
  }
};

void BM_Frame_DragOverColumn1000(benchmark::State& state) {
  Fixture f;
  set_drag_column(f, 1000);
  // Starts at 1 because set_drag_column has already used position 0. The plain benchmark below
  // starts there too, so both follow the same path of the pointer.
  size_t i = 1;
  for (auto _ : state)
    drag_frame(f, i++);
}
BENCHMARK(BM_Frame_DragOverColumn1000)->Unit(benchmark::kMillisecond);

void BM_PlainQPainter_DragOverColumn(benchmark::State& state) {
  PlainDrag plain;
  size_t i = 1;
  for (auto _ : state)
    plain.paint(target_image(), i++);
}
BENCHMARK(BM_PlainQPainter_DragOverColumn)->Unit(benchmark::kMillisecond);

// The yardstick for the frames above: just the 20 visible rows, with no tree to build and no
// layout to work out.
void BM_PlainQPainter(benchmark::State& state) {
  Plain plain;
  for (auto _ : state)
    plain.paint(target_image());
}
BENCHMARK(BM_PlainQPainter)->Unit(benchmark::kMillisecond);

void summary() {
  Fixture column, uniform, scrolled;
  set_plain_column(column, 1000);
  set_uniform_list(uniform, 1000, UniformListScrollHandle());
  ListState list_state(100000, 200);
  set_variable_list(scrolled, list_state);
  Plain plain;
  // One unmeasured frame each, so that first-use work such as loading the icon isn't counted in
  // the medians.
  draw_frame(column);
  draw_frame(uniform);
  draw_frame(scrolled);
  plain.paint(target_image());
  // Both sides are timed in alternating rounds, 8 of 5 frames each, so a change in the machine's
  // speed during the run falls on both and disturbs their ratio less.
  const auto [column_times, plain_times] = bench_support::paired_median_ms(
      [&] { draw_frame(column); }, [&] { plain.paint(target_image()); }, 8, 5);
  const double c = column_times.wall, p = plain_times.wall;
  const double u = bench_support::median_ms([&] { draw_frame(uniform); }, 31).wall;
  const double s = bench_support::median_ms(
                       [&] {
                         // The scroll is inside the timed call, so its cost belongs to the frame
                         // it brings about.
                         list_state.scroll_by(kHeight - 16);
                         draw_frame(scrolled);
                       },
                       31)
                       .wall;
  std::printf(
      "\nsummary (1440x900 at scale 2, medians of 31 frames; the column and the plain routine 40 each, in "
      "alternating rounds of 5)\n");
  std::printf("  1,000-row column, built + laid out + painted: %.2f ms  (%.2fx plain)\n", c, c / p);
  std::printf("  1,000-row uniform list:                       %.2f ms  (%.2fx plain)\n", u, u / p);
  std::printf("  100,000-row list, one page scrolled:          %.2f ms  (%.2fx plain)\n", s, s / p);
  std::printf("  plain QPainter, same visible primitives:      %.2f ms\n", p);
  // The same column with every background filled whole, the pixels its opaque rows cover included.
  Fixture filled;
  set_plain_column(filled, 1000);
  filled.window.window().set_fill_covered_pixels(true);
  draw_frame(filled);
  // The plain routine is timed again next to this column, and the ratio below uses that fresh
  // figure, not the p from earlier.
  const auto [filled_times, plain_again] = bench_support::paired_median_ms(
      [&] { draw_frame(filled); }, [&] { plain.paint(target_image()); }, 8, 5);
  std::printf("  the column with covered pixels filled:        %.2f ms  (%.2fx plain)\n", filled_times.wall,
              filled_times.wall / plain_again.wall);
  // Means over 31 further frames, not medians, so the phases need not add up to the column's time
  // printed above.
  const auto sum = testing::mean_frame_timings(column.window.window(), 31, [&] { draw_frame(column); });
  std::printf(
      "  column phases (mean): build %.2f, layout %.2f, prepaint %.2f, paint %.2f, teardown %.2f ms\n",
      sum.build, sum.layout, sum.prepaint, sum.paint, sum.teardown);

  KeyFixture keys;
  // Timed as one run, after the fixture is built. kt is in microseconds: divided by 1,000 it gives
  // the total in milliseconds, and divided by the 10,000 keystrokes the cost of one.
  const auto k0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < 10000; ++i)
    keys.dispatch(i);
  const double kt = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - k0).count();
  // Used twice: here for moves without drawing, and further down for the same moves with a frame
  // after each, the baseline of the drag.
  Fixture hover;
  set_hover_column(hover, 1000);
  draw_frame(hover);
  const auto h0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < 10000; ++i)
    hover.window.window().dispatch_event(MouseMoveEvent{pointer_at(i), std::nullopt, {}});
  const double ht = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - h0).count();
  std::printf("  10,000 keystrokes, 30-deep focus path, 200 bindings: %.1f ms total, %.2f us per keystroke\n",
              kt / 1000, kt / 10000);
  std::printf("  10,000 pointer moves over the 1,000-row column:      %.1f ms total, %.2f us per move\n",
              ht / 1000, ht / 10000);

  Fixture dragging;
  set_drag_column(dragging, 1000);
  PlainDrag plain_drag;
  // Each side counts its own moves, so both pass through the same positions in the same order
  // however the rounds alternate.
  size_t drag_move = 1, plain_move = 1;
  const auto [drag_times, plain_drag_times] =
      bench_support::paired_median_ms([&] { drag_frame(dragging, drag_move++); },
                                      [&] { plain_drag.paint(target_image(), plain_move++); }, 8, 5);
  std::printf(
      "  a pointer move in a drag over the 1,000-row column, 260-wide two-shadow preview: %.2f ms  (%.2fx "
      "plain, %.2f ms)\n",
      drag_times.wall, drag_times.wall / plain_drag_times.wall, plain_drag_times.wall);
  // What the drag adds: the same column after the same moves, without a drag.
  size_t hover_move = 1;
  const double undragged =
      bench_support::median_ms(
          [&] {
            hover.window.window().dispatch_event(MouseMoveEvent{pointer_at(hover_move++), std::nullopt, {}});
            draw_frame(hover);
          },
          31)
          .wall;
  // drag_move carries on from the timed rounds, so the pointer keeps moving on instead of starting
  // its path again.
  const auto drag_phases =
      testing::mean_frame_timings(dragging.window.window(), 31, [&] { drag_frame(dragging, drag_move++); });
  std::printf(
      "    the same moves without a drag: %.2f ms; drag phases (mean): build %.2f, layout %.2f, prepaint "
      "%.2f, paint %.2f, teardown %.2f ms\n",
      undragged, drag_phases.build, drag_phases.layout, drag_phases.prepaint, drag_phases.paint,
      drag_phases.teardown);
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before QGuiApplication, which chooses its platform when it is constructed. The final
  // 0 keeps a value that is already set, so the benchmark can still be run on a real display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication qt(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Runs after the registered benchmarks whichever of them were selected, and while qt is alive,
  // since fonts and text drawing need the application object.
  summary();
  return 0;
}
