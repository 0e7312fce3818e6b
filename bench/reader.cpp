// The reader pane: opening a 200 KB HTML newsletter up to the first frame that shows its document, and the
// pane's steady frame, both at 1440x900 at scale 2 over a copy of the 100,000-message archive.
//
// Opening: from `sync` with the newsletter (the pane showed a short plain message before) through the
// frame that starts the background parse, the parse and its install, to the first frame painting the
// document. The dispatcher is the virtual one, so the background parse runs on this thread when the queue
// is run: the figure is the work of opening, not a thread's wake-up. Its anchor, in the same run and in
// alternating rounds: `Document::parse_with` of the same bytes plus the first frame of a window showing
// `Document::render` alone in a scroll container (the previous document dropped, as when another mail is
// opened). Target: at most 1.3x, the excess under one frame at 60 Hz.
//
// Steady frame: the pane (action bar and card) showing one of the archive's HTML messages and then the
// newsletter, with warm caches, against a plain QPainter replay of the primitives that frame painted
// (support/frame_recording.hpp), whose pixels are compared with the frame's. Target: at most 1.5x and under
// 8 ms.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/html/document.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/views/reader/reader.hpp"
#include "gui/animation.hpp"
#include "gui/platform.hpp"
#include "gui/testing.hpp"
#include "mail_core/store/direct_access.hpp"
#include "support/archive_gen.hpp"
#include "support/frame_recording.hpp"
#include "support/yardstick.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace corvenzo;
namespace models = mail_core::models;

constexpr float kWidth = 1440, kHeight = 900, kScale = 2;
constexpr double kFrameMs = 1000.0 / 60;

QImage& target_image() {
  static QImage img = bench_support::frame_target(kWidth, kHeight, kScale);
  return img;
}

// The newsletter's HTML: the archive generator's newsletter body, 200 KB of it.
std::string newsletter_html() {
  std::mt19937_64 rng(7);
  static const bench_support::Vocabulary vocabulary;
  return bench_support::html_body(rng, vocabulary, 200 * 1024);
}

// MailApp in demo mode over a copy of the archive, with the newsletter and a short plain message added to
// the first account's inbox; its window shows the reader pane of `shown`.
struct Pane {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(app);
  test_support::TempDir dir{"corvenzo-bench-reader"};
  gui::Entity<app::MailApp> mail;
  std::optional<gui::testing::TestWindow> window;
  models::MailMessage newsletter, plain, archived;
  std::optional<models::MailMessage> shown;

