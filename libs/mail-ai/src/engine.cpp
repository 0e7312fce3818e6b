/*
 * Loads llama.cpp at run time, keeps one shared model in memory and turns a system and a user text
 * into an answer. Engine::shared() fills the SHARED slot through load(), which verifies the model
 * file before the back-ends and the model come up. run() does the work behind both generate()
 * calls: chat_segments() frames the texts, tokenize() converts them, and a fresh context decodes
 * the prompt and then one sampled token per step. SHARED's lock covers the slot, busy_ admits one
 * generation per engine, and shared handles keep a model alive after it leaves the slot.
 */
#include "mail_ai/engine.hpp"

#include <dlfcn.h>
#include <ggml-backend.h>
#include <ggml.h>
#include <llama.h>
#include <sched.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "base/unicode.hpp"

namespace mail_ai::engine {

using base::Error;
using base::fail;
using Clock = std::chrono::steady_clock;

// Holds the shared engine. The functions here that take its lock ask broken() before they touch
// the engine.
Slot SHARED;

namespace {

// llama.cpp and ggml, loaded on the first use of the model rather than with the program: with their
// thousands of symbol bindings they were the largest share of the dynamic loader's work on every start, for a
// model most sessions never run. The declarations come from the libraries' own headers; only the calls go
// through these pointers.
#define CORVENZO_LLAMA_FUNCTIONS        \
  X(ggml_backend_dev_count)             \
  X(ggml_backend_load_all)              \
  X(ggml_backend_load_all_from_path)    \
  X(ggml_log_set)                       \
  X(llama_backend_init)                 \
  X(llama_batch_free)                   \
  X(llama_batch_init)                   \
  X(llama_chat_apply_template)          \
  X(llama_context_default_params)       \
  X(llama_decode)                       \
  X(llama_free)                         \
  X(llama_init_from_model)              \
  X(llama_log_set)                      \
  X(llama_model_chat_template)          \
  X(llama_model_default_params)         \
  X(llama_model_free)                   \
  X(llama_model_get_vocab)              \
  X(llama_model_load_from_file)         \
  X(llama_model_n_ctx_train)            \
  X(llama_sampler_chain_add)            \
  X(llama_sampler_chain_default_params) \
  X(llama_sampler_chain_init)           \
  X(llama_sampler_free)                 \
  X(llama_sampler_init_dist)            \
  X(llama_sampler_init_greedy)          \
  X(llama_sampler_init_penalties)       \
  X(llama_sampler_init_temp)            \
  X(llama_sampler_init_top_k)           \
  X(llama_sampler_init_top_p)           \
  X(llama_sampler_sample)               \
  X(llama_supports_gpu_offload)         \
  X(llama_synchronize)                  \
  X(llama_token_to_piece)               \
  X(llama_tokenize)                     \
  X(llama_vocab_is_eog)                 \
  X(llama_vocab_n_tokens)

// Each listed name becomes a pointer with the exact type of the header's declaration. decltype
// does not need the symbol at link time, so a function called through L() has to be in the list
// above.
struct Llama {
#define X(name) decltype(&::name) name = nullptr;
  CORVENZO_LLAMA_FUNCTIONS
#undef X
};

// The loaded functions, or why the libraries cannot be used.
struct LoadedLlama {
  Llama functions;
  std::optional<std::string> error;
};

// The static is initialised once, even with several threads arriving together, and a failure is
// remembered too: there is no second attempt in the same process. The handle is not closed, since
// the pointers stay in use.
const LoadedLlama& loaded_llama() {
  static const LoadedLlama loaded = [] {
    LoadedLlama out;
    // RTLD_NOW brings unresolved symbols to light here instead of in the middle of a call;
    // RTLD_GLOBAL offers the symbols to libraries loaded later.
    void* handle = dlopen(CORVENZO_LLAMA_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
      const char* why = dlerror();
      out.error = std::string("llama.cpp non si carica: ") + (why ? why : CORVENZO_LLAMA_LIBRARY);
      return out;
    }
// dlsym also searches the library's dependencies, so ggml functions can be found through the same
// handle. Only the first missing name is reported.
#define X(name)                                                                   \
  out.functions.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  if (!out.functions.name && !out.error) out.error = "llama.cpp non ha la funzione " #name;
    CORVENZO_LLAMA_FUNCTIONS
#undef X
    return out;
  }();
  return loaded;
}

// Only called once the back-end state says the libraries are loaded: every engine exists after that.
const Llama& L() {
  return loaded_llama().functions;
}

// The libraries report why a call failed only through their log; the last error line of this thread becomes
// the cause of the failure it explains.
thread_local std::string last_library_error;

// Messages below error level are dropped. The trailing newline goes because the text ends up
// inside a longer error message.
void quiet_log(ggml_log_level level, const char* text, void*) {
  if (level == GGML_LOG_LEVEL_ERROR && text) {
    last_library_error = text;
    while (!last_library_error.empty() &&
           (last_library_error.back() == '\n' || last_library_error.back() == ' ')) {
      last_library_error.pop_back();
    }
  }
}

// Reading clears the text, so one failure's cause is not attached to a later one. The fallback
// serves when nothing was logged, as when CORVENZO_AI_LOG leaves the libraries' own logging in
// place.
std::string library_error(std::string_view fallback) {
  std::string text = last_library_error.empty() ? std::string(fallback) : last_library_error;
  last_library_error.clear();
  return text;
}

// The back-ends are shared objects of their own beside libggml; a program that does not start in that folder
// finds them only there.
std::optional<std::string> load_backends() {
  if (L().ggml_backend_dev_count() == 0) {
    Dl_info info{};
    // dladdr names the shared object that contains the function: "/opt/x/libggml.so" leads to the
    // folder "/opt/x", and a name without a slash to ".".
    if (dladdr(reinterpret_cast<void*>(L().ggml_backend_dev_count), &info) != 0 && info.dli_fname) {
      std::string folder(info.dli_fname);
      const size_t slash = folder.rfind('/');
      folder = slash == std::string::npos ? "." : folder.substr(0, slash);
      L().ggml_backend_load_all_from_path(folder.c_str());
    }
  }
  if (L().ggml_backend_dev_count() == 0) L().ggml_backend_load_all();
  if (L().ggml_backend_dev_count() == 0) return "nessun back-end di calcolo di ggml trovato";
  return std::nullopt;
}

struct BackendState {
  Backend backend;
  std::optional<std::string> error;
};

// The order matters: L() is usable only after the load succeeded, and the log hooks go in before
// the back-ends are loaded so that their errors are caught. The outcome holds for the rest of the
// process.
const BackendState& backend_state() {
  static const BackendState state = [] {
    BackendState s;
    if (loaded_llama().error) {
      s.error = loaded_llama().error;
      return s;
    }
    if (std::getenv("CORVENZO_AI_LOG") == nullptr) {
      L().llama_log_set(quiet_log, nullptr);
      L().ggml_log_set(quiet_log, nullptr);
    }
    s.error = load_backends();
    if (!s.error) L().llama_backend_init();
    return s;
  }();
  return state;
}

// Component by component: a doubled or trailing separator makes no difference, nothing else is resolved.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  // The root is a part of its own, so "/a//b/" gives "/", "a" and "b" and differs from the
  // relative "a/b".
  if (!path.empty() && path.front() == '/') parts.push_back("/");
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

bool same_path(std::string_view a, std::string_view b) {
  return components(a) == components(b);
}

// Puts a space between '<' and '|', so "<|im_end|>" in a message becomes "< |im_end|>" and no
// longer spells a chat marker.
std::string escape_markers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '|') out.push_back(' ');
  }
  return out;
}

