// The writing-style job on a real archive file, with a fake transport that stores bodies the way the real one
// does, a small job queue, and virtual time for the progress watcher.
#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <map>

#include "corvenzo/transport/desktop_transport.hpp"
#include "corvenzo/views/style/analysis.hpp"
#include "gui/entity.hpp"
#include "gui/testing.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

using namespace corvenzo::views::style;
using mail_core::models::Account;
using mail_core::models::Folder;
using mail_core::models::FolderRole;
using mail_core::models::MailAddress;
using mail_core::models::MailMessage;
using test_support::ok;

namespace {

// Runs the writing-style analysis from click to stored profile with no server and no real waiting.
// analyze() puts a job into FakeHost's queue, run_next() runs its body and then its completion on
// the test's own thread, and the progress watcher looks at the shared counts whenever the virtual
// clock advances by one tick. Messages and planned failures must be in place before run_next().
// The tests then compare the recorded statuses, the number of downloads and the profile kept under
// "style.profile".
constexpr auto kTick = std::chrono::milliseconds(150);
// Compared in full with the notice the job leaves, so the two texts have to change together.
constexpr const char* kNoMail = "Nessuna email inviata trovata. Sincronizza gli account e riprova.";

class FakeHost : public StyleHost, public BodySource, public std::enable_shared_from_this<FakeHost> {
 public:
  // The store is moved in and belongs to the host, while the clock is shared with the fixture. The
  // host itself must be held by a shared_ptr, as weak_host() relies on shared_from_this().
  FakeHost(MailStore archive, std::shared_ptr<gui::testing::VirtualDispatcher> clock)
      : store(std::move(archive)), dispatcher(std::move(clock)) {}

  // --- StyleHost
  StyleState& style_state() override { return state; }
  bool demo_mode() const override { return demo; }
  std::vector<Account> accounts() const override { return test_support::must(store.accounts()); }
  // Queues without running anything, which lets a test look at the state between the click and the
  // job.
  void run_job(gui::App&, std::string label, JobBody job, JobCompletion completion) override {
    queue.push_back({std::move(label), std::move(job), std::move(completion)});
  }
  // Keeps the status at each redraw request, so the list shows both the order of the statuses and
  // how often a redraw was asked for.
  void redraw(gui::App&) override { seen.push_back(state.status); }
  std::weak_ptr<StyleHost> weak_host() override { return shared_from_this(); }

  // --- BodySource: what the transport does for a message, by its id; a body by default.
  Result<MailMessage> fetch_body(const MailStore& s, const MailMessage& message) override {
    // Counted before the failure lookup, so failed tries are included.
    ++fetches;
    // Taken before this download is finished: the first fetch of five reads 0 done, the last reads
    // 4.
    if (state.progress) fetch_progress.push_back(state.progress->read());
    // The watcher gets its turn while the download runs.
    dispatcher->advance(kTick);
    // The entry stays in the map, so a message set to fail would fail again on a second try.
    auto failure = failures.find(message.id);
    if (failure != failures.end()) return base::unexpected<base::Error>(failure->second);
    // The body is written to the archive first and the message read back from it, so what is
    // returned agrees with what is stored. Its greeting and informal tone differ from the bodies
    // add_sent() writes.
    auto r = s.update_body(message.id, "Ciao Marco,\nti mando il file che mi hai chiesto.\nA presto",
                           std::nullopt, {});
    if (!r) return base::unexpected<base::Error>(r.error());
    return test_support::must(s.message(message.id)).value();
  }

  // Runs the oldest queued job as the job queue would: body in the background, then completion, reload.
  void run_next(gui::App& cx) {
    // Leaves run_next() alone on failure; the calling test goes on with its next line.
    ASSERT_FALSE(queue.empty());
    // Taken off the queue before it runs, so a job queued by the body or the completion would not
    // disturb this one.
    Job job = std::move(queue.front());
    queue.pop_front();
    labels.push_back(job.label);
    // The host passes itself as the body source, so each download the job asks for arrives in
    // fetch_body() above.
    JobResult result = job.body(store, *this);
    dispatcher->advance(kTick);  // the watcher may look in between
    job.completion(cx, std::move(result));
    // Only a count: no data is reloaded here.
    ++reloads;
  }

