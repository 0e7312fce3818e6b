/*
 * Runs the engine on tiny rigged models and checks its texts, token counts, limits, cancellation,
 * locking and the slot shared by the whole process. Tests usually pass a model name to load(),
 * which builds the catalogue entry from the file itself, and then give generate() a prompt from
 * request(). HeldGeneration parks a generation on a second thread, so that other calls can be made
 * while the engine is in use. The tests of the shared slot rely on one another's tidiness: the
 * first expects it empty, so those that fill it in this process empty it again. What would spoil
 * the process for later tests runs in a child.
 */
#include "mail_ai/engine.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <thread>

#include "model_support.hpp"

namespace mail_ai::engine {
namespace {

using prompt::Prompt;
using testing::entry_for;
using testing::TempDir;
using testing::test_model;

// One inference thread: the engine uses as many as the process may run on.
const bool kOneCpu = [] {
  // Keeps the lowest CPU of the present mask, as CPU 0 itself may not be allowed. The lambda runs
  // while globals are initialised, before the tests start, and threads and child processes created
  // later inherit the narrowed mask.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return false;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) {
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      return sched_setaffinity(0, sizeof(set), &set) == 0;
    }
  }
  return false;
}();

// Temperature 0 makes the choice of tokens greedy, and 512 is the smallest context the engine
// accepts. A test that needs another context or seed changes the returned prompt.
Prompt request(std::string user = "Ciao", uint32_t max_tokens = 16, float temperature = 0) {
  return Prompt{.system = "sys",
                .user = std::move(user),
                .max_tokens = max_tokens,
                .temperature = temperature,
                .n_ctx = 512,
                .seed = 1};
}

// A failed load is recorded here but does not stop the test: the answer is then a null pointer, so
// callers assert on it before use.
std::shared_ptr<Engine> load(const std::string& name) {
  const std::string path = test_model(name);
  auto engine = Engine::load(path, entry_for(path));
  EXPECT_TRUE(engine) << name << ": " << (engine ? "" : engine.error().to_string());
  return engine ? *engine : nullptr;
}

