#pragma once
// What the home page keeps of its own between draws: the count of today's arrivals and the first messages
// awaiting a reply, with the key they were read for and the key of a read under way. The rest of the page
// comes from data MailApp already holds.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/time.hpp"
#include "mail_core/models/message.hpp"

namespace corvenzo::views::home {

// What the two read values depend on: the data revision, today's local date and the stored
// `awaitingReplyDays` (before it is raised to 1).
struct HomeKey {
  uint64_t generation = 0;
  int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  uint32_t awaiting_days = 0;
  bool operator==(const HomeKey&) const = default;
};

inline constexpr uint32_t kAwaitingRows = 5;

struct HomeState {
  std::vector<mail_core::models::MailMessage> awaiting;  // at most kAwaitingRows, in the archive's order
  int64_t received_today = 0;
  std::optional<HomeKey> shown_key;
  std::optional<HomeKey> pending_key;
};

}  // namespace corvenzo::views::home
