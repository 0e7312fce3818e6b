// The synchronisation engine: lanes, the pass over every account, and one folder's pass.
#include "mail_sync/engine.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <utility>

#include "mail_sync/imap/mailbox.hpp"
#include "mail_sync/mime/gmime.hpp"
#include "mail_sync/mime/mime.hpp"

namespace mail_sync::engine {

using mail_core::models::Account;
using mail_core::models::Folder;
using mail_core::models::FolderRole;
using mail_core::models::MailMessage;
using mail_core::store::MailStore;

// The number serves twice in a folder's pass: as how many recent headers a folder without state
// fetches, and as how many archived messages have their flags and presence checked. The return
// after the switch covers a value outside the enumerators.
size_t recent_window(FolderRole role) {
  switch (role) {
    case FolderRole::inbox:
    case FolderRole::sent:
      return 300;
    case FolderRole::archive:
    case FolderRole::other:
      return 100;
    case FolderRole::drafts:
    case FolderRole::trash:
    case FolderRole::junk:
      return 50;
  }
  return 100;
}

// ---- Lanes ----------------------------------------------------------------------------------------------

LaneLock::LaneLock(std::shared_ptr<Lane> lane, std::unique_lock<std::mutex> lock)
    : lane_(std::move(lane)), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}

// The moved-from lock has a null lane_, so its destructor marks nothing. The exception count is
// carried over, not taken anew, because it must stay the one from when the lane was locked.
LaneLock::LaneLock(LaneLock&& other) noexcept
    : lane_(std::move(other.lane_)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}

// More exceptions in flight than at locking time means the holder is being unwound, so its work
// stopped midway: locked at 0, a throw makes it 1, and the lane is marked broken. A failure
// returned as a Result leaves the count alone and the lane usable.
LaneLock::~LaneLock() {
  // Marked while still held, so that the next holder cannot miss it.
  if (lane_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) lane_->broken_ = true;
}

// Blocks until the lane is free, then reads broken_ under the mutex, where the destructor of
// LaneLock writes it. The lock carries a shared_ptr to the lane, so the mutex outlives its holder
// even if the account's map entry is erased meanwhile. The lane must therefore be owned by a
// shared_ptr, as lane() makes it.
base::Result<LaneLock> Lane::lock() {
  std::unique_lock<std::mutex> held(mutex_);
  if (broken_) return base::fail(std::string(kLaneBroken));
  return LaneLock(shared_from_this(), std::move(held));
}

MailSyncEngine::MailSyncEngine(std::shared_ptr<const credentials::CredentialStore> credentials,
                               EngineOptions options)
    : credentials_(std::move(credentials)), options_(std::move(options)) {}

// Finds the account's lane or creates it on first use. The map's mutex is held only for this
// lookup and not while waiting for a lane, so a long pass on one account does not hold up the
// others.
base::Result<std::shared_ptr<Lane>> MailSyncEngine::lane(std::string_view account_id) {
  std::unique_lock<std::mutex> held(map_.mutex);
  if (map_.broken) return base::fail(std::string(kLaneMapBroken));
  // An exception here (out of memory) leaves the map's state unknown: it is marked broken for good.
  struct Mark {
    // Declared after the lock, so it is destroyed first and sets broken while the map's mutex is
    // still held.
    LaneMap& map;
    int exceptions = std::uncaught_exceptions();
    ~Mark() {
      if (std::uncaught_exceptions() > exceptions) map.broken = true;
    }
  } mark{map_};
  // operator[] leaves a null pointer for a new account, which the next line fills.
  auto& slot = map_.lanes[std::string(account_id)];
  if (!slot) slot = std::make_shared<Lane>();
  return slot;
}

base::Result<LaneLock> MailSyncEngine::lock_lane(std::string_view account_id) {
  auto handle = lane(account_id);
  if (!handle) return base::fail(std::move(handle.error()));
  return (*handle)->lock();
}

// Turns a missing password into the error kNoPassword, so callers have one failure path. Code that
// must tell missing from failed asks credentials_ directly, as update_account does.
base::Result<mail_core::SecretString> MailSyncEngine::password(std::string_view account_id) const {
  auto stored = credentials_->password(account_id);
  if (!stored) return base::fail(std::move(stored.error()));
  if (!*stored) return base::fail(std::string(kNoPassword));
  return std::move(**stored);
}

