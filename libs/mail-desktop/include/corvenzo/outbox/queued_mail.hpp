#pragma once
// What an outbox row holds about its message: the message itself as JSON (`QueuedMail`), the private copies
// of its attachments under the data folder's "Outbox" folder (`QueuedFile`), and the rules for where those
// copies live and how they are written, read back and removed.
//
//   auto id = mail_core::models::new_id();
//   auto copy = outbox::write_copy(outbox::outbox_folder(paths.data_dir), id, 0, "Fattura.pdf", bytes);
//   mail.attachments.push_back(*copy);
//   auto row = outbox::item(account_id, send_at, false, mail, composer_json, id);
//
// A row's text is outside input as far as the disk is concerned: the folder an id names and the path a
// QueuedFile gives are checked before anything is read or removed (`copy_path_ok`, `remove_item_folder`).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.hpp"
#include "base/error.hpp"
#include "base/time.hpp"
#include "mail_core/models/message.hpp"
#include "mail_core/outbox.hpp"

namespace corvenzo::outbox {

using mail_core::models::MailAddress;
using mail_core::outbox::OutboxItem;

namespace codec = base::codec;

// One attached file: the private copy, the name the user gave it, its length.
struct QueuedFile {
  std::string path;
  std::string name;
  uint64_t size = 0;

  bool operator==(const QueuedFile&) const = default;

  static constexpr std::string_view kTypeName = "QueuedFile";
  static const auto& fields() {
    static const auto t = codec::table<QueuedFile>(codec::field("path", &QueuedFile::path),
                                                   codec::field("name", &QueuedFile::name),
                                                   codec::field("size", &QueuedFile::size));
    return t;
  }
};

// The whole message a row sends. "original_id" and "draft_id" stay on this side: the answered message is
// loaded from the archive for the transport, the draft is marked sent afterwards.
struct QueuedMail {
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  std::vector<MailAddress> bcc;
  std::string subject;
  std::string body;
  std::optional<std::string> html_body;
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;
  std::vector<QueuedFile> attachments;
  std::optional<std::string> original_id;
  std::optional<std::string> draft_id;

  bool operator==(const QueuedMail&) const = default;

  static constexpr std::string_view kTypeName = "QueuedMail";
  static const auto& fields() {
    static const auto t = codec::table<QueuedMail>(
        codec::field("to", &QueuedMail::to), codec::field("cc", &QueuedMail::cc),
        codec::field("bcc", &QueuedMail::bcc), codec::field("subject", &QueuedMail::subject),
        codec::field("body", &QueuedMail::body), codec::field("html_body", &QueuedMail::html_body),
        codec::field("in_reply_to", &QueuedMail::in_reply_to),
        codec::field("references", &QueuedMail::references),
        codec::field("attachments", &QueuedMail::attachments),
        codec::field("original_id", &QueuedMail::original_id),
        codec::field("draft_id", &QueuedMail::draft_id));
    return t;
  }
};

// Compact JSON; the reader refuses a repeated key and a missing required one with the JSON reader's text.
std::string write_mail(const QueuedMail& mail);
base::Result<QueuedMail> read_mail(std::string_view text);

// The row for a composed message, due at `send_at`: queued, no error, created now, the mail as JSON. Touches
// neither the archive nor the disk.
OutboxItem item(std::string account_id, base::UtcInstant send_at, bool scheduled, const QueuedMail& mail,
                std::string composer, std::string id, const base::Clock& clock = base::system_clock());

// Every address of to, cc and bcc as the list shows it (the name unless it is blank), joined by ", ".
std::string recipients_text(const QueuedMail& mail);

// The file name of an attachment's copy: separators, control characters, bidirectional overrides and each
// malformed UTF-8 byte become "_", leading dots go, at most `kMaxSafeName` characters with a short extension
// kept through the cut, "allegato" when nothing is left.
inline constexpr size_t kMaxSafeName = 120;
std::string safe_name(std::string_view name);

// The MIME type an attachment's name gives, by its last extension; "application/octet-stream" for the rest.
std::string_view mime_type(std::string_view name);

// ---- Files
// -----------------------------------------------------------------------------------------------------

inline constexpr std::string_view kOutboxFolderName = "Outbox";
// Every copy of one message read back together stays within this.
inline constexpr uint64_t kMaxAttachmentBytes = 52'428'800;
inline constexpr std::string_view kAttachmentMissing = "Allegato non trovato: ";
inline constexpr std::string_view kBadAttachmentPath = "Percorso allegato non valido";
inline constexpr std::string_view kBadItemId = "Identificativo del messaggio in coda non valido";

// The data folder's "Outbox".
std::string outbox_folder(std::string_view data_dir);
// Whether `id` has the form new_id gives: 36 characters, hyphens at 8, 13, 18 and 23, hex digits elsewhere.
// Only such ids name a folder under "Outbox".
bool valid_item_id(std::string_view id);
// Outbox/<id>, for a valid id.
std::string item_folder(std::string_view outbox_dir, std::string_view id);
// Outbox/<id>/<index>-<safe_name(name)>.
std::string copy_path(std::string_view outbox_dir, std::string_view id, size_t index, std::string_view name);

// Writes one attachment's copy for the composer: the item folder made private (created 0700 when missing),
// the file created new (an existing name fails), vetted as the user's own regular file, set to 0600 and
// cleared of extended ACL entries before any byte goes in. A failed write leaves no copy behind.
base::Result<QueuedFile> write_copy(std::string_view outbox_dir, std::string_view id, size_t index,
                                    std::string_view name, std::string_view bytes);

// Whether a stored copy may be read: a valid id, `path` lexically a plain name directly inside
// Outbox/<id>/, neither the item folder nor the copy a symbolic link, and the copy the user's own regular
// file with one link. The error is kBadAttachmentPath, or the reason the copy is not there.
base::Result<void> copy_path_ok(std::string_view outbox_dir, std::string_view id, std::string_view path);

// Reads one copy under the checks above and `limit`; fails "Allegato non trovato: <name>" with the reason.
base::Result<std::string> read_copy(std::string_view outbox_dir, std::string_view id, const QueuedFile& file,
                                    uint64_t limit);

// Removes Outbox/<id> with everything in it, never through a link: a link inside is removed itself. Refuses
// an id that is not valid; a folder that is not there is no failure.
base::Result<void> remove_item_folder(std::string_view outbox_dir, std::string_view id);

// A draft record's attached files live beside it in this archive setting (a JSON array of QueuedFile): the
// record itself has no field for them, and copies taken back from a queued message may be the only ones.
std::string draft_files_key(std::string_view draft_id);
// The item ids of Outbox/<id>/ folders that hold one of the files; paths elsewhere name none.
std::vector<std::string> item_ids_of(std::string_view outbox_dir, const std::vector<QueuedFile>& files);

// Removes the entries of "Outbox" that no row owns: folders with their content, links themselves (never
// their targets), anything else but a plain file. The caller passes the ids only when it could read them;
// nothing is removed when the folder cannot be read (the error).
base::Result<void> remove_orphans(std::string_view outbox_dir, const std::vector<std::string>& row_ids);

}  // namespace corvenzo::outbox
