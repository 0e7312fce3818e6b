/*
 * Normalises mail addresses and subjects and builds message records from incoming data.
 * MailAddress::create lower-cases the address, and brand_domain relies on that when it compares
 * domains exactly. MailMessage::create derives the thread key and the id before moving the input's
 * fields into the record. When a message carries no usable ids, its normalised subject groups it
 * instead.
 */
#include "mail_core/models/message.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "mail_core/foundation.hpp"
#include "mail_core/text.hpp"

namespace mail_core::models {

namespace {

// Consumer domains of public mailbox services: a sender there is a person, not a brand with its own icon.
// Compared exactly, so a subdomain of one of them still counts as a brand.
constexpr std::array<std::string_view, 33> kPublicMailDomains = {
    // international webmail
    "gmail.com", "googlemail.com", "outlook.com", "outlook.it", "hotmail.com", "hotmail.it", "live.com",
    "live.it", "msn.com", "yahoo.com", "yahoo.it", "icloud.com", "me.com", "mac.com", "aol.com",
    "protonmail.com", "proton.me", "gmx.com",
    // Italian consumer providers
    "libero.it", "virgilio.it", "tiscali.it", "alice.it", "tim.it", "tin.it", "fastwebnet.it", "inwind.it",
    "iol.it", "email.it",
    // Italian certified mail (PEC)
    "pec.it", "legalmail.it", "arubapec.it", "postecert.it", "pec.libero.it"};

// The pieces of an address between at signs that are not empty, in order.
std::vector<std::string_view> address_pieces(std::string_view address) {
  // The views point into address, which must outlive them. "a@@b.com" gives "a" and "b.com"; "@@"
  // gives nothing.
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    size_t at = address.find('@', start);
    std::string_view piece =
        address.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return pieces;
}

// Entries must be lower case, as they are compared with lower-cased text. The colon is part of
// each, so "report" is not cut at "re".
constexpr std::array<std::string_view, 8> kSubjectPrefixes = {
    "re:", "r:", "fw:", "fwd:", "i:", "inoltra:", "rif:", "aw:"};

}  // namespace

MailAddress MailAddress::create(std::optional<std::string> name, std::string address) {
  // An empty name is stored as no name, leaving a single form for "unnamed".
  if (name && name->empty()) name.reset();
  return MailAddress{std::move(name), unicode::to_lower(address)};
}

std::string MailAddress::display_name() const {
  if (name && !name->empty()) return *name;
  auto pieces = address_pieces(address);
  if (!pieces.empty()) return std::string(pieces.front());
  // Reached only when the address is empty or consists of at signs.
  return address;
}

std::string MailAddress::formatted() const {
  if (name && !name->empty()) return *name + " <" + address + ">";
  return address;
}

std::optional<std::string> MailAddress::brand_domain() const {
  auto pieces = address_pieces(address);
  if (pieces.empty()) return std::nullopt;
  std::string_view domain = pieces.back();
  // A host without a dot, such as "localhost", can't be a brand's public domain.
  if (domain.find('.') == std::string_view::npos) return std::nullopt;
  if (std::find(kPublicMailDomains.begin(), kPublicMailDomains.end(), domain) != kPublicMailDomains.end())
    return std::nullopt;
  return std::string(domain);
}

std::string MailAddress::normalized_domain(std::string_view text) {
  std::string lowered = unicode::to_lower(unicode::trim(text));
  std::string_view host = lowered;
  if (size_t scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
  if (size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (size_t end = host.find_first_of(":/?"); end != std::string_view::npos) host = host.substr(0, end);
  if (host.starts_with("www.")) host.remove_prefix(4);
  return std::string(host);
}

MailMessage MailMessage::create(NewMessage input) {
  MailMessage m;
  // The first reference is by convention the root of the conversation. A root message with id
  // "<a>" and no references or parent gets key "<a>", and a reply whose references start with
  // "<a>" gets the same key.
  if (!input.references.empty()) {
    m.threadKey = std::move(input.references.front());
  } else if (input.inReplyTo) {
    m.threadKey = *input.inReplyTo;
  } else if (input.messageId) {
    // Copied, not moved, because messageId and inReplyTo are still needed for the record below.
    m.threadKey = *input.messageId;
  } else {
    m.threadKey = "subject:" + normalized_subject(input.subject);
  }
  // Must come before folderId is moved out. Folder "f1" and uid 42 give "f1|42", so the same mail
  // in two folders has two ids.
  m.id = input.folderId + "|" + std::to_string(input.uid);
  m.accountId = std::move(input.accountId);
  m.folderId = std::move(input.folderId);
  m.folderRole = input.folderRole;
  m.uid = input.uid;
  m.messageId = std::move(input.messageId);
  m.inReplyTo = std::move(input.inReplyTo);
  m.subject = std::move(input.subject);
  m.fromName = std::move(input.from.name);
  m.fromAddress = std::move(input.from.address);
  m.toList = std::move(input.to);
  m.ccList = std::move(input.cc);
  m.date = input.date;
  m.isSeen = input.isSeen;
  m.isFlagged = input.isFlagged;
  m.isAnswered = input.isAnswered;
  m.hasAttachments = input.hasAttachments;
  return m;
}

std::string MailMessage::normalized_subject(std::string_view subject) {
  // The prefixes are ASCII, so stripping them from the lower-cased text removes exactly the characters that a
  // strip from the original would.
  std::string current = unicode::to_lower(unicode::trim(subject));
  // Prefixes are peeled one per pass: "Re: FWD: Hello" goes from "re: fwd: hello" to "fwd: hello"
  // to "hello". Each pass removes at least two characters, so the loop ends.
  for (;;) {
    auto prefix = std::find_if(kSubjectPrefixes.begin(), kSubjectPrefixes.end(),
                               [&](std::string_view p) { return current.starts_with(p); });
    if (prefix == kSubjectPrefixes.end()) return current;
    current = unicode::to_lower(unicode::trim(std::string_view(current).substr(prefix->size())));
  }
}

std::string MailMessage::plain_body() const {
  // A text body of only whitespace counts as missing, so the HTML body gets its turn. One that
  // holds markup is converted, so tags don't show as text.
  if (textBody && !unicode::trim(*textBody).empty()) {
    if (text::looks_like_html(*textBody)) return text::plain_text(*textBody);
    return *textBody;
  }
  if (htmlBody) return text::plain_text(*htmlBody);
  return {};
}

MailAddress MailMessage::from() const {
  return MailAddress::create(fromName, fromAddress);
}

}  // namespace mail_core::models
