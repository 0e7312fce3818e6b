#include "corvenzo/app/stand_ins.hpp"

#include <algorithm>

#include "corvenzo/app/mail_app.hpp"

namespace corvenzo::app::stand_in {

void summarize_if_open(gui::App& cx, const std::string& message_id) {
  ReaderAsked asked = cx.has_global<ReaderAsked>() ? cx.global<ReaderAsked>() : ReaderAsked{};
  asked.summaries.push_back(message_id);
  cx.set_global(std::move(asked));
}
void create_todo_for(gui::App& cx, const std::string& message_id) {
  ReaderAsked asked = cx.has_global<ReaderAsked>() ? cx.global<ReaderAsked>() : ReaderAsked{};
  asked.todos.push_back(message_id);
  cx.set_global(std::move(asked));
}

namespace {
std::mutex migrated_mutex;
std::vector<std::string>& migrated() {
  static std::vector<std::string> paths;
  return paths;
}
}  // namespace

void migrate_connector(const std::string& database_path) {
  std::lock_guard lock(migrated_mutex);
  migrated().push_back(database_path);
}

std::vector<std::string> migrated_connector_paths() {
  std::lock_guard lock(migrated_mutex);
  return migrated();
}

}  // namespace corvenzo::app::stand_in
