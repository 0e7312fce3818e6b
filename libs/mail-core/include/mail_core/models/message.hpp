#pragma once
// The records of the mail itself: a message in one folder, a name and address, a mailbox with its role, an
// attachment. Their JSON keys are the archive's column names, so the field tables fix them.
//
// Records whose identity comes from the server carry derived ids: a folder is "<account id>|<path>", a
// message
// "<folder id>|<uid>". A message is built from parsed headers with MailMessage::create, which fixes its id
// and its thread key.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/codec.hpp"
#include "base/time.hpp"
#include "mail_core/foundation.hpp"

namespace mail_core::models {

enum class FolderRole { inbox, sent, drafts, archive, trash, junk, other };

}  // namespace mail_core::models

template <>
struct base::codec::EnumTraits<mail_core::models::FolderRole> {
  using E = mail_core::models::FolderRole;
  static constexpr std::array<std::pair<E, std::string_view>, 7> values{{
      {E::inbox, "inbox"},
      {E::sent, "sent"},
      {E::drafts, "drafts"},
      {E::archive, "archive"},
      {E::trash, "trash"},
      {E::junk, "junk"},
      {E::other, "other"},
  }};
};

namespace mail_core::models {

struct MailAddress {
  std::optional<std::string> name;
  std::string address;

  // Never keeps an empty name; lower-cases the address (not trimmed). A record read from JSON is kept as
  // read.
  static MailAddress create(std::optional<std::string> name, std::string address);

  // The name, else the local part, else the address itself.
  std::string display_name() const;
  // "Name <address>" for a header line, the name unquoted; the bare address without a name.
  std::string formatted() const;
  // The domain under which a sender icon may be looked up; none for public mailbox services and for texts
  // without a dotted domain.
  std::optional<std::string> brand_domain() const;
  // The bare lower-case host named by a domain, an address or a web address; may be empty.
  static std::string normalized_domain(std::string_view text);

  bool operator==(const MailAddress&) const = default;

  static constexpr std::string_view kTypeName = "MailAddress";
  static const auto& fields() {
    static const auto t = codec::table<MailAddress>(codec::field("name", &MailAddress::name),
                                                    codec::field("address", &MailAddress::address));
    return t;
  }
};

struct Folder {
  std::string id;
  std::string accountId;
  std::string path;
  std::string name;
  FolderRole role = FolderRole::other;
  int64_t uidValidity = 0;
  int64_t lastUID = 0;
  int64_t unreadCount = 0;
  int64_t totalCount = 0;

  bool operator==(const Folder&) const = default;

  static constexpr std::string_view kTypeName = "Folder";
  static const auto& fields() {
    using codec::field;
    static const auto t = codec::table<Folder>(
        field("id", &Folder::id), field("accountId", &Folder::accountId), field("path", &Folder::path),
        field("name", &Folder::name), field("role", &Folder::role),
        field("uidValidity", &Folder::uidValidity), field("lastUID", &Folder::lastUID),
        field("unreadCount", &Folder::unreadCount), field("totalCount", &Folder::totalCount));
    return t;
  }
};

struct AttachmentInfo {
  std::string section;  // MIME part path, by which the bytes are fetched
  std::string filename;
  std::string mimeType;
  std::optional<int64_t> size;

  bool operator==(const AttachmentInfo&) const = default;

  static constexpr std::string_view kTypeName = "AttachmentInfo";
  static const auto& fields() {
    using codec::field;
    static const auto t = codec::table<AttachmentInfo>(
        field("section", &AttachmentInfo::section), field("filename", &AttachmentInfo::filename),
        field("mimeType", &AttachmentInfo::mimeType), field("size", &AttachmentInfo::size));
    return t;
  }
};

// What the synchronisation hands over for a new message: header values exactly as received.
struct NewMessage {
  std::string accountId;
  std::string folderId;
  std::optional<std::string> messageId;
  std::optional<std::string> inReplyTo;
  std::vector<std::string> references;  // header order
  std::string subject;
  MailAddress from;
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  int64_t uid = 0;
  UtcInstant date;
  bool isSeen = false;
  bool isFlagged = false;
  bool isAnswered = false;
  bool hasAttachments = false;
  FolderRole folderRole = FolderRole::other;
};

struct MailMessage {
  std::string id;
  std::string accountId;
  std::string folderId;
  FolderRole folderRole = FolderRole::other;
  int64_t uid = 0;
  std::optional<std::string> messageId;
  std::optional<std::string> inReplyTo;
  std::string threadKey;
  std::string subject;
  std::optional<std::string> fromName;
  std::string fromAddress;
  std::vector<MailAddress> toList;
  std::vector<MailAddress> ccList;
  UtcInstant date;
  bool isSeen = false;
  bool isFlagged = false;
  bool isAnswered = false;
  bool hasAttachments = false;
  std::string snippet;
  std::optional<std::string> textBody;
  std::optional<std::string> htmlBody;
  bool bodyFetched = false;
  std::vector<AttachmentInfo> attachments;

  // A message without its body. The thread key is the first References entry, else In-Reply-To, else the
  // Message-ID, else "subject:" and the normalized subject; identifiers are used exactly as received, even
  // empty, so every message of a conversation lands on the key of its first message.
  static MailMessage create(NewMessage input);

  // Lower-cased, trimmed, with any run of reply and forward prefixes ("Re:", "R:", "Fwd:", "I:", ...)
  // removed.
  static std::string normalized_subject(std::string_view subject);

  // The readable text: the text body (as plain text when it is really HTML), else the HTML body's text.
  std::string plain_body() const;

  // The sender, built by MailAddress::create.
  MailAddress from() const;

  bool operator==(const MailMessage&) const = default;

  static constexpr std::string_view kTypeName = "MailMessage";
  static const auto& fields() {
    using codec::field;
    using M = MailMessage;
    static const auto t = codec::table<M>(
        field("id", &M::id), field("accountId", &M::accountId), field("folderId", &M::folderId),
        field("folderRole", &M::folderRole), field("uid", &M::uid), field("messageId", &M::messageId),
        field("inReplyTo", &M::inReplyTo), field("threadKey", &M::threadKey), field("subject", &M::subject),
        field("fromName", &M::fromName), field("fromAddress", &M::fromAddress), field("toList", &M::toList),
        field("ccList", &M::ccList), field("date", &M::date), field("isSeen", &M::isSeen),
        field("isFlagged", &M::isFlagged), field("isAnswered", &M::isAnswered),
        field("hasAttachments", &M::hasAttachments), field("snippet", &M::snippet),
        field("textBody", &M::textBody), field("htmlBody", &M::htmlBody),
        field("bodyFetched", &M::bodyFetched), field("attachments", &M::attachments));
    return t;
  }
};

}  // namespace mail_core::models
