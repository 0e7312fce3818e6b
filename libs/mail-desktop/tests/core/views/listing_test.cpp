// What a mailbox listing reads for each kind of source, on a real archive file: the row limit, the folders a
// view leaves out, the awaiting-reply query and its filter, searches that query nothing, the Drafts view's
// merge with the user's own drafts, and a failed query that still lists the drafts.
#include "corvenzo/views/mailbox/listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mail_core/store/store.hpp"
#include "test_support/clock.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace corvenzo::views::mailbox {
namespace {

using mail_core::filter::MessageFilter;
using mail_core::filter::SavedFilter;
using mail_core::store::MailStore;
using mail_core::store::MessageQuery;
using models::FolderRole;
using models::MailMessage;
using test_support::must;

// Every date in the archive tests is an offset from this instant, and the store's clock is fixed
// to it, so results do not depend on when the tests run.
constexpr int64_t kNow = 1'790'000'000;

// The archive's reads, counted; `fail_messages` makes every message query fail.
class CountingReads : public ListingReads {
 public:
  explicit CountingReads(const MailStore& store) : inner_(store) {}
  // The counters are mutable because the reads they count are const methods.
  mutable int messages_calls = 0, awaiting_calls = 0, matching_calls = 0, label_calls = 0;
  mutable std::vector<int64_t> awaiting_days;
  mutable std::vector<std::vector<std::string>> matching_asked;
  bool fail_messages = false;

  base::Result<std::vector<MailMessage>> messages(const MessageQuery& q) const override {
    // Counted before the failure check, so a failed query still counts as a call.
    ++messages_calls;
    if (fail_messages) return base::fail(base::Error("disk I/O error").context("Read messages"));
    return inner_.messages(q);
  }
  base::Result<std::vector<MailMessage>> awaiting_reply(int64_t days, uint64_t limit) const override {
    ++awaiting_calls;
    // Records the value as it arrives, after load has adjusted it: a key with 0 days shows up here
    // as 1.
    awaiting_days.push_back(days);
    return inner_.awaiting_reply(days, limit);
  }
  base::Result<std::set<std::string>> matching_ids(const std::vector<std::string>& ids,
                                                   const MessageFilter& filter) const override {
    ++matching_calls;
    // Keeps the ids in the order they were asked, which shows what had already been left out
    // before the filter ran.
    matching_asked.push_back(ids);
    return inner_.matching_ids(ids, filter);
  }
  base::Result<std::map<std::string, std::vector<std::string>>> labels_by_message(
      const std::vector<MailMessage>& messages, bool skip_local) const override {
    ++label_calls;
    return inner_.labels_by_message(messages, skip_local);
  }
  // The sum over all four reads; a source that must not touch the archive is checked by this
  // staying unchanged.
  int calls() const { return messages_calls + awaiting_calls + matching_calls + label_calls; }

 private:
  StoreReads inner_;
};

// A real archive in a temporary directory. The member order matters, since each initializer uses
// earlier ones: the store needs dir and clock, the account needs the store, and the folders need
// both. Destruction runs the other way, so the store goes before the directory holding its file.
class ListingLoad : public ::testing::Test {
 protected:
  test_support::TempDir dir{"corvenzo-listing"};
  std::shared_ptr<base::FixedClock> clock =
      std::make_shared<base::FixedClock>(base::UtcInstant::from_unix(kNow));
  MailStore store = must(MailStore::open(dir.file("mail.sqlite"), clock));
  models::Account account = add_account("anna");
  models::Folder inbox = add_folder(account, FolderRole::inbox, "INBOX");
  models::Folder trash = add_folder(account, FolderRole::trash, "Trash");
  models::Folder junk = add_folder(account, FolderRole::junk, "Junk");
  models::Folder drafts = add_folder(account, FolderRole::drafts, "Drafts");
  // Shared by all folders, so no two messages of a test have the same uid, nor the same messageId
  // when add builds one from it.
  int64_t next_uid = 1;

