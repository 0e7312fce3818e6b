// The engine against llama.cpp's own C API doing the same steps on the same model, prompt and threads:
// tokens per second of the prompt and of the generation, ours over raw (should stay at or above 0.95), and
// the peak resident memory of each side, each measured in a process of its own. Then `verify` of 1 GiB
// against a plain read-and-hash loop with the same buffer size.
//
// Models: the tiny test model and a random one of about 25 million parameters, both with end tokens that
// greedy selection never picks, so every run generates its 128 tokens.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <llama.h>
#include <openssl/evp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mail_ai/engine.hpp"
#include "mail_ai/model.hpp"

namespace {

using namespace mail_ai;
using Clock = std::chrono::steady_clock;

// The prompt fills half of this, 256 tokens, so the 128 tokens of kGenerate fit in the other half
// and the context never cuts a run short.
constexpr uint32_t kContext = 512;
constexpr uint32_t kGenerate = 128;
// Odd, so that the median is a round that was really measured and not one side of a middle pair.
constexpr int kRounds = 5;

// Two lowercase digits per byte, high half first: 0xAF becomes "af". BM_Verify compares such
// strings as text, so the case matters.
std::string hex(const unsigned char* md, unsigned n) {
  static constexpr char k[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i)
    out += {k[md[i] >> 4], k[md[i] & 15]};
  return out;
}

// A plain 4 MiB read-and-hash loop: the baseline of `verify`, and how the benchmark learns a file's digest.
std::string raw_sha256(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<unsigned char> buffer(model::kVerifyBuffer);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;)
    EVP_DigestUpdate(ctx, buffer.data(), n);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  close(fd);
  return hex(md, len);
}

// Starts from the built-in entry and replaces name, size and digest with those of the file at
// hand, so that the engine and `verify` get an entry that matches it. The digest costs one full
// read of the file.
model::ModelSpec entry_for(const std::string& path) {
  model::ModelSpec model_entry = model::ModelSpec::builtin();
  model_entry.file = std::filesystem::path(path).filename().string();
  model_entry.size = std::filesystem::file_size(path);
  model_entry.sha256 = raw_sha256(path);
  return model_entry;
}

std::string model_path(const std::string& name) {
  return std::string(MAIL_AI_TEST_MODELS_DIR) + "/" + name;
}

// A user text of one byte token per byte, so that the chat text is half the context.
prompt::Prompt half_context_prompt(engine::Engine& e) {
  // Temperature 0 goes with the greedy sampler in `raw`: both sides should pick tokens the same
  // way.
  prompt::Prompt p{.system = "You summarise mail.",
                   .user = "",
                   .max_tokens = kGenerate,
                   .temperature = 0,
                   .n_ctx = kContext,
                   .seed = 1};
  const llama_vocab* vocab = llama_model_get_vocab(e.model());
  std::string chat = e.chat_prompt(p.system, p.user);
  // llama_tokenize returns a negative count when the buffer is too small, hence one slot per byte
  // and 8 more for special tokens.
  std::vector<llama_token> t(chat.size() + 8);
  int n = llama_tokenize(vocab, chat.data(), chat.size(), t.data(), t.size(), true, true);
  // The chat text was counted with an empty user text, so n is the cost of the template and the
  // system text. With n = 20, 236 bytes are added and the prompt comes to 256 tokens. The
  // subtraction is unsigned, so n must not exceed 256.
  p.user.assign(kContext / 2 - n, '\x01');
  return p;
}

// The token counts travel with the rates so that the report shows whether both sides did the same
// amount of work.
struct Figures {
  double prompt_tps = 0, gen_tps = 0;
  size_t prompt_tokens = 0, generated = 0;
};

// Uses the durations the engine reports for its two phases, not a clock around the call. A failed
// generation ends the process, because a missing figure would spoil the medians.
Figures ours(engine::Engine& e, const prompt::Prompt& p) {
  auto g = e.generate(p);
  if (!g) {
    std::fprintf(stderr, "generate: %s\n", g.error().to_string().c_str());
    std::exit(1);
  }
  using secs = std::chrono::duration<double>;
  return {g->prompt_tokens / secs(g->prompt_time).count(),
          g->generated_tokens / secs(g->generation_time).count(), g->prompt_tokens, g->generated_tokens};
}