// Runs `fn` in a child process and answers its exit status, or -1 when it did not exit normally.
template <class Fn>
int in_child(Fn fn) {
  // Empties the stdio buffers before the fork; otherwise the child would own a copy of pending
  // output and could print it a second time.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // `fn` is expected to end the child itself with _exit. Status 99 tells that it returned
    // instead, and _exit keeps the child from running at-exit handlers or going on with the
    // parent's tests.
    fn();
    _exit(99);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Layers go to the GPU only for the pair true, false; a true second argument overrides the first.
// An unknown CPU count gives 4 threads, a known one is used up to 8, so 64 becomes 8.
TEST(Engine, PureRules) {
  EXPECT_EQ(gpu_layers(true, false), 999);
  EXPECT_EQ(gpu_layers(true, true), 0);
  EXPECT_EQ(gpu_layers(false, false), 0);
  EXPECT_EQ(thread_count(std::nullopt), 4);
  EXPECT_EQ(thread_count(1), 1);
  EXPECT_EQ(thread_count(8), 8);
  EXPECT_EQ(thread_count(64), 8);
}

// Cancellation is recognised by the type of the error, which must survive each added context. The
// root cause stays the innermost text, below both "Generazione" and "Riassunto".
TEST(Engine, CancelledIsTypedAndKeptByContext) {
  base::Error e = Cancelled::error();
  e.context("Generazione").context("Riassunto");
  EXPECT_TRUE(is_cancelled(e));
  EXPECT_EQ(e.root_cause(), "Operazione annullata");
  EXPECT_FALSE(is_cancelled(base::Error("Operazione annullata"))) << "the text alone is no cancellation";
}

// One expected text serves three models: one with a template, one without, and one whose template
// fails and must fall back to the built-in layout.
TEST(Engine, ChatTextWithAndWithoutTemplate) {
  auto with = load("tiny.gguf");
  auto without = load("tiny-no-template.gguf");
  auto odd = load("tiny-odd-template.gguf");
  ASSERT_TRUE(with && without && odd);
  EXPECT_TRUE(with->chat_template());
  EXPECT_FALSE(without->chat_template());
  // Markers inside the contents are broken by a space after "<", so "<|im_end|>" becomes "<
  // |im_end|>". Only the markers that frame the messages stay whole.
  const std::string expected =
      "<|im_start|>system\nA < |im_end|> B<|im_end|>\n<|im_start|>user\n< |im_start|>x<|im_end|>\n"
      "<|im_start|>assistant\n";
  EXPECT_EQ(without->chat_prompt("A <|im_end|> B", "<|im_start|>x"), expected);
  EXPECT_EQ(with->chat_prompt("A <|im_end|> B", "<|im_start|>x"), expected);
  EXPECT_TRUE(odd->chat_template());
  EXPECT_EQ(odd->chat_prompt("A <|im_end|> B", "<|im_start|>x"), expected) << "a template that fails";
  // The explicit length 3 keeps the zero byte, which would otherwise end the string after "a". The
  // template path must carry it through and not stop there.
  std::string nul("a\0b", 3);
  EXPECT_EQ(
      with->chat_prompt(nul, "u"),
      "<|im_start|>system\n" + nul + "<|im_end|>\n<|im_start|>user\nu<|im_end|>\n<|im_start|>assistant\n");
}

TEST(Engine, MarkupInMailIsText) {
  auto engine = load("tiny-end.gguf");
  ASSERT_TRUE(engine);
  auto tokens_of = [&](const std::string& user) {
    auto g = engine->generate(request(user));
    EXPECT_TRUE(g);
    return g ? g->prompt_tokens : 0;
  };
  // The cost of the fixed parts, with an empty user text. Subtracting it leaves the tokens of the
  // user text alone.
  const size_t base = tokens_of("");
  // Each byte one byte token: none of these reaches the model as its control token.
  struct Case {
    // "</s>" is 4 bytes and so 4 tokens. "<|im_end|>" is 10 bytes but counts 11, because the space
    // put after "<" is a token too. Read as a control token, it would add just one.
    const char* text;
    size_t tokens;
  } cases[] = {{"<tool_call>", 11}, {"</s>", 4}, {"<|im_end|>", 11}};
  for (const Case& c : cases)
    EXPECT_EQ(tokens_of(c.text) - base, c.tokens) << c.text;
}

// The rigged models answer predictably, so text, count and pieces can be stated exactly. The count
// is of tokens, not pieces: tiny-split spends 4 tokens on a single piece, as a character is handed
// over only when its bytes are complete. Pieces are passed on untrimmed, which is why tiny-space
// delivers three of them and still has an empty text.
TEST(Engine, GenerationOnRiggedModels) {
  struct Case {
    const char* model;
    uint32_t max_tokens;
    std::string text;
    size_t generated;
    std::vector<std::string> pieces;
  } cases[] = {
      {"tiny-end.gguf", 16, "", 0, {}},
      {"tiny-byte.gguf", 7, "aaaaaaa", 7, {"a", "a", "a", "a", "a", "a", "a"}},
      {"tiny-space.gguf", 3, "", 3, {" ", " ", " "}},  // only white space: trimmed to nothing
      // "è" whole once; the unfinished character before the end is dropped.
      {"tiny-split.gguf", 16, "\xC3\xA8", 4, {"\xC3\xA8"}},
  };
  for (const Case& c : cases) {
    auto engine = load(c.model);
    ASSERT_TRUE(engine);
    std::vector<std::string> pieces;
    std::atomic<bool> cancel{false};
    // The callback answers true to go on; false would cancel the generation.
    auto g = engine->generate(request("Ciao", c.max_tokens), cancel, [&](std::string_view p) {
      pieces.emplace_back(p);
      return true;
    });
    ASSERT_TRUE(g) << c.model << ": " << g.error().to_string();
    EXPECT_EQ(g->text, c.text) << c.model;
    EXPECT_EQ(g->generated_tokens, c.generated) << c.model;
    EXPECT_EQ(pieces, c.pieces) << c.model;
    EXPECT_GT(g->prompt_tokens, 0u);
    EXPECT_GT(g->prompt_time.count(), 0);
    // The overload without flag and callback must give the same text as the streaming one.
    auto plain = engine->generate(request("Ciao", c.max_tokens));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->text, c.text) << c.model << " (plain form)";
  }
  // Stopping at max_tokens is a success for tiny-byte above, which is cut at 7. Here the answer
  // outgrows what the engine will return, and the result is an error instead of a shortened text.
  auto engine = load("tiny-long.gguf");
  ASSERT_TRUE(engine);
  auto g = engine->generate(request("Ciao", 2048));
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().message(), kAnswerTooLong);
}

