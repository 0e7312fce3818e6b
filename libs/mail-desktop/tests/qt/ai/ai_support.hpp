#pragma once
// A host and a runner for the AI state's tests: the host records what the functions ask of the application,
// the runner answers requests from a script.

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "corvenzo/ai/ai_state.hpp"
#include "corvenzo/ai/generate.hpp"
#include "gui/testing.hpp"
#include "test_peers/support.hpp"
#include "test_support/temp_dir.hpp"

namespace corvenzo::ai::testing {

struct FakeHost : AiHost {
  AiState ai;
  std::vector<std::pair<std::string, ToastKind>> toasts;
  bool setup_open = false;
  int sheet_closes = 0;
  CancelFlag summary_cancel;
  std::vector<std::string> summarized;
  std::vector<std::string> todos;
  int changes = 0;
  std::vector<ModelStatus> seen;  // the status at every change

  explicit FakeHost(AiState state) : ai(std::move(state)) {}
  AiState& ai_state() override { return ai; }
  void push_toast(std::string text, ToastKind kind, gui::App&) override {
    toasts.emplace_back(std::move(text), kind);
  }
  bool model_setup_open() const override { return setup_open; }
  void close_sheet(gui::App&) override {
    setup_open = false;
    ++sheet_closes;
  }
  CancelFlag take_summary_panel(gui::App&) override { return std::exchange(summary_cancel, nullptr); }
  void summarize_if_open(const std::string& id, gui::App&) override { summarized.push_back(id); }
  void create_todo_for(const std::string& id, gui::App&) override { todos.push_back(id); }
  void changed(gui::App&) override {
    ++changes;
    seen.push_back(ai.status);
  }
};

// Thread bodies kept for the test to run when it likes (or at once, on the calling thread).
struct Threads {
  std::vector<std::pair<std::string, std::function<void()>>> started;
  bool run_at_once = false;
  bool refuse = false;

  ThreadStarter starter() {
    return [this](std::string name, std::function<void()> body) -> base::Result<void> {
      if (refuse)
        return base::fail(std::make_error_code(std::errc::resource_unavailable_try_again).message());
      if (run_at_once) {
        started.emplace_back(name, nullptr);
        body();
      } else {
        started.emplace_back(std::move(name), std::move(body));
      }
      return {};
    };
  }
  void run(size_t i) { std::exchange(started.at(i).second, nullptr)(); }
};

struct FakeModel : LoadedModel {
  std::vector<std::string> pieces;
  base::Result<mail_ai::engine::Generation> answer = mail_ai::engine::Generation{};
  // Called after each piece is handed on.
  std::function<void(size_t)> after_piece;
  // Every prompt asked for, in order.
  std::vector<mail_ai::prompt::Prompt> prompts;

  base::Result<mail_ai::engine::Generation> generate(const mail_ai::prompt::Prompt& prompt) override {
    prompts.push_back(prompt);
    return answer;
  }
  base::Result<mail_ai::engine::Generation> generate(const mail_ai::prompt::Prompt& prompt,
                                                     const std::atomic<bool>& cancel,
                                                     mail_ai::engine::Engine::PieceFn on_piece) override {
    prompts.push_back(prompt);
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (cancel.load() || !on_piece(pieces[i])) return base::fail(mail_ai::Cancelled::error());
      if (after_piece) after_piece(i);
    }
    return answer;
  }
};

struct FakeRunner : Runner {
  std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>();
  std::optional<base::Error> load_error;
  bool loaded = false;
  int unloads = 0;
  base::Result<std::shared_ptr<LoadedModel>> shared(const std::string&,
                                                    const mail_ai::model::ModelSpec&) override {
    if (load_error) return base::fail(*load_error);
    loaded = true;
    return std::shared_ptr<LoadedModel>(model);
  }
  bool shared_loaded() override { return loaded; }
  void unload_shared() override {
    loaded = false;
    ++unloads;
  }
};

using test_peers::sha256_hex;

inline void write_file(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
  std::filesystem::permissions(path,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An environment whose only variable is CORVENZO_DATA_DIR (none: no home either, resolution fails).
inline mail_platform::AppPaths::Environment environment_with_data_dir(std::optional<std::string> dir) {
  mail_platform::AppPaths::Environment env;
  env.variable = [dir](const std::string& name) -> std::optional<std::string> {
    if (name == "CORVENZO_DATA_DIR") return dir;
    return std::nullopt;
  };
  env.user_database_home = [] { return std::optional<std::string>(); };
  return env;
}

// What the AI state's tests share: a host entity on a virtual dispatcher over a state in a temporary folder,
// whose model is `entry`, with a scripted runner and thread bodies kept for the test.
class HostTest : public ::testing::Test {
 protected:
  explicit HostTest(std::string_view prefix) : dir(prefix) {}

  // A state in `dir`, with the test's model, runner and threads; `real_data_dir` is the user's data folder
  // that demo mode finds.
  AiState state_in_dir(bool demo, std::optional<std::string> real_data_dir) {
    AiState state = AiState::create(mail_platform::AppPaths::in_folder(dir.path()), demo,
                                    environment_with_data_dir(std::move(real_data_dir)), runner);
    state.model = &entry;
    state.status = status_from_disk(state);
    state.start_thread = threads.starter();
    return state;
  }
  const FakeHost& h() const { return host.read(app); }

  test_support::TempDir dir;
  mail_ai::model::ModelSpec entry = mail_ai::model::ModelSpec::builtin();
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(app);
  std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
  Threads threads;
  gui::Entity<FakeHost> host;
};

}  // namespace corvenzo::ai::testing
