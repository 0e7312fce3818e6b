#include "corvenzo/actions/view_stand_ins.hpp"

#include "corvenzo/actions/actions.hpp"
#include "corvenzo/i18n/tr.hpp"

namespace corvenzo::app::stand_in {

std::vector<std::string> action_targets(const MailApp& app, const gui::App& cx) {
  std::vector<std::string> out;
  if (!shows_message_list(app, cx)) return out;
  for (const auto& m : app.mailbox.listed)
    if (app.mailbox.picked.contains(m.id)) out.push_back(m.id);
  return out;
}

std::vector<mail_core::models::MailMessage> target_messages(const MailApp& app, const gui::App& cx) {
  std::vector<mail_core::models::MailMessage> out;
  for (const auto& id : action_targets(app, cx))
    if (const auto* m = app.mailbox.listed_message(id)) out.push_back(*m);
  return out;
}

void select_all(MailApp& app) {
  for (const auto& m : app.mailbox.listed)
    app.mailbox.picked.insert(m.id);
}

void extend_selection(MailApp& app, int step) {
  app.mailbox.extensions.push_back(step);
}

void open_palette(MailApp& app) {
  app.palette.open = true;
}

void close_palette(MailApp& app) {
  app.palette.open = false;
}

void reply_current(MailApp& app, ReplyMode mode, gui::App& cx) {
  const auto targets = action_targets(app, cx);
  if (targets.size() != 1) return;
  RepliesAsked replies = cx.has_global<RepliesAsked>() ? cx.global<RepliesAsked>() : RepliesAsked{};
  replies.asked.emplace_back(mode, targets.front());
  cx.set_global(std::move(replies));
}

}  // namespace corvenzo::app::stand_in
