#pragma once
// Sending one mail and then the server bookkeeping around it: the copy in the Sent folder and \Answered on
// the message replied to. The SMTP server's acceptance divides the work: every failure up to it is the
// delivery's error, every failure after it a warning inside a successful outcome.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "mail_core/models.hpp"
#include "mail_core/secret_string.hpp"
#include "mail_core/store/store.hpp"
#include "mail_sync/imap/session.hpp"
#include "mail_sync/smtp/message.hpp"
#include "mail_sync/smtp/transport.hpp"
#include "mail_sync/tls.hpp"

namespace mail_sync::delivery {

inline constexpr std::string_view kSendingAccountNotFound = "Account di invio non trovato";
inline constexpr std::string_view kNoMessageId = "Message-ID di invio mancante";
inline constexpr std::string_view kSentOfOtherAccount =
    "Cartella Inviata non appartenente all'account mittente";
inline constexpr std::string_view kReplyMismatch = "Il messaggio originale non corrisponde alla risposta";
inline constexpr std::string_view kOriginalGone = "Messaggio originale non più presente nell'archivio";
inline constexpr std::string_view kOriginalChanged =
    "Messaggio originale cambiato: sincronizzare prima di aggiornare Answered";
inline constexpr std::string_view kOriginalFolderNotFound = "Cartella originale non trovata";

enum class AnsweredUpdate { failed, updated, not_attempted };
enum class SentCopy { saved, already_present, no_folder, unconfirmed };

struct DeliveryOutcome {
  std::string message_id;             // the Message-ID header's value as it stands
  std::vector<std::string> warnings;  // after acceptance, in the order they arose
  std::optional<std::string> sent_folder;
  base::UtcInstant sent_at;
  bool accepted = true;
  AnsweredUpdate answered = AnsweredUpdate::not_attempted;
  SentCopy sent_copy = SentCopy::unconfirmed;
};

// The bookkeeping side of one delivery: the account and password for IMAP, the archive, the mail and the
// message it replies to.
struct DeliveryContext {
  const mail_core::models::Account& account;
  const mail_core::SecretString& password;
  const mail_core::store::MailStore& store;
  const smtp::OutgoingMail& mail;
  const mail_core::models::MailMessage* replied = nullptr;
};

struct DeliveryOptions {
  tls::ConnectOptions connect;
  imap::SessionOptions session;
  smtp::TransportOptions smtp;
  // The time taken as sent_at. Null: the system clock.
  const base::Clock* clock = nullptr;
};

base::Result<DeliveryOutcome> deliver_prepared_with(const smtp::BuiltMessage& message,
                                                    const mail_core::models::Account& account,
                                                    const mail_core::SecretString& password,
                                                    const DeliveryContext& context,
                                                    const DeliveryOptions& options = {});

}  // namespace mail_sync::delivery
