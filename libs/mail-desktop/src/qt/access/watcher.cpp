/*
 * Keeps a watch on one account's inbox from a detached thread and sends the account id to the
 * arrivals channel whenever the transport gives notice. A watch result that tests false leads to a
 * pause and another try; one that tests true, a closed channel or the stop flag ends the loop.
 */
#include "corvenzo/access/watcher.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace corvenzo::access {

// Doubles the last counter up to kLongestPauseSeconds, so the first pause after a short watch is
// twice kShortPauseSeconds. A watch longer than kLongWatch resets both values.
WatchPause pause_after(std::optional<std::chrono::nanoseconds> watched, uint64_t counter) {
  if (watched && *watched > kLongWatch) return {kShortPauseSeconds, kShortPauseSeconds};
  const uint64_t next = std::min(counter * 2, kLongestPauseSeconds);
  return {next, next};
}

void watch_loop(const std::string& account_id, const std::shared_ptr<std::atomic<bool>>& stop,
                const std::shared_ptr<transport::DesktopTransport>& transport, const transport::Store& store,
                const services::Sender<std::string>& arrivals, const WatcherTiming& timing) {
  uint64_t counter = kShortPauseSeconds;
  const auto notice = [&] { (void)arrivals.send(account_id); };
  while (!stop->load()) {
    const auto started = timing.now();
    auto watched = transport->watch_inbox(store, account_id, stop, notice);
    const auto ended = timing.now();
    if (watched) return;
    if (arrivals.closed()) return;
    std::optional<std::chrono::nanoseconds> length;
    // If the clock stepped back, the length stays empty and the watch counts as short.
    if (ended >= started) length = std::chrono::duration_cast<std::chrono::nanoseconds>(ended - started);
    const auto pause = pause_after(length, counter);
    counter = pause.counter;
    // One-second steps let a stop request end a long pause early.
    for (uint64_t i = 0; i < pause.seconds; ++i) {
      if (stop->load()) return;
      timing.sleep_second();
    }
  }
}

bool start_watcher(std::string account_id, std::shared_ptr<std::atomic<bool>> stop,
                   std::shared_ptr<transport::DesktopTransport> transport, transport::Store store,
                   services::Sender<std::string> arrivals) {
  try {
    // The thread outlives this call, so it owns all it uses.
    std::thread([account_id = std::move(account_id), stop = std::move(stop), transport = std::move(transport),
                 store = std::move(store), arrivals = std::move(arrivals)] {
#if defined(__linux__)
      // Thread names hold at most 15 characters on Linux.
      pthread_setname_np(pthread_self(), "corvenzo-inbox-");
#endif
      watch_loop(account_id, stop, transport, store, arrivals);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace corvenzo::access
