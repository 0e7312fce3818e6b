// Server work on chosen messages and on one account: reads, flags, moves, deletions, account upkeep, and
// the inbox watch. The server is always changed first and the archive second, so that a failed server step
// leaves the archive as it was.
#include <algorithm>
#include <map>
#include <utility>

#include "mail_sync/engine.hpp"
#include "mail_sync/imap/mailbox.hpp"

namespace mail_sync::engine {

using mail_core::SecretString;
using mail_core::models::Account;
using mail_core::models::AttachmentInfo;
using mail_core::models::Folder;
using mail_core::models::FolderRole;
using mail_core::models::MailMessage;
using mail_core::store::MailStore;

namespace {

// Searches the given account's folders only, so an id that belongs to another account counts as
// not found.
base::Result<Folder> find_folder(const MailStore& store, std::string_view account_id,
                                 std::string_view folder_id) {
  auto folders = store.folders(std::string(account_id));
  if (!folders) return base::fail(std::move(folders.error()));
  for (Folder& f : *folders)
    if (f.id == folder_id) return std::move(f);
  return base::fail(base::Error(std::string(kFolderNotFound), kFolderFailure));
}

// Separates a failed read, whose error is passed on, from an account that does not exist.
base::Result<Account> find_account(const MailStore& store, std::string_view account_id) {
  auto account = store.account(account_id);
  if (!account) return base::fail(std::move(account.error()));
  if (!*account) return base::fail(std::string(kAccountNotFound));
  return std::move(**account);
}

// Every message of a group belongs to the folder, and the caller's copies still match the archive.
base::Result<void> check_group(const MailStore& store, const Folder& folder, const Messages& messages) {
  // The whole group is tested for membership before the first archive read, so a mixed group is
  // refused without touching the store. One bad message refuses the group.
  for (const MailMessage* m : messages)
    if (m->accountId != folder.accountId || m->folderId != folder.id)
      return base::fail(base::Error(std::string(kNotInFolder), kFolderFailure));
  for (const MailMessage* m : messages)
    if (auto valid = validate_cached_message(store, *m); !valid) return base::fail(std::move(valid.error()));
  return {};
}

// All or nothing: a single message without a usable UID fails the group, so no server command goes
// out for part of it.
base::Result<std::vector<uint32_t>> uids_of(const Messages& messages) {
  std::vector<uint32_t> uids;
  uids.reserve(messages.size());
  for (const MailMessage* m : messages) {
    auto uid = imap::uid(*m);
    if (!uid) return base::fail(std::move(uid.error()));
    uids.push_back(*uid);
  }
  return uids;
}

// SELECT (or EXAMINE) the folder and refuse UIDs that belong to an older incarnation of it.
base::Result<void> select_checked(imap::TlsImapSession& session, const Folder& folder, bool read_only) {
  auto selected = session.select(folder.path, read_only);
  if (!selected) return base::fail(std::move(selected.error()));
  if (int64_t{selected->uidValidity} != folder.uidValidity)
    return base::fail(base::Error(std::string(kUidValidityChanged), kFolderFailure));
  return {};
}

}  // namespace

// The user's name for a role, put into the error text of move_group. The role other and a value
// outside the enumerators both end at the general word after the switch.
std::string_view role_name(FolderRole role) {
  switch (role) {
    case FolderRole::inbox:
      return "In arrivo";
    case FolderRole::sent:
      return "Inviata";
    case FolderRole::drafts:
      return "Bozze";
    case FolderRole::archive:
      return "Archivio";
    case FolderRole::trash:
      return "Cestino";
    case FolderRole::junk:
      return "Spam";
    case FolderRole::other:
      break;
  }
  return "Cartella";
}

// ---- Single-message reads -------------------------------------------------------------------------------

base::Result<std::string> MailSyncEngine::raw_message(const MailStore& store, const MailMessage& message) {
  // Takes no lane: the three callers below already hold it, and locking the same mutex again on
  // one thread would hang. A new caller has to lock first.
  auto account = find_account(store, message.accountId);
  if (!account) return base::fail(std::move(account.error()));
  auto folder = find_folder(store, message.accountId, message.folderId);
  if (!folder) return base::fail(std::move(folder.error()));
  // A copy that no longer matches the archive is refused before the password is read or a
  // connection opened.
  if (auto valid = validate_cached_message(store, message); !valid)
    return base::fail(std::move(valid.error()));
  auto secret = password(message.accountId);
  if (!secret) return base::fail(std::move(secret.error()));
  auto session = imap::TlsImapSession::connect(*account, *secret, options_.connect, options_.session);
  if (!session) return base::fail(std::move(session.error()));
  // Opened read-only, so that downloading the message cannot set its \Seen flag on the server.
  if (auto selected = select_checked(*session, *folder, /*read_only=*/true); !selected)
    return base::fail(std::move(selected.error()));
  auto uid = imap::uid(message);
  if (!uid) return base::fail(std::move(uid.error()));
  auto raw = session->body(*uid);
  if (!raw) return base::fail(std::move(raw.error()));
  // The command worked but the server has no message under this UID.
  if (!*raw) return base::fail(base::Error(std::string(kNotOnServer), kMessageFailure));
  return std::move(**raw);
}

// Downloads the message, parses it and stores text, HTML and attachment list. The lane is held
// throughout, so no pass can delete the row between the download and the update.
base::Result<MailMessage> MailSyncEngine::fetch_body(const MailStore& store, const MailMessage& message) {
  auto held = lock_lane(message.accountId);
  if (!held) return base::fail(std::move(held.error()));
  auto raw = raw_message(store, message);
  if (!raw) return base::fail(std::move(raw.error()));
  auto parsed = mime::parse_body(*raw);
  if (!parsed) return base::fail(std::move(parsed.error()));
  if (auto stored = store.update_body(message.id, parsed->text, parsed->html, parsed->attachments); !stored)
    return base::fail(std::move(stored.error()));
  // The result is the archive's row after the update, not the caller's copy with a body added, so
  // it also carries flags that changed in the meantime.
  auto reread = store.message(message.id);
  if (!reread) return base::fail(std::move(reread.error()));
  if (!*reread) return base::fail(base::Error(std::string(kNotInArchive), kMessageFailure));
  return std::move(**reread);
}

base::Result<std::vector<mime::InlineImage>> MailSyncEngine::inline_images(const MailStore& store,
                                                                           const MailMessage& message) {
  // Downloads the whole message again at each call; nothing is written to the archive.
  auto held = lock_lane(message.accountId);
  if (!held) return base::fail(std::move(held.error()));
  auto raw = raw_message(store, message);
  if (!raw) return base::fail(std::move(raw.error()));
  return mime::inline_images(*raw);
}

base::Result<std::string> MailSyncEngine::attachment_bytes(const MailStore& store, const MailMessage& message,
                                                           const AttachmentInfo& attachment) {
  // The whole message is fetched and the part is cut out locally by its section, so asking for two
  // attachments of one message downloads it twice.
  auto held = lock_lane(message.accountId);
  if (!held) return base::fail(std::move(held.error()));
  auto raw = raw_message(store, message);
  if (!raw) return base::fail(std::move(raw.error()));
  return mime::attachment_bytes(*raw, attachment.section);
}

// ---- Flags ----------------------------------------------------------------------------------------------

base::Result<void> MailSyncEngine::set_flag(const MailStore& store, const std::vector<MailMessage>& messages,
                                            MessageFlag flag, bool value) {
  // One group per folder, because a UID command works on the selected folder. The groups hold
  // pointers into the caller's vector, which must stay unchanged until the call returns.
  std::map<std::string, Messages> groups;
  for (const MailMessage& m : messages)
    groups[m.folderId].push_back(&m);
  for (const auto& [folder_id, group] : groups) {
    // Taken from the first message alone. check_group below compares the others with the folder's
    // account and refuses a mixed group.
    const std::string& account_id = group.front()->accountId;
    // Released at the end of each round. Kept longer, it would block the next round whenever two
    // folders belong to the same account.
    auto held = lock_lane(account_id);
    // Here and below, the first failure ends the call. Groups finished earlier stay changed, on
    // the server and in the archive.
    if (!held) return base::fail(std::move(held.error()));
    auto account = find_account(store, account_id);
    if (!account) return base::fail(std::move(account.error()));
    auto folder = find_folder(store, account_id, folder_id);
    if (!folder) return base::fail(std::move(folder.error()));
    if (auto checked = check_group(store, *folder, group); !checked)
      return base::fail(std::move(checked.error()));
    auto secret = password(account_id);
    if (!secret) return base::fail(std::move(secret.error()));
    auto session = imap::TlsImapSession::connect(*account, *secret, options_.connect, options_.session);
    if (!session) return base::fail(std::move(session.error()));
    if (auto selected = select_checked(*session, *folder, /*read_only=*/false); !selected)
      return base::fail(std::move(selected.error()));
    auto uids = uids_of(group);
    if (!uids) return base::fail(std::move(uids.error()));
    if (auto set = session->set_flag(*uids, flag, value); !set) return base::fail(std::move(set.error()));

    if (flag == MessageFlag::answered) {
      // Another client may have changed the message meanwhile: the archive takes what the server holds.
      auto flags = session->flags(*uids);
      if (!flags) return base::fail(std::move(flags.error()));
      std::map<int64_t, mail_core::store::ServerFlags> table;
      for (const auto& [uid, state] : *flags)
        table[uid] = {state.seen, state.flagged, state.answered};
      if (auto updated = store.update_flags(folder->id, table); !updated)
        return base::fail(std::move(updated.error()));
    } else {
      // The server has accepted the new value, so it is written to the archive for these ids
      // without reading the flags back.
      std::vector<std::string> ids;
      for (const MailMessage* m : group)
        ids.push_back(m->id);
      // MessageFlag::answered went the other way above, so whatever is not seen is treated as
      // flagged.
      auto column = flag == MessageFlag::seen ? mail_core::store::FlagColumn::isSeen
                                              : mail_core::store::FlagColumn::isFlagged;
      if (auto updated = store.set_flag(column, value, ids); !updated)
        return base::fail(std::move(updated.error()));
    }
    // A changed seen flag alters the unread number, so the folder is counted again before the next
    // group.
    if (auto counted = store.recount_folder(folder->id); !counted)
      return base::fail(std::move(counted.error()));
  }
  return {};
}

// ---- Moves and deletions --------------------------------------------------------------------------------

base::Result<void> MailSyncEngine::for_each_group(const MailStore& store,
                                                  const std::vector<MailMessage>& messages,
                                                  const GroupStep& step) {
  // std::string orders by unsigned bytes, which is the order accounts and folders are visited in.
  std::map<std::string, std::map<std::string, Messages>> accounts;
  // Grouped by account, then folder, so that each account needs one lane, one password and one
  // connection: five messages in two folders of one account make one session and two steps. The
  // pointers refer to the caller's vector.
  for (const MailMessage& m : messages)
    accounts[m.accountId][m.folderId].push_back(&m);

  // The first error is kept and later ones are dropped, while the loop carries on. An error from
  // this call therefore does not mean that nothing was done: other groups may have gone through.
  std::optional<base::Error> first;
  auto note = [&](base::Error error) {
    if (!first) first = std::move(error);
  };
  for (const auto& [account_id, folders] : accounts) {
    // Held for the account's whole round and released before the next, so two lanes are not held
    // at once.
    auto held = lock_lane(account_id);
    if (!held) {
      note(std::move(held.error()));
      continue;
    }
    auto account = find_account(store, account_id);
    if (!account) {
      note(std::move(account.error()));
      continue;
    }
    // Declared before the session: the session closes first, then the password is wiped.
    auto secret = password(account_id);
    if (!secret) {
      note(std::move(secret.error()));
      continue;
    }
    auto session = imap::TlsImapSession::connect(*account, *secret, options_.connect, options_.session);
    if (!session) {
      note(std::move(session.error()));
      continue;
    }
    auto archived = store.folders(account_id);
    if (!archived) {
      note(std::move(archived.error()));
      continue;
    }
    for (const auto& [folder_id, group] : folders) {
      auto found = std::find_if(archived->begin(), archived->end(),
                                [&id = folder_id](const Folder& f) { return f.id == id; });
      if (found == archived->end()) {
        note(base::Error(std::string(kFolderNotFound), kFolderFailure));
        continue;
      }
      // A failed step does not stop the account's other folders, which share the session. For this
      // reason each step must select its own folder and not rely on what the previous one left
      // selected.
      if (auto done = step(store, *session, *found, group); !done) note(std::move(done.error()));
    }
  }
  if (first) return base::fail(std::move(*first));
  return {};
}

// One group's permanent deletion. All checks come first, then the server marks and expunges, and
// the archive's rows go last.
base::Result<void> delete_group(const MailStore& store, imap::TlsImapSession& session, const Folder& folder,
                                const Messages& messages) {
  if (auto checked = check_group(store, folder, messages); !checked)
    return base::fail(std::move(checked.error()));
  auto uids = uids_of(messages);
  if (!uids) return base::fail(std::move(uids.error()));
  if (auto selected = select_checked(session, folder, /*read_only=*/false); !selected)
    return base::fail(std::move(selected.error()));
  // Asked before mark_deleted, so that a refusal leaves no \Deleted marks on the server.
  auto uidplus = session.has_capability("UIDPLUS");
  if (!uidplus) return base::fail(std::move(uidplus.error()));
  // Without UIDPLUS only a plain EXPUNGE exists, which would also remove what other clients marked.
  if (!*uidplus) return base::fail(std::string(imap::kNoUidplus));
  if (auto marked = session.mark_deleted(*uids); !marked) return base::fail(std::move(marked.error()));
  if (auto gone = session.expunge(*uids, true); !gone) return base::fail(std::move(gone.error()));
  return remove_local(store, folder, messages);
}

// Moves one group to the account's folder with the given role. It uses MOVE where the server has
// it, and otherwise copies, marks and expunges.
base::Result<void> move_group(const MailStore& store, imap::TlsImapSession& session, const Folder& source,
                              const Messages& messages, FolderRole destination) {
  auto target = store.folder(source.accountId, destination);
  if (!target) return base::fail(std::move(target.error()));
  // Tested before the case where nothing has to move, so outdated copies are reported there too.
  if (auto checked = check_group(store, source, messages); !checked)
    return base::fail(std::move(checked.error()));
  // Two cases meet here: the account has no folder with that role, or the messages are already in
  // it. Moving mail from the trash to the trash succeeds and changes nothing; moving inbox mail to
  // a trash that is not known gives the error with "Cestino" in it.
  if (!*target || (*target)->id == source.id) {
    // Already where they were sent, trash included: emptying the trash is a deletion, which only the
    // explicit, confirmed delete does. A selection that mixes folders must never lose mail by moving.
    if (source.role == destination) return {};
    return base::fail("Cartella " + std::string(role_name(destination)) +
                      " non trovata nella casella: sincronizzare e riprovare");
  }
  const Folder& dest = **target;
  // The session is logged in to the source's account, where the path of another account's folder
  // would be missing or name a different one.
  if (dest.accountId != source.accountId) return base::fail(std::string(kForeignDestination));
  auto uids = uids_of(messages);
  if (!uids) return base::fail(std::move(uids.error()));
  if (auto selected = select_checked(session, source, /*read_only=*/false); !selected)
    return base::fail(std::move(selected.error()));
  auto has_move = session.has_capability("MOVE");
  if (!has_move) return base::fail(std::move(has_move.error()));
  if (*has_move) {
    if (auto moved = session.uid_move(*uids, dest.path); !moved) return base::fail(std::move(moved.error()));
  } else {
    // Asked before the copy: a server without UIDPLUS is refused while the destination is still
    // untouched, so no duplicates stay behind.
    auto uidplus = session.has_capability("UIDPLUS");
    if (!uidplus) return base::fail(std::move(uidplus.error()));
    if (!*uidplus) return base::fail(std::string(kNoSafeMove));
    // The originals are marked only after the copy has succeeded, so a failed copy leaves them as
    // they were.
    if (auto copied = session.uid_copy(*uids, dest.path); !copied)
      return base::fail(std::move(copied.error()));
    if (auto marked = session.mark_deleted(*uids); !marked) return base::fail(std::move(marked.error()));
    if (auto gone = session.expunge(*uids, true); !gone) return base::fail(std::move(gone.error()));
  }
  // The copies in the destination arrive with its next synchronisation.
  return remove_local(store, source, messages);
}

GroupStep move_step(FolderRole destination) {
  // The role is captured by value, because for_each_group runs the step after this function has
  // returned.
  return [destination](const MailStore& store, imap::TlsImapSession& session, const Folder& folder,
                       const Messages& messages) {
    return move_group(store, session, folder, messages, destination);
  };
}

// ---- Accounts -------------------------------------------------------------------------------------------

base::Result<void> MailSyncEngine::update_account(const MailStore& store, const Account& account,
                                                  const std::optional<SecretString>& new_password) {
  // The password and the account's record live in two places with no common transaction. The
  // password is written first and put back if the record cannot be saved. The lane keeps a pass
  // from connecting with the new password and the old record in between.
  auto held = lock_lane(account.id);
  if (!held) return base::fail(std::move(held.error()));
  // An absent or empty password means the stored one stays, and the keychain is not touched.
  bool replacing = new_password && !new_password->empty();
  std::optional<SecretString> previous;
  if (replacing) {
    // Asked directly and not through password(), since having no earlier password is no error
    // here. It decides how to undo: restore the old one, or delete the new one if there was none.
    auto current = credentials_->password(account.id);
    if (!current) return base::fail(std::move(current.error()));
    previous = std::move(*current);
    if (auto stored = credentials_->set_password(account.id, *new_password); !stored)
      return base::fail(std::move(stored.error()));
  }
  auto saved = store.save_account(account);
  if (!saved) {
    if (replacing) {
      // Best effort: the record's failure is what the caller needs to hear about.
      if (previous)
        (void)credentials_->set_password(account.id, *previous);
      else
        (void)credentials_->delete_password(account.id);
    }
    return base::fail(std::move(saved.error()).context(std::string(kAccountSaveFailed)));
  }
  return {};
}

// The inner scope gives the lane back before the map's mutex is taken, so the two are not held
// together.
base::Result<void> MailSyncEngine::remove_account(const MailStore& store, const Account& account) {
  {
    auto held = lock_lane(account.id);
    if (!held) return base::fail(std::move(held.error()));
    // The password goes first. If the keychain refuses, the account and its mail are still in the
    // archive and the removal can be tried again.
    if (auto deleted = credentials_->delete_password(account.id); !deleted)
      return base::fail(std::move(deleted.error()));
    if (auto removed = store.delete_account(account.id); !removed)
      return base::fail(std::move(removed.error()).context(std::string(kAccountDataDeleteFailed)));
  }
  // A broken map is left alone, since its contents are in doubt and lane() refuses to use it
  // anyway. Another thread still waiting for the erased lane keeps it alive through its own
  // shared_ptr.
  if (!map_.broken.load()) {
    std::lock_guard lock(map_.mutex);
    map_.lanes.erase(account.id);
  }
  return {};
}

// Uses the account and password it is given and neither reads nor writes the archive or the
// keychain, so settings can be tried before they are saved. Both IMAP and SMTP must work for it to
// succeed.
base::Result<void> MailSyncEngine::test_connection(const Account& account, const SecretString& secret) {
  auto session = imap::TlsImapSession::connect(account, secret, options_.connect, options_.session);
  if (!session) return base::fail(std::move(session.error()));
  // Listing the folders shows that the account is usable beyond the login; the list itself is
  // dropped.
  if (auto listed = session->folders(account.id); !listed)
    return base::fail(std::move(listed.error()).context(std::string(kFolderListUnavailable)));
  return smtp::test_connection(account, secret, options_.smtp);
}

// ---- Delivery -------------------------------------------------------------------------------------------

base::Result<delivery::DeliveryOutcome> MailSyncEngine::send_and_archive(const MailStore& store,
                                                                         const smtp::OutgoingMail& mail,
                                                                         const MailMessage* replied) {
  // The lane is held until the delivery is over, so no pass of this account runs between the send,
  // the Sent copy and the flag update.
  auto held = lock_lane(mail.accountId);
  if (!held) return base::fail(std::move(held.error()));
  auto account = store.account(mail.accountId);
  if (!account) return base::fail(std::move(account.error()));
  if (!*account) return base::fail(std::string(delivery::kSendingAccountNotFound));
  const base::Clock& clock = options_.clock != nullptr ? *options_.clock : base::system_clock();
  // Built before the password is read or any server contacted: a mail that cannot be built fails
  // with nothing sent.
  auto built = smtp::build_message(**account, mail, clock);
  if (!built) return base::fail(std::move(built.error()));
  auto secret = password(mail.accountId);
  if (!secret) return base::fail(std::move(secret.error()));
  // The same account serves as the SMTP sender and as the IMAP account whose folders are listed,
  // which is what the delivery's check on the Sent folder expects.
  delivery::DeliveryContext context{**account, *secret, store, mail, replied};
  delivery::DeliveryOptions options{options_.connect, options_.session, options_.smtp, options_.clock};
  return delivery::deliver_prepared_with(*built, **account, *secret, context, options);
}

// ---- Inbox watch ----------------------------------------------------------------------------------------

base::Result<void> MailSyncEngine::watch_inbox(const MailStore& store, std::string_view account_id,
                                               const std::atomic<bool>& stop,
                                               const std::function<void()>& on_change) {
  // Blocks the calling thread until stop is set, which is the one successful end; a failed step
  // returns its error. It takes no lane, because holding one for the whole watch would shut out
  // passes, moves and sends on this account. on_change may therefore call functions that lock the
  // lane.
  auto account = find_account(store, account_id);
  if (!account) return base::fail(std::move(account.error()));
  auto folders = store.folders(std::string(account_id));
  if (!folders) return base::fail(std::move(folders.error()));
  // The name IMAP reserves for the inbox, used when the archive has no folder with that role, as
  // before an account's first pass.
  std::string inbox = "INBOX";
  for (const Folder& f : *folders)
    if (f.role == FolderRole::inbox) {
      inbox = f.path;
      break;
    }
  // The lambda ends the life of this password copy as soon as the connection is made, instead of
  // keeping it for the whole watch.
  auto session = [&]() -> base::Result<imap::TlsImapSession> {
    auto secret = password(account_id);
    if (!secret) return base::fail(std::move(secret.error()));
    return imap::TlsImapSession::connect(*account, *secret, options_.connect, options_.session);
  }();
  if (!session) return base::fail(std::move(session.error()));
  // Read-only, since the watch only listens and must not alter the mailbox.
  if (auto examined = session->select(inbox, /*read_only=*/true); !examined)
    return base::fail(std::move(examined.error()));
  // Asked once; each round is told whether it can use IDLE.
  auto idle = session->has_capability("IDLE");
  if (!idle) return base::fail(std::move(idle.error()));
  while (!stop.load()) {
    // stop is not looked at during a wait, so the length of a round decides how late a request to
    // stop is noticed.
    auto changed = session->wait_for_change(inbox, *idle, options_.watch_round);
    if (!changed) return base::fail(std::move(changed.error()));
    // stop may have been set during the wait, and a change seen in that last round is then not
    // reported.
    if (*changed && !stop.load()) on_change();
  }
  return {};
}

}  // namespace mail_sync::engine