// Runs at exit. The handle is moved out under the lock but freed after the guard is gone.
void release() {
  std::shared_ptr<Engine> handle;
  bool taken = false;
  if (auto guard = SHARED.try_lock()) {
    if (!SHARED.broken()) {
      handle = std::move(guard->engine());
      taken = handle != nullptr;
    }
  }
  if (taken) {
    // As the last handle, it frees the model here. With other holders, perhaps a generation on
    // another thread, _exit skips the remaining exit handlers and destructors, which could pull
    // statics away from under that thread.
    if (handle.use_count() == 1) {
      handle.reset();
      return;
    }
    handle.reset();
    _exit(0);
  }
  // Nothing was taken. An empty, free slot lets the normal exit go on; a lock held elsewhere, for
  // instance by a load in shared(), or a broken slot ends the process at once.
  auto again = SHARED.try_lock();
  if (!again || SHARED.broken()) _exit(0);
}

struct ContextFree {
  void operator()(llama_context* c) const { L().llama_free(c); }
};
struct SamplerFree {
  void operator()(llama_sampler* s) const { L().llama_sampler_free(s); }
};
// llama_batch is a struct passed by value, not a pointer, so unique_ptr with a deleter does not
// fit it.
struct BatchFree {
  llama_batch batch;
  ~BatchFree() { L().llama_batch_free(batch); }
};

