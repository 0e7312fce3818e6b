/*
 * Turns an account and an outgoing mail into a GMime tree plus the SMTP envelope that goes with
 * it. build_message checks the input, fills in the headers and recipients, then wraps the body
 * from the inside out: text, HTML alternative, attachments. The helpers refuse text that could
 * break a header or that GMime would read differently from what was typed. The finished
 * BuiltMessage is turned into bytes by format(), and its envelope travels separately, which is how
 * Bcc recipients stay out of the headers.
 */
#include "mail_sync/smtp/message.hpp"

#include <cstring>
#include <random>

#include "base/ascii.hpp"
#include "mail_platform/openssl_library.hpp"
#include "mail_sync/smtp/gmime_message.hpp"

namespace mail_sync::smtp {

using mime::gmime::cast;
using mime::gmime::gm;
using mime::gmime::is;

namespace {

using mime::gmime::GPtr;

base::unexpected<base::Error> fail_text(std::string_view text) {
  return base::fail(std::string(text));
}

// RFC 2045 token characters: printable ASCII except blanks and tspecials.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    // The range test runs before strchr, which would find a NUL as the terminator of its own list.
    if (c <= 0x20 || c >= 0x7F || std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr) return false;
  }
  return true;
}

// The content type of an attachment: type "/" subtype, then optional parameters that the parser reads.
base::Result<GPtr<GMimeContentType>> attachment_type(std::string_view text) {
  auto refuse = [] {
    return base::fail(base::Error("atteso tipo/sottotipo").context(std::string(kBadAttachmentType)));
  };
  // For "text/plain; charset=utf-8" this keeps "text/plain". The strict check covers that part
  // alone, and the parameters are left to GMime's parser.
  std::string_view head = text.substr(0, text.find(';'));
  while (!head.empty() && g_ascii_isspace(head.back()))
    head.remove_suffix(1);
  while (!head.empty() && g_ascii_isspace(head.front()))
    head.remove_prefix(1);
  size_t slash = head.find('/');
  // Splitting at the first slash is enough: in "a/b/c" the rest is "b/c", and a slash is not a
  // token character.
  if (slash == std::string_view::npos || !is_token(head.substr(0, slash)) ||
      !is_token(head.substr(slash + 1))) {
    return refuse();
  }
  std::string owned(text);
  GPtr<GMimeContentType> type(gm().g_mime_content_type_parse(mime::gmime::parser_options(), owned.c_str()));
  if (!type) return refuse();
  return type;
}

// Takes over the caller's reference to the part. The memory stream copies the bytes and the part
// holds its own reference to the content, so neither the view nor the local pointers need to
// outlive this call.
GPtr<GMimePart> part_with_content(GMimePart* part, std::string_view bytes) {
  GPtr<GMimePart> owned(part);
  GPtr<GMimeStream> stream(
      gm().g_mime_stream_mem_new_with_buffer(bytes.data(), static_cast<size_t>(bytes.size())));
  GPtr<GMimeDataWrapper> content(
      gm().g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  gm().g_mime_part_set_content(owned.get(), content.get());
  return owned;
}

// Text that every relay passes as it stands: ASCII without NUL or lone CR, lines of at most 998 bytes.
bool plain_7bit(std::string_view text) {
  size_t line = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == 0 || c >= 0x80) return false;
    if (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
    // The CR of a CRLF counts towards the line. 997 characters and a CR make 998 and pass, while
    // 998 characters and a CR make 999 and send the text to quoted-printable.
    line = c == '\n' ? 0 : line + 1;
    if (line > 998) return false;
  }
  return true;
}

// The encoding is picked from the text itself: "ciao" goes out as 7bit, while a single accented
// letter is enough to make the whole part quoted-printable.
GPtr<GMimePart> text_part(const char* subtype, std::string_view text) {
  auto part = part_with_content(cast<GMimePart>(gm().g_mime_text_part_new_with_subtype(subtype)), text);
  gm().g_mime_object_set_content_type_parameter(cast<GMimeObject>(part.get()), "charset", "utf-8");
  gm().g_mime_part_set_content_encoding(
      part.get(), plain_7bit(text) ? GMIME_CONTENT_ENCODING_7BIT : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  return part;
}

}  // namespace

