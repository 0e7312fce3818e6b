// The sign-in banner and the status-bar menu, each beside its anchor in the same run:
// - one frame of the card at 368x118 at scale 2 while its parts come in (the reveal held at its middle on
//   the virtual clock): the element tree built, laid out and painted, against plain QPainter painting the
//   same primitives (the rounded surface and its border, the initials avatar, the five texts, the button
//   with its icon, at the same opacities) into an image of the same size; target 1.5;
// - a menu refresh with five recent alerts (the rows built and translated, the tray's one menu emptied
//   and filled) against building the same QMenu directly; target 1.2.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include "corvenzo/access/access.hpp"
#include "corvenzo/access/banner.hpp"
#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "gui/testing.hpp"
#include "mail_core/store/store.hpp"
#include "support/ratio_reporter.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using corvenzo::access::AccessAlert;
using corvenzo::access::AccessBanner;
using corvenzo::app::MailApp;

// Alert 0 has the code 736200, shown as "736 200", the text the QPainter anchor draws. Odd numbers
// also carry a link, so of alerts 0 to 4 only 1 and 3 have one.
AccessAlert alert(int i) {
  AccessAlert a;
  a.message_id = "m" + std::to_string(i);
  a.sender = "Banca Fiora " + std::to_string(i);
  a.domain = "bancaorsolina.example";
  a.info.code = "73620" + std::to_string(i);
  a.info.code_text = "736 20" + std::to_string(i);
  if (i % 2) a.info.link = "https://tavolozza.example/auth/magic?token=" + std::to_string(i);
  a.at = base::system_clock().now();
  return a;
}

// The order of the members matters: the dispatcher's initializer takes cx, and the window,
// declared last, is destroyed first, before the app and the context it was made from.
struct World {
  test_support::TempDir dir{"corvenzo-bench-banner"};
  gui::App cx;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(cx);
  gui::Entity<MailApp> app;
  std::unique_ptr<gui::testing::TestWindow> window;

  World() {
    cx.set_asset_loader([](const std::string& path) -> std::optional<std::string> {
      // The embedded bytes are copied into a string of their own; a path that is not embedded
      // gives nullopt.
      if (auto bytes = corvenzo::embedded::embedded(path)) return std::string(*bytes);
      return std::nullopt;
    });
    auto store = test_support::must(mail_core::store::MailStore::open_in_memory());
    app = MailApp::create(cx, std::move(store), mail_platform::AppPaths::in_folder(dir.path()),
                          mail_platform::Preferences{}, /*demo=*/true);
    // Work queued by create runs now, so that none of it is left for a timed frame.
    dispatcher->run_until_parked();
    auto banner = cx.new_entity<AccessBanner>(AccessBanner{alert(0), app.downgrade(), false, false, 2});
    window = std::make_unique<gui::testing::TestWindow>(cx, corvenzo::access::kCardSize, 2);
    window->window().set_root_view(banner);
    window->render();
    dispatcher->run_until_parked();
    window->render();
    // The reveal's 760 ms, held at their middle: every frame below draws the same moment.
    dispatcher->advance(380ms);
    // These rows are for the menu benchmark only; the card holds its own alert 0. They stay in the
    // list, so each refresh works on the same five.
    app.update(cx, [](MailApp& m, MailApp::Cx&) {
      for (int i = 0; i < 5; ++i)
        m.access.recent.push_back(alert(i));
    });
  }
};

// Built on the first call, which both benchmarks make before their timed loop. It must not become
// a plain global, as it would then be built before main has made the QApplication.
World& world() {
  static World w;
  return w;
}

void ours_card_frame(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    // The virtual clock stands still in this loop, so a new frame is asked for by hand and each
    // one draws the same moment of the reveal.
    w.window->window().request_frame();
    auto image = w.window->render();
    benchmark::DoNotOptimize(image);
  }
}
// The part after the slash pairs this run with its library anchor and is the name main compares to
// choose the target, so the two must be spelled alike.
BENCHMARK(ours_card_frame)->Name("ours/card frame")->Unit(benchmark::kMicrosecond);

