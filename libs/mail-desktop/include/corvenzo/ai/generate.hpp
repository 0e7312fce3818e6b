#pragma once
// Generation requests: the one way views ask the local model for text. Each request runs on a thread of its
// own ("corvenzo-ai"); its pieces and then its outcome reach the caller's handler on the main thread.
//
//   auto cancel = std::make_shared<std::atomic<bool>>(false);
//   corvenzo::ai::generate(app, prompt, cancel,
//       [](MailApp& app, corvenzo::ai::Stream event, gui::Context<MailApp>& cx) { ... }, cx);

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "corvenzo/ai/ai_state.hpp"

namespace corvenzo::ai {

struct Piece {
  std::string text;
};
struct Done {
  base::expected<mail_ai::engine::Generation, std::string> outcome;
};
using Stream = std::variant<Piece, Done>;

inline constexpr std::string_view kNotAvailable = "Modello locale non disponibile.";
inline constexpr std::string_view kCannotStartEngine = "Impossibile avviare il motore locale: ";

namespace detail {

// One value on a request's channel: none when the engine is ready; `bad_model` when the model file failed
// its check on loading.
struct GenerationEvent {
  std::optional<Stream> stream;
  bool bad_model = false;
};

// Holds a value for a thread and hands it back to the main thread when the thread lets go of it.
template <class V>
struct MainThreadKeeper {
  MainThreadKeeper(V v, std::weak_ptr<gui::Dispatcher> d)
      : value(std::make_shared<V>(std::move(v))), dispatcher(std::move(d)) {}
  ~MainThreadKeeper() {
    if (auto d = dispatcher.lock()) d->post_main([held = std::move(value)] {});
  }
  MainThreadKeeper(const MainThreadKeeper&) = delete;
  MainThreadKeeper& operator=(const MainThreadKeeper&) = delete;
  std::shared_ptr<V> value;
  std::weak_ptr<gui::Dispatcher> dispatcher;
};

// Steps 1 and 2: the model path, or the message for an immediate Done.
base::expected<std::string, std::string> begin_generation(AiHost& host, gui::App& app);
// Starts the thread; false (with the status read from the disk again and `error` set) when it cannot start.
bool spawn_generation(AiHost& host, const std::string& path, const mail_ai::prompt::Prompt& prompt,
                      const CancelFlag& cancel, std::function<void(GenerationEvent)> post,
                      std::string& error);
// What every event does to the state before the handler; false when the request is over (cancelled).
bool accept_event(AiHost& host, gui::App& app, const GenerationEvent& event, const std::atomic<bool>& cancel);

}  // namespace detail

template <class T, class H>
requires std::derived_from<T, AiHost>
void generate(T& host, const mail_ai::prompt::Prompt& prompt, CancelFlag cancel, H handler,
              gui::Context<T>& cx) {
  auto path = detail::begin_generation(host, cx.app);
  if (!path) {
    handler(host, Stream{Done{base::unexpected<std::string>(path.error())}}, cx);
    return;
  }
  gui::App* app = &cx.app;
  auto weak = cx.weak_entity();
  auto dispatcher = app->weak_dispatcher();
  struct Pump {
    H handler;
    bool ended = false;
  };
  auto pump = std::make_shared<Pump>(Pump{std::move(handler)});
  auto on_main = [app, weak, cancel, pump](detail::GenerationEvent event) {
    if (pump->ended) return;
    bool alive = weak.update(*app, [&](T& state, gui::Context<T>& context) {
      if (!detail::accept_event(state, *app, event, *cancel)) {
        pump->ended = true;
        return;
      }
      if (event.stream) {
        pump->handler(state, std::move(*event.stream), context);
        state.changed(*app);
      }
    });
    if (!alive) pump->ended = true;
  };
  // The thread's copy of the pump goes back to the main thread to be released there: the handler may hold
  // what only the main thread may drop.
  auto keeper = std::make_shared<detail::MainThreadKeeper<decltype(on_main)>>(on_main, dispatcher);
  auto post = [keeper](detail::GenerationEvent event) {
    if (auto d = keeper->dispatcher.lock()) {
      d->post_main(
          [deliver = *keeper->value, event = std::move(event)]() mutable { deliver(std::move(event)); });
    }
  };
  std::string error;
  if (!detail::spawn_generation(host, *path, prompt, cancel, post, error)) {
    host.changed(cx.app);
    pump->handler(host, Stream{Done{base::unexpected<std::string>(std::string(kCannotStartEngine) + error)}},
                  cx);
  }
}

// On the calling thread, for the command line; the status is never touched.
base::expected<mail_ai::engine::Generation, std::string> generate_now(const AiState& state,
                                                                      const mail_ai::prompt::Prompt& prompt);

// The CORVENZO_AI_LOG line of one outcome, line feed included.
std::string log_line(const base::Result<mail_ai::engine::Generation>& outcome);

}  // namespace corvenzo::ai
