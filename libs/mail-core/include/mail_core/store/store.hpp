#pragma once
// The archive: one SQLite connection behind one lock, shared by every thread of a process.
//
// Every operation takes the lock for its whole work and releases it on every path. If an operation ends
// abnormally while holding the lock (an exception unwinding through it, as opposed to an error it reports),
// the handle is poisoned for the rest of the process and every later operation fails at once with
// "Mail archive connection lock was poisoned". Several rows change in one transaction begun with
// "BEGIN DEFERRED" and rolled back on the first error.
//
// "Now" is the clock given at open (the system's unless one is given): task stamps, scan marks, label
// assignments and the date ranges of filters and pending-mail queries all read it.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.hpp"
#include "base/error.hpp"
#include "base/time.hpp"
#include "mail_core/foundation.hpp"
#include "mail_core/labels.hpp"
#include "mail_core/models/account.hpp"
#include "mail_core/models/agents.hpp"
#include "mail_core/models/message.hpp"
#include "mail_core/outbox.hpp"
#include "mail_core/store/queries.hpp"
#include "mail_core/tasks.hpp"

namespace mail_core::sqlite {
class Connection;
}

namespace mail_core::store {

inline constexpr std::string_view kPoisoned = "Mail archive connection lock was poisoned";

// The audit row a tool call opened and the entry that finishes it. Handed to a write, the row is finished in
// the write's own transaction, so a kill or a failure leaves either both or neither: never a change under a
// row that still reads as started. `written` is set once that transaction has committed.
struct AuditFinish {
  int64_t row = 0;
  models::AgentAuditEntry entry;
  bool written = false;
};
inline constexpr int kBusyTimeoutMs = 5000;

// The three server flags of a message.
struct ServerFlags {
  bool seen = false;
  bool flagged = false;
  bool answered = false;
};

// The two flag columns that the application may set on many messages at once.
enum class FlagColumn { isSeen, isFlagged };

class MailStore {
 public:
  // Vets the file's folder and the file privately (context "Secure " + path), opens it (context "Open " +
  // path) and brings the schema up to date. ":memory:" skips the file preparation. The store shares the
  // clock, so a test's clock stays valid for as long as the store (and its moved-to copies) lives; without
  // one the store reads the system clock.
  static Result<MailStore> open(const std::string& path, std::shared_ptr<const Clock> clock = nullptr);
  static Result<MailStore> open_in_memory(std::shared_ptr<const Clock> clock = nullptr);
  // An in-memory archive that starts from image, an archive's bytes as image() gave them, instead of being
  // made statement by statement: the migrations the image lacks are then applied as on any open. An image
  // that cannot be loaded or brought up to date gives a freshly made in-memory archive instead.
  static Result<MailStore> open_in_memory_from(std::string_view image,
                                               std::shared_ptr<const Clock> clock = nullptr);
  // The whole archive as the bytes of a database file (of an in-memory archive: in rollback-journal form).
  Result<std::string> image() const;
  // Takes a freshly opened connection: busy timeout, foreign keys, WAL, migrations.
  static Result<MailStore> initialize(sqlite::Connection conn, std::shared_ptr<const Clock> clock = nullptr);

  MailStore(MailStore&&) noexcept;
  MailStore& operator=(MailStore&&) noexcept;
  ~MailStore();

  // ---- Settings ------------------------------------------------------------------------------------------
  Result<std::optional<std::string>> setting(std::string_view key) const;
  // With a value, inserts or replaces the row; without one, deletes it.
  Result<void> set_setting(std::string_view key, const std::optional<std::string>& value) const;

  // A setting holding a record's JSON text.
  template <class T>
  Result<std::optional<T>> codable_setting(std::string_view key) const;
  template <class T>
  Result<void> set_codable_setting(std::string_view key, const T& value) const;

  // ---- Accounts ------------------------------------------------------------------------------------------
  Result<void> save_account(const models::Account& account) const;
  Result<std::optional<models::Account>> account(std::string_view id) const;
  // Ordered by sortOrder, then display name.
  Result<std::vector<models::Account>> accounts() const;
  // Its folders, messages, label assignments and full-text entries go with it.
  Result<void> delete_account(std::string_view id) const;

