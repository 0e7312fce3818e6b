// The composer's writing assistant while the model streams a draft: 700 pieces arrive one by one into the
// draft card of an open assistant (window 1120x680 at scale 2), each followed by the painted frame of the
// whole window. The yardstick, in the same run and in alternating steps, is a plain QPainter routine
// painting the same primitives: the header and field texts and rules, the panel's column, the conversation's
// texts, the card with its border and the draft (its last line shaped again as it grows), and the input row.
// The piece-to-frame latency (a piece handed to the composer's handler until its frame is painted) is
// reported as context, as its 95th percentile.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "corvenzo/assets/assets.hpp"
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
constexpr size_t kPieces = 700;

// A model's pieces: words of a business e-mail, a line break every dozen pieces.
std::vector<std::string> pieces() {
  const char* words[] = {"Gentile",     " cliente", ",",      " le",    " inviamo",   " il",
                         " preventivo", " per",     " le",    " sedie", " richieste", ":",
                         " **40",       " €**",     " l'una", "."};
  std::vector<std::string> out;
  for (size_t i = 0; i < kPieces; ++i)
    out.push_back(std::string(words[i % std::size(words)]) + (i % 12 == 11 ? "\n" : ""));
  return out;
}

struct Fixture {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(app);
  std::shared_ptr<gui::testing::TestDesktop> desktop = gui::testing::TestDesktop::install(app);
  test_support::TempDir dir{"corvenzo-bench-assistant"};
  gui::Window* window = nullptr;
  gui::Entity<composer::Composer> entity;
  ai::CancelFlag flag;
  QImage image;
  QFont font{"DejaVu Sans"};
  std::vector<std::string> stream = pieces();
  size_t next = 0;
  // The yardstick's own state: one layout per line of the draft, the last one shaped again as it grows.
  std::vector<QString> lines{QString()};
  std::vector<std::unique_ptr<QTextLayout>> layouts;
  std::vector<float> heights;

  Fixture() {
    gui::set_still_mode(true);
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    ui::field::install_font_substitutions();
    app.set_asset_source(std::make_shared<Assets>());
    app.set_global(theme::Theme::create(false, 0));
    font.setPixelSize(13);
    gui::WindowOptions o;
    o.title = "Preventivo";
    o.bounds = {{0, 0}, {760, 680}};
    window = gui::open_window(app, o, [](gui::Window&, gui::App&) -> gui::AnyElement { return {}; });
    window->set_scale_factor(kScale);
    composer::Env env;
    env.store = std::make_shared<mail_core::store::MailStore>(
        must(mail_core::store::MailStore::open(dir.file("m.sqlite"))));
    mail_core::models::Account a;
    a.id = "A";
    a.email = "anna@example.org";
    a.senderName = "Anna";
    env.accounts = {a};
    entity = composer::Composer::create(std::move(env), {}, *window, app);
    window->set_root_view(entity);
    image = bench_support::frame_target(760, 680, kScale);
    draw();
    entity.read(app).toggle_assistant(*window, app);
    // A request under way, as `run_job` leaves it: the model is there, a draft card waits for its text.
    entity.update(app, [&](composer::Composer& k, gui::Context<composer::Composer>&) {
      auto& s = *k.assistant;
      s.needs_model = false;
      s.messages.push_back(
          {composer::assistant::Message::Kind::User, "Preparami un preventivo per 10 sedie"});
      s.job = composer::assistant::job::Draft{"Preparami un preventivo per 10 sedie", ""};
      s.busy = true;
      s.messages.push_back({composer::assistant::Message::Kind::Draft, ""});
      flag = s.cancel;
    });
    image = bench_support::frame_target(window->bounds().size.width, 680, kScale);
    dispatcher->run_until_parked();
    draw();
  }

  void draw() {
    QPainter p(&image);
    window->draw(p);
  }

  // One piece to the job handler, then the frame it asks for.
  void piece() {
    const std::string& text = stream[next++ % stream.size()];
    entity.update(app, [&](composer::Composer& k, gui::Context<composer::Composer>& kcx) {
      k.on_job_event(flag, ai::Piece{text}, kcx);
      // The reveal shown whole: every frame then draws all the text received so far.
      k.assistant->reveal.revealed = k.assistant->reveal.target.size();
    });
    dispatcher->run_until_parked();
    draw();
  }

