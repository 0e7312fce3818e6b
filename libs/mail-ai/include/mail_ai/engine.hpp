#pragma once
// The local model: one GGUF file loaded through llama.cpp, kept in a process-wide slot, and the generation
// of one answer on it.
//
//   auto engine = Engine::shared(model_entry.model_path(models_dir));   // waits while another thread loads
//   if (!engine) return engine.error();
//   auto answer = (*engine)->generate(prompt, cancel, [&](std::string_view piece) { ...; return true; });
//
// Engines are reached only through shared handles: the model is freed by whichever thread drops the last
// one, so a generation keeps its model alive after the slot has let it go.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "mail_ai/cancel.hpp"
#include "mail_ai/model.hpp"
#include "mail_ai/prompt.hpp"
#include "mail_ai/utf8_stream.hpp"

struct llama_model;

namespace mail_ai::engine {

using base::Result;

inline constexpr std::string_view kUnavailable = "Motore AI non disponibile";
inline constexpr std::string_view kLoadFailed = "Impossibile caricare il modello";
inline constexpr std::string_view kTooLong = "Il testo è troppo lungo per il modello locale";
inline constexpr std::string_view kBadParameters = "Parametri del modello locale non validi";
inline constexpr std::string_view kBusy = "Il modello locale è già impegnato";
inline constexpr std::string_view kEmptyRequest = "Richiesta vuota";
inline constexpr std::string_view kNoMemory = "Memoria insufficiente per il modello locale";
inline constexpr std::string_view kPromptDecode = "Il modello locale non ha potuto leggere il testo";
inline constexpr std::string_view kAnswerTooLong = "Risposta del modello locale troppo lunga";
inline constexpr std::string_view kStepDecode = "Il modello locale si è interrotto";

inline constexpr size_t kMaxInputBytes = 65'536;
inline constexpr uint32_t kMinContext = 512;
inline constexpr uint32_t kMaxContext = 8'192;
inline constexpr uint32_t kMaxTokens = 2'048;
inline constexpr uint32_t kAnswerReserve = 64;
inline constexpr size_t kMaxAnswerBytes = 65'536;
inline constexpr int kMaxThreads = 8;
inline constexpr int kFallbackThreads = 4;
inline constexpr int kAllGpuLayers = 999;

struct Generation {
  std::string text{};
  std::chrono::nanoseconds prompt_time{};
  std::chrono::nanoseconds generation_time{};
  size_t prompt_tokens = 0;
  size_t generated_tokens = 0;
};

// The chat text split where the template's own markup meets the given texts: markup is tokenised with its
// special tokens recognised, the texts never are.
struct ChatSegment {
  std::string text;
  bool markup = false;
};

class Engine {
 public:
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Checks the file against the catalogue entry, then loads it; the slot is not touched.
  static Result<std::shared_ptr<Engine>> load(
      std::string_view path, const model::ModelSpec& model_entry = model::ModelSpec::builtin());
  // The slot's engine for this file, loaded (under the slot's lock) when the slot holds another or none.
  static Result<std::shared_ptr<Engine>> shared(
      std::string_view path, const model::ModelSpec& model_entry = model::ModelSpec::builtin());
  // Whether the slot holds an engine; false at once when the slot is busy (a load) or broken.
  static bool shared_loaded();
  static void unload_shared();

  std::string chat_prompt(std::string_view system, std::string_view user) const;
  std::vector<ChatSegment> chat_segments(std::string_view system, std::string_view user) const;

  Result<Generation> generate(const prompt::Prompt& prompt);
  using PieceFn = std::function<bool(std::string_view)>;
  Result<Generation> generate(const prompt::Prompt& prompt, const std::atomic<bool>& cancel,
                              PieceFn on_piece);

  const std::string& model_path() const { return model_path_; }
  llama_model* model() const { return model_; }
  const std::optional<std::string>& chat_template() const { return chat_template_; }

 private:
  Engine() = default;
  Result<Generation> run(const prompt::Prompt& prompt, const std::atomic<bool>* cancel,
                         const PieceFn* on_piece);

  std::string model_path_;
  llama_model* model_ = nullptr;
  std::optional<std::string> chat_template_;
  std::mutex busy_;
};

// The process-wide slot. An exception that unwinds through a holder of its lock breaks it for the rest of
// the process.
class Slot {
 public:
  class Guard {
   public:
    explicit Guard(Slot& slot) : slot_(&slot), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept
        : slot_(std::exchange(other.slot_, nullptr)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (!slot_) return;
      if (std::uncaught_exceptions() > exceptions_) slot_->broken_ = true;
      slot_->mutex_.unlock();
    }
    std::shared_ptr<Engine>& engine() { return slot_->engine_; }

   private:
    Slot* slot_;
    int exceptions_;
  };

  Guard lock() {
    mutex_.lock();
    return Guard(*this);
  }
  std::optional<Guard> try_lock() {
    if (!mutex_.try_lock()) return std::nullopt;
    return std::optional<Guard>(std::in_place, *this);
  }
  bool broken() const { return broken_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
  std::shared_ptr<Engine> engine_;
};
extern Slot SHARED;

// The outcome of initialising llama.cpp's back-end, kept for the process: the error text of a failed
// initialisation, or nothing.
struct Backend {};
Result<const Backend*> backend();

// Registers the exit hook that releases an idle engine, once per process.
void release_at_exit();

// All layers to the GPU when the library can offload and the processor-only switch is not set.
int gpu_layers(bool supports_gpu_offload, bool cpu_only_set);
// The processors the process may run on, at most 8; 4 when unknown.
int thread_count(std::optional<int> available);

}  // namespace mail_ai::engine