// `add_special` lets the model's own start or end tokens be added; `parse_special` lets marker
// text become control tokens instead of ordinary ones.
Result<std::vector<llama_token>> tokenize(const llama_vocab* vocab, std::string_view text, bool add_special,
                                          bool parse_special) {
  std::vector<llama_token> tokens(text.size() + 8);
  int32_t n = L().llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                                 static_cast<int32_t>(tokens.size()), add_special, parse_special);
  // A negative result is the needed count: -20 means 20 places, and the second call gets exactly
  // that many. The first guess is one token per byte plus 8.
  if (n < 0) {
    tokens.resize(static_cast<size_t>(-n));
    n = L().llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                           static_cast<int32_t>(tokens.size()), add_special, parse_special);
  }
  if (n < 0) return fail(std::string(kTooLong));
  tokens.resize(static_cast<size_t>(n));
  return tokens;
}

}  // namespace

// The pointer leads into a function static, so it stays valid after the call.
Result<const Backend*> backend() {
  const BackendState& s = backend_state();
  if (s.error) return fail(*s.error);
  return &s.backend;
}

int gpu_layers(bool supports_gpu_offload, bool cpu_only_set) {
  return supports_gpu_offload && !cpu_only_set ? kAllGpuLayers : 0;
}

// An unknown count or one below 1 gives kFallbackThreads; larger counts are capped at kMaxThreads.
int thread_count(std::optional<int> available) {
  if (!available || *available < 1) return kFallbackThreads;
  return std::min(*available, kMaxThreads);
}

// shared() comes here after each new load, so call_once keeps the handler from being registered
// twice. Exit handlers run in reverse order with the destructors of statics, so release() runs
// before the function table built during the load goes away.
void release_at_exit() {
  static std::once_flag ONCE;
  std::call_once(ONCE, [] { std::atexit(release); });
}

Engine::~Engine() {
  if (model_) L().llama_model_free(model_);
}

// Verification comes first, so llama.cpp does not get to parse a file that fails it. SHARED is not
// touched here; the caller decides where the engine is kept.
Result<std::shared_ptr<Engine>> Engine::load(std::string_view path, const model::ModelSpec& model_entry) {
  // The check wants a cancel flag; this one stays false, so loading cannot be cancelled.
  static const std::atomic<bool> never{false};
  if (auto r = model::verify_installed(path, never, model_entry); !r) return fail(std::move(r.error()));
  auto be = backend();
  if (!be) return fail(std::string(kUnavailable) + ": " + be.error().message());

  llama_model_params params = L().llama_model_default_params();
  // Only the presence of CORVENZO_AI_CPU counts: even "0" keeps the model on the CPU.
  params.n_gpu_layers =
      gpu_layers(L().llama_supports_gpu_offload(), std::getenv("CORVENZO_AI_CPU") != nullptr);
  const std::string file(path);
  last_library_error.clear();
  llama_model* model = L().llama_model_load_from_file(file.c_str(), params);
  if (!model) {
    return fail(Error(library_error("llama_model_load_from_file non ha caricato il file"))
                    .context(std::string(kLoadFailed)));
  }
  std::shared_ptr<Engine> engine(new Engine());
  engine->model_path_ = file;
  engine->model_ = model;
  // A model without a template leaves chat_template_ unset, and chat_segments() uses its built-in
  // framing.
  if (const char* tmpl = L().llama_model_chat_template(model, nullptr))
    engine->chat_template_ = std::string(tmpl);
  return engine;
}

// The lock is held through the whole load, so a second caller waits and then finds the engine
// instead of loading another copy.
Result<std::shared_ptr<Engine>> Engine::shared(std::string_view path, const model::ModelSpec& model_entry) {
  auto guard = SHARED.lock();
  if (SHARED.broken()) return fail(std::string(kUnavailable));
  std::shared_ptr<Engine>& slot = guard.engine();
  if (slot && same_path(slot->model_path_, path)) return slot;
  // The old engine is let go before the new one loads, so that both need not fit in memory
  // together. If the load fails, the slot stays empty.
  slot.reset();
  auto loaded = load(path, model_entry);
  if (!loaded) return loaded;
  slot = *loaded;
  release_at_exit();
  return slot;
}

