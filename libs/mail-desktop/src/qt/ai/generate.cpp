/*
 * Runs prompts on the shared local model, either streamed from a thread or directly on the
 * caller's. For a streamed run, begin_generation checks the model and gives its path,
 * spawn_generation loads it and posts events, and accept_event updates the model status and tells
 * whether an event should still be used. A loaded model first posts an event without a stream,
 * then text pieces; Done comes last. generate_now blocks until the full result is there and
 * changes no status.
 */
#include "corvenzo/ai/generate.hpp"

#include <cstdio>
#include <cstdlib>

#include "corvenzo/i18n/tr.hpp"

namespace corvenzo::ai {

namespace engine = mail_ai::engine;

namespace {

class EngineModel final : public LoadedModel {
 public:
  explicit EngineModel(std::shared_ptr<engine::Engine> e) : engine_(std::move(e)) {}
  base::Result<engine::Generation> generate(const mail_ai::prompt::Prompt& prompt) override {
    return engine_->generate(prompt);
  }
  base::Result<engine::Generation> generate(const mail_ai::prompt::Prompt& prompt,
                                            const std::atomic<bool>& cancel,
                                            engine::Engine::PieceFn on_piece) override {
    return engine_->generate(prompt, cancel, std::move(on_piece));
  }

 private:
  // Shared ownership keeps the engine object alive for as long as this wrapper exists.
  std::shared_ptr<engine::Engine> engine_;
};

// Has no state of its own: the calls go to static functions of Engine, so separate instances would
// still share one model.
class EngineRunner final : public Runner {
 public:
  base::Result<std::shared_ptr<LoadedModel>> shared(const std::string& path,
                                                    const mail_ai::model::ModelSpec& entry) override {
    auto e = engine::Engine::shared(path, entry);
    if (!e) return base::fail(std::move(e.error()));
    return std::shared_ptr<LoadedModel>(std::make_shared<EngineModel>(std::move(*e)));
  }
  bool shared_loaded() override { return engine::Engine::shared_loaded(); }
  void unload_shared() override { engine::Engine::unload_shared(); }
};

// Loading counts as usable, so a request made while another one loads the model is not refused.
bool usable(const AiState& state) {
  return state.models_dir && (std::holds_alternative<status::Installed>(state.status) ||
                              std::holds_alternative<status::Loading>(state.status));
}

}  // namespace

std::shared_ptr<Runner> engine_runner() {
  static const auto runner = std::make_shared<EngineRunner>();
  return runner;
}

std::string log_line(const base::Result<engine::Generation>& outcome) {
  if (!outcome) return "corvenzo-ai: " + outcome.error().to_string() + "\n";
  // The floor of one microsecond prevents a division by zero. 120 tokens in 4 seconds are logged
  // as 30.0 tok/s.
  const double seconds = std::max(std::chrono::duration<double>(outcome->generation_time).count(), 0.000001);
  const double rate = static_cast<double>(outcome->generated_tokens) / seconds;
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "corvenzo-ai: %zu tokens, %.1f tok/s\n", outcome->generated_tokens,
                rate);
  return buffer;
}

namespace detail {

base::expected<std::string, std::string> begin_generation(AiHost& host, gui::App& app) {
  AiState& ai = host.ai_state();
  if (!usable(ai)) return base::unexpected<std::string>(i18n::tr(app, kNotAvailable));
  // Only a model not yet in memory shows as Loading; accept_event later ends that status.
  if (ai.runner && !ai.runner->shared_loaded()) ai.status = status::Loading{};
  return ai.model_path();
}

bool spawn_generation(AiHost& host, const std::string& path, const mail_ai::prompt::Prompt& prompt,
                      const CancelFlag& cancel, std::function<void(GenerationEvent)> post,
                      std::string& error) {
  AiState& ai = host.ai_state();
  std::shared_ptr<Runner> runner = ai.runner;
  const mail_ai::model::ModelSpec entry = *ai.model;
  auto started =
      ai.start_thread("corvenzo-ai", [path, prompt, cancel, post = std::move(post), runner, entry] {
        // Starting as cancelled means that a flag set before the thread runs skips the load and
        // still yields a proper outcome.
        base::Result<engine::Generation> outcome = base::fail(mail_ai::Cancelled::error());
        bool bad_model = false;
        if (!cancel->load()) {
          auto loaded = runner->shared(path, entry);
          if (!loaded) {
            bad_model = mail_ai::model::is_bad_model_file(loaded.error());
            outcome = base::fail(std::move(loaded.error()));
          } else {
            // Tells the receiver that loading is over before the first text arrives.
            post(GenerationEvent{});
            outcome = (*loaded)->generate(prompt, *cancel, [&](std::string_view piece) {
              // Checked for each piece; returning false asks the engine to stop. Empty pieces are
              // skipped without ending the run.
              if (cancel->load()) return false;
              if (piece.empty()) return true;
              post(GenerationEvent{Stream{Piece{std::string(piece)}}});
              return true;
            });
          }
        }
        if (std::getenv("CORVENZO_AI_LOG") != nullptr) {
          const std::string line = log_line(outcome);
          std::fwrite(line.data(), 1, line.size(), stderr);
          std::fflush(stderr);
        }
        // Moves the generation out of outcome, so the logging above has to come first.
        Done done{outcome ? base::expected<engine::Generation, std::string>(std::move(*outcome))
                          : base::unexpected<std::string>(outcome.error().to_string())};
        // Posted after success, failure and cancellation alike, so the receiver can rely on Done
        // as the end of the run.
        post(GenerationEvent{Stream{std::move(done)}, bad_model});
      });
  if (started) return true;
  // Without a thread no event would end the Loading status set by begin_generation, so it is read
  // from disk again.
  ai.status = status_from_disk(ai);
  error = started.error().message();
  return false;
}

bool accept_event(AiHost& host, gui::App& app, const GenerationEvent& event,
                  const std::atomic<bool>& cancel) {
  AiState& ai = host.ai_state();
  if (event.bad_model) {
    // The file on disk cannot be loaded however often it is asked: the setup page must offer a new download.
    const auto& done = std::get<Done>(*event.stream);
    ai.status = status::Failed{done.outcome ? std::string() : done.outcome.error()};
  } else if (std::holds_alternative<status::Loading>(ai.status)) {
    ai.status = status::Installed{};
  }
  // Tested after the status update, so a cancelled run does not leave the model shown as Loading.
  if (cancel.load()) {
    host.changed(app);
    return false;
  }
  // Only the event without a stream asks for a redraw here; for pieces and Done that is left to
  // the caller.
  if (!event.stream) host.changed(app);
  return true;
}

}  // namespace detail

base::expected<engine::Generation, std::string> generate_now(const AiState& state,
                                                             const mail_ai::prompt::Prompt& prompt) {
  // The runner is checked too, because usable looks only at the folder and the status.
  if (!usable(state) || !state.runner) return base::unexpected<std::string>(std::string(kNotAvailable));
  auto loaded = state.runner->shared(state.model_path(), *state.model);
  if (!loaded) return base::unexpected<std::string>(loaded.error().to_string());
  auto outcome = (*loaded)->generate(prompt);
  if (!outcome) return base::unexpected<std::string>(outcome.error().to_string());
  return std::move(*outcome);
}

}  // namespace corvenzo::ai
