#pragma once
// The outbox page (every message still waiting to leave, with its state and the actions that fit it) and
// the undo pill that counts down the undo window of the latest sent message. Both only read MailApp's
// outbox state and call the queue's operations; they keep nothing of their own.
//
//   page = outbox::render(app, window, cx);                      // id "outbox-page"
//   if (auto pill = outbox::undo_pill(app, toast_shown, window, cx)) root.child(std::move(*pill));

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "gui/elements.hpp"

namespace corvenzo::views::outbox {

using Cx = app::MailApp::Cx;
using mail_core::outbox::OutboxItem;

inline constexpr float kPageWidth = 820;
// The pill's bottom edge over the window's: above a toast, or alone.
inline constexpr float kPillOverToast = 72;
inline constexpr float kPillAlone = 20;

// How a row shows its state.
struct StatusLook {
  enum class Colour : uint8_t { Accent, Secondary, Warning };
  std::string text;  // translated, or the stored error as it is
  std::string_view icon;
  Colour colour = Colour::Secondary;
};
StatusLook status_look(app::MailApp& app, const OutboxItem& item, Cx& cx);

// The action words of a row in order ("discard", "edit", "send"); none while it is sending.
std::vector<std::string_view> actions(const OutboxItem& item);

// The source text of the "send" action: "Riprova" for a failed row, "Invia ora" otherwise.
std::string_view send_label(const OutboxItem& item);

// The pill's text: "Invio tra %lld s" while seconds remain, then "Invio in corso…".
std::string pill_text(int64_t seconds, const gui::App& cx);

// The whole seconds the pill shows: the time left rounded up, worked out in single precision.
int64_t seconds_left(std::chrono::nanoseconds remaining);

gui::AnyElement render(app::MailApp& app, gui::Window& window, Cx& cx);
std::optional<gui::AnyElement> undo_pill(app::MailApp& app, bool toast_shown, gui::Window& window, Cx& cx);

}  // namespace corvenzo::views::outbox
