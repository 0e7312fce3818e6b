#pragma once
// What the actions need of the palette and the reader until those views exist: the least each action relies
// on, over the view states that MailApp holds. Replaced by V8 (open_palette, close_palette) and D1
// (reply_current).

#include <string>
#include <utility>
#include <vector>

#include "corvenzo/app/mail_app.hpp"

namespace corvenzo::app::stand_in {

void open_palette(MailApp& app);
void close_palette(MailApp& app);

enum class ReplyMode { reply, reply_all, forward };
// The replies asked for (a global): the mode and the one selected message.
struct RepliesAsked {
  std::vector<std::pair<ReplyMode, std::string>> asked;
};
// With exactly one message selected under the list guard, records a reply to it; otherwise nothing.
void reply_current(MailApp& app, ReplyMode mode, gui::App& cx);

}  // namespace corvenzo::app::stand_in