// Keeps header values on one line: a subject such as "a", CR, LF, "Bcc: b" would otherwise start a
// header of its own. Tab is below 0x20 and is refused too.
bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::string new_message_id() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string id = "<";
  const mail_platform::OpenSsl* ssl = mail_platform::openssl();
  std::random_device device;
  // The 37 counts the opening bracket, so 36 random characters follow it. A round of 64 bytes
  // keeps 62 on average, since 8 of the 256 byte values are dropped, so one round is normally
  // enough.
  while (id.size() < 37) {
    unsigned char buffer[64];
    if (ssl && ssl->RAND_bytes(buffer, sizeof buffer) != 1) continue;
    // Without the libraries the system's generator gives the bytes.
    if (!ssl)
      for (unsigned char& b : buffer)
        b = static_cast<unsigned char>(device());
    for (unsigned char b : buffer) {
      // 248 = 4 × 62: bytes above it are dropped so that every character is equally likely.
      if (b < 248 && id.size() < 37) id.push_back(kAlphabet[b % 62]);
    }
  }
  return id + "@localhost>";
}

// Checks an id that is written with its angle brackets, as In-Reply-To and References carry it.
// Control characters are refused first, so the later steps meet no NUL or line break.
base::Result<void> message_id(std::string_view id) {
  if (has_control_character(id)) return fail_text(kControlCharacter);
  // The length test comes first so that a lone "<" cannot serve as both brackets, and so that the
  // size minus two below cannot wrap around.
  if (id.size() < 2 || id.front() != '<' || id.back() != '>' || id.find('@') == std::string_view::npos) {
    return fail_text(kBadMessageId);
  }
  std::string_view inner = id.substr(1, id.size() - 2);
  if (inner.find_first_of("<>") != std::string_view::npos) return fail_text(kBadMessageId);
  const char* p = id.data();
  const char* end = id.data() + id.size();
  while (p < end) {
    // GLib answers -1 for invalid UTF-8 and -2 for a sequence cut short. The character must pass
    // here before g_utf8_next_char may step over it, because that macro trusts the lead byte for
    // the length.
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return fail_text(kBadMessageId);
    // Catches spaces beyond ASCII as well. U+00A0 is C2 A0, just past the range that
    // has_control_character refuses.
    if (g_unichar_isspace(c) || g_unichar_type(c) == G_UNICODE_SPACE_SEPARATOR)
      return fail_text(kBadMessageId);
    p = g_utf8_next_char(p);
  }
  return {};
}

// Returns a new mailbox object that the caller owns. build_message uses it for the sender and for
// every recipient, Bcc included, so an address that gets no header is checked like the others.
base::Result<GPtr<InternetAddressMailbox>> mailbox(const MailAddress& address) {
  if (auto r = mime::gmime::ready(); !r) return base::fail(std::move(r.error()));
  if (has_control_character(address.address)) return fail_text(kControlCharacter);
  if (address.name && has_control_character(*address.name)) return fail_text(kControlCharacter);
  auto refuse = [] {
    return base::fail(base::Error("atteso parte-locale@dominio").context(std::string(kBadAddress)));
  };
  size_t at = address.address.rfind('@');
  // Something must stand on both sides of the last @: "@example.org" and "anna@" stop here, before
  // the parser runs.
  if (at == std::string::npos || at == 0 || at + 1 == address.address.size()) return refuse();
  // The builder's own parser must read the text back as exactly this one mailbox.
  GPtr<InternetAddressList> list(
      gm().internet_address_list_parse(mime::gmime::parser_options(), address.address.c_str()));
  if (!list || gm().internet_address_list_length(list.get()) != 1) return refuse();
  InternetAddress* parsed = gm().internet_address_list_get_address(list.get(), 0);
  if (!is<InternetAddressMailbox>(parsed)) return refuse();
  const char* addr = gm().internet_address_mailbox_get_addr(cast<InternetAddressMailbox>(parsed));
  if (addr == nullptr || base::ascii::to_lower(addr) != base::ascii::to_lower(address.address))
    return refuse();
  const char* name = address.name ? address.name->c_str() : nullptr;
  return GPtr<InternetAddressMailbox>(
      cast<InternetAddressMailbox>(gm().internet_address_mailbox_new(name, address.address.c_str())));
}

