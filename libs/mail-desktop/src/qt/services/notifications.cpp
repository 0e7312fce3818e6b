/*
 * Announces new mail through the desktop's notifications and keeps the unread badge. The
 * permission is a cached number, 255 before the first answer, 1 for allowed and 2 for denied:
 * re-reads store it when their answer arrives, and the other functions read it without waiting.
 * notify_new_mail filters the messages, consults that number and composes the text, which
 * show_notification sends under a fresh identifier. Outside macOS the functions of the mac
 * namespace are defined at the end, where the presence of a notification server stands for the
 * permission.
 */
#include "corvenzo/services/notifications.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "base/unicode.hpp"
#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "gui/entity.hpp"
#include "gui/services.hpp"
#include "gui/window.hpp"

namespace corvenzo::services {

std::atomic<uint8_t> PERMISSION{255};
std::atomic<int64_t> LAST_QUERY{0};
std::atomic<uint64_t> COUNTER{0};

namespace {

constexpr int64_t kRereadAfterMs = 2'000;
constexpr int kRequestPasses = 120;
constexpr auto kRequestPass = std::chrono::milliseconds(500);
constexpr size_t kPreviewScalars = 140;
constexpr size_t kListedMessages = 3;

// now_ms runs the replaced clock with this mutex held, so such a clock must not call
// set_millisecond_clock or now_ms itself: the mutex is not recursive.
std::mutex clock_mutex;
MillisecondClock& clock_slot() {
  static MillisecondClock clock;
  return clock;
}

int64_t now_ms() {
  {
    std::lock_guard lock(clock_mutex);
    if (clock_slot()) return clock_slot()();
  }
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Starts a re-read when the last one began more than 2,000 ms ago.
void reread_when_due(gui::App& cx) {
  const int64_t now = now_ms();
  if (now - LAST_QUERY.load(std::memory_order_relaxed) <= kRereadAfterMs) return;
  // Stamped when the read begins, not when it answers, so calls made while an answer is pending do
  // not start another one.
  LAST_QUERY.store(now, std::memory_order_relaxed);
  mac::refresh_authorization(cx);
}

// A display name made only of spaces counts as missing, and the address is shown in its place.
std::string sender(const mail_core::models::MailMessage& m) {
  if (m.fromName) {
    const std::string_view name = base::unicode::trim(*m.fromName);
    if (!name.empty()) return std::string(name);
  }
  return m.fromAddress;
}

// Looks for the user's answer every 500 ms until the number differs from start, or until 120
// passes, one minute, are over. Either way the windows then draw a new frame, so what they show of
// the permission is current. An answer equal to start cannot be told from no answer and uses up
// the whole minute.
void request_pass(gui::App& cx, uint8_t start, int pass) {
  cx.timer(kRequestPass, [start, pass](gui::App& app) {
      mac::refresh_authorization(app);
      // The re-read started just above may answer later; this test then sees what an earlier pass
      // brought, and the next pass picks up the rest.
      if (PERMISSION.load(std::memory_order_relaxed) != start || pass + 1 >= kRequestPasses) {
        for (gui::Window* window : app.windows())
          window->request_frame();
        return;
      }
      request_pass(app, start, pass + 1);
    }).detach();
}

}  // namespace

gui::ApplicationIdentity application_identity() {
  return {"Corvenzo", kDesktopEntry, kDesktopEntry};
}

// An empty function brings the system clock back, since now_ms tests the slot before calling it.
void set_millisecond_clock(MillisecondClock clock) {
  std::lock_guard lock(clock_mutex);
  clock_slot() = std::move(clock);
}

void notify_new_mail(const app::MailApp& app, const std::vector<mail_core::models::MailMessage>& messages,
                     gui::App& cx) {
  // 1-2.
  const auto& prefs = app.prefs;
  if (!prefs.notificationsEnabled || app.demo) return;
  // Holds pointers into messages, valid because the list does not outlive the call.
  std::vector<const mail_core::models::MailMessage*> kept;
  for (const auto& m : messages) {
    if (std::find(prefs.notifyMutedAccounts.begin(), prefs.notifyMutedAccounts.end(), m.accountId) ==
        prefs.notifyMutedAccounts.end())
      kept.push_back(&m);
  }
  if (kept.empty()) return;
  // 3. The state known now decides; a re-read started here counts from the next call.
  const uint8_t known = PERMISSION.load(std::memory_order_relaxed);
  reread_when_due(cx);
  // Only 2 blocks: a permission still unknown (255) lets the notification through. The second load
  // catches a re-read that answered at once.
  if (known == 2 || PERMISSION.load(std::memory_order_relaxed) == 2) return;
  // 4-6.
  std::string title, body;
  if (kept.size() == 1 && prefs.notifyPreview) {
    const auto& m = *kept.front();
    title = sender(m);
    std::string line = base::unicode::trim(m.subject).empty() ? i18n::tr(cx, "(nessun oggetto)") : m.subject;
    // The account's name is put in front only when there are several accounts to tell apart, as in
    // "Work · Subject".
    if (app.data().accounts.size() > 1) {
      if (const auto* account = app.account(m.accountId)) line = account->displayName + " \u00b7 " + line;
    }
    // Cut by Unicode scalars, not bytes, so the cut never splits a multi-byte character. With an
    // empty snippet the trim below also removes the line break.
    const std::string preview(base::unicode::prefix_scalars(m.snippet, kPreviewScalars));
    body = std::string(base::unicode::trim(line + "\n" + preview));
  } else {
    title = kept.size() == 1 ? i18n::tr(cx, "Nuovo messaggio")
                             : i18n::trf(cx, "%lld nuovi messaggi", {static_cast<int64_t>(kept.size())});
    // Five messages give a title with the number 5 and lines for the first three. With previews
    // off the body stays empty, and no sender or subject is shown.
    if (prefs.notifyPreview) {
      for (size_t i = 0; i < kept.size() && i < kListedMessages; ++i) {
        if (i > 0) body += "\n";
        body += sender(*kept[i]) + ": " + kept[i]->subject;
      }
    }
  }
  // 7-8.
  show_notification(std::move(title), std::move(body), cx);
  if (prefs.notifySound) cx.beep();
}

void show_notification(std::string title, std::string body, gui::App& cx) {
  // The counter keeps identifiers distinct when two notifications fall in the same millisecond.
  const uint64_t c = COUNTER.fetch_add(1, std::memory_order_relaxed);
  const int64_t t = now_ms();
  cx.show_notification(gui::SystemNotification{
      "new-mail-" + std::to_string(t) + "-" + std::to_string(c), std::move(title), std::move(body), {}});
}

void send_test_notification(gui::App& cx) {
  show_notification("Corvenzo", i18n::tr(cx, "Così ti avviseremo quando arriva nuova posta."), cx);
}

NotificationPermission notification_permission(gui::App& cx) {
  reread_when_due(cx);
  switch (PERMISSION.load(std::memory_order_relaxed)) {
    case 1:
      return NotificationPermission::Allowed;
    case 2:
      return NotificationPermission::Denied;
    default:
      return NotificationPermission::Undetermined;
  }
}

void request_notification_permission(gui::App& cx) {
  // Read before the request, so that an answer arriving during it still counts as a change.
  const uint8_t start = PERMISSION.load(std::memory_order_relaxed);
  mac::request_authorization(cx);
  request_pass(cx, start, 0);
}

// No label for 0, "999" for 999 and "999+" from 1,000 on.
std::optional<std::string> badge_label(uint64_t count) {
  if (count == 0) return std::nullopt;
  if (count >= 1000) return std::string("999+");
  return std::to_string(count);
}

void set_badge(uint64_t count, gui::App& cx) {
  mac::set_badge(badge_label(count), cx);
}

#ifndef __APPLE__
namespace mac {

// No application bundle on Linux.
bool in_bundle() {
  return false;
}

// The answer comes later on the main thread: a server that is there or can be started allows.
void refresh_authorization(gui::App& cx) {
  cx.has_notification_server(
      [](gui::App&, bool present) { PERMISSION.store(present ? 1 : 2, std::memory_order_relaxed); });
}

// The desktop asks nobody: the request is one more reading.
void request_authorization(gui::App& cx) {
  refresh_authorization(cx);
}

// The launcher count takes numbers only: "999+" shows as 999 (the label's rule is badge_label's).
void set_badge(std::optional<std::string> label, gui::App& cx) {
  if (!label) {
    cx.set_launcher_count(0);
    return;
  }
  cx.set_launcher_count(*label == "999+" ? 999 : std::stoull(*label));
}

}  // namespace mac
#endif

}  // namespace corvenzo::services
