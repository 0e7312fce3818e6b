#pragma once
// One inbox watcher per account: a detached thread that keeps the transport's watch on the account's inbox
// open, sends the account id to the main thread at every change, and after a failed watch waits a growing
// pause before it tries again. It shares only its stop flag and its sender with the main thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "corvenzo/services/channel.hpp"
#include "corvenzo/transport/desktop_transport.hpp"

namespace corvenzo::access {

// The watcher's monotonic clock and its one-second sleep: the system's, or a test's.
struct WatcherTiming {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void()> sleep_second = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
};

// A watch that ran longer than this before failing is retried after the short pause.
inline constexpr std::chrono::seconds kLongWatch{60};
inline constexpr uint64_t kShortPauseSeconds = 5;
inline constexpr uint64_t kLongestPauseSeconds = 300;

// The pause after a failed watch, in seconds, and the retry counter it leaves (it starts at 5). A watch
// whose length is unknown (none) counts as a quick failure.
struct WatchPause {
  uint64_t seconds = 0;
  uint64_t counter = 0;
};
WatchPause pause_after(std::optional<std::chrono::nanoseconds> watched, uint64_t counter);

// Runs until the stop flag is set, the watch ends without error, or a failed watch finds the channel
// closed. Checks the flag before every one-second sleep of a pause and after it.
void watch_loop(const std::string& account_id, const std::shared_ptr<std::atomic<bool>>& stop,
                const std::shared_ptr<transport::DesktopTransport>& transport, const transport::Store& store,
                const services::Sender<std::string>& arrivals, const WatcherTiming& timing = {});

// Starts the loop on a detached thread named after the watch; false when the thread could not start.
bool start_watcher(std::string account_id, std::shared_ptr<std::atomic<bool>> stop,
                   std::shared_ptr<transport::DesktopTransport> transport, transport::Store store,
                   services::Sender<std::string> arrivals);

}  // namespace corvenzo::access
