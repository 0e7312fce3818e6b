// Messages in the archive: the writes of synchronisation and of the application's flag and body changes.
#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "mail_core/text.hpp"
#include "store/record_codec.hpp"
#include "text_lines.hpp"

namespace mail_core::store {

using models::MailMessage;
using sqlite::Connection;
using sqlite::Value;

namespace {
Value text(std::string_view s) {
  return Value(std::string(s));
}
Value flag(bool b) {
  return Value(int64_t{b ? 1 : 0});
}
}  // namespace

// A message already in the archive only gets its three flags refreshed; everything else in its
// row, such as a body stored by update_body, is left alone. Only an unknown id is written in full.
// An error ends the loop and fails the whole list.
Result<void> MailStore::save_messages(const std::vector<MailMessage>& messages) const {
  return in_transaction(*this, [&](Connection& conn) -> Result<void> {
    // The comparison in the WHERE clause avoids rewriting rows whose flags are already right. The
    // price is that zero changed rows can mean "same flags" or "no such row", which the second
    // statement tells apart.
    auto update = conn.prepare(
        "UPDATE message SET isSeen=?1,isFlagged=?2,isAnswered=?3 WHERE id=?4 AND "
        "(isSeen<>?1 OR isFlagged<>?2 OR isAnswered<>?3)");
    if (!update) return fail(std::move(update.error()));
    auto exists = conn.prepare("SELECT EXISTS(SELECT 1 FROM message WHERE id=?)");
    if (!exists) return fail(std::move(exists.error()));
    RecordWriter<MailMessage> writer(conn);
    for (const auto& m : messages) {
      update->reset();
      if (auto r = update->bind_all({flag(m.isSeen), flag(m.isFlagged), flag(m.isAnswered), text(m.id)}); !r)
        return r;
      if (auto r = update->run(); !r) return r;
      // A changed row proves that the message exists, so the lookup is needed only when nothing
      // changed.
      if (conn.changes() > 0) continue;
      exists->reset();
      if (auto r = exists->bind_text(1, m.id); !r) return r;
      auto row = exists->step();
      if (!row) return fail(std::move(row.error()));
      bool present = *row && exists->column_int(0) != 0;
      // Present with equal flags: saving it here would replace the stored row with the incoming
      // one. An id that is repeated in the list also ends here or at the update, since its first
      // occurrence has been inserted by then.
      if (present) continue;
      if (auto r = writer.save(m); !r) return r;
    }
    return {};
  });
}

Result<void> MailStore::update_flags(std::string_view folder_id,
                                     const std::map<int64_t, ServerFlags>& flags) const {
  return in_transaction(*this, [&](Connection& conn) -> Result<void> {
    // Rows are found by folder and uid together, as a uid is unique only within its folder. A uid
    // that the archive does not hold matches nothing and is no error.
    auto st = conn.prepare(
        "UPDATE message SET isSeen=?1,isFlagged=?2,isAnswered=?3 WHERE folderId=?4 AND uid=?5 AND "
        "(isSeen<>?1 OR isFlagged<>?2 OR isAnswered<>?3)");
    if (!st) return fail(std::move(st.error()));
    for (const auto& [uid, f] : flags) {
      st->reset();
      if (auto r =
              st->bind_all({flag(f.seen), flag(f.flagged), flag(f.answered), text(folder_id), Value(uid)});
          !r)
        return r;
      if (auto r = st->run(); !r) return r;
    }
    return {};
  });
}

Result<void> MailStore::set_flag(FlagColumn column, bool value,
                                 const std::vector<std::string>& message_ids) const {
  // Only these two fixed names ever reach the SQL text.
  const char* name = column == FlagColumn::isSeen ? "isSeen" : "isFlagged";
  // The last condition leaves rows alone that already have the value, so marking a seen message as
  // seen writes nothing. ?1 serves both as the new value and in the comparison.
  std::string sql = std::string("UPDATE message SET ") + name + "=?1 WHERE id=?2 AND " + name + "<>?1";
  return in_transaction(*this, [&](Connection& conn) -> Result<void> {
    auto st = conn.prepare(sql);
    if (!st) return fail(std::move(st.error()));
    for (const auto& id : message_ids) {
      st->reset();
      if (auto r = st->bind_all({flag(value), text(id)}); !r) return r;
      if (auto r = st->run(); !r) return r;
    }
    return {};
  });
}

Result<void> MailStore::update_body(std::string_view message_id, const std::optional<std::string>& text_body,
                                    const std::optional<std::string>& html_body,
                                    const std::vector<models::AttachmentInfo>& attachments) const {
  // The snippet's text is prepared before the lock is taken: HTML to text is the slow part. Each body is read
  // as HTML at most once; its plain text is never taken for HTML again.
  std::string source;
  // The text body wins; HTML is used only when the text is missing or empty. With neither, source
  // stays empty.
  if (text_body && !text_body->empty()) {
    source = text::looks_like_html(*text_body) ? text::plain_text(*text_body) : *text_body;
  } else if (html_body) {
    source = text::plain_text(*html_body);
  }
  std::string attachments_json = codec::to_text(attachments);
  return with_db(*this, [&](Connection& conn) {
    std::string snippet = text::snippet_of_plain(source, 160);
    // A missing body is bound as NULL and so replaces a body stored earlier; callers must pass
    // both bodies, not just the one that changed.
    auto opt = [](const std::optional<std::string>& v) { return v ? Value(*v) : Value(); };
    // bodyFetched is set even when both bodies are missing, so a message without content still
    // counts as fetched.
    return conn.run(
        "UPDATE message SET textBody=?,htmlBody=?,snippet=?,attachments=?,hasAttachments=?,bodyFetched=1 "
        "WHERE id=?",
        {opt(text_body), opt(html_body), Value(std::move(snippet)), Value(std::move(attachments_json)),
         flag(!attachments.empty()), text(message_id)});
  });
}

// Deletes the folder's messages from start_uid upwards that are not in keep; lower uids are not
// looked at. With uids 90, 101, 102 and 103 stored, start_uid 100 and keep {101,103}, only 102
// goes. An empty keep removes everything from start_uid on.
Result<void> MailStore::remove_missing(std::string_view folder_id, const std::set<int64_t>& keep,
                                       int64_t start_uid) const {
  return in_transaction(*this, [&](Connection& conn) -> Result<void> {
    std::vector<int64_t> gone;
    // The uids are collected first and deleted afterwards, so the table does not change under the
    // running SELECT.
    if (auto r = conn.for_each_row("SELECT uid FROM message WHERE folderId=? AND uid>=?",
                                   {text(folder_id), Value(start_uid)},
                                   [&](const sqlite::Statement& row) {
                                     int64_t uid = row.column_int(0);
                                     if (!keep.contains(uid)) gone.push_back(uid);
                                   });
        !r)
      return r;
    auto del = conn.prepare("DELETE FROM message WHERE folderId=? AND uid=?");
    if (!del) return fail(std::move(del.error()));
    for (int64_t uid : gone) {
      del->reset();
      if (auto r = del->bind_all({text(folder_id), Value(uid)}); !r) return r;
      if (auto r = del->run(); !r) return r;
    }
    return {};
  });
}

Result<void> MailStore::move_to_folder(std::string_view message_id, const models::Folder& folder) const {
  return with_db(*this, [&](Connection& conn) {
    // The role is stored on the message as well as the folder id, and queries filter on it without
    // reading the folder, so the two must change together.
    return conn.run("UPDATE message SET folderId=?, folderRole=? WHERE id=?",
                    {text(folder.id), Value(std::string(codec::enum_text(folder.role))), text(message_id)});
  });
}

// All deletions share one transaction; an id that is not in the archive is passed over without an
// error.
Result<void> MailStore::delete_messages(const std::vector<std::string>& message_ids) const {
  return in_transaction(*this, [&](Connection& conn) -> Result<void> {
    auto del = conn.prepare("DELETE FROM message WHERE id=?");
    if (!del) return fail(std::move(del.error()));
    for (const auto& id : message_ids) {
      del->reset();
      if (auto r = del->bind_text(1, id); !r) return r;
      if (auto r = del->run(); !r) return r;
    }
    return {};
  });
}

}  // namespace mail_core::store
