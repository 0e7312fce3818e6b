/*
 * Records which messages were asked to be summarised or turned into a to-do, by appending their
 * ids to the ReaderAsked global. Each call copies that global, or starts an empty one, and sets it
 * again.
 */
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

}  // namespace corvenzo::app::stand_in
