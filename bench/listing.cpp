// The mailbox listing on the 100k-message synthetic archive, with labels on 30 % of the messages and 20 of
// the user's own drafts: `load` for each kind of source against the archive calls it makes, run directly
// one after the other in the same run; and the patches of an installed 500-row listing that a frame still
// holds (`hide_pending` on its copy, `set_cached_flag`) against a plain erase and patch of the same vectors.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "corvenzo/app/app_data.hpp"
#include "corvenzo/views/mailbox/listing.hpp"
#include "corvenzo/views/mailbox/state.hpp"
#include "mail_core/store/store.hpp"
#include "support/archive_gen.hpp"
#include "support/timing.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace mail_core;
using namespace mail_core::models;
using namespace corvenzo::views::mailbox;
using bench_support::samples;
using store::MailStore;
using store::MessageQuery;
using test_support::must;
namespace fs = std::filesystem;

// The member order matters, because fixture() fills the struct by position. The own drafts are
// kept here as well as in the store, since load takes them as an argument.
struct Fixture {
  MailStore store;
  std::vector<AgentDraft> own_drafts;
  std::string account_id;
  std::string folder_id;
  std::string label_id;
  std::string word;
  filter::SavedFilter saved;
};

Fixture& fixture() {
  static Fixture* f = [] {
    // Static so that the folder outlives the lambda; the store keeps its file open in it.
    static const test_support::TempDir dir("corvenzo-bench-listing");
    const std::string path = dir.file("archive.sqlite");
    fs::copy_file(bench_support::ensure_archive(100'000), path, fs::copy_options::overwrite_existing);
    // The store has to be opened to build the struct at all. The strings start empty and are
    // filled in below from what the archive holds, while the saved filter is made without
    // criteria.
    auto* made = new Fixture{
        must(MailStore::open(path)), {}, {}, {}, {}, {}, filter::SavedFilter::create("Tutto", {})};
    const UtcInstant now = system_clock().now();
    // Six labels, each on 5 % of the messages: 30 % carry one.
    MessageQuery all;
    all.limit = 100'000;
    const auto messages = must(made->store.messages(all));
    std::vector<labels::MailLabel> made_labels;
    for (size_t i = 0; i < 6; ++i) {
      auto l = labels::MailLabel::create("Etichetta " + std::to_string(i),
                                         labels::MailLabel::next_color(made_labels));
      must(made->store.save_label(l));
      made_labels.push_back(l);
      std::vector<MailMessage> some;
      // Label 0 takes messages 0, 20, 40 and so on, label 1 takes 1, 21, 41. As i stays below 20
      // no message gets two labels, and six labels in steps of 20 make 30 %, about 5,000 messages
      // each.
      for (size_t k = i; k < messages.size(); k += 20)
        some.push_back(messages[k]);
      must(made->store.set_label(some, l.id, true, labels::LabelSource::user));
    }
    made->label_id = made_labels.front().id;
    // 20 own drafts, as the composer saves them.
    const auto accounts = must(made->store.accounts());
    for (int i = 0; i < 20; ++i) {
      AgentDraft d;
      d.id = "own-" + std::to_string(i);
      // The drafts go round the accounts in turn: with three accounts, draft 4 belongs to account
      // 1. The archive must have at least one account.
      d.accountId = accounts.at(i % accounts.size()).id;
      d.subject = "Bozza " + std::to_string(i);
      d.body = "Testo della bozza " + std::to_string(i);
      // The same constant that the app defines for own drafts, so the stored drafts carry its
      // mark.
      d.agentName = std::string(corvenzo::app::kOwnDraftAgent);
      // Each draft is one hour older than the one before, so no two share a date and their order
      // is fixed.
      d.createdAt = now.plus_seconds(-3600 * i);
      must(made->store.save_agent_draft(d));
      made->own_drafts.push_back(d);
    }
    made->account_id = accounts.front().id;
    // The first account must have an archive folder, because the result is used without a test.
    made->folder_id = must(made->store.folder(made->account_id, FolderRole::archive))->id;
    // A word of the newest inbox subject: a search that finds rows.
    MessageQuery inbox;
    inbox.folder_role = FolderRole::inbox;
    inbox.limit = 1;
    const std::string subject = must(made->store.messages(inbox)).front().subject;
    // Takes what follows the last space: "Re: nota spese" gives "spese". Without a space rfind
    // returns npos, and npos + 1 wraps to 0, so the whole subject is used.
    made->word = subject.substr(subject.rfind(' ') + 1);
    return made;
  }();
  return *f;
}

struct Source {
  // Part of both the benchmark's name and its key in samples(), so it must be unique in the list.
  const char* name;
  MailboxSource source;
};

std::vector<Source> sources() {
  // The list is built anew on each call but comes out the same, since the fixture does not change.
  // The benchmarks can therefore be registered with just a position in it.
  const Fixture& f = fixture();
  return {{"search", MailboxSource::search(f.word)},      {"inbox", MailboxSource::mailbox(0)},
          {"drafts", MailboxSource::mailbox(2)},          {"awaiting", MailboxSource::mailbox(7)},
          {"flagged", MailboxSource::mailbox(8)},         {"account", MailboxSource::account(f.account_id)},
          {"folder", MailboxSource::folder(f.folder_id)}, {"saved", MailboxSource::filter(f.saved.id)},
          {"label", MailboxSource::label(f.label_id)}};
}

// The synthetic archive's mail is years old: the awaiting-reply view looks back far enough to list its 100.
constexpr uint32_t kAwaitingDays = 36'500;

CacheKey key_of(const MailboxSource& source) {
  CacheKey k;
  k.source = source;
  // Set for each source. In direct() only the awaiting-reply view uses the number of days.
  k.days = kAwaitingDays;
  return k;
}

// The archive calls that `load` makes for the source, one after the other, keeping only their sizes.
size_t direct(const MailboxSource& source) {
  const Fixture& f = fixture();
  std::vector<MailMessage> found;
  MessageQuery q;
  // Both sides have to ask for the same number of rows, or the ratio would compare different work.
  q.limit = kListingLimit;
  switch (source.kind) {
    case MailboxSource::Kind::Search:
      q.filter.words = source.text + " ";
      break;
    case MailboxSource::Kind::Mailbox:
      // Views below 7 are cast straight to a folder role, so 0 and 2 select the inbox and the
      // drafts. View 8 is a flag and not a folder; view 7 leaves the query alone, as it is
      // answered by another call below.
      if (source.view == 8)
        q.flagged_only = true;
      else if (source.view < 7)
        q.folder_role = static_cast<FolderRole>(source.view);
      break;
    case MailboxSource::Kind::Account:
      // An account's listing is its inbox, not all of its folders.
      q.folder_role = FolderRole::inbox;
      q.account_ids = std::set<std::string>{source.text};
      break;
    case MailboxSource::Kind::Folder:
      q.folder_id = source.text;
      break;
    case MailboxSource::Kind::Filter:
      // The fixture's saved filter has no criteria, so leaving out trash and junk is the only
      // condition.
      q.skip_trash_and_junk = true;
      break;
    case MailboxSource::Kind::Label:
      q.filter.label = source.text;
      q.skip_trash_and_junk = true;
      break;
  }
  // This view has a query and a limit of its own, and q is not used for it.
  if (source.kind == MailboxSource::Kind::Mailbox && source.view == 7) {
    found = must(f.store.awaiting_reply(kAwaitingDays, kAwaitingListingLimit));
  } else {
    found = must(f.store.messages(q));
  }
  // The label lookup belongs to the work that load does, so it is timed here too. The sum is the
  // number of messages plus the size of the label map, not a plain row count.
  return found.size() + must(f.store.labels_by_message(found, false)).size();
}

size_t listed(const MailboxSource& source) {
  const Fixture& f = fixture();
  std::optional<filter::SavedFilter> saved;
  // Only a filter source needs the saved filter; the others pass an empty optional.
  if (source.kind == MailboxSource::Kind::Filter) saved = f.saved;
  return load(f.store, key_of(source), saved, f.own_drafts, true).rows.size();
}

void BM_Direct(benchmark::State& state, size_t i) {
  // Copied by value, because sources() returns a temporary that is gone at the end of this line
  // while the lambda below still needs the entry.
  const auto s = sources().at(i);
  bench_support::timed(state, std::string("direct/") + s.name, "rows", [&] { return direct(s.source); });
}
void BM_Load(benchmark::State& state, size_t i) {
  const auto s = sources().at(i);
  bench_support::timed(state, std::string("load/") + s.name, "rows", [&] { return listed(s.source); });
}

// ---- Patches of a shared 500-row listing with bodies

constexpr size_t kPatchedIds = 10;

struct Installed {
  MailboxState state;
  // The ids in these two lists are taken once, so the patch and its plain counterpart change the
  // same rows.
  std::set<std::string> hidden;
  std::vector<std::string> flagged;
};

Installed& installed() {
  static Installed* made = [] {
    auto* i = new Installed;
    // The inbox without own drafts.
    Listing l = load(fixture().store, key_of(MailboxSource::mailbox(0)), std::nullopt, {}, true);
    i->state.listing = std::make_shared<Listing>(std::move(l));
    for (size_t k = 0; k < kPatchedIds; ++k) {
      // Positions 0, 47 and so on up to 423 are hidden, and 1, 44 and so on up to 388 are flagged.
      // No position is in both lists. at() throws if the listing has fewer than 424 rows.
      i->hidden.insert(i->state.listing->ids.at(k * 47));
      i->flagged.push_back(i->state.listing->ids.at(k * 43 + 1));
    }
    return i;
  }();
  return *made;
}

void BM_HidePending(benchmark::State& state) {
  auto& i = installed();
  // This second owner is what makes the listing shared during the patch. It also keeps the
  // unpatched rows for the next iteration.
  const auto original = i.state.listing;
  bench_support::timed(state, "hide", "rows", [&] {
    // Put back each time; otherwise the second iteration would look for rows that the first had
    // already removed.
    i.state.listing = original;  // a frame still holds it
    Listing& l = i.state.writable_listing();
    l.hide_pending(i.hidden);
    return l.rows.size();
  });
  // The later benchmarks read the same installed listing and must find all of its rows.
  i.state.listing = original;
}

void BM_PlainErase(benchmark::State& state) {
  auto& i = installed();
  const Listing& source = *i.state.listing;
  bench_support::timed(state, "erase", "rows", [&] {
    // Copying the five vectors is part of the time, because the patch it is compared with also has
    // to leave the shared listing untouched.
    auto messages = source.messages;
    auto snippets = source.snippets;
    auto labels = source.labels;
    auto ids = source.ids;
    auto rows = source.rows;
    // Worked out once, before ids itself is shortened. Position k means the same message in
    // messages, snippets, labels and ids.
    std::vector<bool> gone(ids.size());
    for (size_t k = 0; k < ids.size(); ++k)
      gone[k] = i.hidden.contains(ids[k]);
    size_t k = 0;
    // The predicate sees the element but not its position, so k counts along with it and has to
    // start at 0 again for each vector.
    std::erase_if(messages, [&](const auto&) { return gone[k++]; });
    k = 0;
    std::erase_if(snippets, [&](const auto&) { return gone[k++]; });
    k = 0;
    std::erase_if(labels, [&](const auto&) { return gone[k++]; });
    k = 0;
    std::erase_if(ids, [&](const auto&) { return gone[k++]; });
    // A row names its message by position, so the test goes through r.index and not through the
    // row's own place.
    std::erase_if(rows, [&](const RowRef& r) { return gone[r.index]; });
    benchmark::DoNotOptimize(messages.data());
    return rows.size();
  });
}

void BM_SetCachedFlag(benchmark::State& state) {
  auto& i = installed();
  const auto original = i.state.listing;
  // The flag is set and cleared in turn, here and in BM_PlainPatch, so both see the same mix.
  bool value = true;
  bench_support::timed(state, "flag", "rows", [&] {
    // Starting from the shared original makes each iteration pay for the copy, not just the first.
    i.state.listing = original;
    i.state.set_cached_flag(i.flagged, corvenzo::transport::MessageFlag::flagged, value);
    value = !value;
    return i.state.listing->rows.size();
  });
  i.state.listing = original;
}

void BM_PlainPatch(benchmark::State& state) {
  auto& i = installed();
  const Listing& source = *i.state.listing;
  // A set, so that the loop over all ids can test each one without searching the list.
  const std::set<std::string> wanted(i.flagged.begin(), i.flagged.end());
  bool value = true;
  bench_support::timed(state, "patch", "rows", [&] {
    auto messages = source.messages;
    auto snippets = source.snippets;
    auto labels = source.labels;
    auto ids = source.ids;
    auto rows = source.rows;
    for (size_t k = 0; k < ids.size(); ++k)
      if (wanted.contains(ids[k])) {
        // The vector holds shared pointers, and the original listing still points to the same
        // message. The message is therefore copied before the change; the other messages stay
        // shared.
        auto copy = std::make_shared<MailMessage>(*messages[k]);
        copy->isFlagged = value;
        messages[k] = std::move(copy);
      }
    value = !value;
    benchmark::DoNotOptimize(messages.data());
    return rows.size();
  });
}

void register_all() {
  const size_t n = sources().size();
  // Interleaved so that the cache and the machine's load treat both alike.
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < n; ++i) {
      const std::string name = sources()[i].name;
      // A view of few rows takes a fraction of a millisecond: more runs for a steady median.
      const int runs = direct(sources()[i].source) < 100 ? 300 : 15;
      // The position i is handed on to the function as its second argument. Both rounds use the
      // same names and the same keys in samples().
      benchmark::RegisterBenchmark(("BM_Direct/" + name).c_str(), BM_Direct, i)
          ->Iterations(runs)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("BM_Load/" + name).c_str(), BM_Load, i)
          ->Iterations(runs)
          ->Unit(benchmark::kMillisecond);
    }
  for (int round = 0; round < 2; ++round) {
    // Each plain version is registered directly before the patch it is compared with, so the two
    // run close together.
    benchmark::RegisterBenchmark("BM_PlainErase", BM_PlainErase)
        ->Iterations(2000)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_HidePending", BM_HidePending)
        ->Iterations(2000)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_PlainPatch", BM_PlainPatch)
        ->Iterations(2000)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_SetCachedFlag", BM_SetCachedFlag)
        ->Iterations(2000)
        ->Unit(benchmark::kMicrosecond);
  }
}

