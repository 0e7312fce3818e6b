#pragma once
// A host and a runner for the AI state's tests: the host records what the functions ask of the application,
// the runner answers requests from a script.

#include <openssl/evp.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvenzo/ai/ai_state.hpp"
#include "corvenzo/ai/generate.hpp"
#include "gui/testing.hpp"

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
    return [this](std::string name, std::function<void()> body) {
      if (refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      if (run_at_once) {
        started.emplace_back(name, nullptr);
        body();
      } else {
        started.emplace_back(std::move(name), std::move(body));
      }
    };
  }
  void run(size_t i) { std::exchange(started.at(i).second, nullptr)(); }
};

struct FakeModel : LoadedModel {
  std::vector<std::string> pieces;
  base::Result<mail_ai::engine::Generation> answer = mail_ai::engine::Generation{};
  // Called after each piece is handed on.
  std::function<void(size_t)> after_piece;

  base::Result<mail_ai::engine::Generation> generate(const mail_ai::prompt::Prompt&) override {
    return answer;
  }
  base::Result<mail_ai::engine::Generation> generate(const mail_ai::prompt::Prompt&,
                                                     const std::atomic<bool>& cancel,
                                                     mail_ai::engine::Engine::PieceFn on_piece) override {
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

inline std::string sha256_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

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

}  // namespace corvenzo::ai::testing