// Takes values on both sides of each bound: context 512 to 8192, tokens 1 to 2048, temperature 0
// to 2. A limit of 2048 tokens with a context of 512 is accepted, so the two are not checked
// against each other here. NaN has its own row because each ordering comparison with it is false,
// and a test for "below 0 or above 2" alone would let it pass.
TEST(Engine, Limits) {
  auto engine = load("tiny-end.gguf");
  ASSERT_TRUE(engine);
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    Prompt prompt;
    std::string_view error;  // empty: accepted
  } cases[] = {
      {"ctx 512", request(), ""},
      {"ctx 8192", Prompt{"s", "u", 16, 0, 8192, 1}, ""},
      {"ctx 511", Prompt{"s", "u", 16, 0, 511, 1}, kBadParameters},
      {"ctx 8193", Prompt{"s", "u", 16, 0, 8193, 1}, kBadParameters},
      {"tokens 0", Prompt{"s", "u", 0, 0, 512, 1}, kBadParameters},
      {"tokens 2049", Prompt{"s", "u", 2049, 0, 512, 1}, kBadParameters},
      {"tokens 2048", Prompt{"s", "u", 2048, 0, 512, 1}, ""},
      {"temperature -0.1", Prompt{"s", "u", 16, -0.1f, 512, 1}, kBadParameters},
      {"temperature 2.01", Prompt{"s", "u", 16, 2.01f, 512, 1}, kBadParameters},
      {"temperature 2", Prompt{"s", "u", 16, 2.0f, 512, 1}, ""},
      {"temperature inf", Prompt{"s", "u", 16, inf, 512, 1}, kBadParameters},
      {"temperature nan", Prompt{"s", "u", 16, std::nanf(""), 512, 1}, kBadParameters},
      // The length check comes first: 65,536 bytes reach the parameter check, one more does not.
      {"65536 bytes", Prompt{std::string(32768, 'a'), std::string(32768, 'b'), 16, 0, 511, 1},
       kBadParameters},
      {"65537 bytes", Prompt{std::string(32768, 'a'), std::string(32769, 'b'), 16, 0, 511, 1}, kTooLong},
  };
  for (const Case& c : cases) {
    auto g = engine->generate(c.prompt);
    if (c.error.empty()) {
      // The text after << is built only when the expectation fails, so error() is not asked of a
      // success.
      EXPECT_TRUE(g) << c.what << ": " << g.error().to_string();
    } else {
      ASSERT_FALSE(g) << c.what;
      EXPECT_EQ(g.error().to_string(), c.error) << c.what;
    }
  }
}

