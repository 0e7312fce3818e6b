// The data snapshot of the main window on the 100k-message synthetic archive, with labels, tasks, drafts and
// outbox rows added: AppData::load against the same archive calls made one after the other, in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "corvenzo/app/app_data.hpp"
#include "mail_core/store/store.hpp"
#include "support/archive_gen.hpp"
#include "support/timing.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace mail_core;
using namespace mail_core::models;
using bench_support::samples;
using store::MailStore;
using test_support::must;
namespace fs = std::filesystem;

// Given to both sides, so that they ask for the same awaiting-reply window.
constexpr uint32_t kAwaitingDays = 7;

// Copies the archive, adds the extra rows on the first call and returns the same store afterwards.
// main passes it to run_benchmarks as preparation; the calls inside the timed lambdas then just
// fetch the reference.
MailStore& archive() {
  static MailStore* s = [] {
    static const test_support::TempDir dir("corvenzo-bench-app");
    const std::string path = dir.file("archive.sqlite");
    // A copy, because the labels, tasks, drafts and outbox rows are written into it.
    fs::copy_file(bench_support::ensure_archive(100'000), path, fs::copy_options::overwrite_existing);
    auto* made = new MailStore(must(MailStore::open(path)));
    const UtcInstant now = system_clock().now();

    // Twelve labels, each on 200 inbox messages.
    store::MessageQuery q;
    q.folder_role = FolderRole::inbox;
    // 12 labels times 200 messages, so each label can have messages of its own.
    q.limit = 2400;
    auto inbox = must(made->messages(q));
    std::vector<labels::MailLabel> all;
    for (int i = 0; i < 12; ++i) {
      // next_color looks at the labels made so far, which is why each new one is added to `all`
      // before the next round.
      auto l =
          labels::MailLabel::create("Etichetta " + std::to_string(i), labels::MailLabel::next_color(all));
      l.sortOrder = i;
      must(made->save_label(l));
      all.push_back(l);
      // Label i gets messages i * 200 up to (i + 1) * 200, both ends cut to the inbox size. With
      // 650 messages label 3 gets 600 to 650, and label 4 an empty range instead of one past the
      // end.
      std::vector<MailMessage> some(inbox.begin() + std::min<size_t>(inbox.size(), i * 200),
                                    inbox.begin() + std::min<size_t>(inbox.size(), (i + 1) * 200));
      must(made->set_label(some, l.id, true, labels::LabelSource::user));
    }
    // 300 tasks, a third of them done.
    for (int i = 0; i < 300; ++i) {
      auto t = tasks::TaskItem::new_at("Compito " + std::to_string(i), "user", now);
      if (i % 3 == 0) {
        t.status = tasks::TaskStatus::done;
        t.completedAt = now;
      }
      must(made->save_task(t));
    }
    // 100 drafts of agents and of the user, in every status.
    const auto accounts = must(made->accounts());
    for (int i = 0; i < 100; ++i) {
      AgentDraft d;
      d.id = "draft-" + std::to_string(i);
      // The drafts go round the accounts in turn, so they are spread evenly.
      d.accountId = accounts.at(i % accounts.size()).id;
      d.to = "destinatario@example.org";
      d.subject = "Bozza " + std::to_string(i);
      d.body = "Testo della bozza numero " + std::to_string(i);
      d.agentName = i % 2 ? "Tu" : "Claude";
      d.createdAt = now;
      // Values 0 to 3, 25 drafts each. The agent name follows the parity of the same index, so one
      // name goes with statuses 0 and 2 and the other with 1 and 3.
      d.status = static_cast<DraftStatus>(i % 4);
      must(made->save_agent_draft(d));
    }
    // 20 outbox rows.
    for (int i = 0; i < 20; ++i) {
      outbox::OutboxItem o;
      o.id = "outbox-" + std::to_string(i);
      o.accountId = accounts.at(0).id;
      o.sendAt = now.plus_seconds(60);
      o.createdAt = now;
      o.subject = "In uscita " + std::to_string(i);
      o.recipients = "a@example.org";
      o.mail = "{}";
      o.composer = "{}";
      must(made->save_outbox(o));
    }
    return made;
  }();
  return *s;
}

// The archive calls of the snapshot, one after the other, with nothing kept but their sizes.
size_t direct_calls(const MailStore& s) {
  // Summing the sizes uses each result and gives the timed lambda one number to return.
  size_t n = 0;
  // Kept, because the unread counts and the favicon domains below both go through the accounts.
  auto accounts = must(s.accounts());
  n += accounts.size();
  n += must(s.folders()).size();
  for (const auto& a : accounts)
    n += static_cast<size_t>(must(s.unread_count(a.id, FolderRole::inbox)));
  n += must(s.awaiting_reply(kAwaitingDays, 500)).size();
  n += must(s.tasks(true)).size();
  n += must(s.agent_drafts()).size();
  // A setting counts as 1 when it is stored and 0 when it is not.
  n += must(s.codable_setting<agents::AgentAccessPolicy>("agent.policy")).has_value();
  n += must(s.codable_setting<style::WritingStyleProfile>("style.profile")).has_value();
  n += must(s.saved_filters()).size();
  n += must(s.labels()).size();
  n += must(s.label_unread_counts()).size();
  n += must(s.correspondent_domains()).size();
  n += must(s.outbox()).size();
  for (const auto& a : accounts)
    n += a.favicon_domain().size();
  return n;
}

// Times the whole snapshot, built from the same store and the same number of days as the direct
// calls.
void BM_AppDataLoad(benchmark::State& state) {
  bench_support::timed(state, "load", "tasks", [] {
    auto data = must(corvenzo::app::AppData::load(archive(), kAwaitingDays));
    return data.tasks.size();
  });
}
void BM_DirectCalls(benchmark::State& state) {
  bench_support::timed(state, "direct", "items", [] { return direct_calls(archive()); });
}

// Interleaved so that the cache and the machine's load treat both alike.
BENCHMARK(BM_DirectCalls)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppDataLoad)->Iterations(20)->Unit(benchmark::kMillisecond);
// The second registration records under the same key as the first, so each side has two rounds of
// 20.
BENCHMARK(BM_DirectCalls)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppDataLoad)->Iterations(20)->Unit(benchmark::kMillisecond);

// Compares the medians, which a few slow iterations hardly move: 11 ms against 10 ms is 1.100,
// just within the target. The check on `direct` avoids a division by zero when that side has no
// time.
void print_summary() {
  const double load = bench_support::percentile(samples()["load"], 0.5);
  const double direct = bench_support::percentile(samples()["direct"], 0.5);
  std::printf(
      "\nAppData::load median %.2f ms, direct archive calls median %.2f ms: ratio %.3f (target <= 1.10)\n",
      load, direct, direct > 0 ? load / direct : 0);
}

}  // namespace

int main(int argc, char** argv) {
  return bench_support::run_benchmarks(
      argc, argv, [] { archive(); }, print_summary);
}