// The same steps through the C API alone.
Figures raw(llama_model* model, const prompt::Prompt& p, const std::string& chat) {
  // Works on a model the caller owns and frees only what it creates here: context, batch and
  // sampler.
  const llama_vocab* vocab = llama_model_get_vocab(model);
  std::vector<llama_token> tokens(chat.size() + 8);
  tokens.resize(llama_tokenize(vocab, chat.data(), chat.size(), tokens.data(), tokens.size(), true, true));
  // The training length is raised to at least 512 and then capped by the prompt's n_ctx. With
  // n_ctx = 512 the result is 512 for any model.
  const uint32_t ctx_len = std::min(std::max<uint32_t>(llama_model_n_ctx_train(model), 512), p.n_ctx);
  cpu_set_t set;
  // Counts the CPUs this process may run on, not those of the machine, and stops at 8: 16 allowed
  // CPUs give 8 threads, 4 give 4.
  sched_getaffinity(0, sizeof(set), &set);
  const int threads = std::min(CPU_COUNT(&set), 8);
  llama_context_params cp = llama_context_default_params();
  cp.n_ctx = ctx_len;
  // A batch as long as the context lets the whole prompt go through a single llama_decode.
  cp.n_batch = ctx_len;
  cp.n_threads = threads;
  cp.n_threads_batch = threads;
  llama_context* ctx = llama_init_from_model(model, cp);
  // The clock starts after the context exists, so its creation is not charged to the prompt.
  const auto t0 = Clock::now();
  llama_batch batch = llama_batch_init(ctx_len, 0, 1);
  for (size_t i = 0; i < tokens.size(); ++i) {
    batch.token[i] = tokens[i];
    batch.pos[i] = i;
    batch.n_seq_id[i] = 1;
    batch.seq_id[i][0] = 0;
    // Only the last prompt token asks for logits. The sampler needs no others, and index -1 below
    // means the last output.
    batch.logits[i] = i + 1 == tokens.size();
  }
  batch.n_tokens = tokens.size();
  llama_decode(ctx, batch);
  // llama_decode may return before the computation is done. Without this wait, prompt work would
  // be counted as generation time.
  llama_synchronize(ctx);
  const auto t1 = Clock::now();
  llama_sampler* sampler = llama_sampler_init_greedy();
  // With 256 prompt tokens, 256 positions are left and max_tokens = 128 decides.
  const size_t budget = std::min<size_t>(ctx_len - tokens.size(), p.max_tokens);
  size_t generated = 0;
  char piece[256];
  std::string text;
  // Positions go on where the prompt ended: after 256 tokens at 0 to 255, the first generated one
  // takes 256.
  for (llama_pos pos = tokens.size(); generated < budget; ++pos) {
    llama_token t = llama_sampler_sample(sampler, ctx, -1);
    if (llama_vocab_is_eog(vocab, t)) break;
    int n = llama_token_to_piece(vocab, t, piece, sizeof(piece), 0, false);
    // A negative n means the piece did not fit in the buffer; nothing is appended then.
    text.append(piece, std::max(n, 0));
    // The prompt's batch is reused with only slot 0 filled, so no allocation falls inside the
    // loop.
    batch.n_tokens = 1;
    batch.token[0] = t;
    batch.pos[0] = pos;
    batch.n_seq_id[0] = 1;
    batch.seq_id[0][0] = 0;
    batch.logits[0] = true;
    llama_decode(ctx, batch);
    ++generated;
  }
  const auto t2 = Clock::now();
  benchmark::DoNotOptimize(text);
  llama_sampler_free(sampler);
  llama_batch_free(batch);
  llama_free(ctx);
  using secs = std::chrono::duration<double>;
  return {tokens.size() / secs(t1 - t0).count(), generated / secs(t2 - t1).count(), tokens.size(), generated};
}

// Takes a copy because it sorts. The list must not be empty, and an even count gives the upper of
// the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Peak resident memory, in MiB, of a child that loads the model and runs one side once.
double peak_rss_mib(const std::string& path, bool our_side) {
  // The child inherits unwritten stdio buffers, and the std::exit in `ours` would print them a
  // second time.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Both sides load through the engine, so the difference between the two peaks comes from the
    // generation step.
    auto e = engine::Engine::load(path, entry_for(path));
    if (!e) _exit(1);
    prompt::Prompt p = half_context_prompt(**e);
    if (our_side) {
      ours(**e, p);
    } else {
      raw((*e)->model(), p, (*e)->chat_prompt(p.system, p.user));
    }
    // Leaves without running the exit handlers and static destructors copied from the parent.
    _exit(0);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 reports the usage of this child alone, so an earlier, larger child cannot hide it. Linux
  // gives ru_maxrss in KiB: 204800 becomes 200 MiB.
  wait4(pid, &status, 0, &usage);
  return usage.ru_maxrss / 1024.0;
}

