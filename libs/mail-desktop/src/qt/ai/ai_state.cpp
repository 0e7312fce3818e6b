/*
 * Manages the local model's files and mirrors their condition in AiState::status. Download and
 * deletion run on threads of their own and work on copies; they report through HostLink::post,
 * whose closures change the state on the dispatcher's side. The flag in ai.download both cancels a
 * download and identifies it, so events from an abandoned one are dropped. After a cancellation or
 * deletion the status is read back from disk.
 */
#include "corvenzo/ai/ai_state.hpp"

#include <cmath>
#include <cstdio>

#include "corvenzo/i18n/tr.hpp"
#include "mail_core/private_file.hpp"

namespace corvenzo::ai {

namespace model = mail_ai::model;

AiState AiState::create(const mail_platform::AppPaths& paths, bool demo,
                        const mail_platform::AppPaths::Environment& environment,
                        std::shared_ptr<Runner> runner) {
  AiState state;
  state.demo = demo;
  state.runner = std::move(runner);
  if (!demo) {
    state.models_dir = mail_core::private_file::join(paths.data_dir, "Models");
  } else if (auto real = mail_platform::AppPaths::resolve(environment)) {
    // The demo's own data folder is a throw-away one; the model is the user's real one.
    state.models_dir = mail_core::private_file::join(real->data_dir, "Models");
  }
  // Must come after models_dir is chosen: without a folder, as when a demo cannot resolve the real
  // paths, the status becomes Failed.
  state.status = status_from_disk(state);
  return state;
}

std::string AiState::model_path() const {
  return models_dir ? model->model_path(*models_dir) : std::string();
}

ModelStatus status_from_disk(const AiState& state) {
  if (!state.models_dir) return status::Failed{std::string(kNoDataFolder)};
  if (state.model->is_installed(*state.models_dir)) return status::Installed{};
  return status::Missing{state.model->partial_len(*state.models_dir)};
}

void HostLink::post(std::function<void(AiHost&)> fn) const {
  // Once the dispatcher is gone the work is dropped without notice.
  auto d = dispatcher.lock();
  if (!d) return;
  d->post_main([with = with_host, fn = std::move(fn)] { with(fn); });
}

// Lets through the first byte report, then one per step_, and the one that reaches the total. With
// step_ 10 and total 18, 0 is sent, 5 held, 11 sent, 15 held and 18 sent.
bool ProgressThrottle::should_send(const model::Progress& progress) {
  if (progress.kind != model::Progress::Kind::Bytes) return true;
  const bool send = last_ == 0 || progress.done >= last_ + step_ || progress.done == progress.total;
  // Zero means nothing was sent yet, so a first report of 0 is stored as 1.
  if (send) last_ = progress.done == 0 ? 1 : progress.done;
  return send;
}

void start_download(AiHost& host, const HostLink& link) {
  AiState& ai = host.ai_state();
  gui::App& app = *link.app;
  if (ai.demo) {
    host.push_toast(std::string(kDemoDownload), ToastKind::Error, app);
    return;
  }
  // Only Missing may start a download, which makes a second request during a running one harmless.
  if (!ai.models_dir || !std::holds_alternative<status::Missing>(ai.status)) return;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // Set before the thread starts, because apply_download_event drops events whose flag is not the
  // current one.
  ai.download = flag;
  ai.status = status::Downloading{ai.model->partial_len(*ai.models_dir), ai.model->size};
  host.changed(app);

  auto deliver = [link, flag](DownloadEvent event) {
    link.post([link, flag, event = std::move(event)](AiHost& h) mutable {
      apply_download_event(h, *link.app, flag, std::move(event));
    });
  };
  const std::string dir = *ai.models_dir;
  const model::ModelSpec entry = *ai.model;
  const model::DownloadOptions options = ai.download_options;
  auto started = ai.start_thread("corvenzo-model-download", [dir, entry, flag, deliver, options] {
    ProgressThrottle throttle(entry.size);
    auto outcome = model::download(
        dir, entry, *flag,
        [&](const model::Progress& p) {
          if (throttle.should_send(p)) deliver(p);
        },
        options);
    DownloadDone done;
    if (!outcome) {
      // An absent message means success, an empty one cancellation, and any other text is the
      // failure to show.
      done.message = mail_ai::is_cancelled(outcome.error()) ? std::string() : outcome.error().to_string();
    }
    deliver(done);
  });
  // No thread means no final event, so the download is taken back here.
  if (!started) {
    ai.download.reset();
    ai.status = status::Failed{std::string(kCannotStartDownload) + started.error().message()};
    host.changed(app);
  }
}

void apply_download_event(AiHost& host, gui::App& app, const CancelFlag& flag, DownloadEvent event) {
  AiState& ai = host.ai_state();
  // Compares the pointers, not the flag values.
  if (!ai.download || ai.download != flag) return;
  if (auto* progress = std::get_if<model::Progress>(&event)) {
    if (progress->kind == model::Progress::Kind::Bytes) {
      ai.status = status::Downloading{progress->done, progress->total};
    } else {
      ai.status = status::Verifying{};
    }
  } else {
    auto& done = std::get<DownloadDone>(event);
    ai.download.reset();
    if (!done.message) {
      // The status has to be Installed before model_ready resumes waiting requests, since
      // begin_generation refuses an unusable model.
      ai.status = status::Installed{};
      model_ready(host, app);
    } else if (!done.message->empty()) {
      ai.status = status::Failed{*done.message};
    } else {
      ai.status = status_from_disk(ai);
      // No model is coming, so the waiting requests are dropped. A failure keeps them, and a
      // successful retry then serves them.
      ai.pending_summary.reset();
      ai.pending_todo.reset();
    }
  }
  host.changed(app);
}

void download_button(AiHost& host, const HostLink& link) {
  AiState& ai = host.ai_state();
  // start_download accepts only Missing; the 0 is provisional, as it reads the partial length
  // itself.
  if (std::holds_alternative<status::Failed>(ai.status)) ai.status = status::Missing{0};
  start_download(host, link);
}

void model_ready(AiHost& host, gui::App& app) {
  AiState& ai = host.ai_state();
  if (host.model_setup_open()) {
    host.close_sheet(app);
    host.changed(app);
  }
  // Each request is cleared before its call, so it cannot run twice.
  if (auto id = std::exchange(ai.pending_summary, std::nullopt)) host.summarize_if_open(*id, app);
  if (auto id = std::exchange(ai.pending_todo, std::nullopt)) host.create_todo_for(*id, app);
}

void delete_model(AiHost& host, const HostLink& link) {
  AiState& ai = host.ai_state();
  gui::App& app = *link.app;
  if (ai.demo) {
    host.push_toast(std::string(kDemoRemoval), ToastKind::Error, app);
    return;
  }
  // Signals the download to stop and also forgets it, so its late events no longer match.
  if (auto flag = std::exchange(ai.download, nullptr)) flag->store(true);
  if (auto cancel = host.take_summary_panel(app)) cancel->store(true);
  if (!ai.models_dir) return;
  const std::string dir = *ai.models_dir;
  const model::ModelSpec entry = *ai.model;
  std::shared_ptr<Runner> runner = ai.runner;
  auto started = ai.start_thread("corvenzo-model-delete", [dir, entry, runner, link] {
    // The shared model is unloaded before its files are deleted.
    if (runner) runner->unload_shared();
    auto outcome = entry.delete_files(dir);
    std::optional<std::string> failure;
    if (!outcome) failure = outcome.error().to_string();
    link.post([failure, link](AiHost& h) {
      if (failure) {
        h.push_toast(i18n::tr(*link.app, kCannotDelete) + ": " + *failure, ToastKind::Error, *link.app);
      }
      // Read from disk after success and failure alike, so the status shows what is really left.
      h.ai_state().status = status_from_disk(h.ai_state());
      h.changed(*link.app);
    });
  });
  if (!started) {
    host.push_toast(i18n::tr(*link.app, kCannotDelete) + ": " + started.error().message(), ToastKind::Error,
                    app);
    return;
  }
  host.changed(app);
}

// Uses decimal units: 2,500,000,000 gives "2.5 GB" in English and "2,5 GB" in German,
// 2,000,000,000 gives "2 GB", and 999,999,999 rounds to "1000 MB" because the unit is chosen
// before rounding.
std::string format_size(uint64_t bytes, std::string_view language) {
  const bool gb = bytes >= 1'000'000'000ULL;
  const double value = static_cast<double>(bytes) / (gb ? 1e9 : 1e6);
  char buffer[64];
  if (value >= 100 || !gb) {
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
  }
  std::string text = buffer;
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  if (language != "en" && language != "ja" && language != "zh-Hans") {
    for (char& c : text) {
      if (c == '.') c = ',';
    }
  }
  return text + (gb ? " GB" : " MB");
}

}  // namespace corvenzo::ai
