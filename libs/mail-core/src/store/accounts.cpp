// Accounts and their folders in the archive: what the account settings and the folder list of
// synchronisation write.
#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "store/record_codec.hpp"

namespace mail_core::store {

using models::Folder;
using sqlite::Connection;
using sqlite::Value;

namespace {
// Copies the view into a string of its own, so the bound value doesn't depend on the caller's
// buffer.
Value text(std::string_view s) {
  return Value(std::string(s));
}
}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Accounts

Result<void> MailStore::save_account(const models::Account& account) const {
  return with_db(*this, [&](Connection& conn) { return save_record(conn, account); });
}

Result<std::optional<models::Account>> MailStore::account(std::string_view id) const {
  return with_db(*this, [&](Connection& conn) -> Result<std::optional<models::Account>> {
    auto found = records<models::Account>(conn, "SELECT * FROM account WHERE id=?", {text(id)});
    if (!found) return fail(std::move(found.error()));
    // An unknown id is a successful result holding an empty optional; only a failed query becomes
    // an error.
    if (found->empty()) return std::optional<models::Account>();
    return std::optional<models::Account>(std::move(found->front()));
  });
}

Result<std::vector<models::Account>> MailStore::accounts() const {
  return with_db(*this, [&](Connection& conn) {
    // displayName only decides between accounts with equal sortOrder.
    return records<models::Account>(conn, "SELECT * FROM account ORDER BY sortOrder,displayName");
  });
}

Result<void> MailStore::delete_account(std::string_view id) const {
  return with_db(*this,
                 [&](Connection& conn) { return conn.run("DELETE FROM account WHERE id=?", {text(id)}); });
}

// ---------------------------------------------------------------------------------------------------------
// Folders

Result<void> MailStore::save_folder(const Folder& folder) const {
  // Hands the folder over as given, counters and UID fields included, without the merge that
  // upsert_folders does.
  return with_db(*this, [&](Connection& conn) { return save_record(conn, folder); });
}

Result<void> MailStore::upsert_folders(const std::vector<Folder>& folders) const {
  return in_transaction(*this, [&](Connection& conn) -> Result<void> {
    RecordWriter<Folder> writer(conn);
    // Taken by value because the fields below are overwritten while the caller's list is const.
    for (Folder f : folders) {
      auto stored = records<Folder>(conn, "SELECT * FROM folder WHERE id=?", {text(f.id)});
      if (!stored) return fail(std::move(stored.error()));
      if (!stored->empty()) {
        const Folder& old = stored->front();
        // For a folder already stored, the row's sync position and counts win over the incoming
        // ones: with lastUID 120 stored and 0 in the list, 120 is saved again. Name, role and the
        // like still come from the list. A new folder keeps its incoming values. A changed
        // uidValidity therefore doesn't get in here; reset_folder sets it.
        f.uidValidity = old.uidValidity;
        f.lastUID = old.lastUID;
        f.unreadCount = old.unreadCount;
        f.totalCount = old.totalCount;
      }
      if (auto r = writer.save(f); !r) return r;
    }
    return {};
  });
}

Result<std::optional<Folder>> MailStore::folder(std::string_view account_id, models::FolderRole role) const {
  return with_db(*this, [&](Connection& conn) -> Result<std::optional<Folder>> {
    // With no ORDER BY, if several folders of the account share the role, which one comes first is
    // up to SQLite.
    auto found = records<Folder>(conn, "SELECT * FROM folder WHERE accountId=? AND role=?",
                                 {text(account_id), Value(enum_text(role))});
    if (!found) return fail(std::move(found.error()));
    if (found->empty()) return std::optional<Folder>();
    return std::optional<Folder>(std::move(found->front()));
  });
}

Result<std::vector<Folder>> MailStore::folders(const std::optional<std::string>& account_id) const {
  return with_db(*this, [&](Connection& conn) {
    // Only an absent id lists the folders of all accounts; an empty string is still used as a
    // filter.
    if (account_id)
      return records<Folder>(conn, "SELECT * FROM folder WHERE accountId=?", {Value(*account_id)});
    return records<Folder>(conn, "SELECT * FROM folder");
  });
}

Result<void> MailStore::reset_folder(std::string_view folder_id, int64_t uid_validity) const {
  // Both statements share one transaction, because messages deleted under an old lastUID would
  // leave a folder that looks synchronised up to there yet is empty.
  return in_transaction(*this, [&](Connection& conn) -> Result<void> {
    if (auto r = conn.run("DELETE FROM message WHERE folderId=?", {text(folder_id)}); !r) return r;
    return conn.run("UPDATE folder SET uidValidity=?,lastUID=0,unreadCount=0,totalCount=0 WHERE id=?",
                    {Value(uid_validity), text(folder_id)});
  });
}

Result<void> MailStore::recount_folder(std::string_view folder_id) const {
  return with_db(*this, [&](Connection& conn) {
    // Counts afresh from the message rows instead of adjusting the old numbers: three messages
    // with one unseen give unreadCount 1 and totalCount 3, and an empty folder gives 0 for both.
    return conn.run(
        "UPDATE folder SET unreadCount=(SELECT COUNT(*) FROM message WHERE folderId=folder.id AND isSeen=0),"
        "totalCount=(SELECT COUNT(*) FROM message WHERE folderId=folder.id) WHERE id=?",
        {text(folder_id)});
  });
}

}  // namespace mail_core::store
