/*
 * Checks what AgentReads returns from a MailStore: word search, threads, single messages, listings
 * and counts, pending mail, sent-recipient counts, tasks and counts per label. The fixture opens
 * an archive on disk under a fixed clock and fills it with noise; a test then saves its own
 * messages and reads them back. Three rules recur: rows whose measured columns exceed 65,536 bytes
 * are left out of these reads, returned bodies are cut at 20,000 characters, and a scope of
 * nullopt means every account while an empty set means none. Where the answer comes from more than
 * one possible route, a plain SQL statement run through with_db supplies the expected result. The
 * label test at the end builds its own stores instead of using the fixture.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <stdexcept>

#include "base/unicode.hpp"
#include "mail_core/models/ids.hpp"
#include "mail_core/store/agent_reads.hpp"
#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "store_fixture.hpp"
#include "test_support/clock.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/text.hpp"

using namespace mail_core;
using namespace mail_core::models;
using mail_core::store::AgentReads;
using mail_core::store::MailStore;
using mail_core::store::MessageQuery;
using Scope = std::optional<std::set<std::string>>;

namespace {

using store_fixture::ok;
using test_support::at;
// Turns a result into text that EXPECT_EQ can compare. A call that unexpectedly succeeds yields
// "(no error)", so the failure output says so instead of reading an error that does not exist.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string("(no error)") : r.error().message();
}

// Keeps the order of the input, so comparing two id lists checks the sorting as well as the
// membership.
std::vector<std::string> ids_of(const std::vector<MailMessage>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms)
    out.push_back(m.id);
  return out;
}

using test_support::repeat;

// The store's clock stands still at this instant. The pending tests place their messages relative
// to it, down to a single second, which would be unreliable against the real time.
const UtcInstant kNow = at(2025, 6, 15, 10, 30);

// A real archive file with three accounts (inbox, sent, archive each) and filler mail of words no test looks
// for, spread over all of them; each test adds the messages it is about.
class AgentQueries : public ::testing::Test {
 protected:
  // Runs before each test. The mixed-case address of A2 is deliberate: the pending tests rely on
  // own addresses being recognised whatever their letter case.
  void SetUp() override {
    store_.emplace(ok(MailStore::open(dir_ + "/mail.sqlite", std::make_shared<FixedClock>(kNow))));
    const std::pair<const char*, const char*> accounts[] = {
        {"A1", "me@example.it"}, {"A2", "Other.Me@Example.IT"}, {"A3", "third@example.org"}};
    for (auto [id, email] : accounts) {
      store_fixture::add_account(
          store(), id, email,
          {{"INBOX", FolderRole::inbox}, {"Sent", FolderRole::sent}, {"Archive", FolderRole::archive}});
    }

    // A fixed seed repeats the same number sequence on each run. The order in which the arguments
    // below draw from it is up to the compiler, so tests that meet the filler count it instead of
    // assuming numbers.
    std::mt19937_64 rng(11);
    const char* words[] = {"alfa", "bravo", "charlie", "delta", "eco", "foxtrot"};
    const char* roles[] = {"INBOX", "Sent", "Archive"};
    std::vector<MailMessage> filler;
    for (int i = 0; i < 240; ++i) {
      // The offset stays under 20,000,000 seconds, about 231 days, so the filler ends in August
      // 2024. That keeps it older than the 2025 messages of the tests and outside pending windows
      // of 7 or 30 days.
      MailMessage m =
          mail(accounts[rng() % 3].first, roles[rng() % 3], at(2024, 1, 1).plus_seconds(rng() % 20'000'000));
      m.subject = std::string(words[rng() % 6]) + " " + words[rng() % 6];
      // Answered mail is left out of the awaiting-reply list, so the filler would stay out of it
      // even in a window that reaches back to 2024.
      m.isAnswered = true;
      filler.push_back(std::move(m));
    }
    ok(store().save_messages(filler));
  }
  // Closes the store while tmp_ still exists, so the database file is no longer open when the
  // directory object is destroyed.
  void TearDown() override { store_.reset(); }

  const MailStore& store() const { return *store_; }

  // Builds a message without saving it, filled with defaults a test can override. The uid comes
  // from a counter shared by all accounts and folders; as the filler takes 1 to 240, the first
  // message a test builds in A1's inbox has uid 241, id "A1|INBOX|241" and Message-ID
  // "<241@test>".
  MailMessage mail(const std::string& account, const std::string& folder, UtcInstant date) {
    MailMessage m;
    m.accountId = account;
    m.folderId = account + "|" + folder;
    // A folder name other than INBOX or Sent gets the archive role, so a new folder in the fixture
    // needs a branch here too.
    m.folderRole = folder == "INBOX"  ? FolderRole::inbox
                   : folder == "Sent" ? FolderRole::sent
                                      : FolderRole::archive;
    m.uid = next_uid_++;
    m.id = m.folderId + "|" + std::to_string(m.uid);
    m.messageId = "<" + std::to_string(m.uid) + "@test>";
    // Each message starts as a thread of its own; tests that want a conversation overwrite the
    // key.
    m.threadKey = *m.messageId;
    m.subject = "oggetto";
    m.fromAddress = "sender" + std::to_string(m.uid) + "@elsewhere.test";
    m.toList = {MailAddress::create(std::nullopt, "me@example.it")};
    m.date = date;
    m.snippet = "anteprima";
    m.textBody = "corpo del messaggio";
    // Triage lists only messages whose body was fetched, so this default lets a plain message
    // appear there. A test that wants the opposite clears the flag and the body together.
    m.bodyFetched = true;
    return m;
  }
  void save(const std::vector<MailMessage>& ms) { ok(store().save_messages(ms)); }
  void save(const MailMessage& m) { ok(store().save_messages({m})); }

  // A conversation of n messages in A1's inbox, one a minute; the first is the one asked about.
  std::vector<MailMessage> conversation(size_t n, const std::string& key) {
    std::vector<MailMessage> out;
    for (size_t i = 0; i < n; ++i) {
      MailMessage m = mail("A1", "INBOX", at(2025, 3, 1).plus_seconds(static_cast<int64_t>(i) * 60));
      // The shared key is the one thing that ties the messages together: each keeps the distinct
      // Message-ID that mail() gave it.
      m.threadKey = key;
      out.push_back(std::move(m));
    }
    return out;
  }

  // Must be declared before dir_, which is initialised from it: members are constructed in order
  // of declaration.
  test_support::TempDir tmp_{"corvenzo-agentq"};
  const std::string dir_ = tmp_.path();
  // Optional because the store can only be opened in SetUp, and because TearDown needs a way to
  // close it early.
  std::optional<MailStore> store_;
  int64_t next_uid_ = 1;
};

// ---------------------------------------------------------------------------------------------------------
// Search

TEST(AgentMatchExpression, BuildsQuotedPrefixPhrasesFromAlphanumericRuns) {
  // The query is split wherever a character is not a letter or digit, each run is quoted and given
  // a prefix star, and the runs are joined with AND. Quoting makes OR and NEAR plain words instead
  // of search operators: a"b OR c* becomes the four terms a, b, OR and c. A query without any run
  // gives an empty expression, not an error, and the invalid byte 0xFF merely separates ab from
  // cd. That literal is written in two pieces because c and d would otherwise be read as part of
  // the hex escape.
  struct Case {
    std::string query, expression;
  } cases[] = {
      {"", ""},
      {"---", ""},
      {"  ", ""},
      {"l'ufficio", "\"l\"* AND \"ufficio\"*"},
      {"Fattura 2025", "\"Fattura\"* AND \"2025\"*"},
      {"Москва", "\"Москва\"*"},
      {"東京駅 straße", "\"東京駅\"* AND \"straße\"*"},
      {"a\"b OR c*", "\"a\"* AND \"b\"* AND \"OR\"* AND \"c\"*"},
      {"NEAR(x y)", "\"NEAR\"* AND \"x\"* AND \"y\"*"},
      {std::string("ab\xff"
                   "cd"),
       "\"ab\"* AND \"cd\"*"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ok(AgentReads::agent_match_expression(c.query)), c.expression) << c.query;
}

TEST(AgentMatchExpression, BoundsLengthAndTerms) {
  // The bound is inclusive: 4,096 bytes pass and 4,097 are refused.
  EXPECT_TRUE(AgentReads::agent_match_expression(std::string(4096, 'a')));
  EXPECT_EQ(error_of(AgentReads::agent_match_expression(std::string(4097, 'a'))), "Search query too long");
  // Bytes count, not characters: 2,049 two-byte letters are over the bound.
  EXPECT_EQ(error_of(AgentReads::agent_match_expression(repeat("è", 2049))), "Search query too long");
  // Repeated terms are not merged: 65 times the same letter still counts as 65. At 130 bytes that
  // query is far below the length bound, so the error can only come from the number of terms.
  EXPECT_TRUE(AgentReads::agent_match_expression(repeat("w ", 64)));
  EXPECT_EQ(error_of(AgentReads::agent_match_expression(repeat("w ", 65))), "Too many search terms");
}

TEST_F(AgentQueries, SearchFindsNonLatinPrefixesNewestFirstWithoutBodies) {
  // The words differ from the queries in case and ending: москв has to find Москве in two
  // subjects, which takes both case folding for Cyrillic and prefix matching.
  MailMessage cyr = mail("A1", "INBOX", at(2025, 2, 1));
  cyr.subject = "Встреча в Москве";
  MailMessage jp = mail("A2", "Archive", at(2025, 2, 2));
  jp.subject = "東京駅 の 会議";
  MailMessage both = mail("A3", "INBOX", at(2025, 2, 3));
  both.subject = "Москве l'ufficio";
  save({cyr, jp, both});

  EXPECT_EQ(ids_of(ok(AgentReads(store()).agent_search("москв", std::nullopt, 10))),
            (std::vector<std::string>{both.id, cyr.id}));
  EXPECT_EQ(ids_of(ok(AgentReads(store()).agent_search("東京", std::nullopt, 10))),
            std::vector<std::string>{jp.id});
  // Becomes three terms, l, uff and Москве, which must all match. The message cyr has only the
  // last one, so it drops out.
  EXPECT_EQ(ids_of(ok(AgentReads(store()).agent_search("l'uff Москве", std::nullopt, 10))),
            std::vector<std::string>{both.id});
  auto found = ok(AgentReads(store()).agent_search("Москве", std::nullopt, 10));
  // Stops here on an empty result, since the loop below would otherwise check nothing and pass.
  ASSERT_FALSE(found.empty());
  for (const auto& m : found) {
    // mail() gave each message a text body, so an absent one shows that the search leaves bodies
    // out, not that there was none to return.
    EXPECT_FALSE(m.textBody);
    EXPECT_FALSE(m.htmlBody);
  }
  // No searchable character means an empty expression, which gives an empty result instead of a
  // failed search.
  EXPECT_TRUE(ok(AgentReads(store()).agent_search("---", std::nullopt, 10)).empty());
}

TEST_F(AgentQueries, SearchScopeLimitAndSizeGuard) {
  std::vector<MailMessage> many;
  for (int i = 0; i < 130; ++i) {
    // Odd numbers go to A1 and even ones to A2, one second apart, so the index in the vector is
    // also the order by date.
    MailMessage m = mail(i % 2 ? "A1" : "A2", "INBOX", at(2025, 1, 1).plus_seconds(i));
    m.subject = "promemoria " + std::to_string(i);
    many.push_back(std::move(m));
  }
  MailMessage huge = mail("A1", "INBOX", at(2025, 5, 1));
  huge.subject = "promemoria enorme";
  // 70,000 bytes in the snippet alone exceed the 65,536 allowed for a row. Being the newest match,
  // it would head the list if the guard failed.
  huge.snippet = std::string(70'000, 'x');
  many.push_back(huge);
  save(many);

  // A limit above 100 is lowered to 100 without an error.
  auto capped = ok(AgentReads(store()).agent_search("promemoria", std::nullopt, 150));
  EXPECT_EQ(capped.size(), 100u);
  EXPECT_TRUE(std::is_sorted(capped.begin(), capped.end(),
                             [](const MailMessage& a, const MailMessage& b) { return a.date > b.date; }));
  auto capped_ids = ids_of(capped);
  EXPECT_EQ(std::count(capped_ids.begin(), capped_ids.end(), huge.id), 0);
  // The newest match is over the guard, so the newest ones under it fill its place.
  std::vector<std::string> newest;
  // Indexes 129 down to 30 are exactly 100 messages. If the guard were applied after the limit,
  // huge would use up one place and only 99 would come back.
  for (int i = 129; i >= 30; --i)
    newest.push_back(many[static_cast<size_t>(i)].id);
  EXPECT_EQ(capped_ids, newest);
  EXPECT_EQ(ids_of(ok(AgentReads(store()).agent_search("promemoria", std::nullopt, 3))),
            (std::vector<std::string>{newest[0], newest[1], newest[2]}));
  EXPECT_TRUE(ok(AgentReads(store()).agent_search("promemoria", std::nullopt, 0)).empty());
  // Only huge contains this word, so the guard leaves nothing, although the index does have a
  // match.
  EXPECT_TRUE(ok(AgentReads(store()).agent_search("enorme", std::nullopt, 10)).empty());

  // Half of the 130 messages, the odd ones, belong to A1. The oversize message is A1's as well and
  // would make it 66.
  auto a1 = ok(AgentReads(store()).agent_search("promemoria", Scope{{"A1"}}, 100));
  EXPECT_EQ(a1.size(), 65u);
  for (const auto& m : a1)
    EXPECT_EQ(m.accountId, "A1");
  // The empty set has to be spelled out: Scope{} would be nullopt and search every account.
  EXPECT_TRUE(
      ok(AgentReads(store()).agent_search("promemoria", Scope{std::set<std::string>{}}, 100)).empty());
  EXPECT_EQ(error_of(AgentReads(store()).agent_search(repeat("w ", 65), std::nullopt, 10)),
            "Too many search terms");
}

// A word in thousands of messages is answered by walking the archive by date; the answer must be that of
// the one statement that sorts every guarded match of the scope by date.
TEST_F(AgentQueries, CommonWordSearchAgreesWithSortingEveryMatch) {
  std::mt19937_64 rng(3);
  // Repeated entries act as weights: on average A1 receives three sixths of the messages, A2 two
  // and A3 one.
  const char* accounts[] = {"A1", "A1", "A1", "A2", "A2", "A3"};  // A3 holds few of them
  const char* folders[] = {"INBOX", "Sent", "Archive"};
  std::vector<MailMessage> many;
  std::set<int64_t> seconds;
  for (int i = 0; i < 2600; ++i) {
    int64_t at_second;
    do
      at_second = static_cast<int64_t>(rng() % 40'000'000);
    while (!seconds.insert(at_second).second);  // distinct dates: one right order
    // These dates run from January 2023 into April 2024, while filler reaches August 2024. A walk
    // from the newest message therefore has to pass filler that does not match before it meets
    // enough matches.
    MailMessage m = mail(accounts[rng() % 6], folders[rng() % 3], at(2023, 1, 1).plus_seconds(at_second));
    // Every fifth message carries the rarer word, 520 of the 2,600, while the common word is in
    // all of them. One archive thus serves both the frequent and the less frequent case.
    m.subject = i % 5 == 0 ? "riunione di progetto" : "riunione";
    if (i % 97 == 0) m.snippet = std::string(70'000, 's');  // over the guard, some among the newest
    many.push_back(std::move(m));
  }
  // The newest message of all is over the guard.
  many[1].date = at(2025, 12, 1);
  // Index 1 is not a multiple of 97, so this message was within the guard until now. It puts an
  // oversize row at the very start of a walk by date.
  many[1].snippet = std::string(70'000, 's');
  save(many);

  // The reference answer, slow but simple: filter by match, size and scope, then sort everything
  // by date. It applies the cap of 100 itself, because agent_search does so too.
  auto by_one_statement = [&](const std::string& match, const Scope& scope, uint64_t limit) {
    // CAST AS BLOB makes length count bytes, where text would be counted in characters. The
    // nullable columns need coalesce, since one NULL would turn the whole sum into NULL and drop
    // the row. Bodies are not part of the sum.
    std::string sql =
        "SELECT id FROM message WHERE rowid IN (SELECT rowid FROM messageFts WHERE messageFts MATCH ?) AND "
        "(length(CAST(id AS BLOB))+length(CAST(accountId AS BLOB))+length(CAST(folderId AS BLOB))+"
        "coalesce(length(CAST(messageId AS BLOB)),0)+coalesce(length(CAST(inReplyTo AS BLOB)),0)+"
        "length(CAST(threadKey AS BLOB))+length(CAST(subject AS BLOB))+coalesce(length(CAST(fromName AS "
        "BLOB)),0)+"
        "length(CAST(fromAddress AS BLOB))+length(CAST(toList AS BLOB))+length(CAST(ccList AS BLOB))+"
        "length(CAST(snippet AS BLOB))+length(CAST(attachments AS BLOB))) <= 65536";
    // Values are bound by position, so they must be added in the order of the placeholders: match
    // expression, then accounts of the scope, then limit.
    std::vector<sqlite::Value> values{sqlite::Value(match)};
    store::append_account_scope(sql, values, scope, "accountId");
    sql += " ORDER BY date DESC LIMIT ?";
    values.emplace_back(static_cast<int64_t>(std::min<uint64_t>(limit, 100)));
    return ok(with_db(store(), [&](sqlite::Connection& c) -> Result<std::vector<std::string>> {
      auto st = c.prepare(sql);
      if (!st) return fail(std::move(st.error()));
      if (auto r = st->bind_all(values); !r) return fail(std::move(r.error()));
      std::vector<std::string> out;
      // Each step has three outcomes: an error ends the query as a failure, a false value means
      // the rows are finished, and otherwise one id is read.
      for (;;) {
        auto row = st->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) return out;
        out.emplace_back(st->column_text(0));
      }
    }));
  };
  // The same search in two spellings: query goes to agent_search, match straight to the reference
  // statement. They must name the same words, or the comparison means nothing.
  struct Case {
    const char* query;
    const char* match;
    Scope scope;
    uint64_t limit;
  };
  const std::vector<Case> cases = {
      {"riunione", "\"riunione\"*", std::nullopt, 100},  // 2,600 matches: the walk
      {"riunione", "\"riunione\"*", Scope{{"A1"}}, 100},
      {"riunione", "\"riunione\"*", Scope{{"A3"}}, 100},
      {"riunione", "\"riunione\"*", Scope{{"A2", "A3"}}, 7},
      {"riunione", "\"riunione\"*", std::nullopt, 1},
      {"progetto", "\"progetto\"*", std::nullopt, 100},  // 520 matches: sorted
      {"progetto", "\"progetto\"*", Scope{{"A3"}}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " " + (c.scope ? std::to_string(c.scope->size()) : "all") + " " +
                 std::to_string(c.limit));
    const auto expected = by_one_statement(c.match, c.scope, c.limit);
    // Two empty lists would agree as well, so each case must have something to find.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(ids_of(ok(AgentReads(store()).agent_search(c.query, c.scope, c.limit))), expected);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Threads and single messages

TEST_F(AgentQueries, ThreadOfFortyKeepsThirtyTwoGivenMessageFirst) {
  // The rotation below brings minute 20 to the front, giving the order 20 to 39 and then 0 to 19.
  // That also saves the messages out of date order, so the sorted result cannot come from
  // insertion order.
  auto msgs = conversation(40, "<long-thread>");
  // The message asked about is a late one: it still comes first, the rest oldest first.
  std::rotate(msgs.begin(), msgs.begin() + 20, msgs.end());
  save(msgs);
  auto thread = ok(AgentReads(store()).agent_thread(msgs.front()));
  ASSERT_EQ(thread.messages.size(), 32u);
  EXPECT_TRUE(thread.truncated);
  EXPECT_EQ(thread.messages[0].id, msgs[0].id);
  // Sorting is checked from the second element on, because the first place belongs to the given
  // message whatever its date.
  EXPECT_TRUE(std::is_sorted(thread.messages.begin() + 1, thread.messages.end(),
                             [](const MailMessage& a, const MailMessage& b) { return a.date < b.date; }));
  // Minute 0 must follow directly: with 31 places for 39 other messages, the list begins with the
  // oldest one.
  EXPECT_EQ(thread.messages[1].date, at(2025, 3, 1));
}

TEST_F(AgentQueries, ThreadOfThirtyTwoIsWhole) {
  // Exactly at the limit nothing is lost, so the flag must stay false; a check that only compared
  // the size with 32 would get this wrong.
  auto msgs = conversation(32, "<exact-thread>");
  save(msgs);
  auto thread = ok(AgentReads(store()).agent_thread(msgs[5]));
  EXPECT_EQ(thread.messages.size(), 32u);
  EXPECT_FALSE(thread.truncated);
}

TEST_F(AgentQueries, ThreadLeavesOutOversizeMessageAndSaysSo) {
  auto msgs = conversation(5, "<guarded-thread>");
  // 70,000 bytes of recipients in one message of the five.
  for (int i = 0; i < 2500; ++i)
    msgs[3].toList.push_back(MailAddress::create(std::nullopt, "r" + std::to_string(i) + "@x.test"));
  save(msgs);
  auto thread = ok(AgentReads(store()).agent_thread(msgs[0]));
  EXPECT_EQ(thread.messages.size(), 4u);
  // Four messages are far below the limit of 32, so the flag must also report rows dropped for
  // their size.
  EXPECT_TRUE(thread.truncated);
  for (const auto& m : thread.messages)
    EXPECT_NE(m.id, msgs[3].id);
}

TEST_F(AgentQueries, ThreadJoinsByMessageIdStaysInAccountAndCutsHugeBody) {
  auto msgs = conversation(3, "<joined>");
  // One huge body of two-byte characters: cut at 20,000 characters, not bytes.
  msgs[1].textBody = repeat("è", 30'000);
  // The limit counts the markup too: 25,007 characters are cut to 20,000. Together the two bodies
  // hold over 110,000 bytes and the message is still returned, which shows that bodies do not
  // count towards the row guard.
  msgs[1].htmlBody = "<p>" + repeat("ü", 25'000) + "</p>";
  // A reply filed under another key but naming the first message's Message-ID as its own key's source.
  MailMessage by_id = mail("A1", "Archive", at(2025, 3, 2));
  // With a key of its own, this message can join the thread only through the Message-ID it shares
  // with msgs[0].
  by_id.threadKey = "<elsewhere>";
  by_id.messageId = msgs[0].messageId;
  // Same key in another account: not part of this conversation.
  MailMessage other = mail("A2", "INBOX", at(2025, 3, 2));
  other.threadKey = "<joined>";
  save(msgs);
  save({by_id, other});

  auto thread = ok(AgentReads(store()).agent_thread(msgs[0]));
  auto ids = ids_of(thread.messages);
  // by_id comes last because it is dated a day later. Sharing a Message-ID with msgs[0] does not
  // make it a duplicate to be merged: both rows are listed.
  EXPECT_EQ(ids, (std::vector<std::string>{msgs[0].id, msgs[1].id, msgs[2].id, by_id.id}));
  EXPECT_FALSE(thread.truncated);
  EXPECT_EQ(unicode::scalar_count(*thread.messages[1].textBody), 20'000u);
  EXPECT_EQ(*thread.messages[1].textBody, repeat("è", 20'000));
  EXPECT_EQ(unicode::scalar_count(*thread.messages[1].htmlBody), 20'000u);

  // Without a Message-ID only the thread key joins.
  MailMessage lone = msgs[2];
  lone.messageId.reset();
  EXPECT_EQ(ok(AgentReads(store()).agent_thread(lone)).messages.size(), 3u);
}

TEST_F(AgentQueries, MessageCutsBodiesAndHidesOversizeRows) {
  MailMessage big_body = mail("A1", "INBOX", at(2025, 4, 1));
  big_body.textBody = std::string(25'000, 'b');
  MailMessage oversize = mail("A1", "INBOX", at(2025, 4, 2));
  // No single column breaks the bound here, but 30,000 + 20,000 + 16,000 bytes is 66,000, above
  // 65,536. The guard has to add the columns up.
  oversize.subject = std::string(30'000, 's');
  oversize.snippet = std::string(20'000, 'n');
  oversize.attachments = {{"2", std::string(16'000, 'f'), "application/pdf", 10}};
  save({big_body, oversize});

  auto got = ok(AgentReads(store()).agent_message(big_body.id));
  ASSERT_TRUE(got);
  // One byte per character here, so size() equals the character count. The 25,000 bytes of body
  // shorten the text but do not hide the message.
  EXPECT_EQ(got->textBody->size(), 20'000u);
  EXPECT_FALSE(got->htmlBody);
  EXPECT_EQ(got->subject, big_body.subject);
  EXPECT_FALSE(ok(AgentReads(store()).agent_message(oversize.id)));
  // The row is there: only the agent's view hides it, while the store's own read still returns it.
  EXPECT_TRUE(ok(store().message(oversize.id)));
  // An unknown id gives an empty optional inside a successful result, the same answer as for a row
  // that is too large.
  EXPECT_FALSE(ok(AgentReads(store()).agent_message("no such id")));
}

TEST_F(AgentQueries, RowSizeGuardIsInclusiveAtTheBound) {
  MailMessage m = mail("A1", "INBOX", at(2025, 4, 4));
  // The row has to be in the archive before it is measured, since the sum is taken over the stored
  // form of the lists, not over the structs.
  save(m);
  // Fill the snippet up to exactly the bound by measuring the rest of the row.
  auto rest = ok(with_db(store(), [&](sqlite::Connection& c) {
    return c.query_int(
        "SELECT length(CAST(id AS BLOB))+length(CAST(accountId AS BLOB))+length(CAST(folderId AS BLOB))+"
        "coalesce(length(CAST(messageId AS BLOB)),0)+coalesce(length(CAST(inReplyTo AS BLOB)),0)+"
        "length(CAST(threadKey AS BLOB))+length(CAST(subject AS BLOB))+coalesce(length(CAST(fromName AS "
        "BLOB)),0)+"
        "length(CAST(fromAddress AS BLOB))+length(CAST(toList AS BLOB))+length(CAST(ccList AS BLOB))+"
        "length(CAST(attachments AS BLOB)) FROM message WHERE id=?",
        {sqlite::Value(m.id)});
  }));
  // Writes the column directly, so that nothing else in the measured row changes between the two
  // checks. The filling is ASCII, hence one byte for each character.
  auto set_snippet = [&](int64_t bytes) {
    ok(with_db(store(), [&](sqlite::Connection& c) {
      return c.run("UPDATE message SET snippet=? WHERE id=?",
                   {sqlite::Value(std::string(static_cast<size_t>(bytes), 'x')), sqlite::Value(m.id)});
    }));
  };
  // Brings the total to exactly 65,536, which is still allowed; one byte more, below, hides the
  // message.
  set_snippet(65'536 - rest.value());
  EXPECT_TRUE(ok(AgentReads(store()).agent_message(m.id)));
  set_snippet(65'537 - rest.value());
  EXPECT_FALSE(ok(AgentReads(store()).agent_message(m.id)));
}

// ---------------------------------------------------------------------------------------------------------
// Listings and counts

TEST_F(AgentQueries, MessagesAndCountShareTheQuery) {
  std::vector<MailMessage> flagged;
  for (int i = 0; i < 120; ++i) {
    // Messages 0 to 69 go to A1 and 70 to 119 to A3, ten seconds apart, so the last one built is
    // the newest.
    MailMessage m = mail(i < 70 ? "A1" : "A3", "INBOX", at(2025, 2, 1).plus_seconds(i * 10));
    m.isFlagged = true;
    flagged.push_back(std::move(m));
  }
  // Message 0 is also the oldest, so it would not make the first 100 anyway; the guard shows only
  // in the listing for A1 further down.
  flagged[0].ccList.assign(3000, MailAddress::create(std::nullopt, "copia@x.test"));  // over the guard
  save(flagged);

  MessageQuery q;
  q.flagged_only = true;
  q.limit = 150;
  auto listed = ok(AgentReads(store()).agent_messages(q));
  EXPECT_EQ(listed.size(), 100u);
  EXPECT_EQ(listed.front().id, flagged.back().id);
  for (const auto& m : listed) {
    EXPECT_TRUE(m.isFlagged);
    EXPECT_FALSE(m.textBody);
  }
  // The count has no size guard and ignores the limit.
  EXPECT_EQ(ok(AgentReads(store()).message_count(q)), 120);
  q.limit = 5;
  EXPECT_EQ(ok(AgentReads(store()).agent_messages(q)).size(), 5u);
  EXPECT_EQ(ok(AgentReads(store()).message_count(q)), 120);

  q.account_ids = std::set<std::string>{"A1"};
  q.limit = 100;
  // A1 has 70 flagged messages. The listing drops the oversize one and returns 69, while the count
  // still includes it.
  EXPECT_EQ(ok(AgentReads(store()).agent_messages(q)).size(), 69u);
  EXPECT_EQ(ok(AgentReads(store()).message_count(q)), 70);
  q.account_ids = std::set<std::string>{};
  EXPECT_TRUE(ok(AgentReads(store()).agent_messages(q)).empty());
  EXPECT_EQ(ok(AgentReads(store()).message_count(q)), 0);
}

// ---------------------------------------------------------------------------------------------------------
// Pending mail

TEST_F(AgentQueries, PendingSenderExclusionsDependOnTheUse) {
  // Expected outcome for each sender in both modes. Automatic senders are refused in both and
  // letter case does not matter. The modes part ways twice: info@ is kept for triage only, the
  // marketing domain for awaiting reply only.
  struct Case {
    std::string from;
    bool awaiting_reply, triage;
  } cases[] = {
      {"cliente@azienda.it", true, true},
      {"NoReply@shop.test", false, false},
      {"no-reply@shop.test", false, false},
      {"DoNotReply@bank.test", false, false},
      {"newsletter@rivista.test", false, false},
      {"MAILER-DAEMON@mx.test", false, false},
      {"notifiche@pec.test", false, false},
      {"notifications@app.test", false, false},
      {"offerte@MARKETING.shop.test", true, false},
      {"info@fornitore.test", false, true},
      {"INFO@fornitore.test", false, true},
      {"other.me@EXAMPLE.IT", false, false},  // A2's own address in other letter case
      {"ME@Example.It", false, false},
  };
  std::vector<MailMessage> ms;
  for (size_t i = 0; i < std::size(cases); ++i) {
    MailMessage m = mail("A3", "INBOX", kNow.plus_seconds(-3600 - static_cast<int64_t>(i)));
    m.fromAddress = cases[i].from;
    ms.push_back(std::move(m));
  }
  save(ms);
  auto reply = ids_of(ok(AgentReads(store()).agent_pending_messages(7, std::nullopt, 100, false)));
  auto triage = ids_of(ok(AgentReads(store()).agent_pending_messages(7, std::nullopt, 100, true)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The count is compared with a bool, so true demands exactly one occurrence and a message
    // listed twice would fail.
    EXPECT_EQ(std::count(reply.begin(), reply.end(), ms[i].id), cases[i].awaiting_reply) << cases[i].from;
    EXPECT_EQ(std::count(triage.begin(), triage.end(), ms[i].id), cases[i].triage) << cases[i].from;
  }
}

TEST_F(AgentQueries, PendingStateFiltersAndBodies) {
  // The messages differ in one respect each and get steadily older, apart from old at eight days,
  // so the expected lists can be read off from top to bottom.
  MailMessage plain = mail("A1", "INBOX", kNow.plus_seconds(-100));
  MailMessage answered = mail("A1", "INBOX", kNow.plus_seconds(-200));
  answered.isAnswered = true;
  MailMessage no_body = mail("A1", "INBOX", kNow.plus_seconds(-300));
  no_body.bodyFetched = false;
  no_body.textBody.reset();
  MailMessage scanned = mail("A2", "INBOX", kNow.plus_seconds(-400));
  MailMessage archived = mail("A1", "Archive", kNow.plus_seconds(-500));
  MailMessage old = mail("A1", "INBOX", kNow.plus_seconds(-8 * 86'400));
  MailMessage long_body = mail("A3", "INBOX", kNow.plus_seconds(-600));
  long_body.textBody = std::string(30'000, 'q');
  save({plain, answered, no_body, scanned, archived, old, long_body});
  // The scan mark affects triage alone: this message is missing there but still appears among
  // those awaiting a reply.
  ok(store().mark_scanned(scanned.id, 0));

  auto reply = ok(AgentReads(store()).agent_pending_messages(7, std::nullopt, 100, false));
  // Left out are the answered message, the archived one, which is not in an inbox, and the one
  // eight days old. A body that was never fetched does not matter here.
  EXPECT_EQ(ids_of(reply), (std::vector<std::string>{plain.id, no_body.id, scanned.id, long_body.id}));
  for (const auto& m : reply)
    EXPECT_FALSE(m.textBody);

  auto triage = ok(AgentReads(store()).agent_pending_messages(7, std::nullopt, 100, true));
  // Triage reverses two of these rules: an answered message is included, and one without a fetched
  // body is not. It also returns bodies, cut to length, where the other mode returns none.
  EXPECT_EQ(ids_of(triage), (std::vector<std::string>{plain.id, answered.id, long_body.id}));
  EXPECT_EQ(triage.back().textBody->size(), 20'000u);

  EXPECT_EQ(ids_of(ok(AgentReads(store()).agent_pending_messages(7, Scope{{"A2", "A3"}}, 100, false))),
            (std::vector<std::string>{scanned.id, long_body.id}));
  EXPECT_TRUE(
      ok(AgentReads(store()).agent_pending_messages(7, Scope{std::set<std::string>{}}, 100, false)).empty());
  EXPECT_EQ(ok(AgentReads(store()).agent_pending_messages(7, std::nullopt, 2, false)).size(), 2u);
  // A window of 30 days takes in the message from eight days ago, which raises the four above to
  // five.
  EXPECT_EQ(ok(AgentReads(store()).agent_pending_messages(30, std::nullopt, 100, false)).size(), 5u);
}

TEST_F(AgentQueries, PendingDaysAndCutOff) {
  // Four messages around the two edges, one second apart at each, so that a cut-off wrong by a
  // single second changes the result.
  MailMessage now_exact = mail("A1", "INBOX", kNow);
  MailMessage second_before = mail("A1", "INBOX", kNow.plus_seconds(-1));
  MailMessage three_days = mail("A1", "INBOX", kNow.plus_seconds(-3 * 86'400));
  MailMessage beyond = mail("A1", "INBOX", kNow.plus_seconds(-3 * 86'400 - 1));
  save({now_exact, second_before, three_days, beyond});

  // With zero days the cut-off is the present instant itself and is inclusive, so a message dated
  // exactly now is listed. Negative days give the same result.
  EXPECT_EQ(ids_of(ok(AgentReads(store()).agent_pending_messages(0, std::nullopt, 100, false))),
            std::vector<std::string>{now_exact.id});
  EXPECT_EQ(ids_of(ok(AgentReads(store()).agent_pending_messages(-5, std::nullopt, 100, false))),
            std::vector<std::string>{now_exact.id});
  // The cut-off keeps the time of day: exactly three periods of 86,400 seconds back.
  EXPECT_EQ(ids_of(ok(AgentReads(store()).agent_pending_messages(3, std::nullopt, 100, false))),
            (std::vector<std::string>{now_exact.id, second_before.id, three_days.id}));

  // Multiplying this by 86,400 would overflow 64 bits. The next value survives the multiplication
  // but is refused as well, so checking the product alone is not enough.
  EXPECT_EQ(error_of(AgentReads(store()).agent_pending_messages(INT64_MAX, std::nullopt, 10, false)),
            "Invalid days");
  EXPECT_EQ(error_of(AgentReads(store()).agent_pending_messages(INT64_MAX / 86'400, std::nullopt, 10, true)),
            "Invalid days");
  // 800,000 days are about 2,190 years, which leads to before the year 1 and gives a different
  // error. 700,000 days end in the second century and are accepted.
  EXPECT_EQ(error_of(AgentReads(store()).agent_pending_messages(800'000, std::nullopt, 10, false)),
            "Invalid date range");
  EXPECT_TRUE(AgentReads(store()).agent_pending_messages(700'000, std::nullopt, 10, false));
}

// ---------------------------------------------------------------------------------------------------------
// Priority context and tasks

TEST_F(AgentQueries, PriorityContextCountsSentRecipientsAsStored) {
  auto sent = [&](const std::string& account, std::vector<std::string> to) {
    MailMessage m = mail(account, "Sent", at(2025, 1, 5));
    m.toList.clear();
    for (auto& a : to)
      m.toList.push_back(MailAddress{std::nullopt, a});
    return m;
  };
  // The filler put A?|Sent messages addressed to me@example.it; count them to compare.
  const int64_t filler_all = ok(with_db(store(), [](sqlite::Connection& c) {
                               return c.query_int("SELECT COUNT(*) FROM message WHERE folderRole='sent'");
                             })).value();
  // Both filler counts have to be taken before the test saves its own sent mail, which they would
  // otherwise include.
  const int64_t filler_a3 =
      ok(with_db(store(), [](sqlite::Connection& c) {
        return c.query_int("SELECT COUNT(*) FROM message WHERE folderRole='sent' AND accountId='A3'");
      })).value();
  MailMessage oversize = sent("A1", {"bob@x.test"});
  for (int i = 0; i < 3000; ++i)
    oversize.toList.push_back(MailAddress{std::nullopt, "f" + std::to_string(i) + "@x.test"});
  save({sent("A1", {"bob@x.test", "Carla@X.test"}), sent("A2", {"bob@x.test"}), sent("A3", {"carla@x.test"}),
        sent("A3", {std::string(5000, 'l') + "@x.test"}), oversize});
  // Received mail does not count.
  MailMessage received = mail("A1", "INBOX", at(2025, 1, 6));
  received.toList = {MailAddress{std::nullopt, "bob@x.test"}};
  save(received);

  auto all = ok(AgentReads(store()).agent_priority_context(std::nullopt));
  // The time comes from the store's clock, so the fixed instant is returned exactly.
  EXPECT_EQ(all.now, kNow);
  EXPECT_EQ(all.sent_counts,
            (std::map<std::string, int64_t>{
                {"Carla@X.test", 1}, {"bob@x.test", 2}, {"carla@x.test", 1}, {"me@example.it", filler_all}}));
  auto a3 = ok(AgentReads(store()).agent_priority_context(Scope{{"A3"}}));
  EXPECT_EQ(a3.sent_counts,
            (std::map<std::string, int64_t>{{"carla@x.test", 1}, {"me@example.it", filler_a3}}));
  EXPECT_TRUE(
      ok(AgentReads(store()).agent_priority_context(Scope{std::set<std::string>{}})).sent_counts.empty());
}

// The counts must be those of SQLite's own JSON functions over the stored text, whatever form a list has.
TEST_F(AgentQueries, PriorityContextAgreesWithSqlJsonOnOddLists) {
  // One list per special form: escapes in a name or a key, repeated keys, an object in place of
  // the array, nesting, spaces and a bare number. The text "[1]" passes because it is itself valid
  // JSON. "@x.test" has 7 bytes, so the two long addresses have 4,096 and 4,097 bytes, one on each
  // side of the bound. In the last list the escaped and the literal ü are the same address once
  // decoded.
  const std::vector<std::string> lists = {
      R"([{"name":"Mario \"Pippo\" R","address":"escaped@x.test"}])",
      R"([{"addr\u0065ss":"escaped-key@x.test"}])",
      R"([{"address":"first@x.test","address":"second@x.test"}])",
      R"([{"address":1,"address":"after-number@x.test"}])",
      R"({"a":{"address":"object@x.test"}})",
      R"([1,null,true,[{"address":"nested@x.test"}],{"address":"plain@x.test"}])",
      R"(["[1]"])",
      " [ { \"address\" : \"spaced@x.test\" } ] ",
      "[{\"address\":\"" + std::string(4096 - 7, 'a') + "@x.test\"}]",
      "[{\"address\":\"" + std::string(4097 - 7, 'b') + "@x.test\"}]",
      "[]",
      "5",
      R"([{"address":"\u00fc@x.test"},{"address":"ü@x.test"},{"address":"plain@x.test"}])",
  };
  std::vector<MailMessage> sent;
  for (size_t i = 0; i < lists.size(); ++i)
    sent.push_back(mail("A1", "Sent", at(2025, 1, 5).plus_seconds(i)));
  // Saved first with ordinary recipients and then overwritten by SQL, as saving writes the list in
  // its own form and could not produce these texts.
  save(sent);
  for (size_t i = 0; i < lists.size(); ++i) {
    ok(with_db(store(), [&](sqlite::Connection& c) {
      return c.run("UPDATE message SET toList=? WHERE id=?",
                   {sqlite::Value(lists[i]), sqlite::Value(sent[i].id)});
    }));
  }
  // The reference count: the newest 10,000 sent messages with a list within the size bound, each
  // list unpacked by json_each, and only text addresses up to 4,096 bytes grouped.
  auto by_sql = [&]() -> Result<std::map<std::string, int64_t>> {
    return with_db(store(), [](sqlite::Connection& c) -> Result<std::map<std::string, int64_t>> {
      auto st = c.prepare(
          "SELECT json_extract(j.value,'$.address'),COUNT(*) FROM (SELECT toList FROM message WHERE "
          "folderRole='sent' AND length(CAST(toList AS BLOB))<=65536 ORDER BY date DESC LIMIT 10000) m,"
          "json_each(m.toList) j WHERE json_type(j.value,'$.address')='text' AND "
          "length(CAST(json_extract(j.value,'$.address') AS BLOB))<=4096 GROUP BY "
          "json_extract(j.value,'$.address') LIMIT 10000");
      if (!st) return fail(std::move(st.error()));
      std::map<std::string, int64_t> out;
      for (;;) {
        auto row = st->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) return out;
        out.emplace(std::string(st->column_text(0)), st->column_int(1));
      }
    });
  };
  auto expected = by_sql();
  ASSERT_TRUE(expected) << expected.error().to_string();
  EXPECT_EQ(ok(AgentReads(store()).agent_priority_context(std::nullopt)).sent_counts, *expected);
  // Makes sure that the agreement above is not between two nearly empty maps.
  EXPECT_EQ(expected->count("plain@x.test"), 1u);

  // A bare string element is not JSON to json_type: SQLite fails the statement, and so does the context.
  ok(with_db(store(), [&](sqlite::Connection& c) {
    return c.run("UPDATE message SET toList=? WHERE id=?",
                 {sqlite::Value(std::string(R"(["bare@x.test"])")), sqlite::Value(sent[0].id)});
  }));
  // First confirms that SQLite really rejects this list; only then does the failure of the context
  // count as agreement.
  ASSERT_FALSE(by_sql());
  EXPECT_FALSE(AgentReads(store()).agent_priority_context(std::nullopt));
}

// Reads a stored task back with its accented notes and due date. An unknown id gives an empty
// result, not an error.
TEST_F(AgentQueries, TaskById) {
  auto t = tasks::TaskItem::new_at("Chiamare il fornitore", "Claude", kNow);
  t.notes = "entro venerdì";
  t.dueDate = at(2025, 6, 20, 16);
  ok(store().save_task(t));
  auto got = ok(AgentReads(store()).task(t.id));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->title, t.title);
  EXPECT_EQ(got->notes, t.notes);
  EXPECT_EQ(got->dueDate, t.dueDate);
  EXPECT_FALSE(ok(AgentReads(store()).task("missing")));
}

}  // namespace

// The per-label counts of one pass must be those of one label-filtered count per label.
TEST(LabelMessageCounts, MatchTheLabelFilterForEveryScope) {
  // The same archive also as a UTF-16 file: there the index orders texts by their UTF-16 units, which is not
  // the byte order of their UTF-8.
  test_support::TempDir dir("corvenzo-label-counts");
  const std::string utf16_path = dir.file("utf16.sqlite");
  {
    // SQLite settles a file's encoding when the first content is written, so it must be chosen
    // before the store creates its tables. Creating and dropping a table forces that write, and
    // the block closes the connection before the store opens the file.
    auto conn = sqlite::Connection::open(utf16_path);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("PRAGMA encoding='UTF-16le'; CREATE TABLE t(x); DROP TABLE t;"));
  }
  for (bool utf16 : {false, true}) {
    SCOPED_TRACE(utf16 ? "UTF-16 archive" : "UTF-8 archive");
    auto store = utf16 ? MailStore::open(utf16_path) : MailStore::open_in_memory();
    ASSERT_TRUE(store) << store.error().to_string();
    for (const char* id : {"a1", "a2", "a3"}) {
      store_fixture::add_account(*store, id, std::string(id) + "@example.it",
                                 {{"INBOX", models::FolderRole::inbox},
                                  {"Trash", models::FolderRole::trash},
                                  {"Archive", models::FolderRole::archive},
                                  {"Junk", models::FolderRole::junk}});
    }
    // The role is passed separately from the folder name and nothing here compares them, so each
    // call has to keep the two in step. The counts go by the role.
    auto message = [](const std::string& account, const std::string& folder, models::FolderRole role,
                      int64_t uid, std::optional<std::string> message_id) {
      models::NewMessage n;
      n.accountId = account;
      n.folderId = account + "|" + folder;
      n.folderRole = role;
      n.uid = uid;
      n.messageId = std::move(message_id);
      n.subject = "s";
      n.from = models::MailAddress::create(std::nullopt, "x@example.it");
      return models::MailMessage::create(n);
    };
    using R = models::FolderRole;
    std::vector<models::MailMessage> all = {
        message("a1", "INBOX", R::inbox, 1, "<one@x>"),
        message("a1", "Archive", R::archive, 2, "<one@x>"),  // the same mail in a second folder counts again
        message("a1", "Trash", R::trash, 3, "<gone@x>"),
        message("a1", "INBOX", R::inbox, 4, std::nullopt),  // labelled under "id:" and its id
        message("a1", "INBOX", R::inbox, 5, std::string("")),
        message("a2", "INBOX", R::inbox, 6, "<one@x>"),        // same Message-ID, other account
        message("a2", "INBOX", R::inbox, 7, "id:a1|INBOX|4"),  // a Message-ID that looks like an id key
    };
    ASSERT_TRUE(store->save_messages(all));
    // Replaces the id of the new label with its name, so that the counts can be looked up under a
    // known key.
    for (const char* name : {"L1", "L2", "L3"}) {
      labels::MailLabel l = labels::MailLabel::create(name, "#336699");
      l.id = name;
      ASSERT_TRUE(store->save_label(l));
    }
    // A label belongs to an account and a message key, not to a row. Marking all[0] therefore also
    // covers all[1], which has the same Message-ID in the same account.
    ASSERT_TRUE(store->set_label({all[0], all[2], all[3], all[5]}, "L1", true, labels::LabelSource::user));
    // all[6] has as its Message-ID the very text that serves as the key of all[3] in a1. Only the
    // account keeps them apart, so neither label may count for the other message.
    ASSERT_TRUE(store->set_label({all[4], all[6]}, "L2", true, labels::LabelSource::agent));
    ASSERT_TRUE(store->set_label({all[2]}, "L3", true, labels::LabelSource::local));

    // Keys that a walk in key order can pair up wrongly, each case under labels of its own.
    std::vector<models::MailMessage> more = {
        message("a1", "INBOX", R::inbox, 10, "<multi@x>"),
        message("a1", "Archive", R::archive, 11, "<multi@x>"),
        message("a1", "Trash", R::trash, 12, "<multi@x>"),
        message("a1", "Junk", R::junk, 13, "<multi@x>"),
        message("a1", "INBOX", R::inbox, 20, "<a@x"),
        message("a1", "INBOX", R::inbox, 21, "<a@x>"),
        message("a1", "INBOX", R::inbox, 22, "<a@x>b"),
        message("a2", "INBOX", R::inbox, 23, "<a@x>"),
        message("a1", "INBOX", R::inbox, 30, "<both@x>"),
        message("a2", "INBOX", R::inbox, 31, "<both@x>"),
        message("a3", "INBOX", R::inbox, 32, "<both@x>"),
        message("a1", "INBOX", R::inbox, 40, "<mid@x>"),
        message("a2", "Archive", R::archive, 41, "<mid@x>"),
        message("a3", "INBOX", R::inbox, 42, "<mid@x>"),
        message("a2", "INBOX", R::inbox, 50, std::nullopt),
        message("a3", "Trash", R::trash, 51, std::string("")),
        message("a3", "INBOX", R::inbox, 52, std::nullopt),
        message("a3", "INBOX", R::inbox, 60, "<\xEF\xBD\xA1@x>"),  // U+FF61, after U+10000 in UTF-16
        message("a1", "INBOX", R::inbox, 70, "<blob@x>"),
    };
    ASSERT_TRUE(store->save_messages(more));
    // Never saved, only labelled, which leaves a label row without a message. Its key sorts after
    // "<a@x>b" and before "<blob@x>", in the middle of existing keys.
    const models::MailMessage unsaved_a = message("a1", "INBOX", R::inbox, 90, "<b@x>");
    // In UTF-8 this key starts with F0 and sorts after the EF of U+FF61; in UTF-16 it starts with
    // the unit D800 and sorts before FF61. The two keys thus change places between the two
    // archives.
    const models::MailMessage unsaved_b =
        message("a3", "INBOX", R::inbox, 91, "<\xF0\x90\x80\x80@x>");  // U+10000
    struct Labelled {
      const char* label;
      std::vector<models::MailMessage> messages;
    };
    const std::vector<Labelled> labelled = {
        {"S1", {more[0]}},  // several labels on one key, copies in four folders
        {"S2", {more[0]}},
        {"P1", {more[5]}},  // keys that are prefixes of one another
        {"P2", {more[6]}},
        {"P3", {more[4], more[6]}},
        {"A1", {more[9]}},                       // one Message-ID in three accounts, labelled in one
        {"M1", {more[11], more[12], more[13]}},  // labelled in every account
        {"I1", {more[14], more[15], more[16]}},  // id keys, one in trash
        {"O1", {unsaved_a, more[5]}},            // a key without a message between keys with one
        {"W1", {unsaved_b, more[17]}},
        {"B1", {more[18]}},  // a text key when the Message-ID is stored as a blob
    };
    for (const char* name : {"S1", "S2", "P1", "P2", "P3", "A1", "M1", "I1", "O1", "W1", "B1", "B2", "Z1"}) {
      labels::MailLabel l = labels::MailLabel::create(name, "#336699");
      l.id = name;
      ASSERT_TRUE(store->save_label(l));
    }
    for (const auto& [label, messages] : labelled)
      ASSERT_TRUE(store->set_label(messages, label, true, labels::LabelSource::user)) << label;
    // SQLite never treats a text and a blob as equal, even with the same bytes. After this update
    // the text key under B1 matches no message, while the blob key under B2 does. Both are written
    // by SQL because the models hold Message-IDs as strings.
    ASSERT_TRUE(with_db(*store, [](sqlite::Connection& c) {
      return c.exec(
          "UPDATE message SET messageId=CAST(messageId AS BLOB) WHERE messageId='<blob@x>';"
          "INSERT INTO messageLabel(accountId,messageKey,labelId,source,createdAt) VALUES"
          "('a1',CAST('<blob@x>' AS BLOB),'B2','user','2025-01-01 00:00:00.000'),"
          "('a3','<zzz@x>','Z1','user','2025-01-01 00:00:00.000');");  // after every message of the last
                                                                       // account
    }));

    // Besides the single accounts, these include a gap, a1 and a3 without a2, and names that do
    // not exist on either side of a2, which a walk in account order has to step over.
    const std::vector<std::optional<std::set<std::string>>> scopes = {std::nullopt,
                                                                      Scope{{"a1"}},
                                                                      Scope{{"a2"}},
                                                                      Scope{{"a3"}},
                                                                      Scope{{"a1", "a3"}},
                                                                      Scope{std::set<std::string>{}},
                                                                      Scope{{"a0", "a2", "zz"}}};
    for (const std::optional<std::set<std::string>>& scope : scopes) {
      auto counts = AgentReads(*store).label_message_counts(scope);
      ASSERT_TRUE(counts) << counts.error().to_string();
      for (const char* id : {"L1", "L2", "L3"}) {
        store::MessageQuery q;
        q.filter.label = id;
        q.account_ids = scope;
        // The counts per label leave out trash and junk, so the filtered count has to be told to
        // do the same.
        q.skip_trash_and_junk = true;
        auto expected = AgentReads(*store).message_count(q);
        ASSERT_TRUE(expected);
        // A label absent from the map stands for zero. In the messages below, 99 marks the scope
        // of all accounts, which has no size.
        auto it = counts->find(id);
        EXPECT_EQ(it == counts->end() ? 0 : it->second, *expected)
            << id << " scope " << (scope ? scope->size() : 99);
      }
      for (const char* id :
           {"L1", "L2", "L3", "S1", "S2", "P1", "P2", "P3", "A1", "M1", "I1", "O1", "W1", "B1", "B2", "Z1"}) {
        // Both must agree with the plain definition: a row carries the label under its key.
        std::string plain =
            "SELECT COUNT(*) FROM message WHERE folderRole NOT IN ('trash','junk') AND EXISTS(SELECT 1 FROM "
            "messageLabel ml WHERE ml.accountId=message.accountId AND "
            "ml.messageKey=coalesce(nullif(message.messageId,''),'id:'||message.id) AND ml.labelId=?)";
        // The label fills the first placeholder; the accounts of the scope are appended after it,
        // in the text and in the values alike.
        std::vector<sqlite::Value> values{sqlite::Value(std::string(id))};
        store::append_account_scope(plain, values, scope, "accountId");
        auto by_definition =
            with_db(*store, [&](sqlite::Connection& c) { return c.query_int(plain, values); });
        ASSERT_TRUE(by_definition);
        auto it = counts->find(id);
        // The fallback of -1 can never equal a count, so a query without a value fails the test
        // instead of passing as zero.
        EXPECT_EQ(it == counts->end() ? 0 : it->second, by_definition->value_or(-1))
            << id << " scope " << (scope ? scope->size() : 99);
        // A label that no counted row carries is left out rather than listed with zero.
        if (it != counts->end()) {
          EXPECT_GT(it->second, 0) << id;
        }
      }
    }
    // A copy, because operator[] needs a map it may change: it would insert a zero for a missing
    // label. That is why L3 is tested with contains.
    auto everything = *AgentReads(*store).label_message_counts(std::nullopt);
    EXPECT_EQ(everything["L1"], 4);  // one@x twice in a1, the id key, one@x in a2; not the trashed one
    EXPECT_EQ(everything["L2"], 2);
    EXPECT_FALSE(everything.contains("L3"));

    struct Case {
      std::optional<std::set<std::string>> scope;
      std::map<std::string, int64_t> expected;
    };
    // Written out by hand, so that an error shared by the queries above would still show. S1 has
    // copies in four folders and counts 2, without trash and junk. I1 has three labelled messages,
    // one of them in trash, so 2 overall and 1 for a1 with a3.
    const std::vector<Case> cases = {
        {std::nullopt,
         {{"L1", 4},
          {"L2", 2},
          {"S1", 2},
          {"S2", 2},
          {"P1", 1},
          {"P2", 1},
          {"P3", 2},
          {"A1", 1},
          {"M1", 3},
          {"I1", 2},
          {"O1", 1},
          {"W1", 1},
          {"B2", 1}}},
        {Scope{{"a1", "a3"}},
         {{"L1", 3},
          {"L2", 1},
          {"S1", 2},
          {"S2", 2},
          {"P1", 1},
          {"P2", 1},
          {"P3", 2},
          {"M1", 2},
          {"I1", 1},
          {"O1", 1},
          {"W1", 1},
          {"B2", 1}}},
        {Scope{{"a2"}}, {{"L1", 1}, {"L2", 1}, {"A1", 1}, {"M1", 1}, {"I1", 1}}},
        {Scope{std::set<std::string>{}}, {}},
    };
    for (const Case& c : cases) {
      // Compares whole maps, so a label too many fails as well: L3, B1 and Z1 are on no counted
      // row and must not appear at all.
      EXPECT_EQ(ok(AgentReads(*store).label_message_counts(c.scope)), c.expected)
          << "scope " << (c.scope ? c.scope->size() : 99);
    }
  }
}
