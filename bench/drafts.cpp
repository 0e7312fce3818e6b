// The composer's periodic save on a 50 KB rich body: the tick after a keystroke (the snapshot, its
// comparison with the last write, the record and its runs written to the archive) against
// `MailStore::save_agent_draft` of the same record called directly, in alternating rounds of the same run;
// and a tick with nothing changed, which runs on the main thread every 4 seconds of every open composer.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "corvenzo/rich/conversions.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/views/composer/composer.hpp"
#include "gui/testing.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace corvenzo;
using mail_core::store::MailStore;
using test_support::must;
namespace composer = views::composer;

// About 50 KB of paragraphs, every third with a bold phrase and every fifth with a link.
std::string markdown_body() {
  std::string md;
  for (int i = 0; md.size() < 50 * 1024; ++i) {
    md += "Paragrafo " + std::to_string(i) + ": il cantiere riprende lunedì, ";
    if (i % 3 == 0) md += "**consegna dei materiali entro le 9**, ";
    if (i % 5 == 0) md += "[il preventivo](https://example.it/p/" + std::to_string(i) + "), ";
    md += "grazie a tutti per la pazienza.\n\n";
  }
  return md;
}

struct Fixture {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(app);
  gui::testing::TestWindow w{app, {760, 680}};
  test_support::TempDir dir{"corvenzo-bench-drafts"};
  std::shared_ptr<MailStore> store =
      std::make_shared<MailStore>(must(MailStore::open(dir.file("mail.sqlite"))));
  gui::Entity<composer::Composer> c;

  Fixture() {
    app.set_global(theme::Theme::create(false, 0));
    auto account =
        mail_core::models::Account::create("Studio", "studio@example.it", "Studio",
                                           mail_core::models::MailProvider::custom, {}, "studio", "#336699");
    must(store->save_account(account));
    composer::Env env;
    env.accounts = {account};
    env.store = store;
    c = composer::Composer::create(std::move(env), {}, w.window(), app);
    const rich::RichText rt = rich::from_markdown(markdown_body());
    c.read(app).body.update(
        app, [&](input::TextInput& t, input::Cx& icx) { t.set_formatted(icx, rt.text, rt.runs); });
    tick();
    if (!c.read(app).draft || !c.read(app).draft->bodyFormat) {
      std::fprintf(stderr, "the first tick wrote no rich draft\n");
      std::exit(1);
    }
  }
  // A letter typed at the end of the body.
  void keystroke() {
    c.read(app).body.update(app, [](input::TextInput& t, input::Cx& icx) {
      const size_t end = t.text->size();
      t.selected_range = {end, end};
      t.replace_text_in_range(icx, std::nullopt, "a");
    });
  }
  void tick() {
    c.update(app, [](composer::Composer& k, gui::Context<composer::Composer>& kcx) { k.autosave(kcx.app); });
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

std::vector<double> tick_ms, direct_ms, unchanged_ms, snapshot_ms;

void BM_TickAfterAKeystrokeAgainstTheDirectWrite(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    f.keystroke();
    auto t0 = std::chrono::steady_clock::now();
    f.tick();
    tick_ms.push_back(ms_since(t0));
    // The same record with the next keystroke in it, as a write of the archive always carries new text.
    auto record = *f.c.read(f.app).draft;
    record.body += "b";
    t0 = std::chrono::steady_clock::now();
    must(f.store->save_agent_draft(record));
    direct_ms.push_back(ms_since(t0));
    t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f.c.read(f.app).snapshot(f.app));
    snapshot_ms.push_back(ms_since(t0));
    t0 = std::chrono::steady_clock::now();
    f.tick();
    unchanged_ms.push_back(ms_since(t0));
    f.dispatcher->run_until_parked();
  }
}
BENCHMARK(BM_TickAfterAKeystrokeAgainstTheDirectWrite)->Unit(benchmark::kMillisecond)->Iterations(1000);

void summary() {
  const double tick = median(tick_ms), direct = median(direct_ms), unchanged = median(unchanged_ms);
  std::printf("\nautosave on a 50 KB rich body (medians of %zu rounds)\n", tick_ms.size());
  std::printf("  tick after a keystroke:          %.3f ms\n", tick);
  std::printf("  save_agent_draft of the record:  %.3f ms\n", direct);
  std::printf("  ratio:                           %.2fx (at most 1.20x)\n", tick / direct);
  std::printf("  of which the snapshot:           %.3f ms\n", median(snapshot_ms));
  std::printf("  unchanged tick:                  %.3f ms (under 0.5 ms)\n", unchanged);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication qt(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  summary();
  benchmark::Shutdown();
  return 0;
}