  static float shape(QTextLayout& layout) {
    layout.beginLayout();
    float h = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(304);
      line.setPosition({0, h});
      h += 18;
    }
    layout.endLayout();
    return h;
  }

  // The same primitives by hand: the piece joins the draft's last line, which alone is shaped again.
  void yardstick() {
    const std::string& piece = stream[(next - 1) % stream.size()];
    const bool breaks = !piece.empty() && piece.back() == '\n';
    lines.back() += QString::fromUtf8(piece.data(), static_cast<int>(piece.size() - (breaks ? 1 : 0)));
    if (layouts.size() < lines.size()) {
      layouts.push_back(std::make_unique<QTextLayout>(lines.back(), font));
      heights.push_back(0);
    }
    layouts.back()->setText(lines.back());
    heights.back() = shape(*layouts.back());
    if (breaks) lines.emplace_back();
    float h = 0;
    for (float each : heights)
      h += each;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const float width = 1120, height = 680;
    p.fillRect(QRectF(0, 0, width, height), QColor(248, 249, 251));
    p.setFont(font);
    p.setPen(QColor(30, 30, 30));
    const char* labels[] = {
        "Da",     "A",         "Oggetto",  "Anna · anna@example.org", "Nuovo messaggio", "Invia",
        "Allega", "Più tardi", "Cc e Ccn", "Scrivi con l'AI"};
    float y = 20;
    for (const char* l : labels) {
      p.drawText(QPointF(24, y), QString::fromUtf8(l));
      y += 14;
    }
    for (float r : {52.f, 97.f, 142.f, 187.f, 228.f})
      p.fillRect(QRectF(0, r, 760, 1), QColor(225, 228, 232));
    // The panel.
    p.fillRect(QRectF(760, 53, 360, height - 53), QColor(244, 245, 247));
    p.fillRect(QRectF(760, 53, 1, height - 53), QColor(225, 228, 232));
    p.drawText(QPointF(790, 80), QString::fromUtf8("Assistente"));
    p.drawText(
        QPointF(776, 120),
        QString::fromUtf8("Ciao! Cosa vuoi scrivere? Dimmelo con parole tue o scegli un tipo di email."));
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(840, 150, 264, 40), 10, 10);
    p.fillPath(bubble, QColor(0, 0, 0, 15));
    p.drawText(QPointF(851, 175), QString::fromUtf8("Preparami un preventivo per 10 sedie"));
    const float card_top = 206, visible = height - 60 - card_top;
    p.save();
    p.setClipRect(QRectF(760, 53, 360, height - 113));
    const float top = card_top - std::max(0.f, h + 44 - visible);
    QPainterPath card;
    card.addRoundedRect(QRectF(776, top, 328, h + 44), 10, 10);
    p.setOpacity(0.85);
    p.fillPath(card, Qt::white);
    p.setPen(QColor(225, 228, 232));
    p.drawPath(card);
    p.setPen(QColor(120, 120, 120));
    p.drawText(QPointF(806, top + 22), QString::fromUtf8("Bozza"));
    float line_top = top + 34;
    for (size_t i = 0; i < layouts.size(); ++i) {
      if (line_top + heights[i] >= 53 && line_top <= height) layouts[i]->draw(&p, QPointF(788, line_top));
      line_top += heights[i];
    }
    p.restore();
    QPainterPath input;
    input.addRoundedRect(QRectF(772, height - 52, 336, 40), 12, 12);
    p.fillPath(input, Qt::white);
    p.setPen(QColor(225, 228, 232));
    p.drawPath(input);
    p.setPen(QColor(150, 150, 150));
    p.drawText(QPointF(786, height - 27), QString::fromUtf8("Scrivi all'assistente…"));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

std::vector<double> window_ms, raw_ms;

void BM_StreamIntoDraftCard(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    f.piece();
    window_ms.push_back(ms_since(t0));
    t0 = std::chrono::steady_clock::now();
    f.yardstick();
    raw_ms.push_back(ms_since(t0));
  }
}
BENCHMARK(BM_StreamIntoDraftCard)->Unit(benchmark::kMillisecond)->Iterations(kPieces);

void summary() {
  const double w = percentile(window_ms, 0.5), r = percentile(raw_ms, 0.5);
  std::printf("\n%zu pieces streamed into the assistant's draft card, 1120x680@2, piece to painted frame\n",
              window_ms.size());
  std::printf("  window %.2f ms (median), plain painter %.2f ms, ratio %.2fx (at most 1.5x, under 8 ms)\n", w,
              r, r > 0 ? w / r : 0);
  std::printf("  piece-to-frame latency p95 %.2f ms (plain painter p95 %.2f ms)\n",
              percentile(window_ms, 0.95), percentile(raw_ms, 0.95));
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
