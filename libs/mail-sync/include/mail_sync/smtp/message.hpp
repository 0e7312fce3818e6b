#pragma once
// An outgoing message into an Internet message: every header text and address checked, the MIME structure
// (text, then HTML as an alternative, then attachments), a fresh Message-ID, Date and MIME-Version, and the
// SMTP envelope computed here, so that Bcc recipients get the mail without being named in it.
//
//   auto built = smtp::build_message(account, smtp::OutgoingMail::from_account(account, {to}, "Ciao", body));
//   if (built) send(built->format(), built->envelope());

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "mail_core/models/account.hpp"
#include "mail_core/models/message.hpp"

namespace mail_sync::smtp {

using mail_core::models::Account;
using mail_core::models::MailAddress;

inline constexpr size_t kMaxOutgoingBytes = 52'428'800;

inline constexpr std::string_view kWrongAccount = "L'account di invio non corrisponde";
inline constexpr std::string_view kNoRecipient = "Indicare almeno un destinatario";
inline constexpr std::string_view kSizeOverflow = "Email troppo grande";
inline constexpr std::string_view kTooLarge = "Email superiore al limite di 50 MiB";
inline constexpr std::string_view kControlCharacter =
    "Carattere di controllo non consentito nelle intestazioni email";
inline constexpr std::string_view kBadMessageId = "Message-ID non valido";
inline constexpr std::string_view kBadAddress = "Indirizzo email non valido";
inline constexpr std::string_view kNoAttachmentName = "Nome allegato mancante";
inline constexpr std::string_view kBadAttachmentType = "Tipo MIME dell'allegato non valido";
inline constexpr std::string_view kBuildFailed = "Impossibile costruire il messaggio";

struct OutgoingAttachment {
  std::string filename;
  std::string mimeType;  // type/subtype, optionally with parameters
  std::string bytes;
};

struct OutgoingMail {
  std::string accountId;
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  std::vector<MailAddress> bcc;
  std::string subject;
  std::string body;
  std::optional<std::string> html;
  std::optional<std::string> inReplyTo;
  std::vector<std::string> references;  // in the order given
  std::vector<OutgoingAttachment> attachments;

  // A plain message from `account` to `to`: no Cc, Bcc, HTML, threading headers or attachments.
  static OutgoingMail from_account(const Account& account, std::vector<MailAddress> to, std::string subject,
                                   std::string body);
};

// Who the SMTP dialogue names: MAIL FROM and one RCPT TO per recipient (To, Cc, then Bcc, as given).
struct Envelope {
  std::string sender;
  std::vector<std::string> recipients;
};

class BuiltMessage {
 public:
  // The message as it goes on the wire and into the Sent folder: CRLF line ends throughout.
  std::string format() const;
  // The Message-ID header, angle brackets included.
  std::string message_id() const;
  const Envelope& envelope() const { return envelope_; }

 private:
  friend base::Result<BuiltMessage> build_message(const Account&, const OutgoingMail&, const base::Clock&);
  friend struct GMimeAccess;
  // The MIME tree (smtp/gmime_message.hpp); copies of a built message share it.
  struct Tree;
  std::shared_ptr<Tree> tree_;
  Envelope envelope_;
};

// The checks in their order, the first failure ending the call, then the message; Date is `clock`'s now.
base::Result<BuiltMessage> build_message(const Account& account, const OutgoingMail& mail,
                                         const base::Clock& clock = base::system_clock());

// Nothing when `id` is one bracketed Message-ID ("<" ... "@" ... ">", no white space, no inner brackets).
base::Result<void> message_id(std::string_view id);

// "<", 36 random letters and digits, "@localhost>".
std::string new_message_id();

// True when the text holds U+0000 to U+001F or U+007F to U+009F.
bool has_control_character(std::string_view text);

}  // namespace mail_sync::smtp