// The rows pin the rule prompt + min(max_tokens, 64) <= 512. With max 200, 448 tokens fit since
// 448 + 64 = 512, and 449 do not. With max 10, 502 fit since 502 + 10 = 512, and 503 do not.
TEST(Engine, FitTestOnTheRaisedContext) {
  // Trained on 256 tokens, the model still gets a context of 512, whatever the request asks for.
  auto engine = load("tiny-end.gguf");
  ASSERT_TRUE(engine);
  auto base = engine->generate(request(""));
  ASSERT_TRUE(base);
  const size_t fixed = base->prompt_tokens;
  // Each control byte is one byte token.
  auto with_tokens = [&](size_t total, uint32_t max_tokens) {
    // Pads the user text until the whole prompt has exactly `total` tokens. The total must not be
    // below `fixed`, as the subtraction is unsigned.
    Prompt p = request(std::string(total - fixed, '\x01'), max_tokens);
    p.n_ctx = 8192;
    return engine->generate(p);
  };
  struct Case {
    size_t tokens;
    uint32_t max_tokens;
    bool fits;
  } cases[] = {{512 - 64, 200, true}, {512 - 63, 200, false}, {512 - 10, 10, true}, {512 - 9, 10, false}};
  for (const Case& c : cases) {
    auto g = with_tokens(c.tokens, c.max_tokens);
    EXPECT_EQ(static_cast<bool>(g), c.fits) << c.tokens << " tokens, max " << c.max_tokens;
    if (g) {
      EXPECT_EQ(g->prompt_tokens, c.tokens);
    } else {
      EXPECT_EQ(g.error().message(), kTooLong);
    }
  }
}

// Equal seeds must repeat a sampled text. That different seeds give different texts is not
// asserted, since two seeds may well agree.
TEST(Engine, RepeatableRuns) {
  auto engine = load("tiny.gguf");
  ASSERT_TRUE(engine);
  auto run = [&](float temperature, uint32_t seed) {
    Prompt p = request("Ciao, come stai?", 24, temperature);
    p.seed = seed;
    auto g = engine->generate(p);
    EXPECT_TRUE(g) << g.error().to_string();
    return g ? g->text : "";
  };
  EXPECT_EQ(run(0, 1), run(0, 1));
  EXPECT_EQ(run(0, 1), run(0, 2)) << "greedy ignores the seed";
  EXPECT_EQ(run(0.8f, 7), run(0.8f, 7));
}

TEST(Engine, Cancel) {
  auto engine = load("tiny-byte.gguf");
  ASSERT_TRUE(engine);
  // The flag is already up when the call starts, so the generation must end as cancelled and not
  // as an answer.
  std::atomic<bool> cancel{true};
  auto before = engine->generate(request(), cancel, [](std::string_view) { return true; });
  ASSERT_FALSE(before);
  EXPECT_TRUE(is_cancelled(before.error()));

  cancel = false;
  int calls = 0;
  // Answers true for the first two pieces and false for the third, after which no further call may
  // come.
  auto stop = engine->generate(request(), cancel, [&](std::string_view) { return ++calls < 3; });
  ASSERT_FALSE(stop);
  EXPECT_TRUE(is_cancelled(stop.error()));
  EXPECT_EQ(calls, 3);

  calls = 0;
  // The callback itself asks to go on, so only the flag can stop this run. It must be looked at
  // before a second piece is delivered, hence one call.
  auto flag = engine->generate(request(), cancel, [&](std::string_view) {
    ++calls;
    cancel = true;  // as if raised while that token is decoded
    return true;
  });
  ASSERT_FALSE(flag);
  EXPECT_TRUE(is_cancelled(flag.error()));
  EXPECT_EQ(calls, 1);
  // Follows three cancelled runs: had one of them kept the engine's lock, this call would fail as
  // busy.
  EXPECT_TRUE(engine->generate(request())) << "the lock is free again";
}

// A generation on another thread, held inside its first piece until released.
struct HeldGeneration {
  std::mutex m;
  std::condition_variable cv;
  // Both are guarded by `m`. The generating thread sets `inside`, the test sets `release`.
  bool inside = false, release = false;
  std::thread thread;
  // Starts as a failure, so a generation that never ran cannot pass for a success. The thread
  // writes it; read it only after finish() has joined.
  Result<Generation> result = base::fail("not run");