  // run_job() fills this by position, so the order of the fields matters.
  struct Job {
    std::string label;
    JobBody body;
    JobCompletion completion;
  };
  MailStore store;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher;
  StyleState state;
  bool demo = false;
  std::deque<Job> queue;
  std::vector<std::string> labels;
  std::vector<AnalysisStatus> seen;
  // One snapshot of the counts for each fetch made while a progress object exists.
  std::vector<Progress::Counts> fetch_progress;
  // Keyed by message id, such as "a1-0"; a message without an entry downloads successfully.
  std::map<std::string, base::Error> failures;
  size_t fetches = 0;
  size_t reloads = 0;
};

class StyleJob : public ::testing::Test {
 protected:
  // The clock is installed first because the host is built with it.
  void SetUp() override {
    dispatcher_ = gui::testing::install_virtual_dispatcher(cx_);
    host_ = std::make_shared<FakeHost>(test_support::must(MailStore::open(dir_.file("mail.sqlite"))),
                                       dispatcher_);
  }

  // Goes through host_, so after a test swaps the host, the helpers below fill and read the new
  // archive.
  const MailStore& store() { return host_->store; }

  // An account with a sent folder (unless `with_sent` is false) holding `count` messages, with bodies or
  // without; returns their ids, newest first.
  std::vector<std::string> add_sent(const std::string& account, size_t count, bool with_body,
                                    bool with_sent = true, std::string signature = "") {
    Account a;
    a.id = account;
    a.displayName = account;
    a.email = account + "@example.it";
    a.senderName = account;
    a.colorHex = "#336699";
    a.signature = std::move(signature);
    ok(store().save_account(a));
    Folder f;
    f.accountId = account;
    f.path = with_sent ? "Sent" : "INBOX";
    // Account and path together, as in "a1|Sent", keep the folders of two accounts apart.
    f.id = account + "|" + f.path;
    f.name = f.path;
    f.role = with_sent ? FolderRole::sent : FolderRole::inbox;
    ok(store().upsert_folders({f}));
    std::vector<MailMessage> messages;
    std::vector<std::string> ids;
    for (size_t i = 0; i < count; ++i) {
      mail_core::models::NewMessage n;
      n.accountId = account;
      n.folderId = f.id;
      n.folderRole = f.role;
      n.uid = static_cast<int64_t>(i + 1);
      n.subject = "Oggetto " + std::to_string(i);
      n.from = MailAddress::create(std::nullopt, a.email);
      n.to = {MailAddress::create("Marco", "marco@x.it")};
      // The day falls as the index rises: with five messages, index 0 is dated 5 March and index 4
      // is dated 1 March. A count above 31 would ask for a day March doesn't have.
      n.date = base::from_civil_utc(base::CivilTime{2025, 3, static_cast<unsigned>(count - i), 9, 0, 0, 0});
      MailMessage m = MailMessage::create(n);
      // Replaces the created id with a predictable one, which tests use as the key of a planned
      // failure.
      m.id = account + "-" + std::to_string(i);
      if (with_body) {
        // A formal text on purpose: the demo test expects the register `lei` from it.
        m.textBody = "Buongiorno,\nLe invio il documento richiesto.\nCordiali saluti";
        m.bodyFetched = true;
      }
      ids.push_back(m.id);
      messages.push_back(std::move(m));
    }
    ok(store().save_messages(messages));
    return ids;
  }

  // Empty when the current archive holds no profile, so tests assert it before reading a field.
  std::optional<WritingStyleProfile> stored() {
    return test_support::must(store().codable_setting<WritingStyleProfile>("style.profile"));
  }

  // Nine messages in English can't be mistaken for a result of the Italian test mail, so a profile
  // that was overwritten shows at once.
  WritingStyleProfile old_profile() {
    WritingStyleProfile p;
    p.analyzedCount = 9;
    p.language = "en";
    ok(store().set_codable_setting("style.profile", p));
    return p;
  }

  // Declared first and therefore destroyed last, after the host whose store has its file open in
  // this directory.
  test_support::TempDir dir_;
  gui::App cx_;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher_;
  std::shared_ptr<FakeHost> host_;
};

}  // namespace

