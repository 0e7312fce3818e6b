#pragma once
// What a mailbox page lists and how it is read: the source, the key that decides when to read again, the
// listing itself and the read, which runs on the background executor and never fails (a failed query is one
// "mailbox: " line on standard error and an empty listing).
//
//   CacheKey key{MailboxSource::mailbox(0), revision, {}, filter, days, std::nullopt};
//   auto listing = load(*store, key, std::nullopt, own_drafts, /*labels_wanted=*/true);
//   listing.hide_pending(hidden_ids);

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "mail_core/filter.hpp"
#include "mail_core/models/agents.hpp"
#include "mail_core/models/message.hpp"
#include "mail_core/store/queries.hpp"

namespace mail_core::store {
class MailStore;
}

namespace corvenzo::views::mailbox {

namespace models = mail_core::models;

// Every message query of a listing asks for this many rows; the awaiting-reply view for fewer.
inline constexpr uint64_t kListingLimit = 500;
inline constexpr uint64_t kAwaitingListingLimit = 100;

// What a mailbox page lists. The tag is the kind's number; the view byte is 0 to 6 one folder role across
// all accounts, 7 awaiting reply, 8 flagged; `text` is the trimmed search query or the record id.
struct MailboxSource {
  enum class Kind : uint8_t { Search = 0, Mailbox = 1, Account = 2, Folder = 3, Filter = 4, Label = 5 };
  Kind kind = Kind::Mailbox;
  uint8_t view = 0;
  std::string text;

  static MailboxSource search(std::string query) { return {Kind::Search, 0, std::move(query)}; }
  static MailboxSource mailbox(uint8_t view) { return {Kind::Mailbox, view, {}}; }
  static MailboxSource account(std::string id) { return {Kind::Account, 0, std::move(id)}; }
  static MailboxSource folder(std::string id) { return {Kind::Folder, 0, std::move(id)}; }
  static MailboxSource filter(std::string id) { return {Kind::Filter, 0, std::move(id)}; }
  static MailboxSource label(std::string id) { return {Kind::Label, 0, std::move(id)}; }
  uint8_t tag() const { return static_cast<uint8_t>(kind); }
  bool operator==(const MailboxSource&) const = default;
};

// The key of a listing: what it shows and the data generation it was read at.
struct CacheKey {
  MailboxSource source;
  uint64_t generation = 0;
  std::set<std::string> accounts;  // empty: every account
  mail_core::filter::MessageFilter filter;
  uint32_t days = 7;                       // the awaiting-reply preference as stored
  std::optional<models::FolderRole> role;  // a shown saved filter's folder role

  bool operator==(const CacheKey&) const = default;
  // Equal in everything but the generation and the days: a reload of what is on screen.
  bool same_view(const CacheKey& other) const;
};

// One row of a listing: an own draft or a message, by its index in the listing.
struct RowRef {
  enum class Kind : uint8_t { Draft, Message };
  Kind kind = Kind::Message;
  size_t index = 0;
  static RowRef draft(size_t i) { return {Kind::Draft, i}; }
  static RowRef message(size_t i) { return {Kind::Message, i}; }
  bool operator==(const RowRef&) const = default;
};

// A listed message. Records carry their bodies, so copies of a listing share them and a patch copies only
// the records it changes.
using MessageRecord = std::shared_ptr<const models::MailMessage>;

struct Listing {
  std::vector<MessageRecord> messages;           // newest first
  std::vector<std::string> snippets;             // per message
  std::vector<std::vector<std::string>> labels;  // label ids per message
  std::vector<models::AgentDraft> drafts;        // own drafts of the Drafts view, newest first
  std::vector<RowRef> rows;                      // display order
  std::vector<std::string> ids;                  // the message ids in order

  // The messages (newest first) with their label lists (empty: none for any) and the drafts (newest first):
  // snippets cleaned, rows merged by date, a draft before a message of the same instant.
  static Listing from(std::vector<models::MailMessage> messages, std::vector<std::vector<std::string>> labels,
                      std::vector<models::AgentDraft> drafts);

  // Removes the messages whose id is in the set, with their snippets and labels; draft rows stay.
  void hide_pending(const std::set<std::string>& hidden);

  // The first listed message with the id, and the first message row showing it.
  const models::MailMessage* message(std::string_view id) const;
  std::optional<size_t> row_of(std::string_view id) const;
};

// What a listing reads of the archive; the store's own operations, or a test's wrapper of them.
class ListingReads {
 public:
  virtual ~ListingReads() = default;
  virtual base::Result<std::vector<models::MailMessage>> messages(
      const mail_core::store::MessageQuery& query) const = 0;
  virtual base::Result<std::vector<models::MailMessage>> awaiting_reply(int64_t days,
                                                                        uint64_t limit) const = 0;
  virtual base::Result<std::set<std::string>> matching_ids(
      const std::vector<std::string>& ids, const mail_core::filter::MessageFilter& filter) const = 0;
  virtual base::Result<std::map<std::string, std::vector<std::string>>> labels_by_message(
      const std::vector<models::MailMessage>& messages, bool skip_local) const = 0;
};

// The archive's operations, unchanged.
class StoreReads : public ListingReads {
 public:
  explicit StoreReads(const mail_core::store::MailStore& store) : store_(store) {}
  base::Result<std::vector<models::MailMessage>> messages(
      const mail_core::store::MessageQuery& query) const override;
  base::Result<std::vector<models::MailMessage>> awaiting_reply(int64_t days, uint64_t limit) const override;
  base::Result<std::set<std::string>> matching_ids(
      const std::vector<std::string>& ids, const mail_core::filter::MessageFilter& filter) const override;
  base::Result<std::map<std::string, std::vector<std::string>>> labels_by_message(
      const std::vector<models::MailMessage>& messages, bool skip_local) const override;

 private:
  const mail_core::store::MailStore& store_;
};

// Reads the listing of the key. `saved` is the saved filter record when the source is one and it exists;
// `own_drafts` a copy of the application's; labels are read only when wanted (the application has some).
// Blocking; any thread.
Listing load(const ListingReads& store, const CacheKey& key,
             const std::optional<mail_core::filter::SavedFilter>& saved,
             const std::vector<models::AgentDraft>& own_drafts, bool labels_wanted);
Listing load(const mail_core::store::MailStore& store, const CacheKey& key,
             const std::optional<mail_core::filter::SavedFilter>& saved,
             const std::vector<models::AgentDraft>& own_drafts, bool labels_wanted);

// The one writer of a failed background read of the mailbox views: "mailbox: " and the error with its
// causes, on standard error. Nothing is shown to the user; the next change of key retries.
void report_read_error(const base::Error& error);

// A snippet as a row shows it: HTML read as its plain text (cut to 160 characters), white space runs made one
// space, trimmed.
std::string clean_snippet(std::string_view text);

// How many of the messages carry each label: per id the first listed message with it counts once for each of
// its labels; an id given twice counts twice, an unlisted one not at all.
std::map<std::string, size_t> labels_of(const Listing& listing, const std::vector<std::string>& ids);

// The first recipient of a draft's free "To" text (pieces split at "," and ";"; "Name <address>" or a bare
// address), its address lower-cased; none when every piece is blank.
std::optional<models::MailAddress> draft_recipient(std::string_view to);

// Whether the text holds a letter or a digit (a search without one queries nothing).
bool has_letter_or_digit(std::string_view text);

}  // namespace corvenzo::views::mailbox