// ---- Passes ---------------------------------------------------------------------------------------------

namespace {
// The pass wrote new and deleted rows (and fetched bodies since the last pass did): the search's bitmaps
// of common words take them in now, on this thread, not at the next keystroke. They only speed up search,
// which reads the full-text index while they lag, so a failure here (the archive busy) fails no pass.
void catch_up_search(const MailStore& store) {
  (void)store.catch_up_word_bitmaps();
}
}  // namespace

// An account that fails adds a line to the errors and the loop goes on to the next. The call
// itself fails only when the account list cannot be read.
base::Result<SyncReport> MailSyncEngine::synchronize_all(const MailStore& store) {
  auto accounts = store.accounts();
  if (!accounts) return base::fail(std::move(accounts.error()));
  SyncReport report;
  for (const Account& account : *accounts) {
    auto outcome = account_pass(store, account.id);
    if (outcome) {
      report.new_count += *outcome;
    } else {
      report.errors.push_back(account.displayName + ": " + outcome.error().to_string());
    }
  }
  return report;
}

// Holds the lane from before the account is read until its result is saved. A failure to get the
// lane or find the account returns before the stamping below, so it leaves no lastError.
base::Result<uint64_t> MailSyncEngine::account_pass(const MailStore& store, std::string_view account_id) {
  auto held = lock_lane(account_id);
  if (!held) return base::fail(std::move(held.error()));
  auto account = store.account(account_id);
  if (!account) return base::fail(std::move(account.error()));
  if (!*account) return base::fail(std::string(kAccountNotFound));

  // Every early return inside this lambda ends in outcome, so the search catch-up and the stamping
  // below run after a failed pass too. The session and the password are gone by then.
  auto outcome = [&]() -> base::Result<uint64_t> {
    // Declared before the session: the session closes first, then the password is wiped.
    auto secret = password(account_id);
    if (!secret) return base::fail(std::move(secret.error()));
    auto session = imap::TlsImapSession::connect(**account, *secret, options_.connect, options_.session);
    if (!session) return base::fail(std::move(session.error()));
    auto listed = session->folders(account_id);
    if (!listed) return base::fail(std::move(listed.error()));
    if (auto saved = store.upsert_folders(*listed); !saved) return base::fail(std::move(saved.error()));
    // Read back after the upsert because a folder's pass starts from the archive's row, with its
    // lastUID and UIDVALIDITY.
    auto archived = store.folders(std::string(account_id));
    if (!archived) return base::fail(std::move(archived.error()));
    // The archive keeps folders the server no longer lists (their mail stays readable); selecting one would
    // fail and end the pass before the folders after it every time, so only listed folders are visited.
    std::set<std::string> listed_paths;
    for (const Folder& f : *listed)
      listed_paths.insert(f.path);
    uint64_t total = 0;
    for (const Folder& folder : *archived) {
      // Folders with the role other are left out of the account's pass; synchronize_folder handles
      // them one at a time.
      if (folder.role == FolderRole::other || !listed_paths.contains(folder.path)) continue;
      // The first folder that fails ends the pass. What earlier folders saved stays in the
      // archive, but their count is dropped in favour of the error.
      auto count = synchronize_folder_session(store, folder, *session);
      // The folder's name goes into the account's lastError: without it the user cannot tell which one.
      if (!count) return base::fail(std::move(count.error()).context("Cartella " + folder.path));
      total += *count;
    }
    return total;
  }();
  catch_up_search(store);

  // Read again after the network work, so that the stamp goes onto the row as it is now. If the
  // account is gone there is nothing to stamp.
  auto current = store.account(account_id);
  if (!current) return base::fail(std::move(current.error()));
  if (!*current) return outcome;
  Account stamped = std::move(**current);
  const base::Clock& clock = options_.clock != nullptr ? *options_.clock : base::system_clock();
  // A failed pass is stamped as well, so lastSyncAt tells when a pass last ended, not when one
  // last succeeded. lastError tells the two apart, and a good pass clears it.
  stamped.lastSyncAt = clock.now();
  stamped.lastError = outcome ? std::nullopt : std::optional<std::string>(outcome.error().to_string());
  // If the stamp cannot be saved, that error replaces the pass's own outcome, even a good one.
  if (auto saved = store.save_account(stamped); !saved) return base::fail(std::move(saved.error()));
  return outcome;
}

