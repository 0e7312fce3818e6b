#pragma once
// The outbox queue of the main window: the rows as last read, the undo window of the latest message, one
// timer for the earliest queued row (at most 60 seconds ahead, made stale by a generation counter), sending
// one due row at a time, the user's actions on a waiting row, and start-up recovery.
//
// Everything here runs on the main thread. What the queue needs of the application state it reaches
// through `Host`, which the main window's state implements (and tests implement over a virtual dispatcher):
//
//   outbox::init(host);                 // once, before the first reload
//   outbox::apply(host, rows);          // with each data snapshot
//   auto stored = outbox::enqueue(host, outbox::item(...));

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "corvenzo/i18n/catalog.hpp"
#include "corvenzo/outbox/queued_mail.hpp"
#include "corvenzo/transport/desktop_transport.hpp"

namespace corvenzo::outbox {

using Monotonic = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

inline constexpr std::chrono::seconds kMaxTimerDelay{60};
// A claim that fails in the archive (not one refused because the row moved on) waits before the next try:
// 1 s, doubling up to 60 s, back to none after a good claim.
inline constexpr std::chrono::seconds kFirstClaimRetry{1};
inline constexpr std::chrono::seconds kMaxClaimRetry{60};

inline constexpr std::string_view kTooLate = i18n::source("Troppo tardi: il messaggio sta già partendo.");
inline constexpr std::string_view kInterrupted =
    i18n::source("Invio interrotto: controlla nella cartella Inviata se è partito prima di riprovare.");

struct Undo {
  std::string id;
  Monotonic deadline;
  bool operator==(const Undo&) const = default;
};

struct OutboxState {
  std::vector<OutboxItem> items;  // by sendAt, as the archive gave them
  std::optional<Undo> undo;
  uint64_t generation = 0;
  bool sending = false;
  // The pause after claims that failed in the archive, and when the next try may come.
  Duration claim_retry{0};
  std::optional<Monotonic> claim_not_before;
};

// What the queue needs of the application state. All of it is called on the main thread.
class Host {
 public:
  virtual ~Host() = default;
  virtual OutboxState& outbox_state() = 0;
  virtual transport::Store store() = 0;
  virtual std::shared_ptr<transport::DesktopTransport> transport() = 0;
  // The data folder's "Outbox".
  virtual std::string outbox_dir() = 0;
  virtual base::UtcInstant utc_now() = 0;
  virtual Monotonic monotonic_now() = 0;
  // Runs `fn` on the main thread once `delay` has passed, without blocking it, and only while the host is
  // still there.
  virtual void after(Duration delay, std::function<void(Host&)> fn) = 0;
  // Runs `work` on the background executor at the jobs' priority, then what it returns on the main thread,
  // only while the host is still there.
  virtual void in_background(std::function<std::function<void(Host&)>()> work) = 0;
  virtual void toast(std::string text, bool error) = 0;
  // One line for whoever reads the program's output (standard error); for what the user cannot be shown.
  virtual void log(std::string line);
  virtual void reload() = 0;
  // Opens a composer on a message taken back from the queue; fails when no composer could be opened.
  virtual base::Result<void> open_composer(const std::string& account_id, const std::string& composer) = 0;
  virtual void redraw() = 0;
  // The interface language's text for an Italian source text.
  virtual std::string translate(std::string_view source) = 0;
  // The long date-time text of the interface language, in local time.
  virtual std::string long_date(base::UtcInstant instant) = 0;
};

// Translations through the host, written like the rest of the program's so that the catalogue check finds
// the texts.
std::string tr(Host& host, std::string_view source);
std::string trf(Host& host, std::string_view source, std::initializer_list<std::string_view> args);

// Replaces the rows, keeps the undo window only while its row is still queued, re-arms the timer.
void apply(Host& host, std::vector<OutboxItem> rows);
// Makes every armed timer stale and, unless a send runs, arms one for the earliest queued row.
void schedule(Host& host);
// Reads the rows again (none when the read fails), applies them and redraws.
void refresh(Host& host);

// Stores the new row; the archive's error (after an error toast) when it could not be stored, and then
// nothing changed.
base::Result<void> enqueue(Host& host, OutboxItem row);
// Takes a waiting row back into a composer. When no composer opens, the row is stored again as failed with
// the reason, so that the message is not lost; when even that fails, a toast and a log line say so.
void reopen(Host& host, const std::string& id);
void discard(Host& host, const std::string& id);
// Queues the row for now, whatever it was, unless it is being sent: then nothing changes and the user is
// told it is too late.
void send_now(Host& host, const std::string& id);
// "oggi alle 09:05", "domani alle 09:05", or the long date without its time and "alle 09:05".
std::string when(Host& host, base::UtcInstant send_at);

// The timer's call: claims the first due queued row and sends it in the background.
void send_due(Host& host, base::UtcInstant now);

// Start-up: rows left sending fail with the interrupted text, rows already sent are deleted, folders no row
// left owns go.
void init(Host& host);

}  // namespace corvenzo::outbox