TEST_F(StyleJob, DemoModeAnalysesWhatTheArchiveHolds) {
  host_->demo = true;
  add_sent("a1", 3, true);
  // These two have no body and the demo downloads none, so 3 messages are analysed out of 5.
  add_sent("a2", 2, false);
  analyze(*host_, cx_);
  // Set by analyze() itself, before the job has started.
  EXPECT_EQ(host_->state.status, AnalysisStatus(Fetching{0, 0}));
  ASSERT_EQ(host_->queue.size(), 1u);
  host_->run_next(cx_);
  EXPECT_EQ(host_->labels, std::vector<std::string>{"Analizzo saluti, chiusure e registro…"});
  EXPECT_EQ(host_->fetches, 0u);
  EXPECT_EQ(host_->seen,
            (std::vector<AnalysisStatus>{Fetching{0, 0}, Analyzing{}, Idle{}}));  // straight to Analyzing
  auto p = stored();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->analyzedCount, 3u);
  EXPECT_EQ(p->overallRegister, mail_core::style::Register::lei);
  EXPECT_EQ(host_->reloads, 1u);
}

TEST_F(StyleJob, SomeDownloadsFailing) {
  auto ids = add_sent("a1", 5, false);
  // An account with an inbox but no sent folder; the total below stays at 5.
  add_sent("nosent", 0, false, /*with_sent=*/false);
  // Three of the five fail, which leaves messages 1 and 3 for the analysis.
  for (size_t i : {0, 2, 4})
    host_->failures.emplace(
        ids[i], base::Error("Email non più presente sul server", corvenzo::transport::kMessageFailure));
  analyze(*host_, cx_);
  host_->run_next(cx_);
  EXPECT_EQ(host_->fetches, 5u);
  ASSERT_EQ(host_->fetch_progress.size(), 5u);
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(host_->fetch_progress[i], (Progress::Counts{i, 5, false})) << i;
  // Failed downloads count as done too, so the figure reaches its total.
  EXPECT_EQ(host_->state.progress->read(), (Progress::Counts{5, 5, true}));
  EXPECT_EQ(host_->seen.front(), AnalysisStatus(Fetching{0, 0}));
  // The watcher's first tick falls inside the first download, when the total is known and nothing
  // is done yet.
  EXPECT_EQ(host_->seen[1], AnalysisStatus(Fetching{0, 5}));
  EXPECT_EQ(host_->seen.back(), AnalysisStatus(Idle{}));
  auto p = stored();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->analyzedCount, 2u);
  // The downloaded bodies open with "Ciao Marco,", and the name is replaced by a placeholder so
  // that greetings to different people count as one.
  EXPECT_EQ(p->topGreetings.front().text, "Ciao {nome},");
}

TEST_F(StyleJob, AllDownloadsFailing) {
  old_profile();
  auto ids = add_sent("a1", 5, false);
  for (size_t i = 0; i < 5; ++i) {
    base::Error e("Email non presente nell'archivio", corvenzo::transport::kMessageFailure);
    // A different context for each message shows which of the five errors ends up in the notice.
    e.context("Scarico " + std::to_string(i));
    host_->failures.emplace(ids[i], e);
  }
  analyze(*host_, cx_);
  host_->run_next(cx_);
  EXPECT_EQ(host_->fetches, 5u);
  // The first failure's chain, outer message first; no analysis ran.
  EXPECT_EQ(host_->state.status, AnalysisStatus(Notice{"Scarico 0: Email non presente nell'archivio"}));
  EXPECT_FALSE(host_->state.progress->read().analyzing);
  // The stored profile is still the English one saved at the start.
  EXPECT_EQ(stored()->language, "en");
}

