/*
 * Checks the mail store's read side: listing, lookup, search, filters, counts, reply reminders,
 * contact ranking and saved filters. One test compares generated SQL as text, one works on plain
 * vectors, and the rest query a real database file. The fixture opens the store, adds accounts and
 * folders, then generates filler mail. Messages saved through the fixture go both to the database
 * and to an in-memory list, so a test can run the same condition in C++ and compare the two
 * answers. The store is opened with the fixture's clock, so a test moves the present by setting
 * that clock before it queries.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "mail_core/models/ids.hpp"
#include "mail_core/store/store.hpp"
#include "store_fixture.hpp"
#include "test_support/clock.hpp"
#include "test_support/temp_dir.hpp"

using namespace mail_core;
using namespace mail_core::models;
using mail_core::filter::MessageFilter;
using mail_core::filter::Period;
using mail_core::filter::SavedFilter;
using mail_core::sqlite::Connection;
using mail_core::sqlite::Value;
using mail_core::store::MailStore;
using mail_core::store::MessageQuery;

namespace {

using store_fixture::ok;
using test_support::at;

// Keeps the order of the input, for expectations where sorting is part of the result.
std::vector<std::string> ids_of(const std::vector<MailMessage>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms)
    out.push_back(m.id);
  return out;
}

// Drops order and repeats, so a comparison through this set says only which messages came back.
std::set<std::string> set_of(const std::vector<MailMessage>& ms) {
  auto v = ids_of(ms);
  return {v.begin(), v.end()};
}

// A small archive on a real file: two accounts with inbox, sent, archive, trash and junk folders, a few
// hundred generated messages of filler words, and whatever each test adds.
class QueryArchive : public ::testing::Test {
 protected:
  // The order matters: folders need an open store, and the filler picks its folders from folders_,
  // which must not be empty by then (the index is taken modulo its size).
  void SetUp() override {
    store_.emplace(ok(MailStore::open(dir_ + "/mail.sqlite", clock_)));
    for (const char* id : {"A1", "A2"}) {
      // The second account's address is stored with capitals: own addresses compare case-insensitively.
      auto added = store_fixture::add_account(
          store(), id, id == std::string("A1") ? "me@example.it" : "Other.Me@Example.IT",
          {{"INBOX", FolderRole::inbox},
           {"Sent", FolderRole::sent},
           {"Archive", FolderRole::archive},
           {"Trash", FolderRole::trash},
           {"Junk", FolderRole::junk}});
      folders_.insert(folders_.end(), added.begin(), added.end());
    }
    generate_filler(300);
  }
  // Releases the store before any fixture member is destroyed, so before tmp_ goes too.
  void TearDown() override { store_.reset(); }

  // Valid only between SetUp and TearDown, since it dereferences the optional without a check.
  const MailStore& store() const { return *store_; }
  const Folder& folder(const std::string& account, const char* path) const {
    for (const auto& f : folders_)
      if (f.id == account + "|" + path) return f;
    throw std::logic_error("no folder");
  }

  MailMessage mail(const Folder& f, std::string subject, std::string from, UtcInstant date) {
    NewMessage n;
    n.accountId = f.accountId;
    n.folderId = f.id;
    n.folderRole = f.role;
    // One counter serves all folders and accounts, so the Message-ID derived from it ("<1@test>",
    // "<2@test>") is unique within a test as well.
    n.uid = next_uid_++;
    n.messageId = "<" + std::to_string(n.uid) + "@test>";
    n.subject = std::move(subject);
    n.from = MailAddress::create(std::nullopt, std::move(from));
    n.to = {MailAddress::create(std::nullopt, "me@example.it")};
    n.date = date;
    n.isSeen = true;
    return MailMessage::create(n);
  }
  // Writes to the store first, then appends the same messages to all_. expected() relies on the
  // two staying equal, so mail stored by another route would make its answers wrong. The vector is
  // taken by value, which leaves the caller's own messages usable for their ids afterwards.
  void save(std::vector<MailMessage> ms) {
    ok(store().save_messages(ms));
    for (auto& m : ms)
      all_.push_back(std::move(m));
  }

  // Messages of words that no test searches for, spread over every folder and over 2023.
  void generate_filler(size_t n) {
    // A fixed seed gives the same number sequence on each run, so a failure can be repeated.
    std::mt19937_64 rng(7);
    const char* words[] = {"alfa", "bravo", "charlie", "delta", "eco", "foxtrot", "golf", "hotel"};
    std::vector<MailMessage> batch;
    for (size_t i = 0; i < n; ++i) {
      const Folder& f = folders_[rng() % folders_.size()];
      std::string subject = std::string(words[rng() % 8]) + " " + words[rng() % 8];
      // The offset stays under 31,000,000 seconds, about 358.8 days, so the latest possible date
      // is 25 December and nothing spills into 2024.
      MailMessage m = mail(f, subject, "p" + std::to_string(rng() % 40) + "@riempitivo.test",
                           at(2023, 1, 1).plus_seconds(static_cast<int64_t>(rng() % 31'000'000)));
      // Different divisors mix the flags: about two in three seen, one in seven flagged, one in
      // four answered. Filters on them then have both hits and misses to separate.
      m.isSeen = rng() % 3 != 0;
      m.isFlagged = rng() % 7 == 0;
      m.isAnswered = rng() % 4 == 0;
      m.snippet = std::string(words[rng() % 8]) + " " + words[rng() % 8];
      // The body text is set whether or not bodyFetched comes out true, so queries for missing
      // bodies have to go by the flag and not by an empty text.
      m.textBody = m.snippet;
      m.bodyFetched = rng() % 2 == 0;
      batch.push_back(std::move(m));
    }
    save(std::move(batch));
  }

  // The reference answer: a plain scan of all_ with a C++ predicate, independent of the store's
  // SQL. It returns a set, so order has to be checked separately.
  template <class Pred>
  std::set<std::string> expected(Pred pred) const {
    std::set<std::string> out;
    for (const auto& m : all_)
      if (pred(m)) out.insert(m.id);
    return out;
  }

  // Must stay above dir_, which is initialised from it; members are built in declaration order.
  test_support::TempDir tmp_{"corvenzo-queries"};
  const std::string dir_ = tmp_.path();
  // The present as the test starts, unless a test sets its own.
  std::shared_ptr<base::FixedClock> clock_ = std::make_shared<base::FixedClock>(base::system_clock().now());
  std::optional<MailStore> store_;
  std::vector<Folder> folders_;
  // In-memory copy of what save() has written, filler included.
  std::vector<MailMessage> all_;
  int64_t next_uid_ = 1;
};

}  // namespace

// Compares the exact SQL text and the bound values without opening a database. The constant "WHERE
// 1" lets each condition be appended as " AND ..." with no special case for the first one.
TEST(MessageSql, ScopeFolderAndFlags) {
  struct Case {
    const char* name;
    MessageQuery query;
    std::string sql;
    std::vector<Value> values;
  };
  // Starts from a default query and changes only what the setter touches, so a case shows just the
  // fields it is about.
  auto q = [](auto set) {
    MessageQuery m;
    set(m);
    return m;
  };
  // An unset account set means no restriction, while a set that is present but empty must match
  // nothing, hence "AND 0" in the second case.
  const std::vector<Case> cases = {
      {"default", {}, "SELECT * FROM message WHERE 1", {}},
      {"empty account set",
       q([](MessageQuery& m) { m.account_ids.emplace(); }),
       "SELECT * FROM message WHERE 1 AND 0",
       {}},
      {"accounts sorted by bytes",
       q([](MessageQuery& m) {
         // std::set orders by byte value, so "B" (66) comes before "a" (97) and "b" (98). The
         // values must follow that order to line up with the placeholders.
         m.account_ids = std::set<std::string>{"b", "B", "a"};
       }),
       "SELECT * FROM message WHERE 1 AND accountId IN (?,?,?)",
       {Value("B"), Value("a"), Value("b")}},
      {"folder id wins over role and skip",
       q([](MessageQuery& m) {
         // Only the folder id reaches the SQL, so opening a trash folder by its id still lists its
         // mail even with skip_trash_and_junk set.
         m.folder_id = "F";
         m.folder_role = FolderRole::sent;
         m.skip_trash_and_junk = true;
       }),
       "SELECT * FROM message WHERE 1 AND folderId=?",
       {Value("F")}},
      {"role wins over skip",
       q([](MessageQuery& m) {
         m.folder_role = FolderRole::inbox;
         m.skip_trash_and_junk = true;
       }),
       "SELECT * FROM message WHERE 1 AND folderRole=?",
       {Value("inbox")}},
      {"skip trash and junk",
       q([](MessageQuery& m) { m.skip_trash_and_junk = true; }),
       "SELECT * FROM message WHERE 1 AND folderRole NOT IN ('trash','junk')",
       {}},
      {"filter before the query's flags, repeats kept",
       q([](MessageQuery& m) {
         // The filter's condition comes first and flagged_only adds isFlagged=1 a second time,
         // which is harmless under AND. The limit of 5 appears in neither the text nor the values.
         m.filter.flagged = true;
         m.unread_only = m.flagged_only = m.attachments_only = true;
         m.limit = 5;
       }),
       "SELECT * FROM message WHERE 1 AND isFlagged=1 AND isSeen=0 AND isFlagged=1 AND hasAttachments=1",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = store::message_sql(c.query, at(2024, 1, 1));
    // Has to be an ASSERT, because the next lines dereference the result.
    ASSERT_TRUE(built);
    EXPECT_EQ(built->sql, c.sql);
    EXPECT_EQ(built->values, c.values);
  }
  // A role outside the known ones makes the builder fail instead of producing a query.
  MessageQuery bad;
  bad.folder_role = static_cast<FolderRole>(99);
  EXPECT_FALSE(store::message_sql(bad));
}

TEST_F(QueryArchive, MessagesFollowScopeFolderAndLimit) {
  MessageQuery all;
  all.limit = UINT64_MAX;  // bound as the largest signed integer
  auto listed = ok(store().messages(all));
  ASSERT_EQ(listed.size(), all_.size());
  // Strict comparison means newest first, with equal dates allowed in any order.
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(),
                             [](const MailMessage& a, const MailMessage& b) { return a.date > b.date; }));

  MessageQuery none = all;
  none.account_ids.emplace();
  EXPECT_TRUE(ok(store().messages(none)).empty());

  // Account scope, folder skipping and the filter's read state must all hold at once.
  MessageQuery visible = all;
  visible.account_ids = std::set<std::string>{"A2"};
  visible.skip_trash_and_junk = true;
  visible.filter.read = filter::ReadState::Unread;
  EXPECT_EQ(set_of(ok(store().messages(visible))), expected([](const MailMessage& m) {
              return m.accountId == "A2" && m.folderRole != FolderRole::trash &&
                     m.folderRole != FolderRole::junk && !m.isSeen;
            }));

  // The role wins over the skip flag here too; otherwise the two would cancel out and return
  // nothing. With 300 messages over ten folders, trash holds enough to reach the limit of 3.
  MessageQuery trash = all;
  trash.folder_role = FolderRole::trash;
  trash.skip_trash_and_junk = true;
  trash.limit = 3;
  auto three = ok(store().messages(trash));
  ASSERT_EQ(three.size(), 3u);
  for (const auto& m : three)
    EXPECT_EQ(m.folderRole, FolderRole::trash);

  // Index 5 is valid because the listing was asserted to hold every saved message. Full equality
  // shows that both read paths rebuild the same message.
  auto first = ok(store().message(listed[5].id));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, listed[5]);
  // An unknown id is a successful call with an empty result, not an error.
  EXPECT_FALSE(ok(store().message("nope")));
  auto by_mid = ok(store().message_by_message_id_in_account(listed[5].accountId, *listed[5].messageId));
  ASSERT_TRUE(by_mid);
  EXPECT_EQ(by_mid->id, listed[5].id);
  // The same Message-ID under another account finds nothing: the lookup is bound to the account.
  EXPECT_FALSE(ok(store().message_by_message_id_in_account("A3", *listed[5].messageId)));
}

TEST_F(QueryArchive, RecipientTermsMatchNamesAndAddressesNotJson) {
  const Folder& inbox = folder("A1", "INBOX");
  MailMessage quoted = mail(inbox, "q", "x@y.it", at(2024, 2, 1));
  // Quotes, and the backslash in the next message, are written escaped in JSON, so a search over
  // the raw stored text would miss them as typed.
  quoted.toList = {MailAddress{std::string("Mario \"Il Capo\" Rossi"), "capo@ditta.it"}};
  MailMessage slashed = mail(inbox, "s", "x@y.it", at(2024, 2, 2));
  slashed.ccList = {MailAddress{std::string("Back\\Slash"), "bs@ditta.it"}};
  MailMessage plain = mail(inbox, "p", "x@y.it", at(2024, 2, 3));
  plain.toList = {MailAddress{std::nullopt, "Anna.Bianchi@Ditta.it"}};
  save({quoted, slashed, plain});

  // The limit is well above the roughly 300 messages, so it never hides a match.
  auto to = [&](const char* term) {
    MessageFilter f;
    f.to = term;
    MessageQuery q;
    q.filter = f;
    q.limit = 1000;
    return set_of(ok(store().messages(q)));
  };
  // The JSON key names and null of the stored lists no longer match every message.
  for (const char* term : {"name", "address", "null", "\":\"", "[{"}) {
    SCOPED_TRACE(term);
    EXPECT_TRUE(to(term).empty());
  }
  EXPECT_EQ(to("\"Il Capo\""), std::set<std::string>{quoted.id});
  EXPECT_EQ(to("back\\slash"), std::set<std::string>{slashed.id});  // Cc too, ASCII case ignored
  // The semicolon separates alternatives: one message matches the first term, the other the
  // second, and the blank after the semicolon is not part of the term.
  EXPECT_EQ(to("anna.bianchi; capo@"), (std::set<std::string>{plain.id, quoted.id}));
  // As a wildcard, "a_na" would have matched "anna".
  EXPECT_EQ(to("a_na"), std::set<std::string>{});  // the underscore is not a wildcard
}

TEST_F(QueryArchive, SearchPrefixWholeWordsAndScripts) {
  const Folder& inbox = folder("A1", "INBOX");
  const Folder& other = folder("A2", "INBOX");
  MailMessage news = mail(inbox, "Weekly newsletter", "club@shop.it", at(2024, 3, 1));
  MailMessage invoice = mail(inbox, "Re: invoice 2024-117", "acct@ditta.it", at(2024, 3, 2));
  invoice.textBody = "Please find the invoice attached.";
  MailMessage greek = mail(other, "Ταξίδι στην Αθήνα", "nikos@example.gr", at(2024, 3, 3));
  MailMessage russian = mail(other, "Встреча в Москве", "ivan@example.ru", at(2024, 3, 4));
  MailMessage german = mail(inbox, "Grüße aus München", "hans@example.de", at(2024, 3, 5));
  save({news, invoice, greek, russian, german});

  // Passing no account set searches all accounts. Ids keep the order the store returned, so these
  // expectations check ranking too.
  auto search = [&](std::string_view text, std::optional<std::set<std::string>> accounts = std::nullopt) {
    return ids_of(ok(store().search(text, accounts, 50)));
  };
  EXPECT_EQ(search("news"), std::vector<std::string>{news.id});             // a prefix
  EXPECT_EQ(search("invoice 2024"), std::vector<std::string>{invoice.id});  // every term
  EXPECT_TRUE(search("invoice newsletter").empty());
  // Splits into re, invoice and 117. The terms need not be adjacent, since 2024 stands between the
  // last two in the subject.
  EXPECT_EQ(search("re:invoice-117!"), std::vector<std::string>{invoice.id});  // punctuation separates terms
  // OR is looked up as a word, and the invoice message has none starting with it. As an operator
  // it would not demand a match of its own.
  EXPECT_EQ(search("\"invoice\" OR"), std::vector<std::string>{});  // quotes and operators stay plain words
  // The stored word has a capital first letter, so case is ignored outside ASCII as well.
  EXPECT_EQ(search("αθήνα"), std::vector<std::string>{greek.id});
  EXPECT_EQ(search("москв"), std::vector<std::string>{russian.id});
  EXPECT_EQ(search("grüße münchen"), std::vector<std::string>{german.id});
  // Text without a single term gives an empty result, not an error.
  EXPECT_TRUE(search("?!... --").empty());
  EXPECT_EQ(search("ivan nikos"), std::vector<std::string>{});
  EXPECT_EQ(search("example"), (std::vector<std::string>{german.id, russian.id, greek.id}));  // newest first
  EXPECT_EQ(search("example", std::set<std::string>{"A2"}), (std::vector<std::string>{russian.id, greek.id}));
  EXPECT_TRUE(search("example", std::set<std::string>{}).empty());
  EXPECT_EQ(ids_of(ok(store().search("example", std::nullopt, 1))), std::vector<std::string>{german.id});
  // Unlike search(), this takes operators: NOT removes the German message, whose sender is hans.
  EXPECT_EQ(ids_of(ok(store().search_pattern("example NOT hans", std::nullopt, 10))),
            (std::vector<std::string>{russian.id, greek.id}));
  // A malformed pattern is reported as an error, so callers can tell it from a search without
  // hits.
  EXPECT_FALSE(store().search_pattern("\"unclosed", std::nullopt, 10));

  // The filter's words are prefixes too; its "without" words are whole words.
  MessageQuery q;
  q.limit = 1000;
  q.filter.words = "news";
  EXPECT_EQ(set_of(ok(store().messages(q))), std::set<std::string>{news.id});
  q.filter.words = "";
  // No message holds "news" as a whole word, only "newsletter", so nothing is excluded. The
  // emptied words field adds no condition.
  q.filter.without = "news";
  EXPECT_EQ(ok(store().messages(q)).size(), all_.size());
  // The comma separates words, and having either one is enough to be excluded, which removes two
  // messages.
  q.filter.without = "newsletter, invoice";
  EXPECT_EQ(ok(store().messages(q)).size(), all_.size() - 2);
}

TEST_F(QueryArchive, MatchingIdsInChunksBeyondThePlaceholderLimit) {
  MessageFilter unread;
  unread.read = filter::ReadState::Unread;
  // No ids in means no ids out, without an error.
  EXPECT_TRUE(ok(store().matching_ids({}, unread)).empty());

  std::vector<std::string> ids;
  for (const auto& m : all_)
    ids.push_back(m.id);
  auto want = expected([](const MailMessage& m) { return !m.isSeen; });
  EXPECT_EQ(ok(store().matching_ids(ids, unread)), want);
  EXPECT_EQ(ok(store().matching_ids(ids, MessageFilter{})).size(), all_.size());

  // More ids than any engine build takes in one statement (250,000 on Debian's), unknown ones among them,
  // real ones at the edges of chunks and repeated.
  std::vector<std::string> many;
  for (size_t i = 0; i < 260'000; ++i)
    many.push_back("missing-" + std::to_string(i));
  // 997 shares no factor with 260,000, so the 300 positions differ and no real id overwrites
  // another. They run 499, 1496, 2493 and so on; the last, 298,602, wraps to 38,602.
  for (size_t i = 0; i < ids.size(); ++i)
    many[(i * 997 + 499) % many.size()] = ids[i];
  // The same id now occurs three times, far apart and side by side, and must still count once.
  many.push_back(ids.front());
  many.push_back(ids.front());
  EXPECT_EQ(ok(store().matching_ids(many, unread)), want);

  MessageFilter subject;
  subject.subject = "alfa";
  subject.period = Period::OlderThanYear;
  // The expected cut-off takes a year as 365 days. 2024 has 366, so going back from 1 January 2025
  // lands on 2 January 2024.
  clock_->set(at(2025, 1, 1));
  EXPECT_EQ(ok(store().matching_ids(many, subject)), expected([](const MailMessage& m) {
              return m.subject.find("alfa") != std::string::npos && m.date < at(2024, 1, 2);
            }));
}

TEST_F(QueryArchive, UnreadAndReceivedCounts) {
  for (FolderRole role : {FolderRole::inbox, FolderRole::trash}) {
    // An empty optional asks for the total over all accounts.
    for (std::optional<std::string> acc : {std::optional<std::string>(), std::optional<std::string>("A1")}) {
      auto want = expected([&](const MailMessage& m) {
        return m.folderRole == role && !m.isSeen && (!acc || m.accountId == *acc);
      });
      EXPECT_EQ(ok(store().unread_count(acc, role)), static_cast<int64_t>(want.size()));
    }
  }
  // The start is inclusive, and only inbox mail counts as received.
  UtcInstant since = at(2023, 7, 1);
  EXPECT_EQ(ok(store().received_count(std::string("A2"), since)),
            static_cast<int64_t>(expected([&](const MailMessage& m) {
                                   return m.folderRole == FolderRole::inbox && m.accountId == "A2" &&
                                          m.date >= since;
                                 }).size()));
  // An unknown account counts as zero instead of failing.
  EXPECT_EQ(ok(store().received_count(std::string("A9"), since)), 0);
}

TEST_F(QueryArchive, TodayAcrossDaylightSavingInRome) {
  const Folder& inbox = folder("A1", "INBOX");
  // 2024-03-31 is 23 hours long in Rome; its local midnight is 2024-03-30 23:00 UTC.
  MailMessage before = mail(inbox, "before", "a@b.it", from_civil_utc({2024, 3, 30, 22, 59, 59, 0}));
  // Rome is still at UTC+1 here, so this is exactly local midnight and the message before it is
  // one second into the previous day. Using the +2 offset in force at noon would put midnight at
  // 22:00 UTC and wrongly let that message in.
  MailMessage midnight = mail(inbox, "midnight", "a@b.it", from_civil_utc({2024, 3, 30, 23, 0, 0, 0}));
  MailMessage morning = mail(inbox, "morning", "a@b.it", from_civil_utc({2024, 3, 31, 8, 0, 0, 0}));
  save({before, midnight, morning});
  set_local_zone(*LocalZone::named("Europe/Rome"));
  MessageQuery q;
  q.filter.period = Period::Today;
  q.limit = 100;
  clock_->set(from_civil_utc({2024, 3, 31, 10, 0, 0, 0}));
  auto today = ok(store().messages(q));
  // The zone is set through a global function, so it is put back for tests that run later in the
  // same process.
  set_local_zone(LocalZone::utc());
  // Messages dated after `now` are "today" too: the range has no end.
  EXPECT_EQ(ids_of(today), (std::vector<std::string>{morning.id, midnight.id}));
}

TEST_F(QueryArchive, AwaitingReply) {
  const UtcInstant now = at(2024, 5, 10);
  clock_->set(now);
  const Folder& inbox = folder("A1", "INBOX");
  // A negative hours_ago dates the message after now.
  auto m = [&](const char* from, int64_t hours_ago, bool answered = false) {
    MailMessage x = mail(inbox, from, from, now.plus_seconds(-hours_ago * 3600));
    x.isAnswered = answered;
    return x;
  };
  // Only anna, carlo and future should remain. The others fall out as an own address in different
  // case, a no-reply sender, an info mailbox, an answered message and one 40 days old. All are
  // marked seen, so reading a message does not count as replying.
  MailMessage anna = m("anna@ditta.it", 1), own = m("OTHER.me@example.it", 2),
              bot = m("x.no-reply.y@shop.it", 3), info = m("info@comune.it", 4),
              answered = m("bob@ditta.it", 5, true), carlo = m("carlo@ditta.it", 6),
              old = m("dora@ditta.it", 24 * 40), future = m("eva@ditta.it", -1);
  MailMessage sent = mail(folder("A1", "Sent"), "s", "me@example.it", now.plus_seconds(-60));
  save({anna, own, bot, info, answered, carlo, old, future, sent});

  EXPECT_EQ(ids_of(ok(store().awaiting_reply(7, 10))),
            (std::vector<std::string>{future.id, anna.id, carlo.id}));
  EXPECT_EQ(ids_of(ok(store().awaiting_reply(7, 1))), std::vector<std::string>{future.id});
  EXPECT_EQ(ok(store().awaiting_reply(7, 0)).size(), 0u);
  // A cut-off five days ahead would also drop the message dated one hour ahead, so a negative
  // count acts like zero.
  EXPECT_EQ(ids_of(ok(store().awaiting_reply(-5, 10))), std::vector<std::string>{future.id});
  EXPECT_EQ(ok(store().awaiting_reply(60, 10)).back().id, old.id);

  // One day more than fits when days are held as milliseconds in a signed 64-bit integer:
  // 106,751,991,167 times 86,400,000 is just under the maximum.
  auto too_many = store().awaiting_reply(106'751'991'168, 10);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message(), "Invalid days");
  // These counts pass the day check but reach no usable date: 900,000 days is about 2,464 years,
  // which goes back beyond year 1. Hence the different message.
  for (int64_t days : {int64_t{106'751'991'167}, int64_t{900'000}}) {
    auto far = store().awaiting_reply(days, 10);
    ASSERT_FALSE(far);
    EXPECT_EQ(far.error().message(), "Invalid date range");
  }
  EXPECT_TRUE(store().awaiting_reply(700'000, 10));  // year 107 still has a store date text
}

TEST_F(QueryArchive, ContactSuggestionsRanking) {
  const Folder& inbox = folder("A1", "INBOX");
  const Folder& sent = folder("A1", "Sent");
  std::vector<MailMessage> ms;
  // Three received from rita (weight 3, older), four from rino (weight 4), one sent to rina (weight 3,
  // newest).
  for (int i = 0; i < 3; ++i) {
    // The address is stored with capitals, while the suggestions below return it in lower case.
    MailMessage x = mail(inbox, "r", "Rita@Corvo.it", at(2024, 1, 1 + i));
    x.fromName = "Rita Bruni";
    ms.push_back(x);
  }
  for (int i = 0; i < 4; ++i)
    ms.push_back(mail(inbox, "r", "rino@corvo.it", at(2023, 1, 1 + i)));
  MailMessage to_rina = mail(sent, "r", "me@example.it", at(2024, 2, 1));
  to_rina.toList = {MailAddress{std::string("Rina"), "rina@corvo.it"}};
  to_rina.ccList = {MailAddress{std::string("Lista"), "lista-senza-chiocciola"}};
  ms.push_back(to_rina);
  // Received in junk counts for nothing.
  for (int i = 0; i < 9; ++i)
    ms.push_back(mail(folder("A1", "Junk"), "r", "rizzo@spam.it", at(2024, 3, 1)));
  save(ms);

  auto suggest = [&](std::string_view text, uint64_t limit = 10) {
    std::vector<std::string> out;
    for (const auto& a : ok(store().contact_suggestions(text, limit)))
      out.push_back(a.address);
    return out;
  };
  // Blanks around the text and its case are ignored. Four received put rino first; rina and rita
  // tie at 3, and rina wins with 1 February over 3 January.
  EXPECT_EQ(suggest("  CORVO "),
            (std::vector<std::string>{"rino@corvo.it", "rina@corvo.it", "rita@corvo.it"}));
  EXPECT_EQ(suggest("bruni"), std::vector<std::string>{"rita@corvo.it"});  // by name
  EXPECT_EQ(suggest("corvo", 1), std::vector<std::string>{"rino@corvo.it"});
  EXPECT_TRUE(suggest("rizzo").empty());  // junk counts for nothing
  EXPECT_TRUE(suggest("senza").empty());  // no at sign: dropped
  EXPECT_TRUE(suggest(" \t ").empty());
  EXPECT_EQ(suggest("%_%", 1),
            std::vector<std::string>{"me@example.it"});    // best overall: the filler's sent mail
  EXPECT_EQ(suggest("r_no"), std::vector<std::string>{});  // no wildcards from the user
  auto rita = ok(store().contact_suggestions("rita", 1));
  ASSERT_EQ(rita.size(), 1u);
  EXPECT_EQ(rita[0].name, "Rita Bruni");
}

TEST_F(QueryArchive, CorrespondentDomains) {
  const Folder& sent = folder("A2", "Sent");
  MailMessage a = mail(sent, "a", "me@example.it", at(2024, 1, 1));
  // Domains are lowered and lose trailing dots, giving studio.legale.it. An address without an at
  // sign yields none.
  a.toList = {MailAddress{std::nullopt, "x@Studio.Legale.IT.."}, MailAddress{std::nullopt, "no-domain"}};
  // Cc counts like To. What follows the at sign in the last address is only blanks and a dot, so
  // nothing is left and it is dropped.
  a.ccList = {MailAddress{std::nullopt, "y@cc.example"}, MailAddress{std::nullopt, "z@ . "}};
  save({a});
  // Filler mail is all received, and every message names me@example.it as recipient.
  EXPECT_EQ(ok(store().correspondent_domains()),
            (std::set<std::string>{"studio.legale.it", "cc.example", "example.it"}));
}

TEST_F(QueryArchive, BodyWorklists) {
  const Folder& inbox = folder("A1", "INBOX");
  auto without = ok(store().messages_without_body(inbox.id, 1000));
  EXPECT_EQ(set_of(without),
            expected([&](const MailMessage& m) { return m.folderId == inbox.id && !m.bodyFetched; }));
  EXPECT_EQ(ok(store().messages_without_body(inbox.id, 2)).size(), 2u);
  // Needs account, sent role and a fetched body together.
  auto sent = ok(store().sent_messages_with_body(std::set<std::string>{"A2"}, 1000));
  EXPECT_EQ(set_of(sent), expected([](const MailMessage& m) {
              return m.accountId == "A2" && m.folderRole == FolderRole::sent && m.bodyFetched;
            }));
  // As elsewhere, an empty account set selects nothing.
  EXPECT_TRUE(ok(store().sent_messages_with_body(std::set<std::string>{}, 1000)).empty());
}

TEST(UniqueEmails, FirstOfEachAccountAndKey) {
  auto m = [](const char* id, const char* account, std::optional<std::string> mid) {
    MailMessage x;
    x.id = id;
    x.accountId = account;
    x.messageId = std::move(mid);
    return x;
  };
  // Message 2 repeats the account and Message-ID of 1, while 3 has the same one in another account
  // and stays. Messages 4, 5 and 6 have an empty or absent Message-ID, so their keys come from
  // their own ids. The last one's Message-ID is literally "id:4", equal to the key of 4, so it is
  // dropped.
  std::vector<MailMessage> in = {m("1", "A", "<k>"),    m("2", "A", "<k>"), m("3", "B", "<k>"),
                                 m("4", "A", ""),       m("5", "A", ""),    m("6", "A", std::nullopt),
                                 m("id:7", "A", "id:4")};
  EXPECT_EQ(ids_of(store::unique_emails(in)), (std::vector<std::string>{"1", "3", "4", "5", "6"}));
  EXPECT_EQ(store::message_key(in[3]), "id:4");
}

TEST_F(QueryArchive, SavedFiltersRoundTrip) {
  EXPECT_TRUE(ok(store().saved_filters()).empty());
  ok(store().set_saved_filters({}));
  // Saving no filters writes an empty JSON list; reading it gives the same result as a setting
  // that was never written.
  EXPECT_EQ(ok(store().setting(store::kSavedFiltersKey)), "[]");
  EXPECT_TRUE(ok(store().saved_filters()).empty());

  MessageFilter f;
  f.words = "fattura";
  f.label = "L1";
  SavedFilter a = SavedFilter::create("Fatture", f);
  a.folder = FolderRole::archive;
  a.accounts = {"A1"};
  SavedFilter b = SavedFilter::create("Tutto", {});
  ok(store().set_saved_filters({a, b}));
  EXPECT_EQ(ok(store().saved_filters()), (std::vector<SavedFilter>{a, b}));

  // Writes the raw setting directly, bypassing set_saved_filters, to plant an entry without a
  // name.
  ok(store().set_setting(store::kSavedFiltersKey, std::string(R"([{"id":"X","filter":{}}])")));
  auto broken = store().saved_filters();
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message().find("missing field `name`"), std::string::npos);
  // A failed read must leave the stored text untouched, so the user's filters are not lost to a
  // parse error.
  EXPECT_EQ(ok(store().setting(store::kSavedFiltersKey)), R"([{"id":"X","filter":{}}])");
}
