#pragma once
// The application's view of the local model: where its file lives, what state that file is in, the
// download that runs, and the reader's requests that wait for the model. Main thread only; the download
// and removal threads talk back through events posted to the main thread.
//
//   auto ai = corvenzo::ai::AiState::create(paths, demo);
//   corvenzo::ai::start_download(app, cx);   // app: the host (MailApp), cx: its gui::Context

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/error.hpp"
#include "corvenzo/services/threads.hpp"
#include "gui/entity.hpp"
#include "mail_ai/download.hpp"
#include "mail_ai/engine.hpp"
#include "mail_ai/model.hpp"
#include "mail_ai/prompt.hpp"
#include "mail_platform/app_paths.hpp"

namespace corvenzo::ai {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

namespace status {
struct Missing {
  uint64_t partial = 0;
  bool operator==(const Missing&) const = default;
};
struct Downloading {
  uint64_t done = 0;
  uint64_t total = 0;
  bool operator==(const Downloading&) const = default;
};
struct Verifying {
  bool operator==(const Verifying&) const = default;
};
struct Installed {
  bool operator==(const Installed&) const = default;
};
struct Loading {
  bool operator==(const Loading&) const = default;
};
struct Failed {
  std::string message;
  bool operator==(const Failed&) const = default;
};
}  // namespace status
using ModelStatus = std::variant<status::Missing, status::Downloading, status::Verifying, status::Installed,
                                 status::Loading, status::Failed>;

// What the download thread sends.
struct DownloadDone {
  // None: success; empty: cancelled; else the whole error chain.
  std::optional<std::string> message;
};
using DownloadEvent = std::variant<mail_ai::model::Progress, DownloadDone>;

// The engine as the requests see it; tests give their own.
class LoadedModel {
 public:
  virtual ~LoadedModel() = default;
  virtual base::Result<mail_ai::engine::Generation> generate(const mail_ai::prompt::Prompt& prompt) = 0;
  virtual base::Result<mail_ai::engine::Generation> generate(const mail_ai::prompt::Prompt& prompt,
                                                             const std::atomic<bool>& cancel,
                                                             mail_ai::engine::Engine::PieceFn on_piece) = 0;
};
class Runner {
 public:
  virtual ~Runner() = default;
  // The process-wide engine for the file, loaded when needed.
  virtual base::Result<std::shared_ptr<LoadedModel>> shared(const std::string& path,
                                                            const mail_ai::model::ModelSpec& entry) = 0;
  // Whether an engine is loaded now, without waiting.
  virtual bool shared_loaded() = 0;
  virtual void unload_shared() = 0;
};
// Over mail_ai::engine::Engine's process-wide slot.
std::shared_ptr<Runner> engine_runner();

// The model's work starts its threads the one way the application does (services/blocking.hpp).
using services::ThreadStarter;

struct AiState {
  std::optional<std::pair<std::string, base::expected<std::string, std::string>>> prepared_summary;
  std::optional<std::string> models_dir;
  std::optional<std::string> pending_summary;
  std::optional<std::string> pending_todo;
  ModelStatus status = status::Missing{};
  const mail_ai::model::ModelSpec* model = &mail_ai::model::ModelSpec::builtin();
  CancelFlag download;
  bool demo = false;

  // Not of the model's state: how its work is done (tests replace them).
  std::shared_ptr<Runner> runner;
  ThreadStarter start_thread = services::start_thread;
  mail_ai::model::DownloadOptions download_options;

  // Outside demo mode the "Models" folder of the given data folder; in demo mode that of the user's real
  // data folder, resolved afresh from `environment`.
  static AiState create(const mail_platform::AppPaths& paths, bool demo,
                        const mail_platform::AppPaths::Environment& environment =
                            mail_platform::AppPaths::Environment::system(),
                        std::shared_ptr<Runner> runner = engine_runner());
  std::string model_path() const;
};

inline constexpr std::string_view kNoDataFolder = "Cartella dei dati non trovata";
inline constexpr std::string_view kDemoDownload = "Il download del modello è disponibile fuori dalla demo.";
inline constexpr std::string_view kDemoRemoval = "La rimozione del modello è disponibile fuori dalla demo.";
inline constexpr std::string_view kCannotStartDownload = "Impossibile avviare il download: ";
inline constexpr std::string_view kCannotDelete = "Impossibile eliminare il modello";

// Failed without a data folder, Installed for a file of the catalogue size, else Missing with the partial
// file's length.
ModelStatus status_from_disk(const AiState& state);

enum class ToastKind { Info, Error };

// What these functions need of the application state (MailApp). Called on the main thread only.
class AiHost {
 public:
  virtual ~AiHost() = default;
  virtual AiState& ai_state() = 0;
  virtual void push_toast(std::string text, ToastKind kind, gui::App& app) = 0;
  virtual bool model_setup_open() const = 0;
  virtual void close_sheet(gui::App& app) = 0;
  // Takes the reader's summary panel away; the cancel flag of its generation, none when there was none.
  virtual CancelFlag take_summary_panel(gui::App& app) = 0;
  virtual void summarize_if_open(const std::string& message_id, gui::App& app) = 0;
  virtual void create_todo_for(const std::string& message_id, gui::App& app) = 0;
  // Marks the state changed (redraw).
  virtual void changed(gui::App& app) = 0;
};

// How a thread reaches its host again: events are posted in order to the main thread, and one whose host is
// gone is dropped.
struct HostLink {
  gui::App* app = nullptr;
  std::weak_ptr<gui::Dispatcher> dispatcher;
  std::function<bool(const std::function<void(AiHost&)>&)> with_host;

  // Runs fn on the main thread with the host, if it still exists then; callable from any thread.
  void post(std::function<void(AiHost&)> fn) const;
};
template <class T>
requires std::derived_from<T, AiHost> HostLink link(gui::Context<T>& cx) {
  gui::App* app = &cx.app;
  auto weak = cx.weak_entity();
  return HostLink{app, app->weak_dispatcher(), [app, weak](const std::function<void(AiHost&)>& fn) {
                    return weak.update(*app, [&](T& host, gui::Context<T>&) { fn(host); });
                  }};
}

void start_download(AiHost& host, const HostLink& link);
void delete_model(AiHost& host, const HostLink& link);
void model_ready(AiHost& host, gui::App& app);
// The event handler: one event of the download started with `flag`.
void apply_download_event(AiHost& host, gui::App& app, const CancelFlag& flag, DownloadEvent event);
// The download button: Failed becomes Missing with 0 bytes, then start_download.
void download_button(AiHost& host, const HostLink& link);

template <class T>
void start_download(T& host, gui::Context<T>& cx) {
  start_download(static_cast<AiHost&>(host), link(cx));
}
template <class T>
void delete_model(T& host, gui::Context<T>& cx) {
  delete_model(static_cast<AiHost&>(host), link(cx));
}
template <class T>
void model_ready(T& host, gui::Context<T>& cx) {
  model_ready(static_cast<AiHost&>(host), cx.app);
}

// "2,5 GB", "512 MB": decimal units, the language's decimal mark.
std::string format_size(uint64_t bytes, std::string_view language);

// The download thread's throttle: about 500 byte reports over the whole size, plus the first and the last.
class ProgressThrottle {
 public:
  explicit ProgressThrottle(uint64_t total) : step_(total / 500) {}
  bool should_send(const mail_ai::model::Progress& progress);

 private:
  uint64_t step_;
  uint64_t last_ = 0;
};

}  // namespace corvenzo::ai
