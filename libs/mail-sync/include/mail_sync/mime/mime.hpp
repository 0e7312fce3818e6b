#pragma once
// Raw message bytes from the server into the archive's records: a header block into a message, a whole
// message into its texts and attachment list, its inline images, or the bytes of one part. Everything here
// reads hostile input and is bounded: 50 MiB of input, 32 levels of nesting, 1,000 parts, and limits on
// inline images.
//
// Section paths number parts as IMAP does: the top multipart's children are 1, 2, ...; a grandchild is
// "2.1"; a message that is not multipart has its only body at "1".

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "mail_core/models/message.hpp"

namespace mail_sync::mime {

using mail_core::models::AttachmentInfo;
using mail_core::models::Folder;
using mail_core::models::MailAddress;
using mail_core::models::MailMessage;

inline constexpr size_t kMaxMessageBytes = 52'428'800;
inline constexpr int kMaxDepth = 32;
// Parts read of one message. Real mail stays far below: a list digest of a hundred messages, each text and
// HTML, is about 300 parts, a share of a few hundred photos as many; GMime spends about 3.4 KB and 26 us on
// each part it builds, so 450,000 tiny parts (48.9 MB) took 1.5 GB and 12 s. At 1,000 the worst message
// costs about as much as a long newsletter. The parts after the cap are not parsed at all.
inline constexpr size_t kMaxParts = 1000;
inline constexpr size_t kMaxInlineImages = 64;
inline constexpr size_t kMaxInlineImageBytes = 5'242'880;
inline constexpr size_t kMaxInlineTotalBytes = 20'971'520;
inline constexpr size_t kMaxContentIdBytes = 512;

inline constexpr std::string_view kTooLarge = "Email superiore al limite di 50 MiB";
inline constexpr std::string_view kBadMime = "Contenuto MIME non valido";
inline constexpr std::string_view kTooDeep = "Struttura MIME troppo annidata";
inline constexpr std::string_view kBadAddress = "Indirizzo email non valido";
inline constexpr std::string_view kBadSection = "Sezione MIME non valida";
inline constexpr std::string_view kNoSuchPart = "Allegato non trovato";
inline constexpr std::string_view kUndecodable = "Impossibile decodificare l'allegato";
inline constexpr std::string_view kUnreadableHeaders = "(Intestazioni non valide)";
inline constexpr std::string_view kDefaultAttachmentName = "allegato";
inline constexpr std::string_view kPartsCut =
    "Messaggio troncato: ha più di 1.000 parti e sono mostrate solo le prime";

struct ParsedBody {
  std::optional<std::string> text;
  std::optional<std::string> html;
  std::vector<AttachmentInfo> attachments;  // document order
  // Set when the message was cut (past `kMaxParts`): the text for the reader to show above the body.
  std::optional<std::string> notice;

  bool operator==(const ParsedBody&) const = default;
};

struct InlineImage {
  std::string contentId;  // without angle brackets
  std::string section;
  std::string bytes;  // decoded

  bool operator==(const InlineImage&) const = default;
};

// A header section read on its own (an IMAP header fetch): lookups by name, first header of that name,
// names compared without regard to case, values unfolded and with encoded words decoded.
class HeaderBlock {
 public:
  // Never fails: `ok()` tells whether the bytes read as a header section at all; when they did not, every
  // lookup answers none.
  static HeaderBlock read(std::string_view bytes);

  bool ok() const { return headers_ != nullptr; }
  // The decoded, unfolded value of the first header named `name`.
  std::optional<std::string> get(std::string_view name) const;
  // Every header in order, decoded.
  std::vector<std::pair<std::string, std::string>> all() const;

 private:
  struct Parsed;  // the parsed object that carries the header list
  std::shared_ptr<const Parsed> headers_;
};

// The date of a Date header value as whole seconds since 1970; none when it does not read as a date.
std::optional<base::UtcInstant> parse_date(std::string_view value);

// A message record from a fetched header block. Never fails: anything unreadable becomes an empty value.
MailMessage parse_header(std::string_view header_block, const Folder& folder, int64_t uid,
                         base::UtcInstant received, bool seen, bool flagged, bool answered);

// Every mailbox of an address list (group members in order, the group name dropped); addresses in lower
// case, empty names dropped. Fails with "Indirizzo email non valido" over the parser's reason.
base::Result<std::vector<MailAddress>> parse_addresses(std::string_view value);

// The message's texts and attachments. Mail as real senders write it is read as other readers do: a
// `Content-Type: text` without subtype is text/plain, a header block whose first line is a continuation loses
// that line only, and the first line that is not a header field starts the body even without a blank line.
base::Result<ParsedBody> parse_body(std::string_view raw);

// The images the HTML can refer to by "cid:", from the first `kMaxParts` parts.
base::Result<std::vector<InlineImage>> inline_images(std::string_view raw);

// The decoded bytes of the part at `section`; a section deeper than `kMaxDepth` is refused as `parse_body`
// refuses such a message, and one past the first `kMaxParts` parts is not found.
base::Result<std::string> attachment_bytes(std::string_view raw, std::string_view section);

}  // namespace mail_sync::mime