  models::Account add_account(const std::string& name) {
    auto a = models::Account::create(name, name + "@example.com", name, models::MailProvider::custom,
                                     {"imap.example.com", "smtp.example.com", 993, 465}, name, "#336699");
    must(store.save_account(a));
    return a;
  }
  models::Folder add_folder(const models::Account& a, FolderRole role, const std::string& name) {
    // The account id is part of the folder id, so folders with the same name in two accounts stay
    // distinct.
    models::Folder f{a.id + "/" + name, a.id, name, name, role};
    must(store.save_folder(f));
    return f;
  }
  // The age is in seconds before kNow, so a larger age means an older message, further down the
  // list. The returned message is the one built here, not one read back from the store.
  MailMessage add(const models::Folder& f, int64_t age, std::string subject, bool flagged = false,
                  std::string from = "marco@example.org") {
    models::NewMessage n;
    n.accountId = f.accountId;
    n.folderId = f.id;
    n.folderRole = f.role;
    n.uid = next_uid++;
    n.messageId = "<" + std::to_string(n.uid) + "@example.org>";
    n.subject = std::move(subject);
    n.from = {std::nullopt, std::move(from)};
    n.date = base::UtcInstant::from_unix(kNow - age);
    n.isFlagged = flagged;
    auto m = MailMessage::create(std::move(n));
    must(store.save_messages({m}));
    return m;
  }
  // Everything not given keeps its default; an empty account set means no restriction to certain
  // accounts.
  static CacheKey key(MailboxSource source, MessageFilter filter = {}) {
    CacheKey k;
    k.source = std::move(source);
    k.filter = std::move(filter);
    return k;
  }
  // Gives the messages in listing order and leaves drafts out, so tests of the merged order
  // compare rows instead.
  static std::vector<std::string> subjects(const Listing& l) {
    std::vector<std::string> out;
    for (const auto& m : l.messages)
      out.push_back(m->subject);
    return out;
  }
  static models::AgentDraft draft(std::string id, const std::string& account_id, int64_t at) {
    models::AgentDraft d;
    d.id = std::move(id);
    d.accountId = account_id;
    // Reads d.id because the parameter has already been moved from.
    d.subject = "Bozza " + d.id;
    d.agentName = "Tu";
    d.createdAt = base::UtcInstant::from_unix(at);
    return d;
  }
};

TEST_F(ListingLoad, EachSourceListsItsFolders) {
  add(inbox, 100, "in arrivo");
  add(inbox, 200, "importante", /*flagged=*/true);
  // Flagged and accented, this one message serves the trash, flagged and search cases.
  add(trash, 300, "cestinato è", /*flagged=*/true);
  add(junk, 400, "spam");
  const auto label = mail_core::labels::MailLabel::create("Lavoro", "#4C6FFF");
  must(store.save_label(label));
  std::vector<MailMessage> all;
  MessageQuery q;
  q.limit = 10;
  all = must(store.messages(q));
  // All four messages get the label, trash and junk included, so the label view's shorter list can
  // only come from the folders it leaves out.
  must(store.set_label(all, label.id, true, mail_core::labels::LabelSource::user));

  // The saved filters are not written to the archive; each case hands its filter straight to load.
  SavedFilter no_role = SavedFilter::create("Tutto", {});
  SavedFilter in_trash = SavedFilter::create("Cestino", {});
  in_trash.folder = FolderRole::trash;

  struct Case {
    const char* name;
    CacheKey key;
    std::optional<SavedFilter> saved;
    std::vector<std::string> listed;
  };
  auto trash_key = key(MailboxSource::filter(in_trash.id));
  // The role is set on the key as well as on the saved filter, so the two describe the same
  // folder.
  trash_key.role = FolderRole::trash;
  // The number given to mailbox picks a fixed view: 0 is the inbox, 4 the trash and 8 the flagged
  // messages. The expected subjects are in date order, newest first.
  const Case cases[] = {
      {"inbox view", key(MailboxSource::mailbox(0)), {}, {"in arrivo", "importante"}},
      {"trash view", key(MailboxSource::mailbox(4)), {}, {"cestinato è"}},
      {"flagged view includes trash", key(MailboxSource::mailbox(8)), {}, {"importante", "cestinato è"}},
      {"search includes trash", key(MailboxSource::search("cestinato")), {}, {"cestinato è"}},
      {"label view leaves out trash and junk",
       key(MailboxSource::label(label.id)),
       {},
       {"in arrivo", "importante"}},
      {"account lists its inbox", key(MailboxSource::account(account.id)), {}, {"in arrivo", "importante"}},
      {"folder lists itself", key(MailboxSource::folder(junk.id)), {}, {"spam"}},
      {"saved filter without a role",
       key(MailboxSource::filter(no_role.id)),
       no_role,
       {"in arrivo", "importante"}},
      {"saved filter with the trash role", trash_key, in_trash, {"cestinato è"}},
  };
  for (const auto& c : cases) {
    const Listing l = load(store, c.key, c.saved, {}, /*labels_wanted=*/true);
    EXPECT_EQ(subjects(l), c.listed) << c.name;
    // Must come before the loop: with no label lists at all, the loop would run zero times and
    // pass without checking anything.
    ASSERT_EQ(l.labels.size(), l.messages.size()) << c.name;
    for (const auto& ids : l.labels)
      EXPECT_EQ(ids, std::vector<std::string>{label.id}) << c.name;
  }

  // Searches without a letter or digit never reach the archive; a single accented letter does.
  CountingReads reads(store);
  EXPECT_TRUE(load(reads, key(MailboxSource::search("--")), {}, {}, true).rows.empty());
  EXPECT_EQ(reads.calls(), 0);
  // (The index folds accents, so "è" begins every word that starts with an "e", "example.org" too.)
  const auto accented = subjects(load(reads, key(MailboxSource::search("è")), {}, {}, false));
  EXPECT_NE(std::find(accented.begin(), accented.end(), "cestinato è"), accented.end());
  // One query in total: the search for dashes added none.
  EXPECT_EQ(reads.messages_calls, 1);
  // A saved filter that no longer exists lists nothing, and reads nothing.
  const int before = reads.calls();
  // The key still names a filter, but the caller found none to pass. Labels are wanted here, yet
  // with no messages there is nothing to look up.
  EXPECT_TRUE(load(reads, key(MailboxSource::filter("gone")), std::nullopt, {}, true).rows.empty());
  EXPECT_EQ(reads.calls(), before);
}

TEST_F(ListingLoad, AtMost500MessagesEvenWhenMoreAreThere) {
  std::vector<MailMessage> batch;
  for (int i = 0; i < 520; ++i) {
    models::NewMessage n;
    n.accountId = account.id;
    n.folderId = inbox.id;
    n.folderRole = FolderRole::inbox;
    n.uid = next_uid++;
    n.subject = "m" + std::to_string(i);
    n.from = {std::nullopt, "marco@example.org"};
    // Each message is one second older than the one before, so m0 is the newest and the limit
    // should drop m500 to m519.
    n.date = base::UtcInstant::from_unix(kNow - i);
    batch.push_back(MailMessage::create(std::move(n)));
  }
  must(store.save_messages(batch));
  const Listing l = load(store, key(MailboxSource::mailbox(0)), {}, {}, false);
  EXPECT_EQ(l.messages.size(), 500u);
  EXPECT_EQ(l.rows.size(), 500u);
  // The two ends show which 500 were kept, the newest ones; the counts alone would also accept the
  // oldest.
  EXPECT_EQ(l.ids.front(), batch.front().id);
  EXPECT_EQ(l.ids.back(), batch[499].id);
}

TEST_F(ListingLoad, AwaitingReplyAsksForOneDayAtLeastThenFiltersInItsOrder) {
  const auto newest = add(inbox, 60, "newest", false, "anna.rossi@example.org");
  add(inbox, 120, "middle", false, "bruno@example.org");
  const auto oldest = add(inbox, 180, "oldest", false, "anna.rossi@example.org");
  // 259,200 seconds old, so outside a window of one day and inside one of seven.
  add(inbox, 3 * 86'400, "too old", false, "anna.rossi@example.org");

  CountingReads reads(store);
  auto k = key(MailboxSource::mailbox(7));
  // Zero days is raised to one before the query. The ages of 60, 120 and 180 seconds fit in that
  // window.
  k.days = 0;
  EXPECT_EQ(subjects(load(reads, k, {}, {}, false)),
            (std::vector<std::string>{"newest", "middle", "oldest"}));
  EXPECT_EQ(reads.awaiting_days, std::vector<int64_t>{1});
  // Without an active criterion the filter query is skipped altogether.
  EXPECT_EQ(reads.matching_calls, 0);

  MessageFilter from_anna;
  from_anna.from = "anna.rossi";
  k.filter = from_anna;
  k.days = 7;
  // matching_ids answers with a set sorted by id, so the order has to come from the awaiting list,
  // from which the non-matching messages are removed.
  EXPECT_EQ(subjects(load(reads, k, {}, {}, false)),
            (std::vector<std::string>{"newest", "oldest", "too old"}));
  EXPECT_EQ(reads.awaiting_days.back(), 7);
  ASSERT_EQ(reads.matching_asked.size(), 1u);
  EXPECT_EQ(reads.matching_asked[0].front(), newest.id);
  // Seven days bring in all four messages, and all of them are offered to the filter, including
  // the one from bruno that it rejects.
  EXPECT_EQ(reads.matching_asked[0].size(), 4u);
  (void)oldest;

  // Accounts outside the key's set are left out before the filter is asked.
  k.accounts = {"someone else"};
  EXPECT_TRUE(load(reads, k, {}, {}, false).rows.empty());
  // Still one call, from the load before: once the account check leaves no ids, the filter is not
  // asked.
  EXPECT_EQ(reads.matching_calls, 1);
}

TEST_F(ListingLoad, TheDraftsViewMergesOwnDraftsByDateADraftFirstOnATie) {
  const auto other = add_account("bruno");
  add(drafts, 100, "folder draft A");  // kNow - 100
  add(drafts, 300, "folder draft B");  // kNow - 300
  // Deliberately out of date order, so load has to sort them, and with one draft from an account
  // outside the key's set.
  const std::vector<models::AgentDraft> own = {
      draft("old", account.id, kNow - 500),
      draft("tie", account.id, kNow - 100),
      draft("new", account.id, kNow - 10),
      draft("elsewhere", other.id, kNow - 50),
  };
  auto k = key(MailboxSource::mailbox(2));
  k.accounts = {account.id};
  const Listing l = load(store, k, {}, own, false);
  ASSERT_EQ(l.drafts.size(), 3u);
  EXPECT_EQ(l.drafts[0].id, "new");
  EXPECT_EQ(l.drafts[1].id, "tie");
  EXPECT_EQ(l.drafts[2].id, "old");
  // By seconds before kNow the rows are 10 (new), 100 (tie), 100 (folder draft A), 300 (folder
  // draft B) and 500 (old). Each RowRef holds an index into its own list, drafts or messages, not
  // a position in the rows.
  EXPECT_EQ(l.rows, (std::vector<RowRef>{RowRef::draft(0), RowRef::draft(1), RowRef::message(0),
                                         RowRef::message(1), RowRef::draft(2)}));
  // The ids cover archive messages only; the three drafts add none.
  EXPECT_EQ(l.ids.size(), 2u);

  // Every account's drafts without a restriction; none at all once a criterion is active.
  k.accounts.clear();
  EXPECT_EQ(load(store, k, {}, own, false).drafts.size(), 4u);
  MessageFilter flagged;
  flagged.flagged = true;
  k.filter = flagged;
  const Listing filtered = load(store, k, {}, own, false);
  EXPECT_TRUE(filtered.drafts.empty());
  // No draft anywhere else either.
  EXPECT_TRUE(load(store, key(MailboxSource::mailbox(0)), {}, own, false).drafts.empty());
}

TEST_F(ListingLoad, AFailedQueryWritesOneLineAndStillListsTheDrafts) {
  add(drafts, 100, "folder draft");
  CountingReads reads(store);
  reads.fail_messages = true;
  // Capturing has to begin before load, since the error line is written during the call.
  testing::internal::CaptureStderr();
  const Listing l = load(reads, key(MailboxSource::mailbox(2)), {}, {draft("mine", account.id, kNow)}, true);
  const std::string err = testing::internal::GetCapturedStderr();
  // The context comes before the cause, and the exact comparison also rules out a second line.
  EXPECT_EQ(err, "mailbox: Read messages: disk I/O error\n");
  EXPECT_TRUE(l.messages.empty());
  // The folder draft is in the archive but could not be read, so only the draft passed in by the
  // caller is listed.
  EXPECT_EQ(l.rows, std::vector<RowRef>{RowRef::draft(0)});
  EXPECT_EQ(reads.label_calls, 0);
}

TEST(ListingHide, HiddenMessagesLeaveWithTheirSnippetsAndLabelsAndRowsAreRenumbered) {
  auto msg = [](std::string id, int64_t at) {
    MailMessage m;
    m.id = std::move(id);
    // Leading, trailing and repeated spaces, a newline and a tab, all to be reduced to single
    // spaces between words.
    m.snippet = "  riga  " + m.id + "\n\tfine ";
    m.date = base::UtcInstant::from_unix(at);
    return m;
  };
  models::AgentDraft d;
  d.id = "d";
  // 25 puts the draft between b at 30 and c at 20, in the middle of the rows, so that hiding
  // messages on both sides of it tests the renumbering.
  d.createdAt = base::UtcInstant::from_unix(25);
  // The label lists run parallel to the messages, one for each, and e has an empty one.
  Listing l = Listing::from({msg("a", 40), msg("b", 30), msg("c", 20), msg("e", 10)},
                            {{"l1"}, {"l2"}, {"l3"}, {}}, {d});
  EXPECT_EQ(l.snippets[1], "riga b fine");
  EXPECT_EQ(l.rows, (std::vector<RowRef>{RowRef::message(0), RowRef::message(1), RowRef::draft(0),
                                         RowRef::message(2), RowRef::message(3)}));
  const Listing before = l;
  l.hide_pending({});
  EXPECT_EQ(l.rows, before.rows);
  // An id that is not in the listing is ignored.
  l.hide_pending({"b", "e", "not listed"});
  EXPECT_EQ(l.ids, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(l.snippets, (std::vector<std::string>{"riga a fine", "riga c fine"}));
  EXPECT_EQ(l.labels, (std::vector<std::vector<std::string>>{{"l1"}, {"l3"}}));
  // Without b, message c moves from index 2 to 1, while the draft keeps index 0 because no draft
  // was removed. A row left with its old index would point past the end of the messages.
  EXPECT_EQ(l.rows, (std::vector<RowRef>{RowRef::message(0), RowRef::draft(0), RowRef::message(1)}));
  EXPECT_EQ(l.messages[1]->id, "c");
  // A row position counts drafts too: c is message 1 but sits in row 2.
  EXPECT_EQ(l.row_of("c"), std::optional<size_t>(2));
  EXPECT_EQ(l.row_of("b"), std::nullopt);
}

TEST(ListingText, SnippetsAndLettersOrDigits) {
  EXPECT_EQ(clean_snippet("<div>Ciao <b>Marco</b></div>\n<p>a presto</p>"), "Ciao Marco a presto");
  // A "<" followed by a space is text, not the start of a tag, so it stays.
  EXPECT_EQ(clean_snippet("1 < 2 e\u00a0poi"), "1 < 2 e poi");
  EXPECT_EQ(clean_snippet(" \n "), "");
  EXPECT_EQ(clean_snippet("\r\nCiao\u2003\u2003Marco,\u3000grazie\t\f"), "Ciao Marco, grazie");
  // The letter à ends in the byte A0, which is also the last byte of a no-break space in UTF-8.
  // Treating single bytes as spaces would cut the letter in half.
  EXPECT_EQ(clean_snippet("già\u00a0fatto"), "già fatto");
  // Letters and digits count in any script, here an Arabic-Indic digit and a Chinese character; an
  // ASCII-only test would turn such searches away.
  const std::pair<const char*, bool> texts[] = {{"--", false}, {"", false}, {" ?! ", false}, {"è", true},
                                                {"7", true},   {"٣", true}, {"日", true}};
  for (const auto& [text, expected] : texts)
    EXPECT_EQ(has_letter_or_digit(text), expected) << text;
}

TEST(ListingText, LabelsOfCountsPerGivenId) {
  auto msg = [](std::string id, int64_t at) {
    MailMessage m;
    m.id = std::move(id);
    m.date = base::UtcInstant::from_unix(at);
    return m;
  };
  // The last message has an empty label list, which is different from a listing with no lists at
  // all.
  const Listing l = Listing::from({msg("a", 40), msg("b", 30), msg("c", 20)}, {{"l1", "l2"}, {"l2"}, {}}, {});
  using Counts = std::map<std::string, size_t>;
  const struct {
    std::vector<std::string> ids;
    Counts counts;
  } cases[] = {
      {{"x"}, {}},
      {{}, {}},
      {{"a"}, {{"l1", 1}, {"l2", 1}}},
      {{"a", "b", "c"}, {{"l1", 1}, {"l2", 2}}},
      {{"b", "b", "x"}, {{"l2", 2}}},
      {{"c"}, {}},
  };
  // Each given id counts once per occurrence, so "b" twice gives l2 a count of 2. Unknown ids add
  // nothing, and a label nobody carries is absent rather than listed with zero.
  for (const auto& c : cases)
    EXPECT_EQ(labels_of(l, c.ids), c.counts) << c.ids.size();
  // A listing read without labels has no label lists at all.
  EXPECT_EQ(labels_of(Listing::from({msg("a", 1)}, {}, {}), {"a"}), Counts{});
}

// The text is split at commas and semicolons, and the first piece that is not blank wins. Its
// address runs from the first "<" to the last ">", which is why two bracketed addresses come out
// as one string. If the brackets are in the wrong order, the whole piece is the address. Addresses
// are lowercased, and an empty quoted name counts as no name.
TEST(ListingText, DraftRecipientIsTheFirstReadablePiece) {
  const struct {
    const char* to;
    std::optional<std::string> name;
    std::optional<std::string> address;  // none: no recipient
  } cases[] = {
      {"", std::nullopt, std::nullopt},
      {" , ;  ", std::nullopt, std::nullopt},
      {"Anna@Example.com", std::nullopt, "anna@example.com"},
      {"\"Marco Rossi\" <Marco@Ditta.it>, b@x.it", "Marco Rossi", "marco@ditta.it"},
      {" ; <solo@x.it>", std::nullopt, "solo@x.it"},
      {"\"\" <a@b.it>", std::nullopt, "a@b.it"},
      {"Eva <eva@x.it> <altro@y.it>", "Eva", "eva@x.it> <altro@y.it"},
      {"> rotto <", std::nullopt, "> rotto <"},
      {"  primo@x.it  ; secondo@y.it", std::nullopt, "primo@x.it"},
  };
  for (const auto& c : cases) {
    const auto r = draft_recipient(c.to);
    // Stops the test on a mismatch, so that past the next line both the result and the expected
    // address are known to hold a value.
    ASSERT_EQ(r.has_value(), c.address.has_value()) << c.to;
    if (!r) continue;
    EXPECT_EQ(r->address, *c.address) << c.to;
    EXPECT_EQ(r->name, c.name) << c.to;
  }
}

}  // namespace
}  // namespace corvenzo::views::mailbox