// Does not wait: false also comes back while another thread holds the slot, for example during a
// load.
bool Engine::shared_loaded() {
  auto guard = SHARED.try_lock();
  if (!guard || SHARED.broken()) return false;
  return guard->engine() != nullptr;
}

void Engine::unload_shared() {
  std::shared_ptr<Engine> old;
  {
    auto guard = SHARED.lock();
    if (!SHARED.broken()) old = std::move(guard.engine());
  }
  // `old` may be the last handle: the model is freed here, outside the lock.
}

// Splits the conversation into the framing, flagged as markup, and the two texts, not flagged.
// run() relies on the flag to decide which parts may produce control tokens.
std::vector<ChatSegment> Engine::chat_segments(std::string_view system_text,
                                               std::string_view user_text) const {
  const std::string system = escape_markers(system_text);
  const std::string user = escape_markers(user_text);
  const bool has_nul = system.find('\0') != std::string::npos || user.find('\0') != std::string::npos;
  if (chat_template_ && !has_nul) {
    // The template is applied to two markers that no template writes, and its output is cut at them: what
    // lies between is the template's own markup.
    static constexpr std::string_view kSys =
        "\x1e\x1f"
        "corvenzo-system"
        "\x1f\x1e";
    static constexpr std::string_view kUser =
        "\x1e\x1f"
        "corvenzo-user"
        "\x1f\x1e";
    const std::string sys_marker(kSys), user_marker(kUser);
    llama_chat_message messages[2] = {{"system", sys_marker.c_str()}, {"user", user_marker.c_str()}};
    std::vector<char> buffer(1024 + chat_template_->size());
    // The `true` asks for the opening of the assistant's turn, so the model goes on with the
    // answer. The result is the full length needed, which may exceed the buffer and call for a
    // second pass; a negative one leads to the built-in framing.
    int32_t n = L().llama_chat_apply_template(chat_template_->c_str(), messages, 2, true, buffer.data(),
                                              static_cast<int32_t>(buffer.size()));
    if (n > static_cast<int32_t>(buffer.size())) {
      buffer.resize(static_cast<size_t>(n));
      n = L().llama_chat_apply_template(chat_template_->c_str(), messages, 2, true, buffer.data(),
                                        static_cast<int32_t>(buffer.size()));
    }
    if (n >= 0 && n <= static_cast<int32_t>(buffer.size())) {
      std::string_view out(buffer.data(), static_cast<size_t>(n));
      // Each marker must appear exactly once, the system one first. A template that drops, repeats
      // or reorders them is not used.
      size_t s = out.find(kSys);
      size_t u = s == std::string_view::npos ? s : out.find(kUser, s + kSys.size());
      if (u != std::string_view::npos && out.find(kSys, s + 1) == std::string_view::npos &&
          out.find(kUser, u + 1) == std::string_view::npos) {
        std::vector<ChatSegment> parts;
        auto add = [&](std::string_view text, bool markup) {
          if (!text.empty()) parts.push_back({std::string(text), markup});
        };
        add(out.substr(0, s), true);
        add(system, false);
        // With s at 10, the 19-byte system marker ends at 29; with u at 40, this piece is the 11
        // bytes from 29 to 39.
        add(out.substr(s + kSys.size(), u - s - kSys.size()), true);
        add(user, false);
        add(out.substr(u + kUser.size()), true);
        return parts;
      }
    }
  }
  std::vector<ChatSegment> parts;
  parts.push_back({"<|im_start|>system\n", true});
  if (!system.empty()) parts.push_back({system, false});
  parts.push_back({"<|im_end|>\n<|im_start|>user\n", true});
  if (!user.empty()) parts.push_back({user, false});
  parts.push_back({"<|im_end|>\n<|im_start|>assistant\n", true});
  return parts;
}

// The joined text no longer tells markup from message, which is why run() tokenizes the segments
// instead.
std::string Engine::chat_prompt(std::string_view system, std::string_view user) const {
  std::string text;
  for (const ChatSegment& part : chat_segments(system, user))
    text += part.text;
  return text;
}

Result<Generation> Engine::generate(const prompt::Prompt& prompt) {
  return run(prompt, nullptr, nullptr);
}

// on_piece is a by-value parameter that lives until run() returns, so passing its address is
// enough.
Result<Generation> Engine::generate(const prompt::Prompt& prompt, const std::atomic<bool>& cancel,
                                    PieceFn on_piece) {
  return run(prompt, &cancel, &on_piece);
}