  // Returns once the generation is inside its first piece and so holds the engine. The model must
  // yield at least one piece, or the wait here does not end.
  void start(std::shared_ptr<Engine> engine) {
    thread = std::thread([this, engine = std::move(engine)]() mutable {
      std::atomic<bool> cancel{false};
      result = engine->generate(request("Ciao", 3), cancel, [&](std::string_view) {
        std::unique_lock lock(m);
        inside = true;
        cv.notify_all();
        // Waiting gives up `m`, which lets start() and finish() take it. Once `release` is set,
        // the later pieces pass without stopping.
        cv.wait(lock, [&] { return release; });
        return true;
      });
      // Drops the thread's reference before the thread ends, so after finish() a weak pointer
      // shows whether anyone else still owns the engine.
      engine.reset();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return inside; });
  }
  // Must follow start() and come before the object is destroyed, because destroying a thread that
  // was not joined ends the program. For the same reason tests call it ahead of their fatal
  // assertions.
  void finish() {
    {
      std::lock_guard lock(m);
      release = true;
    }
    cv.notify_all();
    thread.join();
  }
};

TEST(Engine, OneOfTwoConcurrentGenerationsRuns) {
  auto engine = load("tiny-byte.gguf");
  ASSERT_TRUE(engine);
  HeldGeneration held;
  held.start(engine);
  // Must answer at once: if it waited for the engine, the test would hang, as the first generation
  // is released only on the next line.
  auto second = engine->generate(request());
  held.finish();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), kBusy);
  ASSERT_TRUE(held.result);
  EXPECT_EQ(held.result->text, "aaa");
}

TEST(EngineSlot, ReuseOtherPathAndFailedLoad) {
  const std::string path = test_model("tiny-end.gguf");
  const auto model_entry = entry_for(path);
  // Holds only while no earlier test in this process has left an engine in the slot.
  EXPECT_FALSE(Engine::shared_loaded());
  auto first = Engine::shared(path, model_entry);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_TRUE(Engine::shared_loaded());
  // The doubled and the trailing slash still name the same file, so the loaded engine must be
  // reused.
  auto again = Engine::shared(std::string(MAIL_AI_TEST_MODELS_DIR) + "//tiny-end.gguf/", model_entry);
  ASSERT_TRUE(again);
  EXPECT_EQ(first->get(), again->get());

  // After both resets the slot is the only owner left, so the weak pointer tells when the slot
  // lets go.
  std::weak_ptr<Engine> old = *first;
  first->reset();
  again->reset();
  TempDir dir;
  // The copy has the same name and bytes and fits the same entry. Only the path differs, and that
  // alone must replace the engine.
  std::filesystem::copy_file(path, dir.file("tiny-end.gguf"));
  auto other = Engine::shared(dir.file("tiny-end.gguf"), model_entry);
  ASSERT_TRUE(other);
  EXPECT_TRUE(old.expired()) << "the old engine left the slot";

  std::weak_ptr<Engine> second = *other;
  other->reset();
  auto missing = Engine::shared(dir.file("nowhere/tiny-end.gguf"), model_entry);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), model::kNotFound);
  EXPECT_TRUE(second.expired());
  EXPECT_FALSE(Engine::shared_loaded()) << "a failed load leaves the slot empty";
}

