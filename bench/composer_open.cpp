// Opening a composer: a reply to a 200 KB message of the 100k-message archive, from `open_window` to the
// new window's first frame (760x680 at scale 2). The yardstick, in the same run and in alternating rounds,
// is the same steps run raw (the message read from the archive, its plain body, the authored text, the
// quoting loop) plus an empty composer opened and drawn once, the part no reply can do without.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/input/actions.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/views/composer/open_window.hpp"
#include "gui/animation.hpp"
#include "gui/desktop.hpp"
#include "gui/testing.hpp"
#include "gui/testing_desktop.hpp"
#include "mail_core/text.hpp"
#include "support/archive_gen.hpp"
#include "support/yardstick.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace corvenzo;
using mail_core::store::MailStore;
using test_support::must;
namespace fs = std::filesystem;
namespace composer = views::composer;

constexpr float kScale = 2;
constexpr const char* kLongId = "bench-long-reply";

// A 200 KB plain body of short quoted-looking lines, as long answers in a thread look.
std::string long_body() {
  std::string body;
  const char* words[] = {"preventivo", "cantiere",  "consegna",  "fattura", "riunione", "progetto",
                         "lunedì",     "materiali", "revisione", "grazie",  "allegato", "scadenza"};
  size_t i = 0;
  while (body.size() < 200 * 1024) {
    std::string line;
    while (line.size() < 68)
      line += std::string(words[i++ % std::size(words)]) + " ";
    body += line + "\n";
  }
  return body;
}

struct Fixture {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(app);
  std::shared_ptr<gui::testing::TestDesktop> desktop = gui::testing::TestDesktop::install(app);
  test_support::TempDir dir{"corvenzo-bench-composer"};
  std::shared_ptr<MailStore> store;
  gui::Entity<app::MailApp> mail;
  QImage image = bench_support::frame_target(760, 680, kScale);

  Fixture() {
    gui::set_still_mode(true);
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    ui::field::install_font_substitutions();
    app.set_asset_source(std::make_shared<Assets>());
    app.set_clipboard(std::make_shared<gui::MemoryClipboard>());
    app.set_global(theme::Theme::create(false, 0));
    input::bind_keys(app);
    const auto paths = mail_platform::AppPaths::in_folder(dir.path());
    fs::copy_file(bench_support::ensure_archive(100'000), paths.database_path,
                  fs::copy_options::overwrite_existing);
    auto opened = must(MailStore::open(paths.database_path));
    auto accounts = must(opened.accounts());
    if (accounts.empty()) {
      std::fprintf(stderr, "the archive has no account\n");
      std::exit(1);
    }
    mail_core::store::MessageQuery q;
    q.limit = 1;
    auto some = must(opened.messages(q));
    mail_core::models::MailMessage m = some.at(0);
    m.id = kLongId;
    m.uid = 9'999'999;
    m.messageId = "<bench-long-reply@example.it>";
    m.accountId = accounts.front().id;
    m.textBody = long_body();
    m.htmlBody.reset();
    m.bodyFetched = true;
    must(opened.save_messages({m}));
    app::MailApp::Overrides o;
    o.loader = [](const MailStore& s, uint32_t days) { return app::AppData::load(s, days); };
    mail = app::MailApp::create(app, std::move(opened), paths, {}, /*demo=*/true, o);
    dispatcher->run_until_parked();
    store = mail.read(app).store;
  }

  // Opens the composer of the request, draws its first frame, closes it again.
  void open_and_draw(const composer::ComposeRequest& request) {
    mail.update(app,
                [&](app::MailApp& m, app::MailApp::Cx& c) { must(composer::open_window(m, request, c)); });
    gui::Window* w = desktop->opened().back();
    w->set_scale_factor(kScale);  // as the platform tells a window on a scale-2 screen
    {
      QPainter p(&image);
      w->draw(p);
    }
    gui::close_window(app, *w);
  }

  // What a reply cannot do without: the message, its text and the quote.
  size_t raw_steps() {
    auto m = must(store->message(kLongId));
    const std::string text = mail_core::text::authored_text(m->plain_body());
    std::string out;
    std::string_view rest = text;
    for (bool first = true;; first = false) {
      if (!first) out += '\n';
      const size_t lf = rest.find('\n');
      out += "> ";
      out += rest.substr(0, lf);
      if (lf == std::string_view::npos) break;
      rest.remove_prefix(lf + 1);
    }
    return out.size();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

composer::ComposeRequest reply_request() {
  composer::ComposeRequest r;
  r.kind = composer::ComposeKind::Reply;
  r.message_id = kLongId;
  return r;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<double> reply_ms, raw_ms, empty_ms, one_to_ms;

// One round of each, alternating, so that the machine's load falls on both alike.
void BM_OpenReplyAgainstRawSteps(benchmark::State& state) {
  Fixture& f = fixture();
  const auto reply = reply_request();
  // Not part of the ratio: where the rest goes, a new message whose To row holds one chip as a reply's does.
  const auto one_to = composer::ComposeRequest::from_mailto("mailto:anna.bianchi@studio-bianchi.it");
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    f.open_and_draw(reply);
    reply_ms.push_back(ms_since(t0));
    t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f.raw_steps());
    raw_ms.push_back(ms_since(t0));
    t0 = std::chrono::steady_clock::now();
    f.open_and_draw({});
    empty_ms.push_back(ms_since(t0));
    t0 = std::chrono::steady_clock::now();
    f.open_and_draw(one_to);
    one_to_ms.push_back(ms_since(t0));
  }
}
BENCHMARK(BM_OpenReplyAgainstRawSteps)->Unit(benchmark::kMillisecond)->Iterations(60);

void summary() {
  const double reply = median(reply_ms), raw = median(raw_ms), empty = median(empty_ms);
  std::printf("\nreply to a 200 KB message, open_window to the first frame (medians of %zu rounds)\n",
              reply_ms.size());
  std::printf("  reply composer:                 %.2f ms\n", reply);
  std::printf("  raw steps:                      %.2f ms\n", raw);
  std::printf("  empty composer's first frame:   %.2f ms\n", empty);
  std::printf("  ratio against raw + empty:      %.2fx (at most 1.30x)\n", reply / (raw + empty));
  std::printf("  (a new message with one To chip: %.2f ms; raw + that: %.2fx)\n", median(one_to_ms),
              reply / (raw + median(one_to_ms)));
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);  // MailApp installs menus, which are widgets
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  summary();
  benchmark::Shutdown();
  return 0;
}