void BM_Generate(benchmark::State& state, const std::string& name) {
  const std::string path = model_path(name);
  // Memory first, before this process holds a model.
  const double rss_ours = peak_rss_mib(path, true), rss_raw = peak_rss_mib(path, false);
  auto loaded = engine::Engine::load(path, entry_for(path));
  if (!loaded) {
    state.SkipWithError(loaded.error().to_string().c_str());
    return;
  }
  engine::Engine& e = **loaded;
  const prompt::Prompt p = half_context_prompt(e);
  const std::string chat = e.chat_prompt(p.system, p.user);
  std::vector<double> op, og, rp, rg;
  Figures last_ours, last_raw;
  for (auto _ : state) {
    // The sides alternate within each round, so a slow drift of the machine's speed touches both.
    for (int round = 0; round < kRounds; ++round) {
      last_ours = ours(e, p);
      last_raw = raw(e.model(), p, chat);
      op.push_back(last_ours.prompt_tps);
      og.push_back(last_ours.gen_tps);
      rp.push_back(last_raw.prompt_tps);
      rg.push_back(last_raw.gen_tps);
    }
  }
  state.counters["prompt_tokens"] = last_ours.prompt_tokens;
  state.counters["raw_prompt_tokens"] = last_raw.prompt_tokens;
  state.counters["generated"] = last_ours.generated;
  state.counters["raw_generated"] = last_raw.generated;
  state.counters["ours_prompt_tok_s"] = median(op);
  state.counters["raw_prompt_tok_s"] = median(rp);
  state.counters["ours_gen_tok_s"] = median(og);
  state.counters["raw_gen_tok_s"] = median(rg);
  // Ours over raw, from the medians: 95 against 100 tokens per second gives 0.95.
  state.counters["prompt_ratio"] = median(op) / median(rp);
  state.counters["gen_ratio"] = median(og) / median(rg);
  state.counters["ours_peak_rss_mib"] = rss_ours;
  state.counters["raw_peak_rss_mib"] = rss_raw;
}

void BM_Verify(benchmark::State& state) {
  const char* base = std::getenv("CORVENZO_BENCH_DIR");
  const std::string dir = std::string(base ? base : "/tmp") + "/model-verify";
  std::filesystem::create_directories(dir);
  chmod(dir.c_str(), 0700);
  const std::string path = dir + "/verify.gguf";
  const uint64_t size = 1ULL << 30;
  // The file stays on disk after the run and is used again if its size is right; a partial one is
  // written anew.
  if (!std::filesystem::exists(path) || std::filesystem::file_size(path) != size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(model::kVerifyBuffer, '\0');
    // The xorshift state must not be zero, since zero would only produce zeros.
    uint64_t x = 88172645463325252ULL;
    // Writes whole blocks, so the buffer size must divide 1 GiB: 256 blocks of 4 MiB.
    for (uint64_t done = 0; done < size; done += block.size()) {
      for (size_t i = 0; i < block.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&block[i], &x, 8);
      }
      if (done == 0) std::memcpy(block.data(), "GGUF", 4);
      out.write(block.data(), block.size());
    }
  }
  chmod(path.c_str(), 0600);
  const model::ModelSpec model_entry = entry_for(path);  // also brings the file into the page cache
  std::vector<double> ours_s, raw_s;
  std::atomic<bool> never{false};
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      auto t0 = Clock::now();
      auto r = model::verify(model_entry, path, never);
      auto t1 = Clock::now();
      std::string digest = raw_sha256(path);
      auto t2 = Clock::now();
      // Checking both results also makes sure that each side really read the whole file.
      if (!r || digest != model_entry.sha256) state.SkipWithError("verify failed");
      ours_s.push_back(std::chrono::duration<double>(t1 - t0).count());
      raw_s.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
  }
  state.counters["ours_gib_s"] = 1.0 / median(ours_s);
  state.counters["raw_gib_s"] = 1.0 / median(raw_s);
  // Times, not rates, so raw goes on top: 0.5 s raw against 0.4 s ours gives 1.25, as the two
  // GiB/s counters would.
  state.counters["ratio"] = median(raw_s) / median(ours_s);
}

// One iteration, because the body runs its own rounds. The time the framework prints covers both
// sides together; the counters hold the comparison.
BENCHMARK_CAPTURE(BM_Generate, tiny, std::string("bench-tiny.gguf"))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Generate, params_25m, std::string("bench-25m.gguf"))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Verify)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