  Pane() {
    gui::set_still_mode(true);
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    ui::field::install_font_substitutions();
    app.set_asset_source(std::make_shared<Assets>());
    app.set_clipboard(std::make_shared<gui::MemoryClipboard>());
    const auto paths = mail_platform::AppPaths::in_folder(dir.path());
    std::filesystem::copy_file(bench_support::ensure_archive(100'000), paths.database_path);
    mail_platform::Preferences prefs;
    prefs.appearance = mail_platform::Appearance::light;
    test_support::must(prefs.save(paths.preferences_path));
    auto store = test_support::must(mail_core::store::MailStore::open(paths.database_path));
    add_messages(store);
    app::MailApp::Overrides o;
    o.loader = [](const mail_core::store::MailStore& s, uint32_t days) {
      return app::AppData::load(s, days);
    };
    mail = app::MailApp::create(app, std::move(store), paths, prefs, /*demo=*/true, o);
    dispatcher->run_until_parked();
    window.emplace(app, gui::Size{kWidth, kHeight}, kScale);
    window->window().set_root([this](gui::Window& w, gui::App& a) {
      mail.read(a);
      return mail.update(a, [&](app::MailApp& m, app::MailApp::Cx& c) {
        const theme::Theme& t = a.global<theme::Theme>();
        views::reader::sync(m, shown ? &*shown : nullptr, w, c);
        auto root = gui::div()
                        .size_full()
                        .flex_col()
                        .p(16)
                        .font_family("Google Sans Flex")
                        .font_weight(380)
                        .text_size(14)
                        .line_height(1.252f)
                        .text_color(t.text)
                        .bg(gui::solid(t.background));
        if (shown) std::move(root).child(views::reader::render(m, *shown, w, c));
        return gui::into_any(std::move(root));
      });
    });
  }

  // The newsletter and the plain message, read and fetched; and the archive's largest HTML message read.
  void add_messages(mail_core::store::MailStore& store) {
    const auto folder_record = [&] {
      for (const auto& f : test_support::must(store.folders()))
        if (f.role == models::FolderRole::inbox) return f;
      std::fprintf(stderr, "no inbox in the archive\n");
      std::exit(1);
    }();
    const auto id = test_support::must(mail_core::store::with_db(store, [](mail_core::sqlite::Connection& c) {
      return c.query_text(
          "SELECT id FROM message WHERE htmlBody IS NOT NULL AND isSeen AND bodyFetched "
          "ORDER BY length(htmlBody) DESC LIMIT 1");
    }));
    archived = *test_support::must(store.message(*id));
    auto made = [&](int64_t uid, std::string subject) {
      models::NewMessage n;
      n.accountId = folder_record.accountId;
      n.folderId = folder_record.id;
      n.folderRole = folder_record.role;
      n.uid = uid;
      n.subject = std::move(subject);
      n.from = models::MailAddress::create(std::string("Il giardino"), "notizie@giardino.example.org");
      n.to = {models::MailAddress::create(std::nullopt, "utente0@example.it")};
      n.date = base::UtcInstant::from_unix(1'790'000'000);
      n.isSeen = true;
      auto m = models::MailMessage::create(std::move(n));
      m.bodyFetched = true;
      return m;
    };
    newsletter = made(9'000'001, "Le novità del giardino");
    newsletter.htmlBody = newsletter_html();
    plain = made(9'000'002, "Due righe");
    plain.textBody = "Ciao,\nci vediamo domani.\nA presto";
    test_support::must(store.save_messages({newsletter, plain}));
  }

  void draw() {
    QPainter p(&target_image());
    window->window().draw(p);
  }
  // The timed open: sync with the message and the frame that starts the parse, the parse and its install,
  // the frame that paints the document.
  void open(const models::MailMessage& message) {
    shown = message;
    draw();
    dispatcher->run_until_parked();
    draw();
  }
  bool document_of(const models::MailMessage& message) const {
    const auto& r = mail.read(app).reader;
    return r.document && r.document->message_id == message.id;
  }
};

Pane& pane() {
  static Pane p;
  return p;
}

// Document::render alone in a scroll container filling the window, as the anchor of the open.
struct Bare {
  gui::App app;
  gui::testing::TestWindow window{app, {kWidth, kHeight}, kScale};
  html::Document doc = html::Document::plain();

  Bare() {
    gui::set_still_mode(true);
    app.set_global(theme::Theme::create(false, 0));
    window.window().set_root([this](gui::Window& w, gui::App& cx) {
      const auto& t = cx.global<theme::Theme>();
      return gui::into_any(gui::div().size_full().flex_col().bg(t.surface).child(
          gui::div().id("reader").flex_1().min_h(0).overflow_y_scroll().child(doc.render(false, w, cx, 1))));
    });
  }
  void draw() {
    QPainter p(&target_image());
    window.window().draw(p);
  }
  void open(const std::string& html) {
    doc = html::Document::parse_with(html, {});
    draw();
  }
  void leave() {
    doc = html::Document::plain();
    draw();
  }
};

Bare& bare() {
  static Bare b;
  return b;
}

void BM_OpenNewsletter(benchmark::State& state) {
  Pane& p = pane();
  for (auto _ : state) {
    state.PauseTiming();
    p.open(p.plain);
    state.ResumeTiming();
    p.open(p.newsletter);
  }
}
BENCHMARK(BM_OpenNewsletter)->Unit(benchmark::kMillisecond);

void BM_ParseWithAndFirstFrame(benchmark::State& state) {
  Bare& b = bare();
  const std::string& html = *pane().newsletter.htmlBody;
  for (auto _ : state) {
    state.PauseTiming();
    b.leave();
    state.ResumeTiming();
    b.open(html);
  }
}
BENCHMARK(BM_ParseWithAndFirstFrame)->Unit(benchmark::kMillisecond);

// The steady frame alone, for a profile: the archive's message (0) or the newsletter (1).
void BM_SteadyPane(benchmark::State& state) {
  Pane& p = pane();
  p.open(state.range(0) ? p.newsletter : p.archived);
  for (auto _ : state)
    p.draw();
}
BENCHMARK(BM_SteadyPane)->Unit(benchmark::kMillisecond)->ArgName("newsletter")->Arg(0)->Arg(1);

// The steady pane of `message` against the replay of its frame's primitives, in alternating rounds.
void steady_line(Pane& p, const models::MailMessage& message, const char* name) {
  p.open(message);
  for (int i = 0; i < 3; ++i)
    p.draw();
  bench_support::Recording recording;
  {
    bench_support::RecordingDevice device(recording, {kWidth, kHeight, kScale});
    QPainter painter(&device);
    p.window->window().draw(painter);
  }
  const auto [frame, plain] = bench_support::paired_median_ms(
      [&] { p.draw(); }, [&] { bench_support::replay(recording, target_image()); }, 15, 7);
  const auto phases = gui::testing::mean_frame_timings(p.window->window(), 21, [&] { p.draw(); });
  std::printf(
      "  steady pane, %s (%zu KB HTML): %.2f ms (%.2f) against %.2f ms (%.2f): %.2fx (wall %.2fx); "
      "target 1.5x and 8 ms\n",
      name, message.htmlBody ? message.htmlBody->size() / 1024 : 0, frame.thread, frame.wall, plain.thread,
      plain.wall, frame.thread / plain.thread, frame.wall / plain.wall);
  std::printf("    replay: %zu paths and rectangles, %zu texts, %zu images (%zu off screen left out)\n",
              recording.paths, recording.texts, recording.images, recording.dropped);
  // The yardstick must paint what the frame paints: the two images side by side.
  QImage frame_image = target_image().copy();
  frame_image.fill(Qt::transparent);
  {
    QPainter painter(&frame_image);
    p.window->window().draw(painter);
  }
  QImage replay_image = frame_image.copy();
  replay_image.fill(Qt::transparent);
  bench_support::replay(recording, replay_image);
  const auto diff = gui::testing::compare_images(frame_image, replay_image, 24);
  std::printf("    replay against the frame: %.3f%% of pixels differ by more than 24 in a channel\n",
              diff.differing_fraction * 100);
  std::printf("    phases (mean): build %.2f, layout %.2f, prepaint %.2f, paint %.2f, teardown %.2f ms\n",
              phases.build, phases.layout, phases.prepaint, phases.paint, phases.teardown);
}

void summary() {
  Pane& p = pane();
  Bare& b = bare();
  const std::string& html = *p.newsletter.htmlBody;
  p.open(p.plain);
  p.open(p.newsletter);
  const bool shows = p.document_of(p.newsletter);
  bench_support::Samples opened, anchor;
  for (int round = 0; round < 8; ++round) {
    for (int i = 0; i < 3; ++i) {
      p.open(p.plain);
      auto open = [&] { p.open(p.newsletter); };
      opened.time(open);
    }
    for (int i = 0; i < 3; ++i) {
      b.leave();
      auto open = [&] { b.open(html); };
      anchor.time(open);
    }
  }
  const auto o = opened.medians(), a = anchor.medians();
  std::printf(
      "\nsummary (1440x900 at scale 2; medians of alternating rounds, drawing thread's CPU time, wall "
      "time in brackets)\n");
  std::printf("  open the %zu KB newsletter, sync to the frame showing its document: %.2f ms (%.2f)%s\n",
              html.size() / 1024, o.thread, o.wall, shows ? "" : "  THE DOCUMENT WAS NOT INSTALLED");
  std::printf("  parse_with + first frame of Document::render alone:            %.2f ms (%.2f)\n", a.thread,
              a.wall);
  std::printf(
      "  ratio %.2fx (wall %.2fx), excess %.2f ms (wall %.2f) against one frame of %.2f ms; "
      "target 1.3x\n",
      o.thread / a.thread, o.wall / a.wall, o.thread - a.thread, o.wall - a.wall, kFrameMs);
  steady_line(p, p.archived, "the archive's largest HTML message");
  steady_line(p, p.newsletter, "the newsletter");
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);  // MailApp installs menus, which are widgets
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  summary();
  benchmark::Shutdown();
  return 0;
}