// Ties the mail to the account by its id, which build_message compares again before building. The
// remaining fields keep their defaults.
OutgoingMail OutgoingMail::from_account(const Account& account, std::vector<MailAddress> to,
                                        std::string subject, std::string body) {
  OutgoingMail mail;
  mail.accountId = account.id;
  mail.to = std::move(to);
  mail.subject = std::move(subject);
  mail.body = std::move(body);
  return mail;
}

// The cheap checks on account, library, recipients and size come before anything is built. A
// failure further down returns early, and the partly built tree goes away with its owning
// pointers.
base::Result<BuiltMessage> build_message(const Account& account, const OutgoingMail& mail,
                                         const base::Clock& clock) {
  if (mail.accountId != account.id) return fail_text(kWrongAccount);
  // Without GMime no message can be built: nothing is sent, and the caller is told why.
  if (auto r = mime::gmime::ready(); !r)
    return base::fail(std::move(r.error()).context(std::string(kBuildFailed)));
  if (mail.to.empty() && mail.cc.empty() && mail.bcc.empty()) return fail_text(kNoRecipient);

  // Counts the raw bytes of body, HTML and attachments. Base64 later makes attachments about a
  // third larger, so the formatted message can exceed this limit.
  size_t total = mail.body.size();
  bool overflow = false;
  // Once an addition has wrapped, the flag stays set and the remaining additions are skipped, so a
  // wrapped total cannot slip under the limit.
  auto add = [&](size_t n) { overflow = overflow || __builtin_add_overflow(total, n, &total); };
  if (mail.html) add(mail.html->size());
  for (const auto& attachment : mail.attachments)
    add(attachment.bytes.size());
  if (overflow) return fail_text(kSizeOverflow);
  if (total > kMaxOutgoingBytes) return fail_text(kTooLarge);
  if (has_control_character(mail.subject)) return fail_text(kControlCharacter);

  std::optional<std::string> sender_name;
  // An empty name becomes no name, so the From header shows the bare address rather than an empty
  // display name.
  if (!account.senderName.empty()) sender_name = account.senderName;
  auto from = mailbox(MailAddress{sender_name, base::ascii::to_lower(account.email)});
  if (!from) return base::fail(std::move(from.error()));

  BuiltMessage built;
  built.tree_ = std::make_shared<BuiltMessage::Tree>(
      BuiltMessage::Tree{GPtr<GMimeMessage>(gm().g_mime_message_new(TRUE))});
  GMimeMessage* message = built.tree_->message.get();
  GMimeObject* object = cast<GMimeObject>(message);
  // The list takes its own reference to the mailbox, which is why the local pointer may still
  // release its one at the end.
  gm().internet_address_list_add(gm().g_mime_message_get_from(message), cast<InternetAddress>(from->get()));
  built.envelope_.sender = base::ascii::to_lower(account.email);
  gm().g_mime_message_set_subject(message, mail.subject.c_str(), "utf-8");
  std::string id = new_message_id();
  // GMime wants the id without brackets and adds them when it writes the header, so
  // "<abc@localhost>" is handed over as "abc@localhost".
  gm().g_mime_message_set_message_id(message, id.substr(1, id.size() - 2).c_str());
  base::UtcInstant now = clock.now();
  // The instant is expressed in the machine's time zone, so the Date header carries the local
  // offset. The message keeps its own reference, and ours is dropped right after.
  GDateTime* date = g_date_time_new_from_unix_local(now.seconds);
  gm().g_mime_message_set_date(message, date);
  g_date_time_unref(date);

  struct List {
    const std::vector<MailAddress>* addresses;
    InternetAddressList* header;  // null for Bcc: in the envelope only
  };
  // The header lists belong to the message and are borrowed here. The order To, Cc, Bcc is also
  // the order of recipients in the envelope.
  const List lists[] = {{&mail.to, gm().g_mime_message_get_to(message)},
                        {&mail.cc, gm().g_mime_message_get_cc(message)},
                        {&mail.bcc, nullptr}};
  for (const auto& list : lists) {
    for (const auto& address : *list.addresses) {
      auto box = mailbox(address);
      if (!box) return base::fail(std::move(box.error()));
      if (list.header != nullptr)
        gm().internet_address_list_add(list.header, cast<InternetAddress>(box->get()));
      // The envelope gets the address alone, as the caller wrote it, without the display name.
      // Nothing is merged: an address in both To and Cc is listed twice.
      built.envelope_.recipients.push_back(address.address);
    }
  }

  if (mail.inReplyTo) {
    if (auto r = message_id(*mail.inReplyTo); !r) return base::fail(std::move(r.error()));
    gm().g_mime_object_set_header(object, "In-Reply-To", mail.inReplyTo->c_str(), nullptr);
  }
  std::string references;
  for (const auto& reference : mail.references) {
    // One bad id fails the whole message. The good ones are joined with single spaces in the given
    // order, and an empty list writes no header.
    if (auto r = message_id(reference); !r) return base::fail(std::move(r.error()));
    if (!references.empty()) references += ' ';
    references += reference;
  }
  if (!references.empty()) gm().g_mime_object_set_header(object, "References", references.c_str(), nullptr);

  auto plain = text_part("plain", mail.body);
  // content holds the root of the body built so far. Each wrapping step below puts the current
  // root inside a new multipart and then makes that multipart the root. With HTML and attachments
  // the result is mixed(alternative(plain, html), attachment, ...).
  auto content = GPtr<GMimeObject>::ref(cast<GMimeObject>(plain.get()));
  if (mail.html) {
    GPtr<GMimeMultipart> alternative(gm().g_mime_multipart_new_with_subtype("alternative"));
    // Order matters in multipart/alternative: readers show the last form they support, so plain
    // text goes first and HTML after it.
    gm().g_mime_multipart_add(alternative.get(), content.get());
    gm().g_mime_multipart_add(alternative.get(), cast<GMimeObject>(text_part("html", *mail.html).get()));
    content = GPtr<GMimeObject>::ref(cast<GMimeObject>(alternative.get()));
  }
  if (!mail.attachments.empty()) {
    GPtr<GMimeMultipart> mixed(gm().g_mime_multipart_new_with_subtype("mixed"));
    gm().g_mime_multipart_add(mixed.get(), content.get());
    for (const auto& attachment : mail.attachments) {
      // The filename becomes a header parameter, so it gets the same control character check as
      // the subject.
      if (has_control_character(attachment.filename)) return fail_text(kControlCharacter);
      if (attachment.filename.empty()) return fail_text(kNoAttachmentName);
      auto type = attachment_type(attachment.mimeType);
      if (!type) return base::fail(std::move(type.error()));
      auto part = part_with_content(gm().g_mime_part_new(), attachment.bytes);
      gm().g_mime_object_set_content_type(cast<GMimeObject>(part.get()), type->get());
      gm().g_mime_object_set_disposition(cast<GMimeObject>(part.get()), GMIME_DISPOSITION_ATTACHMENT);
      gm().g_mime_part_set_filename(part.get(), attachment.filename.c_str());
      // Base64 lets arbitrary bytes through relays that expect short ASCII lines, so attachments
      // skip the 7bit test that text gets.
      gm().g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
      gm().g_mime_multipart_add(mixed.get(), cast<GMimeObject>(part.get()));
    }
    content = GPtr<GMimeObject>::ref(cast<GMimeObject>(mixed.get()));
  }
  gm().g_mime_message_set_mime_part(message, content.get());
  gm().g_mime_object_set_header(object, "MIME-Version", "1.0", nullptr);
  if (gm().g_mime_message_get_mime_part(message) == nullptr) {
    return base::fail(base::Error("messaggio senza contenuto").context(std::string(kBuildFailed)));
  }
  return built;
}

// Writes the tree out afresh on every call, with the CRLF line ends that SMTP requires. An object
// that holds no tree gives an empty string.
std::string BuiltMessage::format() const {
  if (!tree_) return {};
  GPtr<GMimeStream> sink(gm().g_mime_stream_mem_new());
  gm().g_mime_object_write_to_stream(cast<GMimeObject>(tree_->message.get()), mime::gmime::crlf_format(),
                                     sink.get());
  return mime::gmime::stream_bytes(sink.get());
}

std::string BuiltMessage::message_id() const {
  if (!tree_) return {};
  const char* id = gm().g_mime_message_get_message_id(tree_->message.get());
  // Puts back the brackets that were cut off when the id was set, so the result has the form that
  // the message_id check accepts.
  return id == nullptr ? std::string() : "<" + std::string(id) + ">";
}

}  // namespace mail_sync::smtp