void library_card_frame(benchmark::State& state) {
  // Icons, fonts and reveal values are made before the loop, so the anchor's time is painting
  // alone.
  QSvgRenderer copy_icon(
      QByteArray::fromStdString(std::string(*corvenzo::embedded::embedded("sf/doc.on.doc.svg"))));
  QSvgRenderer close_icon(
      QByteArray::fromStdString(std::string(*corvenzo::embedded::embedded("sf/xmark.svg"))));
  // 0.5 is the moment World holds the card at, 380 of 760 ms. Parts 0, 1 and 2 are the header, the
  // value and the button.
  const float p1 = corvenzo::access::reveal_progress(1, 0.5f),
              p2 = corvenzo::access::reveal_progress(2, 0.5f),
              p0 = corvenzo::access::reveal_progress(0, 0.5f);
  QFont sender("Google Sans Flex"), title("Google Sans Flex"), code("Google Sans Flex"),
      button("Google Sans Flex"), initials("Google Sans Flex");
  sender.setPixelSize(13);
  sender.setWeight(QFont::Weight(560));
  title.setPixelSize(12);
  code.setPixelSize(30);
  code.setWeight(QFont::Weight(560));
  button.setPixelSize(13);
  initials.setPixelSize(8);
  for (auto _ : state) {
    // 368x118 logical units at scale 2 are 736x236 pixels; with the ratio set, all drawing below
    // uses logical units. A new QImage has undefined pixels, hence the fill.
    QImage image(736, 236, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QPen(QColor(0, 0, 0, 20), 1));
    p.setBrush(Qt::white);
    // Inset by half the pen's width: the stroke's outer edge falls on 0 and 368, so the border is
    // not cut off.
    p.drawRoundedRect(QRectF(0.5, 0.5, 367, 117), 24, 24);
    // The header.
    p.setOpacity(p0);
    // A part starts 10 units low and rises as it comes in: progress 0.8 leaves it 2 units down, 1
    // puts it in place.
    p.translate(0, (1 - p0) * 10);
    p.setBrush(QColor(240, 240, 244));
    p.drawEllipse(QRectF(16, 12, 20, 20));
    p.setFont(initials);
    p.setPen(QColor(60, 60, 70));
    p.drawText(QRectF(16, 12, 20, 20), Qt::AlignCenter, "BF");
    p.setFont(sender);
    p.setPen(QColor(20, 20, 24));
    p.drawText(QRectF(44, 12, 260, 20), Qt::AlignVCenter | Qt::AlignLeft, "Banca Fiora 0");
    close_icon.render(&p, QRectF(334, 16, 12, 12));
    // This undoes the shift but not the opacity, which holds until the next part sets its own.
    p.resetTransform();
    // The value.
    p.setOpacity(p1);
    p.translate(0, (1 - p1) * 10);
    p.setFont(title);
    p.setPen(QColor(90, 90, 100));
    p.drawText(QRectF(16, 40, 200, 16), Qt::AlignLeft, "Codice di accesso");
    p.setFont(code);
    p.setPen(QColor(20, 20, 24));
    p.drawText(QRectF(16, 58, 220, 36), Qt::AlignLeft | Qt::AlignVCenter, "736 200");
    p.resetTransform();
    // The button.
    p.setOpacity(p2);
    p.translate(0, (1 - p2) * 10);
    // Without this the button would be outlined with the pen of the code's text.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(10, 70, 230));
    p.drawRoundedRect(QRectF(264, 70, 88, 32), 16, 16);
    copy_icon.render(&p, QRectF(276, 80, 12, 12));
    p.setFont(button);
    p.setPen(Qt::white);
    p.drawText(QRectF(294, 70, 52, 32), Qt::AlignVCenter | Qt::AlignLeft, "Copia");
    p.end();
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(library_card_frame)->Name("library/card frame")->Unit(benchmark::kMicrosecond);

void ours_menu_refresh(benchmark::State& state) {
  World& w = world();
  for (auto _ : state)
    w.app.update(w.cx, [](MailApp& m, MailApp::Cx& c) { corvenzo::access::refresh_menu_bar(m, c.app); });
}
BENCHMARK(ours_menu_refresh)->Name("ours/menu refresh")->Unit(benchmark::kMicrosecond);

void library_menu_refresh(benchmark::State& state) {
  // Keeps the last menu alive until the next replaces it, so from the second round on the time
  // includes destroying a filled menu, as a refresh that empties one does.
  std::unique_ptr<QMenu> shown;
  const char* fixed[] = {"Apri Corvenzo", "Nuovo messaggio", "Sincronizza ora", "",
                         "Impostazioni…", "Esci da Corvenzo"};
  for (auto _ : state) {
    auto menu = std::make_unique<QMenu>();
    menu->addSection("Codici e link di accesso");
    for (int i = 0; i < 5; ++i) {
      // Both %1 markers take the same number: 3 gives "Copia 736 203 · Banca Fiora 3".
      QAction* a = menu->addAction(QString("Copia 736 20%1 · Banca Fiora %1").arg(i));
      // Alert rows are tagged from 100 up and the fixed rows from 1 up, so no two entries share a
      // tag.
      a->setData(QVariant::fromValue<qlonglong>(100 + i));
      QObject::connect(a, &QAction::triggered, [] {});
    }
    menu->addSeparator();
    qlonglong tag = 1;
    for (const char* title : fixed) {
      // An empty title stands for a separator and uses up no tag.
      if (!*title) {
        menu->addSeparator();
        continue;
      }
      QAction* a = menu->addAction(QString::fromUtf8(title));
      a->setData(QVariant::fromValue<qlonglong>(tag++));
      QObject::connect(a, &QAction::triggered, [] {});
    }
    shown = std::move(menu);
    benchmark::DoNotOptimize(shown.get());
  }
}
BENCHMARK(library_menu_refresh)->Name("library/menu refresh")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Must come before the QApplication, which picks its platform plugin as it is built. The 0 keeps
  // a value already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);  // the tray's menu is a widget
  benchmark::Initialize(&argc, argv);
  // The function gives each pair its target: 1.5 for the card frame, 1.2 for the rest.
  bench_support::RatioReporter reporter(
      "us", 16, [](const std::string& name) { return name == "card frame" ? 1.5 : 1.2; });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
