#include "corvenzo/actions/view_stand_ins.hpp"

#include "corvenzo/actions/actions.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/views/mailbox/state.hpp"

namespace corvenzo::app::stand_in {

void open_palette(MailApp& app) {
  app.palette.open = true;
}

void close_palette(MailApp& app) {
  app.palette.open = false;
}

void reply_current(MailApp& app, ReplyMode mode, gui::App& cx) {
  const auto targets = views::mailbox::action_targets(app, cx);
  if (targets.size() != 1) return;
  RepliesAsked replies = cx.has_global<RepliesAsked>() ? cx.global<RepliesAsked>() : RepliesAsked{};
  replies.asked.emplace_back(mode, targets.front());
  cx.set_global(std::move(replies));
}

}  // namespace corvenzo::app::stand_in
