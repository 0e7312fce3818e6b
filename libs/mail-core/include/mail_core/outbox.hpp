#pragma once
// Rows of the outbox: every outgoing message from the moment it is sent or scheduled until it is delivered
// or withdrawn. The JSON texts in `mail` and `composer` belong to the outbox queue and the composer and are
// stored untouched.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/time.hpp"
#include "mail_core/foundation.hpp"

namespace mail_core::outbox {

// sent: the server accepted the message but the row could not be deleted afterwards. Such a row is never
// claimed, recovered or queued again; it waits only to be deleted.
enum class OutboxStatus { queued, sending, failed, sent };

// "queued", "sending" and "sent" exactly; any other text reads as failed.
OutboxStatus status_from_text(std::string_view text);
std::string_view status_text(OutboxStatus status);

struct OutboxItem {
  std::string id;
  std::string accountId;
  UtcInstant sendAt;
  bool scheduled = false;  // the user chose a later time; false while only the undo window runs
  OutboxStatus status = OutboxStatus::queued;
  std::optional<std::string> error;
  UtcInstant createdAt;
  std::string subject;
  std::string recipients;
  std::string mail;
  std::string composer;

  bool operator==(const OutboxItem&) const = default;
};

}  // namespace mail_core::outbox