// Synchronises one folder, whatever its role, over a session of its own. Unlike account_pass it
// does not refresh the folder list or stamp the account. It takes the account's lane, whose mutex
// is not recursive, so a caller already holding that lane would block.
base::Result<uint64_t> MailSyncEngine::synchronize_folder(const MailStore& store, const Folder& folder) {
  auto held = lock_lane(folder.accountId);
  if (!held) return base::fail(std::move(held.error()));
  auto account = store.account(folder.accountId);
  if (!account) return base::fail(std::move(account.error()));
  if (!*account) return base::fail(std::string(kAccountNotFound));
  auto secret = password(folder.accountId);
  if (!secret) return base::fail(std::move(secret.error()));
  auto session = imap::TlsImapSession::connect(**account, *secret, options_.connect, options_.session);
  if (!session) return base::fail(std::move(session.error()));
  auto archived = store.folders(folder.accountId);
  if (!archived) return base::fail(std::move(archived.error()));
  // Only the id of the caller's folder is used. Its lastUID and UIDVALIDITY may be out of date, so
  // the pass works from the archive's row.
  auto found =
      std::find_if(archived->begin(), archived->end(), [&](const Folder& f) { return f.id == folder.id; });
  if (found == archived->end()) return base::fail(base::Error(std::string(kFolderNotFound), kFolderFailure));
  auto count = synchronize_folder_session(store, *found, *session);
  catch_up_search(store);
  return count;
}

// Runs in a fixed order: new headers, flags, deletions, then the folder's row. It takes no lane
// itself; both callers in this file hold it. The result is the number of new messages, or 0 for a
// folder that had no state yet.
base::Result<uint64_t> synchronize_folder_session(const MailStore& store, const Folder& archived,
                                                  imap::TlsImapSession& session) {
  auto selected = session.select(archived.path, /*read_only=*/false);
  if (!selected) return base::fail(std::move(selected.error()));
  Folder folder = archived;
  // The server has renumbered the folder, so the stored UIDs mean nothing now. The local copy is
  // cleared along with the store, because lastUID 0 is what sends the code below down the
  // first-time path.
  if (int64_t{selected->uidValidity} != folder.uidValidity) {
    if (auto r = store.reset_folder(folder.id, selected->uidValidity); !r)
      return base::fail(std::move(r.error()));
    folder.uidValidity = selected->uidValidity;
    folder.lastUID = 0;
    folder.unreadCount = 0;
    folder.totalCount = 0;
  }
  // Nothing to fetch or compare. With lastUID back at 0, the next mail is read through
  // recent_headers and is not counted as new.
  if (selected->exists == 0) {
    if (auto r = store.remove_missing(folder.id, {}, 0); !r) return base::fail(std::move(r.error()));
    folder.lastUID = 0;
    if (auto r = store.save_folder(folder); !r) return base::fail(std::move(r.error()));
    if (auto r = store.recount_folder(folder.id); !r) return base::fail(std::move(r.error()));
    return uint64_t{0};
  }

  const size_t window = recent_window(folder.role);
  // Kept for the return value: a first pass that archives 300 inbox headers reports 0 new
  // messages, while a later one that finds 4 reports 4.
  const bool had_state = folder.lastUID > 0;
  base::Result<std::vector<imap::Header>> headers;
  if (folder.lastUID > 0) {
    // The cast below would wrap: 4294967296 would turn into 0 and the fetch would start from the
    // beginning.
    if (folder.lastUID > int64_t{UINT32_MAX}) return base::fail(std::string(kBadLocalUid));
    // lastUID later moves to the highest UID returned here, so a lower one that this call left out
    // is not asked for again.
    headers = session.new_headers(static_cast<uint32_t>(folder.lastUID), kNewHeaderBatch);
  } else if (folder.lastUID == 0) {
    headers = session.recent_headers(selected->exists, window);
  } else {
    return base::fail(std::string(kBadLocalUid));
  }
  if (!headers) return base::fail(std::move(headers.error()));
  // Without the MIME library every header would be archived as unreadable, and the folder's last UID moved
  // past them for good: the sync stops here instead, and says why.
  if (!headers->empty()) {
    if (auto r = mime::gmime::ready(); !r) return base::fail(std::move(r.error()));
  }

  std::vector<MailMessage> fresh;
  fresh.reserve(headers->size());
  // Starts from the stored value, so an empty batch leaves the mark where it is and a lower UID
  // cannot pull it back.
  int64_t highest = folder.lastUID;
  for (const imap::Header& h : *headers) {
    fresh.push_back(mime::parse_header(h.raw, folder, h.uid, h.received, h.flags.seen, h.flags.flagged,
                                       h.flags.answered));
    highest = std::max<int64_t>(highest, h.uid);
  }
  if (auto r = store.save_messages(fresh); !r) return base::fail(std::move(r.error()));

  // The flag window: the newest archived messages, re-read for flags and checked for deletions.
  mail_core::store::MessageQuery query;
  // Queried after save_messages, so the new messages take part: with a window of 300 and 4
  // arrivals, up to 296 older ones are checked with them.
  query.folder_id = folder.id;
  query.limit = window;
  auto recent = store.messages(query);
  if (!recent) return base::fail(std::move(recent.error()));
  std::vector<uint32_t> uids;
  uids.reserve(recent->size());
  for (const MailMessage& m : *recent) {
    auto uid = imap::uid(m);
    if (!uid) return base::fail(std::move(uid.error()));
    uids.push_back(*uid);
  }
  auto flags = session.flags(uids);
  if (!flags) return base::fail(std::move(flags.error()));
  std::map<int64_t, mail_core::store::ServerFlags> table;
  for (const auto& [uid, f] : *flags)
    table[uid] = {f.seen, f.flagged, f.answered};
  if (auto r = store.update_flags(folder.id, table); !r) return base::fail(std::move(r.error()));
  std::vector<std::string> gone;
  for (const MailMessage& m : *recent) {
    // A UID that was asked for and is missing from the answer has been removed on the server.
    // Messages older than the window are not asked about, so their deletion goes unnoticed here.
    if (!flags->contains(static_cast<uint32_t>(m.uid))) gone.push_back(m.id);
  }
  if (!gone.empty()) {
    if (auto r = store.delete_messages(gone); !r) return base::fail(std::move(r.error()));
  }

  // The new lastUID is stored after everything else has worked. If an earlier step fails, the old
  // mark remains and the next pass fetches the same headers again.
  folder.lastUID = highest;
  if (auto r = store.save_folder(folder); !r) return base::fail(std::move(r.error()));
  if (auto r = store.recount_folder(folder.id); !r) return base::fail(std::move(r.error()));
  return had_state ? uint64_t{fresh.size()} : uint64_t{0};
}

