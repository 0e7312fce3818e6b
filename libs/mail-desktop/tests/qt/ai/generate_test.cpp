// Generation requests on the virtual dispatcher with a scripted runner, then once on the tiny model through
// the real thread, with the damaged-file path end to end.

#include "corvenzo/ai/generate.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "ai_support.hpp"
#include "test_peers/https_server.hpp"
#include "test_peers/test_ca.hpp"
#include "test_support/temp_dir.hpp"

namespace corvenzo::ai {
namespace {

using namespace corvenzo::ai::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What a handler heard.
struct Heard {
  // The handler below files each event here: a Piece goes to `pieces`, the outcome to `done`. An
  // empty `done` means the request was never answered, and a size above one would mean it was
  // answered twice.
  std::vector<std::string> pieces;
  std::vector<base::expected<mail_ai::engine::Generation, std::string>> done;
};

// Runs requests against a model file that is already in place; threads, runner and dispatcher come
// from HostTest, so a test decides when each of them moves.
class GenerateTest : public HostTest {
 protected:
  // The entry and its file are set up before the state is built. The ten bytes match `entry.size`,
  // and the tests that set no status find the model Installed.
  GenerateTest() : HostTest("ai-generate") {
    entry.file = "test-model.gguf";
    entry.size = 10;
    write_file(dir.file("Models/test-model.gguf"), std::string(10, 'x'));
    host = app.new_entity<FakeHost>(state_in_dir(false, std::nullopt));
  }
  // Sends an empty prompt. The default flag is made anew at each call, so cancelling one request
  // cannot reach another. The handler holds `heard` by shared pointer because events may arrive
  // after this function has returned.
  void request(std::shared_ptr<Heard> heard, CancelFlag cancel = std::make_shared<std::atomic<bool>>(false)) {
    host.update(app, [&](FakeHost& f, gui::Context<FakeHost>& cx) {
      generate(
          f, mail_ai::prompt::Prompt{}, cancel,
          [heard](FakeHost&, Stream event, gui::Context<FakeHost>&) {
            if (auto* piece = std::get_if<Piece>(&event)) {
              heard->pieces.push_back(piece->text);
            } else {
              // What is not a Piece must be a Done: std::get throws for any other alternative.
              heard->done.push_back(std::get<Done>(event).outcome);
            }
          },
          cx);
    });
  }
  // Writes the status directly, with no download or load behind it, so a test can begin in a state
  // that would otherwise need several steps.
  void set_status(ModelStatus s) {
    host.update(app, [&](FakeHost& f, auto&) { f.ai.status = s; });
  }
};

// The answer comes inside the request itself: `done` is read without running the dispatcher.
TEST_F(GenerateTest, AModelThatIsNotReadyAnswersAtOnceWithoutAThread) {
  for (ModelStatus s : {ModelStatus(status::Missing{0}), ModelStatus(status::Downloading{1, 2}),
                        ModelStatus(status::Verifying{}), ModelStatus(status::Failed{"x"})}) {
    // After the loop the status is still Failed, the last of the four, and that is what the
    // generate_now check at the end meets.
    set_status(s);
    auto heard = std::make_shared<Heard>();
    request(heard);
    ASSERT_EQ(heard->done.size(), 1u);
    EXPECT_EQ(heard->done[0].error(), "Modello locale non disponibile.");
  }
  EXPECT_TRUE(threads.started.empty());
  EXPECT_EQ(generate_now(h().ai, {}).error(), "Modello locale non disponibile.");
}

TEST_F(GenerateTest, PiecesThenTheOutcomeInOrderWithLoadingUntilTheEngineIsReady) {
  // Three pieces are scripted but two are heard: the empty one is dropped before it reaches the
  // handler.
  runner->model->pieces = {"Ciao", "", " mondo"};
  runner->model->answer = mail_ai::engine::Generation{.text = "Ciao mondo", .generated_tokens = 2};
  auto heard = std::make_shared<Heard>();
  request(heard);
  // The request itself sets Loading; at this point the thread is only recorded, not run.
  EXPECT_EQ(h().ai.status, ModelStatus(status::Loading{}));
  ASSERT_EQ(threads.started.size(), 1u);
  EXPECT_EQ(threads.started[0].first, "corvenzo-ai");
  threads.run(0);
  // Running the thread's body changes nothing visible yet, since its events wait in the
  // dispatcher. The status and the handler move only at run_until_parked.
  EXPECT_EQ(h().ai.status, ModelStatus(status::Loading{}));
  dispatcher->run_until_parked();
  EXPECT_EQ(h().ai.status, ModelStatus(status::Installed{}));
  EXPECT_THAT(heard->pieces, ElementsAre("Ciao", " mondo"));
  ASSERT_EQ(heard->done.size(), 1u);
  EXPECT_EQ(heard->done[0]->text, "Ciao mondo");

  // Loaded now: no loading state for the next request.
  request(std::make_shared<Heard>());
  // Read straight after the request, before its thread is run, so it shows the status chosen at
  // the start.
  EXPECT_EQ(h().ai.status, ModelStatus(status::Installed{}));
}

TEST_F(GenerateTest, FailuresArriveAsTheirWholeChain) {
  // A row fails either at loading, with `load_error` set and `answer` left as a default success,
  // or during generation, with `load_error` empty and an error as `answer`.
  struct Case {
    const char* name;
    std::optional<base::Error> load_error;
    base::Result<mail_ai::engine::Generation> answer;
    // The chain joined by ": " with the outermost text first: "-1" inside a context gives
    // "context: -1".
    std::string text;
    // Failed only in the rows whose error carries kBadModelFile. After the other failures the
    // status goes back to Installed, which accepts the next request.
    ModelStatus after;
  };
  const std::vector<Case> cases = {
      {"load fails",
       base::Error("llama: no").context("Impossibile caricare il modello"),
       {},
       "Impossibile caricare il modello: llama: no",
       status::Installed{}},
      {"busy", std::nullopt, base::fail("Il modello locale è già impegnato"),
       "Il modello locale è già impegnato", status::Installed{}},
      {"prompt decoding", std::nullopt,
       base::fail(base::Error("-1").context("Il modello locale non ha potuto leggere il testo")),
       "Il modello locale non ha potuto leggere il testo: -1", status::Installed{}},
      {"damaged file",
       base::Error(std::string(mail_ai::model::kCorrupt), mail_ai::model::kBadModelFile),
       {},
       std::string(mail_ai::model::kCorrupt),
       status::Failed{std::string(mail_ai::model::kCorrupt)}},
      {"not a model file",
       base::Error(std::string(mail_ai::model::kNotGguf), mail_ai::model::kBadModelFile),
       {},
       std::string(mail_ai::model::kNotGguf),
       status::Failed{std::string(mail_ai::model::kNotGguf)}},
      // The same text without the thread's word for it changes nothing.
      {"damaged text only",
       base::Error(std::string(mail_ai::model::kCorrupt)),
       {},
       std::string(mail_ai::model::kCorrupt),
       status::Installed{}},
  };
  // The threads now run inside request(), but their events still need the dispatcher.
  threads.run_at_once = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A damaged-file row leaves Failed behind. Without this reset the next row would be refused at
    // once as not available and never reach the runner.
    set_status(status::Installed{});
    runner->loaded = false;
    runner->load_error = c.load_error;
    runner->model->answer = c.answer;
    auto heard = std::make_shared<Heard>();
    request(heard);
    dispatcher->run_until_parked();
    ASSERT_EQ(heard->done.size(), 1u);
    EXPECT_EQ(heard->done[0].error(), c.text);
    EXPECT_EQ(h().ai.status, c.after);
  }
}

TEST_F(GenerateTest, ACancelledRequestHearsNothingMore) {
  // The first request is the control: with the same pieces and an untouched flag everything
  // arrives, so the silence of the second is due to its flag alone.
  runner->model->pieces = {"a", "b", "c"};
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto heard = std::make_shared<Heard>();
  request(heard, cancel);
  threads.run(0);
  // Never cancelled: every piece, then the outcome.
  dispatcher->run_until_parked();
  EXPECT_THAT(heard->pieces, ElementsAre("a", "b", "c"));
  EXPECT_EQ(heard->done.size(), 1u);

  auto second = std::make_shared<Heard>();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // The flag goes up after piece 0, while the thread runs and before the dispatcher delivers
  // anything. Even "a", produced before the cancellation, must stay unheard, so the flag has to
  // count at delivery too.
  runner->model->after_piece = [flag](size_t i) {
    if (i == 0) flag->store(true);
  };
  request(second, flag);
  // Index 1, because the first request's thread keeps place 0 in the list.
  threads.run(1);
  dispatcher->run_until_parked();
  EXPECT_TRUE(second->pieces.empty());
  EXPECT_TRUE(second->done.empty());
  // The status settles although the handler never hears an outcome.
  EXPECT_EQ(h().ai.status, ModelStatus(status::Installed{}));
}

TEST_F(GenerateTest, AThreadThatCannotStart) {
  threads.refuse = true;
  // Loading lets the request through, and it makes the last check meaningful: only the handling of
  // the failure can turn the status back to Installed. Otherwise it would stay at Loading with no
  // engine on its way.
  set_status(status::Loading{});
  auto heard = std::make_shared<Heard>();
  request(heard);
  // The failure is reported without running the dispatcher.
  ASSERT_EQ(heard->done.size(), 1u);
  EXPECT_THAT(heard->done[0].error(), ::testing::StartsWith("Impossibile avviare il motore locale: "));
  EXPECT_EQ(h().ai.status, ModelStatus(status::Installed{}));
}

TEST_F(GenerateTest, TheLogLineWhenAsked) {
  // No tokens in no time must print 0.0, not the result of a division by zero. Below, 9 tokens in
  // 2 seconds give 4.5.
  EXPECT_EQ(log_line(mail_ai::engine::Generation{}), "corvenzo-ai: 0 tokens, 0.0 tok/s\n");
  EXPECT_EQ(log_line(mail_ai::engine::Generation{.generation_time = std::chrono::seconds(2),
                                                 .generated_tokens = 9}),
            "corvenzo-ai: 9 tokens, 4.5 tok/s\n");
  EXPECT_EQ(log_line(base::fail(base::Error("b").context("a"))), "corvenzo-ai: a: b\n");

  // With threads run at once, the line is written between starting and ending the capture of
  // stderr. The dispatcher has not run by then, so the line cannot depend on the handler.
  threads.run_at_once = true;
  runner->model->answer = mail_ai::engine::Generation{.generated_tokens = 0};
  ::setenv("CORVENZO_AI_LOG", "", 1);
  ::testing::internal::CaptureStderr();
  // The variable is set but empty: its presence is enough to turn the line on.
  request(std::make_shared<Heard>());
  std::string logged = ::testing::internal::GetCapturedStderr();
  ::unsetenv("CORVENZO_AI_LOG");
  EXPECT_EQ(logged, "corvenzo-ai: 0 tokens, 0.0 tok/s\n");
  ::testing::internal::CaptureStderr();
  // The variable is gone, and the next request already writes nothing, so its value is not kept
  // from the earlier one.
  request(std::make_shared<Heard>());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  dispatcher->run_until_parked();
}

// The outcome is the return value itself: no thread, no dispatcher, and the status stays as it
// was.
TEST_F(GenerateTest, GenerateNowRunsOnTheCallingThread) {
  runner->model->answer = mail_ai::engine::Generation{.text = "riassunto"};
  EXPECT_EQ(generate_now(h().ai, {})->text, "riassunto");
  EXPECT_TRUE(threads.started.empty());
  EXPECT_EQ(h().ai.status, ModelStatus(status::Installed{}));
}

TEST_F(GenerateTest, TheDemoSummarisesWithTheModelOfTheRealDataFolder) {
  // The application folder is `demo-temp`, but the environment names the fixture's own folder as
  // data folder. The models folder follows the environment, which is where the constructor wrote
  // the file.
  AiState demo = AiState::create(mail_platform::AppPaths::in_folder(dir.file("demo-temp")), true,
                                 environment_with_data_dir(dir.path()), runner);
  // Set before the disk is looked at, since the check needs this entry's file name and size.
  demo.model = &entry;
  demo.status = status_from_disk(demo);
  EXPECT_EQ(demo.models_dir, dir.file("Models"));
  EXPECT_EQ(demo.status, ModelStatus(status::Installed{}));
  runner->model->answer = mail_ai::engine::Generation{.text = "riassunto demo"};
  EXPECT_EQ(generate_now(demo, {})->text, "riassunto demo");
}

// The tiny model through the real engine and threads: a damaged file is found on loading, the setup page
// offers a new download, which replaces the file, and the next request answers.
TEST(GenerateOnTheTinyModel, ADamagedFileIsMendedByTheNextDownload) {
  test_support::TempDir dir("ai-tiny");
  const std::string good = read_file(std::string(MAIL_AI_TEST_MODELS_DIR) + "/tiny.gguf");
  auto data = std::make_shared<const std::string>(good);
  // The server hands out the intact bytes, and the entry's size and hash below are taken from the
  // same bytes, so only the copy on disk is wrong.
  test_peers::HttpsServer server(test_peers::HttpsServer::ranges_of(data));
  mail_ai::model::ModelSpec entry = mail_ai::model::ModelSpec::builtin();
  entry.file = "tiny.gguf";
  entry.size = good.size();
  entry.sha256 = sha256_hex(good);
  entry.url = server.url("/tiny.gguf");
  std::string damaged = good;
  // One byte changes and the size does not. The check at start therefore still reports Installed,
  // and the damage comes to light only when the model is loaded.
  damaged[damaged.size() - 1] ^= 0x55;
  write_file(dir.file("Models/tiny.gguf"), damaged);

  gui::App app;
  auto dispatcher = gui::testing::install_virtual_dispatcher(app);
  AiState state = AiState::create(mail_platform::AppPaths::in_folder(dir.path()), false,
                                  environment_with_data_dir(std::nullopt));
  state.model = &entry;
  state.status = status_from_disk(state);
  // The server's certificate comes from the tests' own authority, which the download must be told
  // to accept.
  state.download_options.http.extra_ca_files = {test_peers::TestCa::shared().cert_file()};
  ASSERT_EQ(state.status, ModelStatus(status::Installed{}));
  auto host = app.new_entity<FakeHost>(std::move(state));
  auto ask = [&] {
    auto heard = std::make_shared<Heard>();
    host.update(app, [&](FakeHost& f, gui::Context<FakeHost>& cx) {
      mail_ai::prompt::Prompt prompt{.system = "s", .user = "u", .max_tokens = 4, .n_ctx = 512};
      generate(
          f, prompt, std::make_shared<std::atomic<bool>>(false),
          [heard](FakeHost&, Stream event, gui::Context<FakeHost>&) {
            if (auto* done = std::get_if<Done>(&event)) heard->done.push_back(done->outcome);
          },
          cx);
    });
    // The engine works on a real thread the virtual dispatcher does not know of, so this
    // alternates between draining and sleeping. It gives up after 5000 rounds of 2 ms, at least
    // ten seconds, and then returns an empty `done` for the caller's assertion to catch.
    for (int i = 0; i < 5000 && heard->done.empty(); ++i) {
      dispatcher->run_until_parked();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return heard;
  };
  // Returns quietly when the rounds run out; the assertion after each use tells success from
  // giving up.
  auto wait_for = [&](auto pred) {
    for (int i = 0; i < 5000 && !pred(); ++i) {
      dispatcher->run_until_parked();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };

  auto first = ask();
  ASSERT_EQ(first->done.size(), 1u);
  EXPECT_EQ(first->done[0].error(), mail_ai::model::kCorrupt);
  EXPECT_EQ(host.read(app).ai.status, ModelStatus(status::Failed{std::string(mail_ai::model::kCorrupt)}));

  // From Failed, the button starts the download again.
  host.update(app, [](FakeHost& f, gui::Context<FakeHost>& cx) { download_button(f, link(cx)); });
  wait_for([&] { return std::holds_alternative<status::Installed>(host.read(app).ai.status); });
  ASSERT_EQ(host.read(app).ai.status, ModelStatus(status::Installed{}))
      << ::testing::PrintToString(server.ranges());
  EXPECT_EQ(read_file(dir.file("Models/tiny.gguf")), good);

  auto second = ask();
  ASSERT_EQ(second->done.size(), 1u);
  EXPECT_TRUE(second->done[0]) << second->done[0].error();
  // The engine is shared and not owned by `state`, so the test lets go of the tiny model itself.
  mail_ai::engine::Engine::unload_shared();
}

}  // namespace
}  // namespace corvenzo::ai