  // ---- Folders -------------------------------------------------------------------------------------------
  Result<void> save_folder(const models::Folder& folder) const;
  // Stores an account's folder list as the server gave it, keeping the synchronisation state (uidValidity,
  // lastUID, counts) of folders already stored. Stored folders missing from the list stay.
  Result<void> upsert_folders(const std::vector<models::Folder>& folders) const;
  Result<std::optional<models::Folder>> folder(std::string_view account_id, models::FolderRole role) const;
  Result<std::vector<models::Folder>> folders(
      const std::optional<std::string>& account_id = std::nullopt) const;
  // The server's UIDVALIDITY changed: every message of the folder goes, its state starts again.
  Result<void> reset_folder(std::string_view folder_id, int64_t uid_validity) const;
  Result<void> recount_folder(std::string_view folder_id) const;
  // Brings the search's bitmaps of common words up to date with the rows written since (by any program), in
  // a write of its own: the synchronisation calls it after each pass, so that searches, which never write,
  // rarely find rows to test one by one. Rebuilds them when the archive changed or grew too much.
  Result<void> catch_up_word_bitmaps() const;

  // ---- Messages ------------------------------------------------------------------------------------------
  // New headers are inserted whole; a message already stored only takes the three server flags.
  Result<void> save_messages(const std::vector<models::MailMessage>& messages) const;
  Result<void> update_flags(std::string_view folder_id, const std::map<int64_t, ServerFlags>& flags) const;
  Result<void> set_flag(FlagColumn column, bool value, const std::vector<std::string>& message_ids) const;
  Result<void> update_body(std::string_view message_id, const std::optional<std::string>& text_body,
                           const std::optional<std::string>& html_body,
                           const std::vector<models::AttachmentInfo>& attachments) const;
  // Deletes the folder's messages from `start_uid` up whose UID is not in `keep`.
  Result<void> remove_missing(std::string_view folder_id, const std::set<int64_t>& keep,
                              int64_t start_uid) const;
  Result<void> delete_messages(const std::vector<std::string>& message_ids) const;
  // Files the message under another folder in one statement, keeping its id, labels and body: it is either
  // still where it was or already there, never neither.
  Result<void> move_to_folder(std::string_view message_id, const models::Folder& folder) const;

  // ---- Tasks ---------------------------------------------------------------------------------------------
  // Every task not done, and with `include_recently_done` also those completed in the last 14 days.
  Result<std::vector<tasks::TaskItem>> tasks(bool include_recently_done) const;
  // Stamps updatedAt (and completedAt for a task done, clearing it otherwise) on a copy, then upserts it.
  Result<void> save_task(const tasks::TaskItem& task) const;
  Result<void> delete_task(std::string_view id) const;
  Result<void> mark_scanned(std::string_view message_id, uint64_t task_count) const;
  // The scan mark of each message, in one transaction: a failure part way marks none.
  Result<void> mark_scanned(const std::vector<std::string>& message_ids, uint64_t task_count,
                            base::UtcInstant at, AuditFinish* audit = nullptr) const;
  // How many mails the user sent to each contact: from the writing-style profile when no account set is
  // given and the profile names contacts, else counted over the newest 1000 sent messages' recipients.
  Result<tasks::PriorityContext> priority_context(
      const std::optional<std::set<std::string>>& account_ids = {}) const;

  // ---- Outbox --------------------------------------------------------------------------------------------
  Result<std::optional<outbox::OutboxItem>> outbox_item(std::string_view id) const;
  Result<void> save_outbox(const outbox::OutboxItem& item) const;
  // True when this caller took the row from queued to sending: only that caller may send it.
  Result<bool> claim_outbox(std::string_view id) const;
  Result<void> delete_outbox(std::string_view id) const;
  // True when the row was removed; a row that is sending stays.
  Result<bool> withdraw_outbox(std::string_view id) const;
  // True when the row changed. Back to queued never touches a row that is sending (its sender holds it);
  // failed applies only to a row still sending (the outcome of its sender's attempt).
  Result<bool> set_outbox_status(std::string_view id, outbox::OutboxStatus status,
                                 const std::optional<std::string>& error,
                                 const std::optional<UtcInstant>& send_at) const;
  // Rows left sending by a run that ended become failed with `error`; the number of rows changed.
  Result<int64_t> recover_interrupted_outbox(std::string_view error) const;
  // Every row, earliest send time first.
  Result<std::vector<outbox::OutboxItem>> outbox() const;