Result<Generation> Engine::run(const prompt::Prompt& prompt, const std::atomic<bool>* cancel,
                               const PieceFn* on_piece) {
  auto cancelled = [&] { return cancel && cancel->load(); };
  // The sum saturates, so two huge sizes cannot wrap around to a small one and pass the limit.
  const size_t input = prompt.system.size() > SIZE_MAX - prompt.user.size()
                           ? SIZE_MAX
                           : prompt.system.size() + prompt.user.size();
  if (input > kMaxInputBytes) return fail(std::string(kTooLong));
  // NaN would slip through both temperature comparisons, hence the isfinite test.
  if (prompt.n_ctx < kMinContext || prompt.n_ctx > kMaxContext || prompt.max_tokens < 1 ||
      prompt.max_tokens > kMaxTokens || !std::isfinite(prompt.temperature) || prompt.temperature < 0.0f ||
      prompt.temperature > 2.0f) {
    return fail(std::string(kBadParameters));
  }
  if (cancelled()) return fail(Cancelled::error());
  if (auto be = backend(); !be) return fail(std::string(kUnavailable) + ": " + be.error().message());
  // A second request on the same engine is refused with kBusy instead of waiting. The lock is held
  // until run() returns.
  std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
  if (!busy.owns_lock()) return fail(std::string(kBusy));
  if (cancelled()) return fail(Cancelled::error());

  const llama_vocab* vocab = L().llama_model_get_vocab(model_);
  std::vector<llama_token> tokens;
  bool first = true;
  for (const ChatSegment& part : chat_segments(prompt.system, prompt.user)) {
    // Only the first segment may receive the start token, so it is not repeated in mid-prompt.
    // Special parsing is limited to markup, so marker text in a message stays ordinary text.
    auto piece = tokenize(vocab, part.text, first, part.markup);
    if (!piece) return fail(std::move(piece.error()));
    tokens.insert(tokens.end(), piece->begin(), piece->end());
    first = false;
  }
  if (tokens.empty()) return fail(std::string(kEmptyRequest));

  const uint32_t trained = static_cast<uint32_t>(std::max<int32_t>(L().llama_model_n_ctx_train(model_), 0));
  // A model trained on 32768 tokens with n_ctx 8192 gets 8192. The kMinContext floor covers a
  // model that reports zero or a negative length.
  const uint32_t ctx = std::min(std::max(trained, kMinContext), prompt.n_ctx);
  // Room is required for max_tokens or kAnswerReserve, whichever is smaller, so a long prompt may
  // still leave less than max_tokens for the answer.
  if (tokens.size() + std::min(prompt.max_tokens, kAnswerReserve) > ctx) return fail(std::string(kTooLong));

  cpu_set_t set;
  CPU_ZERO(&set);
  std::optional<int> available;
  // Counts the CPUs this thread may run on, not those of the machine; on failure the count stays
  // unset and thread_count() falls back.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) available = CPU_COUNT(&set);
  const int threads = thread_count(available);

  llama_context_params cparams = L().llama_context_default_params();
  cparams.n_ctx = ctx;
  // The whole prompt goes through one llama_decode call, which takes no more than n_batch tokens.
  cparams.n_batch = ctx;
  cparams.n_threads = threads;
  cparams.n_threads_batch = threads;
  last_library_error.clear();
  std::unique_ptr<llama_context, ContextFree> context(L().llama_init_from_model(model_, cparams));
  if (!context) {
    return fail(Error(library_error("llama_init_from_model non ha creato il contesto"))
                    .context(std::string(kNoMemory)));
  }
  if (cancelled()) return fail(Cancelled::error());

  const auto prompt_start = Clock::now();
  BatchFree batch{L().llama_batch_init(static_cast<int32_t>(ctx), 0, 1)};
  for (size_t i = 0; i < tokens.size(); ++i) {
    batch.batch.token[i] = tokens[i];
    batch.batch.pos[i] = static_cast<llama_pos>(i);
    batch.batch.n_seq_id[i] = 1;
    batch.batch.seq_id[i][0] = 0;
    // Only the last prompt token needs logits, since the first answer token is sampled from them.
    batch.batch.logits[i] = i + 1 == tokens.size();
  }
  batch.batch.n_tokens = static_cast<int32_t>(tokens.size());
  if (int32_t rc = L().llama_decode(context.get(), batch.batch); rc != 0) {
    return fail(
        Error(library_error("llama_decode: " + std::to_string(rc))).context(std::string(kPromptDecode)));
  }
  // llama_decode may return before the computation is finished; waiting here puts that time into
  // prompt_time.
  L().llama_synchronize(context.get());
  Generation result;
  result.prompt_time = Clock::now() - prompt_start;
  result.prompt_tokens = tokens.size();

  std::unique_ptr<llama_sampler, SamplerFree> sampler;
  if (prompt.temperature <= 0.0f) {
    sampler.reset(L().llama_sampler_init_greedy());
  } else {
    // The samplers run in the order they are added: the first four reshape the candidates and the
    // last draws one with the seed. The chain owns them, so freeing it frees them too.
    sampler.reset(L().llama_sampler_chain_init(L().llama_sampler_chain_default_params()));
    L().llama_sampler_chain_add(sampler.get(), L().llama_sampler_init_penalties(
                                                   L().llama_vocab_n_tokens(vocab), 64, 1.05f, 0.0f, 0.0f));
    L().llama_sampler_chain_add(sampler.get(), L().llama_sampler_init_top_k(20));
    L().llama_sampler_chain_add(sampler.get(), L().llama_sampler_init_top_p(0.8f, 1));
    L().llama_sampler_chain_add(sampler.get(), L().llama_sampler_init_temp(prompt.temperature));
    L().llama_sampler_chain_add(sampler.get(), L().llama_sampler_init_dist(prompt.seed));
  }

  // With a context of 4096 and 3000 prompt tokens, 1096 places remain, so a max_tokens of 512
  // decides.
  const size_t budget = std::min<size_t>(ctx - tokens.size(), prompt.max_tokens);
  const auto generation_start = Clock::now();
  std::string text;
  Utf8Stream stream;
  size_t generated = 0;
  // Positions continue after the prompt: 3000 tokens occupy 0 to 2999, and the first generated one
  // gets 3000.
  llama_pos position = static_cast<llama_pos>(tokens.size());
  char piece_buffer[256];
  std::string piece_bytes;
  while (generated < budget) {
    if (cancelled()) return fail(Cancelled::error());
    const llama_token token = L().llama_sampler_sample(sampler.get(), context.get(), -1);
    // The end token is neither counted nor added to the text.
    if (L().llama_vocab_is_eog(vocab, token)) break;
    int32_t n = L().llama_token_to_piece(vocab, token, piece_buffer, sizeof(piece_buffer), 0, false);
    if (n >= 0) {
      piece_bytes.assign(piece_buffer, static_cast<size_t>(n));
    } else {
      // A negative result is the size the piece needs, so the second call writes into a buffer of
      // that length.
      piece_bytes.resize(static_cast<size_t>(-n));
      n = L().llama_token_to_piece(vocab, token, piece_bytes.data(), static_cast<int32_t>(piece_bytes.size()),
                                   0, false);
      piece_bytes.resize(static_cast<size_t>(std::max(n, 0)));
    }
    // A token can end inside a multi-byte character. When push() returns nothing, neither the text
    // nor the callback sees anything in this round.
    std::string complete = stream.push(piece_bytes);
    if (!complete.empty()) {
      text += complete;
      if (text.size() > kMaxAnswerBytes) return fail(std::string(kAnswerTooLong));
      // A callback that returns false counts as a cancellation, and the text so far is not
      // returned.
      if (on_piece && !(*on_piece)(complete)) return fail(Cancelled::error());
    }
    batch.batch.n_tokens = 1;
    batch.batch.token[0] = token;
    batch.batch.pos[0] = position;
    batch.batch.n_seq_id[0] = 1;
    batch.batch.seq_id[0][0] = 0;
    batch.batch.logits[0] = true;
    // Feeding the token back produces the logits that the next round samples from; the batch is
    // reused with a single entry.
    if (int32_t rc = L().llama_decode(context.get(), batch.batch); rc != 0) {
      return fail(
          Error(library_error("llama_decode: " + std::to_string(rc))).context(std::string(kStepDecode)));
    }
    ++generated;
    ++position;
  }
  // Pieces were streamed untrimmed, so together they may differ from result.text in the outer
  // whitespace.
  result.text = std::string(base::unicode::trim(text));
  result.generation_time = Clock::now() - generation_start;
  result.generated_tokens = generated;
  return result;
}

}  // namespace mail_ai::engine