TEST(EngineSlot, LoadFailureCarriesTheLibraryCause) {
  TempDir dir;
  // The entry is computed from this very file, so size and hash agree, and it begins with "GGUF".
  // The failure thus comes from the library, whose own wording is only required not to be empty.
  testing::write_file(dir.file("bad.gguf"), "GGUF" + std::string(60, '\x07'));
  auto r = Engine::load(dir.file("bad.gguf"), entry_for(dir.file("bad.gguf")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kLoadFailed);
  ASSERT_EQ(r.error().chain().size(), 2u);
  EXPECT_FALSE(r.error().chain()[1].empty());
}

TEST(EngineSlot, BusySlotAndUnloadWhileGenerating) {
  const std::string path = test_model("tiny-byte.gguf");
  auto engine = Engine::shared(path, entry_for(path));
  ASSERT_TRUE(engine);
  {
    std::atomic<bool> held{false}, release{false};
    // Stands for a load in progress by holding the slot's lock. shared_loaded() must answer false
    // without waiting, since the lock is released only after that answer.
    std::thread loader([&] {
      auto guard = SHARED.lock();
      held = true;
      while (!release)
        std::this_thread::yield();
    });
    while (!held)
      std::this_thread::yield();
    EXPECT_FALSE(Engine::shared_loaded()) << "the slot is busy";
    release = true;
    loader.join();
    EXPECT_TRUE(Engine::shared_loaded());
  }
  std::weak_ptr<Engine> weak = *engine;
  HeldGeneration held;
  // Moves the test's reference into the thread. From here the engine is owned by the slot and the
  // generation, and after the unload by the generation alone.
  held.start(std::move(*engine));
  Engine::unload_shared();
  EXPECT_FALSE(Engine::shared_loaded());
  EXPECT_FALSE(weak.expired()) << "the generation keeps its model";
  held.finish();
  EXPECT_TRUE(held.result);
  EXPECT_TRUE(weak.expired());
}

TEST(EngineSlot, BrokenSlot) {
  const std::string path = test_model("tiny-end.gguf");
  const auto model_entry = entry_for(path);
  // Runs in a child because a broken slot stays broken and would fail the later tests.
  int status = in_child([&] {
    try {
      auto guard = SHARED.lock();
      // Leaving the guard's scope by an exception is what breaks the slot. Loading must then fail,
      // and unload_shared() must still return, or status 0 is not reached.
      throw 1;
    } catch (int) {
    }
    bool ok = !Engine::shared_loaded();
    auto r = Engine::shared(path, model_entry);
    ok = ok && !r && r.error().to_string() == kUnavailable;
    Engine::unload_shared();
    _exit(ok ? 0 : 1);
  });
  EXPECT_EQ(status, 0);
}

// The exit hook runs in a fresh process of this program (the hook is registered once per process, and the
// order of at-exit handlers matters): an at-exit handler registered before the hook runs after it and
// reports through the exit status whether the normal exit went on and whether the engine was released.
std::weak_ptr<Engine> g_engine;
// Set only in the "held" case, as a generation that still owns the engine while the process exits.
std::shared_ptr<Engine> g_generation;
// Calling _exit here replaces the status given to std::exit: 10 when the engine is gone, 11 when
// it is still alive.
void report_at_exit() {
  _exit(g_engine.expired() ? 10 : 11);
}

TEST(EngineExitChild, Scenario) {
  const char* which = std::getenv("MAIL_AI_EXIT_CASE");
  if (!which) GTEST_SKIP() << "run by EngineSlot.ExitHook";
  const std::string path = test_model("tiny-end.gguf");
  // Handlers run in reverse order of registration, so this one has to be registered before the
  // engine is loaded.
  std::atexit(report_at_exit);
  auto engine = Engine::shared(path, entry_for(path));
  if (!engine) _exit(2);
  g_engine = *engine;
  if (std::string(which) == "held") g_generation = *engine;
  engine->reset();
  if (std::string(which) == "empty") Engine::unload_shared();
  // Status 5 would show only if the exit went on past both handlers. Status 2 above marks a failed
  // load.
  std::exit(5);
}

TEST(EngineSlot, ExitHook) {
  struct Case {
    const char* which;
    // "held" expects 0, neither 5 nor 10 or 11: with the engine still in use, the process must end
    // before report_at_exit is reached.
    int status;
  } cases[] = {{"idle", 10}, {"held", 0}, {"empty", 10}};
  for (const Case& c : cases) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      setenv("MAIL_AI_EXIT_CASE", c.which, 1);
      if (int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, 1);
      // Starts this same program afresh, limited to the one scenario. The variable is set in the
      // child only, so the parent's own run of that test is skipped. Status 98 means the program
      // could not be started.
      execl("/proc/self/exe", "mail_ai_tests", "--gtest_filter=EngineExitChild.Scenario", nullptr);
      _exit(98);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << c.which;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.which;
  }
}

}  // namespace
}  // namespace mail_ai::engine