  // ---- Agent drafts and audit log ----------------------------------------------------------------------
  // Newest first; without a status every draft, discarded and sent ones included.
  Result<std::vector<models::AgentDraft>> agent_drafts(
      std::optional<models::DraftStatus> status = std::nullopt) const;
  // Inserts the draft, or rewrites every column of the row with its id (a status change saves the whole
  // draft).
  Result<void> save_agent_draft(const models::AgentDraft& draft) const;
  // The one audit writer: appends the entry (its id is ignored, the archive numbers rows) with the caller's
  // time and returns the new row's id. The tool server opens every call with it, and its commit leaves the
  // wait for the disk to the call's finishing commit; `log` is the same insert for the desktop application,
  // which keeps no id and waits for the disk as every other write does.
  Result<int64_t> log_attempt(const models::AgentAuditEntry& entry) const;
  Result<int64_t> log(const models::AgentAuditEntry& entry) const;
  // Rewrites the row `id` with the entry's tool, summary, allowed flag and time. Fails with "Agent audit
  // attempt missing" unless exactly one row changed.
  Result<void> finish_agent_audit(int64_t id, const models::AgentAuditEntry& entry) const;
  // The newest entries by time, at most `limit` of them.
  Result<std::vector<models::AgentAuditEntry>> audit_log(uint64_t limit) const;

  // ---- Message queries, search and contacts -------------------------------------------------------------
  // Newest first, at most the query's limit. The clock's time fixes the filter's date range.
  Result<std::vector<models::MailMessage>> messages(const MessageQuery& query) const;
  Result<std::optional<models::MailMessage>> message(std::string_view id) const;
  Result<std::optional<models::MailMessage>> message_by_message_id_in_account(
      std::string_view account_id, std::string_view message_id) const;
  // The ids among `ids` whose messages match the filter. Any number of ids: they are bound in statements of
  // at most kMatchingIdsChunk placeholders, read in one transaction.
  static constexpr size_t kMatchingIdsChunk = 500;
  Result<std::set<std::string>> matching_ids(const std::vector<std::string>& ids,
                                             const filter::MessageFilter& filter) const;
  // Unread messages in folders of the role, of one account or of all.
  Result<int64_t> unread_count(const std::optional<std::string>& account_id, models::FolderRole role) const;
  // Inbox messages dated at or after `since`, of one account or of all.
  Result<int64_t> received_count(const std::optional<std::string>& account_id, UtcInstant since) const;
  // Messages holding a word that begins with each word of the text, newest first; none without a word.
  Result<std::vector<models::MailMessage>> search(std::string_view text,
                                                  const std::optional<std::set<std::string>>& account_ids,
                                                  uint64_t limit) const;
  // The same with a full-text expression used as it is.
  Result<std::vector<models::MailMessage>> search_pattern(
      std::string_view expression, const std::optional<std::set<std::string>>& account_ids,
      uint64_t limit) const;
  // Inbox messages of the last `days` days not yet answered, leaving out the user's own and automatic
  // senders. Fails with "Invalid days" or "Invalid date range" before reading anything.
  Result<std::vector<models::MailMessage>> awaiting_reply(int64_t days, uint64_t limit) const;
  // Addresses for completion: received senders weigh 1, recipients of sent mail 3; best first.
  Result<std::vector<models::MailAddress>> contact_suggestions(std::string_view text, uint64_t limit) const;
  // The lower-case domains of the recipients of the 5,000 newest sent messages.
  Result<std::set<std::string>> correspondent_domains() const;
  Result<std::vector<models::MailMessage>> messages_without_body(std::string_view folder_id,
                                                                 uint64_t limit) const;
  Result<std::vector<models::MailMessage>> sent_messages_with_body(
      const std::optional<std::set<std::string>>& account_ids, uint64_t limit) const;
  // The list stored under "mail.savedFilters"; empty when never written.
  Result<std::vector<filter::SavedFilter>> saved_filters() const;
  Result<void> set_saved_filters(const std::vector<filter::SavedFilter>& filters) const;
  // ---- end of message queries ----------------------------------------------------------------------------

