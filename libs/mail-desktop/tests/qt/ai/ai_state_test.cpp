// The AI state on the virtual dispatcher: the model's status from the disk, the download with its events
// and throttle, removal, and the texts of the model pages.

#include "corvenzo/ai/ai_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <future>
#include <thread>

#include "ai_support.hpp"
#include "test_peers/https_server.hpp"
#include "test_peers/test_ca.hpp"
#include "test_support/temp_dir.hpp"

namespace corvenzo::ai {
namespace {

using namespace corvenzo::ai::testing;
using mail_ai::model::Progress;
using ::testing::ElementsAre;

// Builds the 600,000 bytes once and hands the same string to each caller, so the server's content,
// the size and hash in `entry`, and the files written by the tests agree. The bytes vary with
// their position, and the four-byte GGUF mark overwrites the start without changing the length.
std::shared_ptr<const std::string> small_model() {
  static const auto data = [] {
    auto d = std::make_shared<std::string>(600'000, '\0');
    for (size_t i = 0; i < d->size(); ++i)
      (*d)[i] = static_cast<char>((i * 2654435761u) >> 13);
    d->replace(0, 4, "GGUF");
    return d;
  }();
  return data;
}

class AiStateTest : public HostTest {
 protected:
  // The body can ask `server` for its address because members are built before it runs. The size
  // and hash come from the same bytes the server hands out, so an intact download passes
  // verification.
  AiStateTest() : HostTest("ai-state") {
    entry.file = "test-model.gguf";
    entry.url = server.url("/model.gguf");
    entry.size = small_model()->size();
    entry.sha256 = sha256_hex(*small_model());
  }

  // A host whose state lives in the test's folder.
  void make_host(bool demo = false) {
    // The status is read from the disk here, so a test that wants a starting state other than
    // Missing{0} writes its files before this call. The state keeps a pointer to `entry`, not a
    // copy.
    AiState state = state_in_dir(demo, dir.path());
    // The local server's certificate comes from the test authority, which the HTTP client has to
    // be told about for the TLS handshake to succeed.
    state.download_options.http.extra_ca_files = {test_peers::TestCa::shared().cert_file()};
    host = app.new_entity<FakeHost>(std::move(state));
  }
  template <class F>
  void with(F f) {
    // Runs `f` inside an update of the host entity, which supplies the mutable host and the
    // context the functions under test take.
    host.update(app, [&](FakeHost& h, gui::Context<FakeHost>& cx) { f(h, cx); });
  }
  std::string models() const { return dir.file("Models"); }

  test_peers::HttpsServer server{test_peers::HttpsServer::ranges_of(small_model())};
};

TEST_F(AiStateTest, CreateFindsTheModelsFolderAndReadsTheDisk) {
  const auto paths = mail_platform::AppPaths::in_folder(dir.file("demo-temp"));
  EXPECT_EQ(AiState::create(paths, false, environment_with_data_dir("/elsewhere")).models_dir,
            dir.file("demo-temp") + "/Models");
  // Demo mode uses the user's real folder, resolved afresh.
  EXPECT_EQ(AiState::create(paths, true, environment_with_data_dir("/real")).models_dir, "/real/Models");
  // With neither the variable nor a home folder there is nowhere to put models, so the state
  // starts out Failed and without a folder.
  AiState lost = AiState::create(paths, true, environment_with_data_dir(std::nullopt));
  EXPECT_FALSE(lost.models_dir);
  EXPECT_EQ(lost.status, ModelStatus(status::Failed{"Cartella dei dati non trovata"}));

  make_host();
  // The explicit reference return type matters: without it the lambda would return a copy of the
  // state.
  AiState& ai = host.update(app, [](FakeHost& f, auto&) -> AiState& { return f.ai; });
  EXPECT_EQ(status_from_disk(ai), ModelStatus(status::Missing{0}));
  // The bytes already in the partial file are carried in the status: 1,234 written gives
  // Missing{1234}.
  write_file(entry.partial_path(models()), small_model()->substr(0, 1234));
  EXPECT_EQ(status_from_disk(ai), ModelStatus(status::Missing{1234}));
  // The content is wrong but the length is right, and that counts as Installed: the status from
  // the disk does not check the hash, which is left to the download's verifying step.
  write_file(entry.model_path(models()), std::string(entry.size, 'x'));
  EXPECT_EQ(status_from_disk(ai), ModelStatus(status::Installed{}));
}

TEST_F(AiStateTest, ADownloadEndsInstalledAndResumesTheWaitingReaderWork) {
  make_host();
  // The thread body now runs inside start_download itself, so the transfer is over when that call
  // returns. Its events still need run_until_parked to reach the host.
  threads.run_at_once = true;
  with([](FakeHost& f, auto&) {
    f.setup_open = true;
    f.ai.pending_summary = "m1";
    f.ai.pending_todo = "m2";
  });
  with([](FakeHost& f, auto& cx) { start_download(f, cx); });
  EXPECT_EQ(h().seen.front(), ModelStatus(status::Downloading{0, entry.size}));
  dispatcher->run_until_parked();
  EXPECT_EQ(h().ai.status, ModelStatus(status::Installed{}));
  EXPECT_FALSE(h().ai.download);
  EXPECT_EQ(h().sheet_closes, 1);
  EXPECT_THAT(h().summarized, ElementsAre("m1"));
  EXPECT_THAT(h().todos, ElementsAre("m2"));
  EXPECT_FALSE(h().ai.pending_summary || h().ai.pending_todo);
  EXPECT_EQ(read_file(entry.model_path(models())), *small_model());
  ASSERT_EQ(threads.started.size(), 1u);
  EXPECT_EQ(threads.started[0].first, "corvenzo-model-download");
  // Verifying came between the byte counts and the end.
  auto verifying = std::find(h().seen.begin(), h().seen.end(), ModelStatus(status::Verifying{}));
  ASSERT_NE(verifying, h().seen.end());
  // Stepping back one is valid because the first status seen was Downloading, so Verifying cannot
  // be at the beginning.
  EXPECT_EQ(*(verifying - 1), ModelStatus(status::Downloading{entry.size, entry.size}));

  // Installed: the button does nothing more.
  with([](FakeHost& f, auto& cx) { start_download(f, cx); });
  EXPECT_EQ(threads.started.size(), 1u);
}

TEST_F(AiStateTest, ACompletePartialFileGoesStraightToVerifying) {
  // All 600,000 bytes are already there, so the first status shows the full count and the server
  // gets no request, but the hash is still checked before Installed.
  write_file(entry.partial_path(models()), *small_model());
  make_host();
  threads.run_at_once = true;
  with([](FakeHost& f, auto& cx) { start_download(f, cx); });
  dispatcher->run_until_parked();
  EXPECT_THAT(h().seen, ElementsAre(ModelStatus(status::Downloading{entry.size, entry.size}),
                                    ModelStatus(status::Verifying{}), ModelStatus(status::Installed{})));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(AiStateTest, TheSecondClickFindsTheDownloadRunning) {
  make_host();
  // The thread body is held and not run, so the first download is still open when the second click
  // comes.
  with([](FakeHost& f, auto& cx) { start_download(f, cx); });
  with([](FakeHost& f, auto& cx) { start_download(f, cx); });
  EXPECT_EQ(threads.started.size(), 1u);
}

TEST_F(AiStateTest, AFailedDownloadShowsItsChainAndTheButtonStartsAgain) {
  test_peers::HttpsServer refusing([](const test_peers::HttpRequest&) {
    test_peers::HttpReply r;
    r.status = 404;
    r.reason = "Not Found";
    return r;
  });
  entry.url = refusing.url("/model.gguf");
  make_host();
  threads.run_at_once = true;
  with([](FakeHost& f, auto& cx) { start_download(f, cx); });
  dispatcher->run_until_parked();
  EXPECT_EQ(
      h().ai.status,
      ModelStatus(status::Failed{"Download del modello non riuscito (HTTP 404, intervallo non supportato)"}));
  // The state points at `entry`, so the new address reaches the existing host without building
  // another. A Failed status does not block the next start.
  entry.url = server.url("/model.gguf");
  with([](FakeHost& f, auto& cx) { download_button(f, link(cx)); });
  dispatcher->run_until_parked();
  EXPECT_EQ(h().ai.status, ModelStatus(status::Installed{}));
}

TEST_F(AiStateTest, RemovalCancelsTheDownloadAndItsLateEventsAreDropped) {
  make_host();
  auto summary = std::make_shared<std::atomic<bool>>(false);
  with([&](FakeHost& f, auto& cx) {
    f.summary_cancel = summary;
    start_download(f, cx);
  });
  // Keeps a share of the flag, since the state may let go of its own on removal and the test still
  // needs it to check the cancellation and to send a late event.
  CancelFlag flag = h().ai.download;
  with([](FakeHost& f, auto& cx) { delete_model(f, cx); });
  EXPECT_TRUE(flag->load());
  EXPECT_TRUE(summary->load());
  // Both bodies are held: index 0 is the download, index 1 the removal. The test can therefore
  // finish them in the order it wants.
  ASSERT_EQ(threads.started.size(), 2u);
  EXPECT_EQ(threads.started[1].first, "corvenzo-model-delete");

  // The cancelled download still reports; nothing of it counts, its Done included.
  threads.run(0);
  dispatcher->run_until_parked();
  EXPECT_EQ(h().ai.status, ModelStatus(status::Downloading{0, entry.size}));
  // A stray event of the old download is dropped too.
  with([&](FakeHost& f, auto&) { apply_download_event(f, app, flag, DownloadDone{}); });
  EXPECT_EQ(h().ai.status, ModelStatus(status::Downloading{0, entry.size}));

  threads.run(1);
  dispatcher->run_until_parked();
  EXPECT_EQ(runner->unloads, 1);
  // The status leaves Downloading only when the removal has finished; until then the late events
  // changed nothing.
  EXPECT_EQ(h().ai.status, ModelStatus(status::Missing{0}));
  EXPECT_TRUE(h().toasts.empty());
}

TEST_F(AiStateTest, TheEventHandlerFollowsTheStateTable) {
  make_host();
  struct Case {
    const char* name;
    DownloadEvent event;
    ModelStatus after;
  };
  // DownloadDone has three readings: no message is success, an empty message is a cancellation,
  // and other text is the failure shown to the user.
  const std::vector<Case> cases = {
      {"bytes", Progress::bytes(5, 9), status::Downloading{5, 9}},
      {"verifying", Progress::verifying(), status::Verifying{}},
      {"failed", DownloadDone{"Impossibile raggiungere il server del modello: x"},
       status::Failed{"Impossibile raggiungere il server del modello: x"}},
      {"cancelled", DownloadDone{""}, status::Missing{0}},
      {"done", DownloadDone{}, status::Installed{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh flag, stored in the state and passed with the event. The two must
    // match, or the event would be dropped as one from an old download.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    with([&](FakeHost& f, auto&) {
      f.ai.download = flag;
      f.ai.status = status::Downloading{1, 9};
      f.ai.pending_summary = "m";
      apply_download_event(f, app, flag, c.event);
    });
    EXPECT_EQ(h().ai.status, c.after);
    // The waiting summary survives progress, verifying and a failure, so a retry can still serve
    // it. A cancellation drops it, and success hands it on.
    EXPECT_EQ(h().ai.pending_summary.has_value(),
              c.name != std::string("cancelled") && c.name != std::string("done"));
  }
}

TEST_F(AiStateTest, ThreadsThatCannotStart) {
  make_host();
  threads.refuse = true;
  with([](FakeHost& f, auto& cx) { start_download(f, cx); });
  const auto* failed = std::get_if<status::Failed>(&h().ai.status);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->message.starts_with("Impossibile avviare il download: ")) << failed->message;
  // The flag must be cleared when the thread does not start, or the next click would find a
  // download that is not running.
  EXPECT_FALSE(h().ai.download);

  // A removal that cannot start reports through a toast, whereas the failed download above reports
  // through the status.
  with([](FakeHost& f, auto& cx) { delete_model(f, cx); });
  ASSERT_EQ(h().toasts.size(), 1u);
  EXPECT_TRUE(h().toasts[0].first.starts_with("Impossibile eliminare il modello: ")) << h().toasts[0].first;
}

TEST_F(AiStateTest, DemoModeRefusesDownloadAndRemoval) {
  make_host(true);
  const ModelStatus before = h().ai.status;
  with([](FakeHost& f, auto& cx) { start_download(f, cx); });
  with([](FakeHost& f, auto& cx) { delete_model(f, cx); });
  EXPECT_THAT(h().toasts,
              ElementsAre(std::pair<std::string, ToastKind>{std::string(kDemoDownload), ToastKind::Error},
                          std::pair<std::string, ToastKind>{std::string(kDemoRemoval), ToastKind::Error}));
  EXPECT_TRUE(threads.started.empty());
  EXPECT_EQ(h().ai.status, before);
}

TEST_F(AiStateTest, ARemovalRefusedByARunningDiskOperationSaysSo) {
  write_file(entry.model_path(models()), *small_model());
  make_host();
  threads.run_at_once = true;
  // Holding this from the test stands in for a download still at work on the disk. The removal
  // body runs at once, meets it and gives up, leaving the file and the Installed status as they
  // were.
  auto held = mail_ai::model::DISK_OPERATION.try_acquire();
  with([](FakeHost& f, auto& cx) { delete_model(f, cx); });
  dispatcher->run_until_parked();
  ASSERT_EQ(h().toasts.size(), 1u);
  EXPECT_EQ(h().toasts[0].first, "Impossibile eliminare il modello: Download del modello ancora in corso");
  EXPECT_EQ(h().ai.status, ModelStatus(status::Installed{}));
  // Releases the hold; the second removal would be refused like the first without it.
  held.reset();
  with([](FakeHost& f, auto& cx) { delete_model(f, cx); });
  dispatcher->run_until_parked();
  EXPECT_EQ(h().ai.status, ModelStatus(status::Missing{0}));
  EXPECT_FALSE(std::filesystem::exists(entry.model_path(models())));
}

TEST_F(AiStateTest, TheDownloadRunsOnAThreadOfItsOwn) {
  make_host();
  with([](FakeHost& f, auto&) { f.ai.start_thread = services::start_thread; });
  with([](FakeHost& f, auto& cx) { start_download(f, cx); });
  // The body runs on a real thread, but its events take effect only when this thread runs the
  // dispatcher, so the loop alternates between the two. It gives up after 5,000 rounds of 2 ms,
  // about ten seconds.
  for (int i = 0; i < 5000 && !std::holds_alternative<status::Installed>(h().ai.status); ++i) {
    dispatcher->run_until_parked();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(h().ai.status, ModelStatus(status::Installed{}));
}

// Linux limits a thread name to 16 bytes with the closing zero, so the 23 characters of the name
// must be cut to 15 for it to be set at all.
TEST(NamedThreads, LinuxKeepsFifteenBytesOfTheName) {
  std::promise<std::string> name;
  ASSERT_TRUE(services::start_thread("corvenzo-model-download", [&name] {
    char buffer[64] = {0};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name.set_value(buffer);
  }));
#ifdef __APPLE__
  EXPECT_EQ(name.get_future().get(), "corvenzo-model-download");
#else
  EXPECT_EQ(name.get_future().get(), "corvenzo-model-");
#endif
}

TEST(ProgressThrottle, AboutFiveHundredReportsAtTheRealSize) {
  const uint64_t total = 2'497'281'120ULL;
  ProgressThrottle throttle(total);
  size_t sent = 0;
  uint64_t done = 0;
  if (throttle.should_send(Progress::bytes(0, total))) ++sent;
  while (done < total) {
    // Clamps the last read to the total, so the loop ends on exactly the full count.
    done = std::min<uint64_t>(done + 256 * 1024, total);
    if (throttle.should_send(Progress::bytes(done, total))) ++sent;
  }
  // A report goes out at the first read past each step of 4,994,562 bytes; reads of 256 KiB overshoot it a
  // little, so somewhat fewer than 500 steps fit.
  EXPECT_GE(sent, 470u);
  // One step takes 20 reads of 262,144 bytes, or 5,242,880, which fits about 476 times into the
  // total. The opening and closing reports come on top, well inside the bounds.
  EXPECT_LE(sent, 502u);
  EXPECT_TRUE(throttle.should_send(Progress::verifying()));
  // The last count is always sent.
  ProgressThrottle again(total);
  EXPECT_TRUE(again.should_send(Progress::bytes(0, total)));
  // Ten bytes are far less than a step since the report at 0, so this one is held back.
  EXPECT_FALSE(again.should_send(Progress::bytes(10, total)));
  EXPECT_TRUE(again.should_send(Progress::bytes(total, total)));
}

TEST(FormatSize, DecimalUnitsInTheLanguagesMark) {
  struct Case {
    uint64_t bytes;
    const char* language;
    const char* text;
  };
  // The unit is chosen before rounding: 999,999,999 is below a gigabyte, so it stays in megabytes
  // and rounds to 1000 MB. A zero decimal is left out, as in 1 GB, and the language decides
  // between comma and point.
  const Case cases[] = {
      {2'497'281'120ULL, "it", "2,5 GB"},   {2'497'281'120ULL, "en", "2.5 GB"},
      {999'999'999, "it", "1000 MB"},       {512'000'000, "it", "512 MB"},
      {1'000'000'000, "it", "1 GB"},        {3'500'000'000ULL, "de", "3,5 GB"},
      {3'500'000'000ULL, "ja", "3.5 GB"},   {3'500'000'000ULL, "zh-Hans", "3.5 GB"},
      {150'000'000'000ULL, "it", "150 GB"}, {0, "it", "0 MB"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_size(c.bytes, c.language), c.text) << c.bytes << " " << c.language;
}

}  // namespace
}  // namespace corvenzo::ai
