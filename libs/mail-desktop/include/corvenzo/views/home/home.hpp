#pragma once
// The home page: today's date, a notice inviting the next setup step, four counters leading into their
// lists, the first messages still waiting for the user's answer and the accounts with their sync state.
// Everything but two values comes from what MailApp loaded; those two (today's arrivals and the awaiting
// rows) the page reads itself, keyed by the data revision, the local date and the awaiting preference, on
// the background executor (at once in the demo), and a result whose key was overtaken is dropped.
//
//   page = home::render(app, window, cx);   // id "home-page"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/views/home/state.hpp"
#include "corvenzo/views/home/texts.hpp"
#include "gui/elements.hpp"

namespace corvenzo::views::home {

using Cx = app::MailApp::Cx;

inline constexpr float kPageWidth = 820;
inline constexpr std::string_view kHideStyleNotice = "home.hideAIBanner";

// The two values the page reads; a failed query gives 0 and no rows, without a message.
struct HomeRead {
  int64_t received_today = 0;
  std::vector<mail_core::models::MailMessage> awaiting;
};
HomeRead read(const mail_core::store::MailStore& store, base::UtcInstant since, uint32_t awaiting_days);

// The key of what the page shows now.
HomeKey current_key(const app::MailApp& app, const base::LocalZone& zone);

// Starts a read unless the current key is the shown or the pending one.
void refresh(app::MailApp& app, Cx& cx);

// The region under the header: the accounts notice without accounts, the writing-style notice until a
// profile exists or it was dismissed, else none.
std::optional<gui::AnyElement> notice(app::MailApp& app, gui::Window& window, Cx& cx);

// "ultimi 7 giorni" or "ultimi %lld giorni" with at least 1.
std::string awaiting_caption(uint32_t days, const gui::App& cx);

gui::AnyElement render(app::MailApp& app, gui::Window& window, Cx& cx);

}  // namespace corvenzo::views::home
