// The local cataloguing pass on the 100k-message synthetic archive: eight labels, 2,000 messages labelled by
// the user, 2,000 unlabelled candidates. Measures the whole pass and, separately, its two halves: reading the
// rows (labels, examples, candidates) and classifying (training and suggesting); the rest is writing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include "base/unicode.hpp"
#include "mail_core/store/store.hpp"
#include "support/archive_gen.hpp"
#include "support/timing.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using bench_support::samples;

using namespace mail_core;
using namespace mail_core::models;
using ::mail_core::labels::LabelClassifier;
using ::mail_core::labels::LabelSource;
using ::mail_core::labels::MailLabel;
using store::MailStore;
namespace fs = std::filesystem;

constexpr size_t kExamples = 2000;
constexpr size_t kCandidates = 2000;
// Both the whole pass and read_rows get this start and kCandidates, so the separate halves work on
// the same choice of messages as the whole.
const UtcInstant kSince{0, 0};

using test_support::must;

struct Setup {
  std::string path;
  // Optional because the store can be opened only once the path is known and the archive has been
  // copied there.
  std::optional<MailStore> store;
};

Setup& setup() {
  // Made on the first call and held by a pointer that is not deleted, so the store is not
  // destroyed at exit.
  static Setup* s = [] {
    auto* made = new Setup;
    // Static inside the lambda, because the folder has to outlive it: the store goes on using the
    // file in it.
    static const test_support::TempDir dir("corvenzo-bench-labels");
    made->path = dir.file("archive.sqlite");
    // The benchmarks write labels, so they work on a copy and leave the shared archive as it was.
    fs::copy_file(bench_support::ensure_archive(100'000), made->path, fs::copy_options::overwrite_existing);
    made->store.emplace(must(MailStore::open(made->path)));

    // Eight labels; the user labelled the 2,000 oldest inbox messages, each by its sender's name, so that the
    // classifier has something to learn.
    const char* names[] = {"Giulia Rossi", "Marco Bianchi", "Anna Müller",
                           "Jean Dupont",  "Lucía García",  "Li Wei"};
    std::vector<MailLabel> labels;
    for (int i = 0; i < 8; ++i) {
      // Labels 0 to 5 are named after a sender, such as "Da Giulia Rossi"; the last two become
      // "Varie 6" and "Varie 7". The colour is chosen from the labels made so far, so each one is
      // added to the list before the next.
      MailLabel l = MailLabel::create(i < 6 ? std::string("Da ") + names[i] : "Varie " + std::to_string(i),
                                      MailLabel::next_color(labels));
      l.sortOrder = i;
      must(made->store->save_label(l));
      labels.push_back(l);
    }
    store::MessageQuery q;
    q.folder_role = FolderRole::inbox;
    // As large as the whole archive, so the limit cannot cut off the old end of the inbox, which
    // is used below.
    q.limit = 100'000;
    auto inbox = must(made->store->messages(q));
    std::map<std::string, std::vector<MailMessage>> groups;
    for (size_t i = 0; i < kExamples && i < inbox.size(); ++i) {
      // Walks backwards from the end of the list. With 5,000 inbox messages, i from 0 to 1,999
      // takes the positions 4,999 down to 3,000.
      const MailMessage& m = inbox[inbox.size() - 1 - i];
      // A sender who is missing or not among the six names falls to label 7. Label 6 is given no
      // message, so the classifier also meets a label without examples.
      size_t k = 7;
      for (size_t p = 0; p < 6; ++p)
        if (m.fromName && *m.fromName == names[p]) k = p;
      // Grouping by label id lets set_label take all the messages of a label in one call.
      groups[labels[k].id].push_back(m);
    }
    for (const auto& [id, ms] : groups)
      must(made->store->set_label(ms, id, true, LabelSource::user));
    return made;
  }();
  return *s;
}

struct Read {
  std::vector<MailLabel> labels;
  std::vector<std::pair<MailMessage, std::vector<std::string>>> examples;
  std::vector<MailMessage> candidates;
};

Read read_rows() {
  const MailStore& st = *setup().store;
  Read r;
  r.labels = must(st.labels());
  r.examples = must(st.labelled_examples(2000));
  r.candidates = must(st.unlabelled_messages(std::nullopt, kSince, kCandidates));
  return r;
}

// What catalogue_locally does between reading and writing.
size_t classify(const Read& r) {
  // Element i belongs to candidate i. The order has to hold, since the training and the suggesting
  // below share this vector instead of computing the terms twice.
  std::vector<::mail_core::labels::TermMap> terms;
  for (const auto& m : r.candidates)
    terms.push_back(::mail_core::labels::message_terms(m));
  LabelClassifier c = LabelClassifier::train_with_terms(r.labels, r.examples, terms);
  size_t n = 0;
  for (size_t i = 0; i < r.candidates.size(); ++i)
    n += !c.suggest(r.candidates[i], terms[i]).empty();
  return n;
}

template <class F>
void timed(benchmark::State& state, const char* key, F&& once) {
  // The key names the list in samples() that print_summary reads, so the two spellings must agree.
  bench_support::timed(state, key, "labelled", once);
}

void BM_CatalogueLocally(benchmark::State& state) {
  timed(state, "total", [&] {
    state.PauseTiming();
    // Labels from the iteration before would leave fewer candidates for this one. The clearing is
    // done with the benchmark clock paused.
    must(setup().store->clear_local_labels());
    state.ResumeTiming();
    return static_cast<size_t>(must(setup().store->catalogue_locally(kSince, kCandidates)));
  });
}
void BM_ReadRows(benchmark::State& state) {
  // Once is enough, as the reading writes nothing. It removes what BM_CatalogueLocally, registered
  // earlier, has left behind.
  must(setup().store->clear_local_labels());
  timed(state, "reading", [&] {
    Read r = read_rows();
    state.counters["examples"] = static_cast<double>(r.examples.size());
    state.counters["candidates"] = static_cast<double>(r.candidates.size());
    return r.examples.size() + r.candidates.size();
  });
}
void BM_Classify(benchmark::State& state) {
  must(setup().store->clear_local_labels());
  // Read outside the timed part, so that the database has no share in the classifying time.
  Read r = read_rows();
  timed(state, "classifying", [&] { return classify(r); });
}

// Of the classifying: turning the examples and candidates into term maps.
void BM_MessageTerms(benchmark::State& state) {
  must(setup().store->clear_local_labels());
  Read r = read_rows();
  timed(state, "terms", [&] {
    // Summing the sizes makes use of each term map, so the compiler cannot leave the work out.
    size_t n = 0;
    for (const auto& [m, ids] : r.examples)
      n += ::mail_core::labels::message_terms(m).size();
    for (const auto& m : r.candidates)
      n += ::mail_core::labels::message_terms(m).size();
    return n;
  });
}

BENCHMARK(BM_CatalogueLocally)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRows)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Classify)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageTerms)->Iterations(10)->Unit(benchmark::kMillisecond);

double median(std::vector<double> v) {
  return bench_support::percentile(std::move(v), 0.5);
}

void print_summary() {
  // Each key is one that a benchmark above passed to timed().
  double total = median(samples()["total"]), reading = median(samples()["reading"]),
         classifying = median(samples()["classifying"]), terms = median(samples()["terms"]);
  std::printf(
      "\ncatalogue_locally, medians: total %.1f ms = reading %.1f ms + classifying %.1f ms + writing %.1f ms;"
      " classifying/reading %.2f\n",
      total, reading, classifying, total - reading - classifying, reading > 0 ? classifying / reading : 0);
  std::printf("of the classifying, term maps of the messages: %.1f ms\n", terms);
}

}  // namespace

int main(int argc, char** argv) {
  return bench_support::run_benchmarks(
      argc, argv, [] { setup(); }, print_summary);
}