TEST_F(StyleJob, UnreachableServerIsGivenUpAfterThreeFailuresInARow) {
  // The newer dates and the error are shared by all six messages of this account; the second
  // account answers normally.
  auto down = add_sent("a1", 6, false);
  add_sent("a2", 2, false);
  for (const auto& id : down)
    host_->failures.emplace(id, base::Error("Connessione al server non riuscita").context("IMAP"));
  analyze(*host_, cx_);
  host_->run_next(cx_);
  EXPECT_EQ(host_->fetches, 3u + 2u);  // three tries on a1, then a2's two
  // All 8 count as done although 5 were tried: the three skipped messages of the first account are
  // included.
  EXPECT_EQ(host_->state.progress->read(), (Progress::Counts{8, 8, true}));
  EXPECT_EQ(host_->state.status, AnalysisStatus(Idle{}));
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->analyzedCount, 2u);

  // Failures that concern one message or its folder do not count towards giving up, by their kind, whatever
  // the context around them; the same text without the kind counts.
  const struct {
    const char* name;
    base::Error error;
    uint64_t fetches;
  } cases[] = {
      {"folder", base::Error("UIDVALIDITY cambiata", corvenzo::transport::kFolderFailure).context("Scarico"),
       6},
      {"message", base::Error("Email non più presente sul server", corvenzo::transport::kMessageFailure), 6},
      {"no kind", base::Error("Email non più presente sul server"), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh host and archive, so a profile stored by one case can't satisfy the
    // next.
    host_ = std::make_shared<FakeHost>(
        test_support::must(MailStore::open(dir_.file(std::string("other-") + c.name + ".sqlite"))),
        dispatcher_);
    auto gone = add_sent("a1", 6, false);
    // The sixth message is left to succeed. Where failures don't count, all six are tried and one
    // is analysed; where they do, the job stops after three, never reaches the good one and stores
    // nothing.
    for (size_t i = 0; i < 5; ++i)
      host_->failures.emplace(gone[i], c.error);
    analyze(*host_, cx_);
    host_->run_next(cx_);
    EXPECT_EQ(host_->fetches, c.fetches);
    if (c.fetches == 6) {
      ASSERT_TRUE(stored());
      EXPECT_EQ(stored()->analyzedCount, 1u);
    } else {
      EXPECT_FALSE(stored());
    }
  }

  // All unreachable: the first error, shown as a notice.
  host_ =
      std::make_shared<FakeHost>(test_support::must(MailStore::open(dir_.file("third.sqlite"))), dispatcher_);
  auto all = add_sent("a1", 5, false);
  for (const auto& id : all)
    host_->failures.emplace(id, base::Error("Connessione al server non riuscita").context("IMAP"));
  analyze(*host_, cx_);
  host_->run_next(cx_);
  // With a single account there is nothing left to try after the third failure, so the job ends
  // without a body.
  EXPECT_EQ(host_->fetches, 3u);
  EXPECT_EQ(host_->state.status, AnalysisStatus(Notice{"IMAP: Connessione al server non riuscita"}));
}

TEST_F(StyleJob, ClickWhileRunningChangesNothing) {
  add_sent("a1", 1, false);
  analyze(*host_, cx_);
  // Kept to show that the second click leaves the same progress object in place, not an equal one.
  auto progress = host_->state.progress;
  analyze(*host_, cx_);
  EXPECT_EQ(host_->queue.size(), 1u);
  EXPECT_EQ(host_->state.progress, progress);
  // Set by hand because the job never runs here; the click must be refused in both running states.
  host_->state.status = Analyzing{};
  analyze(*host_, cx_);
  EXPECT_EQ(host_->queue.size(), 1u);
}

TEST_F(StyleJob, BehindAnotherJobItShowsNothingToCountYet) {
  // An unrelated job occupies the head of the queue, so the analysis stays queued while the clock
  // ticks.
  host_->run_job(
      cx_, "altro",
      [](const MailStore&, BodySource&) { return JobResult(std::optional<WritingStyleProfile>()); },
      [](gui::App&, const JobResult&) {});
  add_sent("a1", 0, false);
  analyze(*host_, cx_);
  for (int i = 0; i < 5; ++i)
    dispatcher_->advance(kTick);
  EXPECT_EQ(host_->state.status, AnalysisStatus(Fetching{0, 0}));
  host_->run_next(cx_);  // the other job
  // Finishing the other job leaves the status of the waiting one alone.
  EXPECT_EQ(host_->state.status, AnalysisStatus(Fetching{0, 0}));
  host_->run_next(cx_);
  // 0 bodies to download and no sent mail at all.
  EXPECT_EQ(host_->state.status, AnalysisStatus(Notice{kNoMail}));
}