// ---- Checks shared by the message operations ------------------------------------------------------------

base::Result<void> validate_cached_message(const MailStore& store, const MailMessage& message) {
  // Compares the caller's copy with the archive by identity: account, folder, UID, Message-ID,
  // date, subject and sender. Flags are left out on purpose of the test, so a message that was
  // merely marked read since the copy was taken still passes.
  auto stored = store.message(message.id);
  if (!stored) return base::fail(std::move(stored.error()));
  if (!*stored) return base::fail(base::Error(std::string(kMessageGone), kMessageFailure));
  const MailMessage& a = **stored;
  bool same = a.accountId == message.accountId && a.folderId == message.folderId && a.uid == message.uid &&
              a.messageId == message.messageId && a.date.unix_millis() == message.date.unix_millis() &&
              a.subject == message.subject && a.fromAddress == message.fromAddress &&
              a.fromName == message.fromName;
  if (!same) return base::fail(base::Error(std::string(kMessageChanged), kMessageFailure));
  return {};
}

// The archive's half of a deletion or move. Call it after the server has done its part, as
// delete_group and move_group do; the recount then brings the folder's numbers in line with the
// rows left.
base::Result<void> remove_local(const MailStore& store, const Folder& folder,
                                const std::vector<const MailMessage*>& messages) {
  std::vector<std::string> ids;
  ids.reserve(messages.size());
  for (const MailMessage* m : messages)
    ids.push_back(m->id);
  if (auto r = store.delete_messages(ids); !r) return base::fail(std::move(r.error()));
  return store.recount_folder(folder.id);
}

}  // namespace mail_sync::engine