  // ---- Labels and local cataloguing ----------------------------------------------------------------------
  // (The label record is named in full: inside the class `labels` is the operation below.)
  // Ordered by sortOrder, then name without regard to case.
  Result<std::vector<::mail_core::labels::MailLabel>> labels() const;
  Result<void> save_label(const ::mail_core::labels::MailLabel& label) const;
  // Deletes the label with its assignments and clears it from the saved filters, in one transaction.
  Result<void> delete_label(std::string_view id) const;
  // Adds or removes the label on each distinct e-mail of the list; the number of rows changed. Adding never
  // overrides a user's or an agent's assignment, and turns a local one into theirs.
  Result<int64_t> set_label(const std::vector<models::MailMessage>& messages, std::string_view label_id,
                            bool add, ::mail_core::labels::LabelSource source) const;
  // Each label of `add` on and each of `remove` off every distinct e-mail of the list, in one transaction:
  // a failure or a kill part way has changed nothing.
  Result<void> change_labels(const std::vector<models::MailMessage>& messages,
                             const std::vector<std::string>& add, const std::vector<std::string>& remove,
                             ::mail_core::labels::LabelSource source, base::UtcInstant at,
                             AuditFinish* audit = nullptr) const;
  static constexpr size_t kLabelKeysChunk = 400;
  // Record id to label ids in label order, for the messages that carry any.
  Result<std::map<std::string, std::vector<std::string>>> labels_by_message(
      const std::vector<models::MailMessage>& messages, bool skip_local) const;
  // Unread inbox messages per label.
  Result<std::map<std::string, int64_t>> label_unread_counts() const;
  Result<int64_t> clear_local_labels() const;
  // The newest messages labelled by the user or an agent, with those labels.
  Result<std::vector<std::pair<models::MailMessage, std::vector<std::string>>>> labelled_examples(
      uint64_t limit) const;
  // The newest inbox, archive and other messages since the instant that carry no label at all.
  Result<std::vector<models::MailMessage>> unlabelled_messages(
      const std::optional<std::set<std::string>>& account_ids, UtcInstant since, uint64_t limit) const;
  // Trains the classifier on the archive and assigns its suggestions to unlabelled mail as "local"; the
  // number of messages that got at least one.
  Result<int64_t> catalogue_locally(UtcInstant since, uint64_t limit) const;
  // ---- end of labels
  // ---------------------------------------------------------------------------------------

 private:
  // The connection under the lock (store/direct_access.hpp), for the store's own operations.
  friend struct DirectAccess;
  // The agents' reads (store/agent_reads.hpp) share the lock and the clock.
  friend class AgentReads;
  // The connection, its lock, the poisoned mark and the clock, shared by every thread using the store.
  struct Shared;

  // Access to the connection for the length of one operation, under the lock. Destroying it while an
  // exception unwinds poisons the handle.
  class Db {
   public:
    Db(Db&& other) noexcept;
    Db(const Db&) = delete;
    ~Db();
    sqlite::Connection& conn();

   private:
    friend class MailStore;
    Db(std::unique_lock<std::mutex> lock, Shared* state);
    std::unique_lock<std::mutex> lock_;
    Shared* state_;
    int exceptions_;
  };
  Result<Db> db() const;
  // The clock's current time.
  UtcInstant now() const;

  explicit MailStore(std::unique_ptr<Shared> shared);
  std::unique_ptr<Shared> shared_;
};

// ---------------------------------------------------------------------------------------------------------
// Templates

template <class T>
Result<std::optional<T>> MailStore::codable_setting(std::string_view key) const {
  auto text = setting(key);
  if (!text) return fail(std::move(text.error()));
  if (!*text) return std::optional<T>();
  auto v = codec::from_text<T>(**text);
  if (!v) return fail(std::move(v.error()));
  return std::optional<T>(std::move(*v));
}

template <class T>
Result<void> MailStore::set_codable_setting(std::string_view key, const T& value) const {
  return set_setting(key, codec::to_text(value));
}

}  // namespace mail_core::store