void print_summary() {
  using bench_support::percentile;
  std::printf("\nload against the direct archive calls (median, target <= 1.15; p95 for context):\n");
  for (const auto& s : sources()) {
    const auto& l = samples()[std::string("load/") + s.name];
    const auto& d = samples()[std::string("direct/") + s.name];
    // The median keeps a few slow runs from deciding the ratio.
    const double lm = percentile(l, 0.5), dm = percentile(d, 0.5);
    // A median of 0 prints the ratio as 0 instead of dividing by it.
    std::printf("  %-9s load %7.2f ms (p95 %7.2f), direct %7.2f ms (p95 %7.2f): ratio %.3f\n", s.name, lm,
                percentile(l, 0.95), dm, percentile(d, 0.95), dm > 0 ? lm / dm : 0);
  }
  // Takes the two keys and a title. Medians of 0.060 and 0.050 ms, for example, print a ratio of
  // 1.200.
  const auto pair = [&](const char* mine, const char* plain, const char* what) {
    const double a = percentile(samples()[mine], 0.5), b = percentile(samples()[plain], 0.5);
    std::printf("%s median %.3f ms (p95 %.3f), plain %.3f ms: ratio %.3f (target <= 1.5, < 1 ms)\n", what, a,
                percentile(samples()[mine], 0.95), b, b > 0 ? a / b : 0);
  };
  pair("hide", "erase", "hide_pending on a shared 500-row listing");
  pair("flag", "patch", "set_cached_flag on a shared 500-row listing");
}

}  // namespace

int main(int argc, char** argv) {
  return bench_support::run_benchmarks(
      argc, argv,
      [] {
        // The order counts: installed() loads from the fixture's store, and register_all() queries
        // it to choose the number of runs.
        fixture();
        installed();
        register_all();
      },
      print_summary);
}
