#pragma once
// The background half of sending one claimed outbox row: rebuild the message from the row's copies, hand it
// to the transport, and on success clear away the row, its folder and the agent draft it came from. It
// touches no UI state and runs on the background executor with owned copies and shared handles only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "corvenzo/outbox/queued_mail.hpp"
#include "corvenzo/transport/desktop_transport.hpp"
#include "mail_sync/delivery.hpp"
#include "mail_sync/smtp/message.hpp"

namespace corvenzo::outbox {

inline constexpr std::string_view kUnreadableMail = "Messaggio in coda illeggibile";

// What the main thread copies out of the claimed row.
struct SendJob {
  std::string id;
  std::string account_id;
  std::string mail;
  bool scheduled = false;
  std::string outbox_dir;
  transport::Store store;
  std::shared_ptr<transport::DesktopTransport> transport;
};

struct Sent {
  mail_sync::delivery::DeliveryOutcome outcome;
  bool scheduled = false;
  // Why the row could be neither deleted nor marked sent: it stays sending, and the next start marks it
  // interrupted, with the advice to look in the Sent folder before sending again.
  std::optional<base::Error> row_kept;
};

// The message a row sends: the QueuedMail with every copy read back, within kMaxAttachmentBytes together,
// each typed by its name.
base::Result<mail_sync::smtp::OutgoingMail> outgoing_mail(std::string_view account_id, const QueuedMail& mail,
                                                          std::string_view outbox_dir, std::string_view id);

// Reads the row's mail, sends it, and after a successful send deletes the row (or, when it cannot, marks it
// sent) and its folder and marks the agent draft sent; the other failures of that clean-up are ignored
// (start-up recovery finishes it).
base::Result<Sent> send_in_background(const SendJob& job);

}  // namespace corvenzo::outbox
