#include "corvenzo/app/stand_ins.hpp"

#include <algorithm>

#include "corvenzo/app/mail_app.hpp"

namespace corvenzo::app::stand_in {

void MailboxState::forget_selection(const std::vector<std::string>& ids) {
  forgotten.push_back(ids);
  for (const auto& id : ids)
    picked.erase(id);
}

void MailboxState::hide_pending(const std::set<std::string>& pending) {
  const size_t before = listed.size();
  std::erase_if(listed, [&](const auto& m) { return pending.contains(m.id); });
  rows_replaced.emplace_back(before, listed.size());
  std::erase_if(picked, [&](const std::string& id) { return listed_message(id) == nullptr; });
}

void MailboxState::set_cached_flag(const std::vector<std::string>& ids, transport::MessageFlag flag,
                                   bool value) {
  const std::set<std::string> wanted(ids.begin(), ids.end());
  for (auto& m : listed) {
    if (!wanted.contains(m.id)) continue;
    if (flag == transport::MessageFlag::seen) m.isSeen = value;
    if (flag == transport::MessageFlag::flagged) m.isFlagged = value;
    if (flag == transport::MessageFlag::answered) m.isAnswered = value;
  }
}

const mail_core::models::MailMessage* MailboxState::listed_message(const std::string& id) const {
  for (const auto& m : listed)
    if (m.id == id) return &m;
  return nullptr;
}

void sync_filter_inputs(MailApp& app) {
  ++app.mailbox.sync_filter_inputs_calls;
}
void move_selection(MailApp& app, int step) {
  app.mailbox.moves.push_back(step);
}
void summarize_if_open(MailApp& app, const std::string& message_id) {
  app.reader.summaries_asked.push_back(message_id);
}
void create_todo_for(MailApp& app, const std::string& message_id) {
  app.reader.todos_asked.push_back(message_id);
}
void prepare_sheet(MailApp& app, const Sheet&) {
  ++app.mailbox.prepared_sheets;
}
void delete_saved_filter(MailApp& app, const std::string& id, MailApp::Cx& cx) {
  app.mailbox.deleted_filters.push_back(id);
  auto kept = app.data().saved_filters;
  std::erase_if(kept, [&](const auto& f) { return f.id == id; });
  if (auto written = app.store->set_saved_filters(kept); !written)
    app.push_toast(written.error().message(), true, cx);
  app.reload(cx);
}

void favicon_init(MailApp& app, gui::App& cx) {
  cx.set_global(Favicons{app.demo, {}, 0});
}
void favicon_set_domains(gui::App& cx, std::set<std::string> domains) {
  if (!cx.has_global<Favicons>()) return;
  cx.update_global<Favicons>([&](Favicons& f, gui::App&) {
    f.domains = std::move(domains);
    ++f.domain_sets;
  });
}

void sync_watchers(MailApp& app) {
  ++app.access.sync_watchers_calls;
}
void process_arrivals(MailApp& app, std::vector<mail_core::models::MailMessage> arrivals) {
  app.access.arrivals.push_back(std::move(arrivals));
}

void set_badge(gui::App& cx, uint64_t count) {
  const uint64_t sets = cx.has_global<Badge>() ? cx.global<Badge>().sets : 0;
  cx.set_global(Badge{count, sets + 1});
}

void updater_start(MailApp& app) {
  ++app.update.start_calls;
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