TEST_F(StyleJob, NoProfileKeepsTheOldOne) {
  // Compared as a whole afterwards, so a change to any compared field would show.
  const WritingStyleProfile before = old_profile();
  add_sent("a1", 0, false);
  add_sent("a2", 0, false, false);
  analyze(*host_, cx_);
  host_->run_next(cx_);
  EXPECT_EQ(host_->state.status, AnalysisStatus(Notice{kNoMail}));
  EXPECT_EQ(stored(), before);
  // A new analysis drops the notice.
  analyze(*host_, cx_);
  EXPECT_EQ(host_->state.status, AnalysisStatus(Fetching{0, 0}));
}

TEST_F(StyleJob, SignaturesOfTheAccountsAreCutAway) {
  host_->demo = true;
  // The signature equals the last line of the stored bodies. Once it is cut away, no closing is
  // left to count.
  add_sent("a1", 2, true, true, "Cordiali saluti");
  analyze(*host_, cx_);
  host_->run_next(cx_);
  auto p = stored();
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->topClosings.empty());
}

TEST_F(StyleJob, ANonFiniteFigureIsNeverStored) {
  const WritingStyleProfile before = old_profile();
  add_sent("a1", 2, true);
  auto progress = std::make_shared<Progress>();
  // Called directly, without the queue, to pass in an analyser that returns a profile with a NaN
  // share.
  auto result = run_analysis(store(), *host_, progress, {}, false,
                             [](const std::vector<MailMessage>&, const std::map<std::string, std::string>&) {
                               WritingStyleProfile p;
                               p.analyzedCount = 2;
                               p.leiShare = std::numeric_limits<double>::quiet_NaN();
                               return std::optional(p);
                             });
  ASSERT_FALSE(result);
  EXPECT_EQ(stored(), before);
  // Puts the host in the state of a running job before its failed result is delivered.
  host_->state.status = Analyzing{};
  complete_analysis(*host_, cx_, std::move(result));
  EXPECT_EQ(host_->state.status, AnalysisStatus(Notice{"Profilo di stile non valido"}));
}

TEST_F(StyleJob, WatcherStopsForANewerAnalysisOrAGoneHost) {
  add_sent("a1", 1, false);
  analyze(*host_, cx_);
  auto first = host_->state.progress;
  // The job stays in the queue; the test writes the counts in its place, and the watcher copies
  // them to the status at the next tick.
  first->write([](Progress::Counts& c) { c.total = 4; });
  dispatcher_->advance(kTick);
  EXPECT_EQ(host_->state.status, AnalysisStatus(Fetching{0, 4}));
  // A newer analysis replaced the progress object: the old watcher leaves the status alone and stops.
  host_->state.progress = std::make_shared<Progress>();
  first->write([](Progress::Counts& c) { c.done = 3; });
  // Noted beforehand, so a drop of one after the tick means the old watcher did not arm its timer
  // again.
  const size_t timers = dispatcher_->pending_timers();
  dispatcher_->advance(kTick);
  EXPECT_EQ(host_->state.status, AnalysisStatus(Fetching{0, 4}));
  EXPECT_EQ(dispatcher_->pending_timers(), timers - 1);

  // A watcher whose host is gone stops at its next tick.
  watch_progress(cx_, host_->weak_host(), host_->state.progress);
  host_.reset();
  dispatcher_->advance(kTick);
  EXPECT_EQ(dispatcher_->pending_timers(), 0u);
}

TEST_F(StyleJob, WatcherRedrawsOnlyOnChange) {
  add_sent("a1", 1, false);
  analyze(*host_, cx_);
  // The baseline includes the redraw made by analyze() itself.
  const size_t redraws = host_->seen.size();
  for (int i = 0; i < 4; ++i)
    dispatcher_->advance(kTick);
  EXPECT_EQ(host_->seen.size(), redraws);
  // One changed flag gives one redraw and moves the status from Fetching to Analyzing.
  host_->state.progress->write([](Progress::Counts& c) { c.analyzing = true; });
  dispatcher_->advance(kTick);
  EXPECT_EQ(host_->seen.size(), redraws + 1);
  EXPECT_EQ(host_->state.status, AnalysisStatus(Analyzing{}));
}
