// The archive's read operations answer through plans of their own (walks by date, the address table, direct
// row decoding). These tests hold them to the plain statements over the messages that define the answers:
// both run on the same archives for a table of inputs and must agree, row for row and field for field.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "base/json.hpp"
#include "mail_core/models/ids.hpp"
#include "mail_core/store/agent_reads.hpp"
#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "store/agent_sql.hpp"
#include "store/contact_sql.hpp"
#include "store/recipient_match.hpp"
#include "store/record_codec.hpp"
#include "store/schema.hpp"
#include "store/search_engine.hpp"
#include "store/sent_counts.hpp"
#include "store/word_bits.hpp"
#include "store_fixture.hpp"
#include "support/archive_gen.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace mail_core;
using namespace mail_core::models;
using sqlite::Connection;
using sqlite::Value;
using store::MailStore;
using store::MessageQuery;
using test_support::ok;
using test_support::TempDir;

using Scope = std::optional<std::set<std::string>>;

// Rows decoded as they always were: every value to JSON by the column rules, then the record's reader.
Result<std::vector<MailMessage>> plain_rows_or_error(const MailStore& s, const std::string& sql,
                                                     const std::vector<Value>& values) {
  return with_db(s, [&](Connection& conn) -> Result<std::vector<MailMessage>> {
    auto st = conn.prepare(sql, values);
    if (!st) return fail(std::move(st.error()));
    std::vector<std::string> names;
    for (int c = 0; c < st->column_count(); ++c)
      names.emplace_back(st->column_name(c));
    std::vector<MailMessage> out;
    std::vector<json::Json> row_values;
    auto read = st->for_each_row([&](const sqlite::Statement& row) -> Result<void> {
      if (auto r = store::detail::row_values(store::column_kinds<MailMessage>(), names, row, row_values); !r)
        return r;
      json::Json object(json::Json::value_t::object);
      for (size_t i = 0; i < names.size(); ++i)
        object[names[i]] = std::move(row_values[i]);
      auto m = codec::Codec<MailMessage>::from_json(object);
      if (!m) return fail(std::move(m.error()));
      out.push_back(std::move(*m));
      return {};
    });
    if (!read) return fail(std::move(read.error()));
    return out;
  });
}

std::vector<MailMessage> plain_rows(const MailStore& s, const std::string& sql,
                                    const std::vector<Value>& values) {
  return ok(plain_rows_or_error(s, sql, values));
}

std::vector<MailMessage> plain_search(const MailStore& s, const std::string& text, const Scope& scope,
                                      uint64_t limit) {
  std::string expression = filter::prefix_match_expression(text);
  if (expression.empty()) return {};
  std::string sql =
      "SELECT message.* FROM message JOIN messageFts ON messageFts.rowid=message.rowid WHERE messageFts "
      "MATCH ?";
  std::vector<Value> values{Value(expression)};
  store::append_account_scope(sql, values, scope, "message.accountId");
  sql += " ORDER BY message.date DESC LIMIT ?";
  values.emplace_back(store::limit_value(limit));
  return plain_rows(s, sql, values);
}

std::vector<MailMessage> plain_messages(const MailStore& s, const MessageQuery& q, UtcInstant now) {
  auto built = ok(store::message_sql(q, now));
  built.sql += " ORDER BY date DESC LIMIT ?";
  built.values.emplace_back(store::limit_value(q.limit));
  return plain_rows(s, built.sql, built.values);
}

std::vector<MailAddress> plain_contacts(const MailStore& s, std::string_view text, uint64_t limit) {
  std::string needle = unicode::to_lower(unicode::trim(text));
  if (needle.empty()) return {};
  std::erase_if(needle, [](char c) { return c == '%' || c == '_'; });
  std::string pattern = "%" + needle + "%";
  return ok(with_db(s, [&](Connection& conn) -> Result<std::vector<MailAddress>> {
    std::vector<MailAddress> out;
    auto read = conn.for_each_row(
        store::contact_sql::kSuggestions, {Value(pattern), Value(pattern), Value(store::limit_value(limit))},
        [&](const sqlite::Statement& row) {
          std::optional<std::string> name;
          if (!row.column_is_null(0)) name.emplace(row.column_text(0));
          MailAddress a = MailAddress::create(std::move(name), std::string(row.column_text(1)));
          if (a.address.find('@') != std::string::npos) out.push_back(std::move(a));
        });
    if (!read) return fail(std::move(read.error()));
    return out;
  }));
}

std::set<std::string> plain_domains(const MailStore& s) {
  return ok(with_db(s, [&](Connection& conn) -> Result<std::set<std::string>> {
    std::set<std::string> out;
    auto read = conn.for_each_row(
        "SELECT DISTINCT lower(substr(a,instr(a,'@')+1)) FROM (SELECT json_extract(j.value,'$.address') AS a "
        "FROM (SELECT toList,ccList FROM message WHERE folderRole='sent' ORDER BY date DESC LIMIT 5000) m,"
        "json_each(m.toList) j UNION ALL SELECT json_extract(j.value,'$.address') FROM (SELECT toList,ccList "
        "FROM message WHERE folderRole='sent' ORDER BY date DESC LIMIT 5000) m,json_each(m.ccList) j) WHERE "
        "instr(a,'@')>0",
        {}, [&](const sqlite::Statement& row) {
          std::string_view domain = unicode::trim(row.column_text(0));
          while (!domain.empty() && domain.back() == '.')
            domain.remove_suffix(1);
          if (!domain.empty()) out.emplace(domain);
        });
    if (!read) return fail(std::move(read.error()));
    return out;
  }));
}

// Newest first is all that either statement promises: messages of one date may come in any order, and a
// limit may cut through them anywhere. So the dates must agree one for one, the messages of every date but
// the last as sets, and those of the last date must be among the plain statement's messages of that date.
void expect_same_list(const std::vector<MailMessage>& ours, const std::vector<MailMessage>& plain,
                      const std::vector<MailMessage>& plain_uncut, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(ours.size(), plain.size());
  std::map<std::string, const MailMessage*> by_id;
  for (const auto& m : plain_uncut)
    by_id[m.id] = &m;
  for (size_t i = 0; i < ours.size(); ++i) {
    ASSERT_EQ(ours[i].date, plain[i].date) << "at " << i;
    auto it = by_id.find(ours[i].id);
    ASSERT_NE(it, by_id.end()) << ours[i].id;
    EXPECT_TRUE(ours[i] == *it->second) << "fields of " << ours[i].id;
  }
  if (ours.empty()) return;
  const UtcInstant last = ours.back().date;
  auto ids = [&](const std::vector<MailMessage>& v, bool only_last) {
    std::multiset<std::string> out;
    for (const auto& m : v)
      if ((m.date == last) != !only_last) out.insert(m.id);
    return out;
  };
  EXPECT_EQ(ids(ours, false), ids(plain, false));
}

const std::vector<Scope>& scopes() {
  static const std::vector<Scope> s = {
      std::nullopt,
      std::set<std::string>{"ACCOUNT-0"},
      std::set<std::string>{"ACCOUNT-0", "ACCOUNT-2"},
      std::set<std::string>{},
      std::set<std::string>{"NO-SUCH-ACCOUNT"},
  };
  return s;
}

void expect_searches_agree(const MailStore& s, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    // Every match, once: a limit takes a prefix of it, as far as dates and whole groups of one date go. A
    // scope is applied to the unscoped statement's answer: with a single account, SQLite would run the
    // scoped statement as one full-text query per message of the account.
    const auto every = plain_search(s, text, std::nullopt, 100'000);
    for (const Scope& scope : scopes()) {
      auto uncut = every;
      if (scope) std::erase_if(uncut, [&](const MailMessage& m) { return !scope->contains(m.accountId); });
      for (uint64_t limit : {0u, 1u, 7u, 50u, 400u}) {
        const std::string what = "search '" + text + "' limit " + std::to_string(limit) + " scope " +
                                 (scope ? std::to_string(scope->size()) : std::string("all"));
        auto ours = ok(s.search(text, scope, limit));
        std::vector<MailMessage> plain(
            uncut.begin(),
            uncut.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(limit, uncut.size())));
        expect_same_list(ours, plain, uncut, what);
      }
    }
  }
}

std::vector<MessageQuery> list_queries(const std::string& label_id) {
  std::vector<MessageQuery> out;
  auto add = [&](auto&& set) {
    MessageQuery q;
    set(q);
    out.push_back(q);
  };
  add([](MessageQuery&) {});
  add([](MessageQuery& q) { q.folder_role = FolderRole::inbox; });
  add([](MessageQuery& q) { q.folder_role = FolderRole::sent; });
  add([](MessageQuery& q) { q.folder_id = "ACCOUNT-1|INBOX"; });
  add([](MessageQuery& q) {
    q.folder_id = "ACCOUNT-1|INBOX";
    q.filter.from = "giulia";
  });
  add([](MessageQuery& q) { q.account_ids = std::set<std::string>{"ACCOUNT-2"}; });
  add([](MessageQuery& q) {
    q.account_ids = std::set<std::string>{"ACCOUNT-0", "ACCOUNT-1"};
    q.skip_trash_and_junk = true;
    q.unread_only = true;
  });
  add([](MessageQuery& q) { q.account_ids = std::set<std::string>{}; });
  add([](MessageQuery& q) {
    q.skip_trash_and_junk = true;
    q.flagged_only = true;
  });
  add([](MessageQuery& q) { q.filter.read = filter::ReadState::Unread; });
  add([&](MessageQuery& q) { q.filter.label = label_id; });
  add([&](MessageQuery& q) {
    q.folder_role = FolderRole::inbox;
    q.unread_only = true;
    q.filter.label = label_id;
  });
  add([&](MessageQuery& q) {
    q.account_ids = std::set<std::string>{"ACCOUNT-1"};
    q.skip_trash_and_junk = true;
    q.filter.from = "giulia";
    q.filter.label = label_id;
  });
  add([&](MessageQuery& q) {
    q.account_ids = std::set<std::string>{"ACCOUNT-0", "ACCOUNT-1", "ACCOUNT-2"};
    q.filter.label = label_id;
  });
  add([](MessageQuery& q) {
    q.skip_trash_and_junk = true;
    q.filter.words = "re";
  });
  add([](MessageQuery& q) {
    q.folder_role = FolderRole::inbox;
    q.filter.to = "team";
    q.filter.period = filter::Period::OlderThanYear;
  });
  add([](MessageQuery& q) {
    q.skip_trash_and_junk = true;
    q.filter.to = "GIULIA; marco.bianchi, example";
  });
  add([](MessageQuery& q) {
    q.skip_trash_and_junk = true;
    q.filter.subject = "re";
    q.attachments_only = true;
  });
  return out;
}

// The lists above, and for each of `words` the list of every message and the inbox's with the word.
void expect_lists_agree(const MailStore& s, const std::string& label_id, UtcInstant now,
                        const std::vector<std::string>& words = {}) {
  size_t i = 0;
  std::vector<MessageQuery> queries = list_queries(label_id);
  for (const std::string& w : words) {
    MessageQuery q;
    q.skip_trash_and_junk = true;
    q.filter.words = w;
    queries.push_back(q);
    q.skip_trash_and_junk = false;
    q.folder_role = FolderRole::inbox;
    queries.push_back(q);
  }
  for (MessageQuery q : queries) {
    q.limit = 100'000;
    const auto uncut = plain_messages(s, q, now);
    for (uint64_t limit : {1u, 300u, 500u}) {
      q.limit = limit;
      auto ours = ok(s.messages(q));
      std::vector<MailMessage> plain(
          uncut.begin(), uncut.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(limit, uncut.size())));
      expect_same_list(ours, plain, uncut, "list " + std::to_string(i) + " limit " + std::to_string(limit));
    }
    ++i;
  }
}

void expect_contacts_agree(const MailStore& s, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    for (uint64_t limit : {1u, 5u, 10u, 1000u}) {
      EXPECT_EQ(ok(s.contact_suggestions(text, limit)), plain_contacts(s, text, limit))
          << "'" << text << "' limit " << limit;
    }
  }
}

const std::vector<std::string> kContactTexts = {"ma",  "rossi", "@gmail", "giu", "p1",     "team",    "%",
                                                "_%_", "  ",    "é",      "x",   "GIULIA", "@example"};

std::shared_ptr<const Clock> fixed_clock() {
  return std::make_shared<const FixedClock>(UtcInstant{1'735'000'000, 0});
}

// ---------------------------------------------------------------------------------------------------------
// The benchmark generator's archive

struct Generated {
  TempDir dir;
  std::optional<MailStore> store;
  std::string label_id = "LABEL-1";
  std::vector<std::string> words;
};

Generated& generated() {
  // Destroyed at exit, so the 100 MB archive leaves the temporary folder with the test process.
  static const std::unique_ptr<Generated> g = [] {
    auto made = std::make_unique<Generated>();
    made->store.emplace(ok(MailStore::open(made->dir.file("gen.sqlite"), fixed_clock())));
    bench_support::Vocabulary v;
    auto a = bench_support::generate(bench_support::ArchiveShape{3, 10'000, 42}, v);
    for (const auto& acc : a.accounts)
      ok(made->store->save_account(acc));
    ok(made->store->upsert_folders(a.folders));
    ok(made->store->save_messages(a.messages));
    labels::MailLabel label;
    label.id = made->label_id;
    label.name = "Fatture";
    label.colorHex = "#FF0000";
    ok(made->store->save_label(label));
    std::vector<MailMessage> some;
    for (size_t i = 0; i < a.messages.size(); i += 37)
      some.push_back(a.messages[i]);
    ok(made->store->set_label(some, made->label_id, true, labels::LabelSource::user));
    // Words of the archive's own text: the most common ones, some rare ones, and prefixes of both.
    std::map<std::string, int> seen;
    std::mt19937_64 rng(3);
    for (int i = 0; i < 50'000; ++i)
      ++seen[v.word(rng)];
    std::vector<std::pair<int, std::string>> by_count;
    for (auto& [w, n] : seen)
      by_count.emplace_back(n, w);
    std::sort(by_count.rbegin(), by_count.rend());
    const auto& common = by_count[0].second;
    const auto& common2 = by_count[1].second;
    const auto& mid = by_count[by_count.size() / 20].second;
    const auto& rare = by_count[by_count.size() - 3].second;
    made->words = {common, std::string(unicode::prefix_scalars(common, 2)), "re", "RE", mid, rare,
                   std::string(unicode::prefix_scalars(rare, 3)), common + " " + common2, rare + " " + common,
                   common + " " + mid, mid + " " + std::string(unicode::prefix_scalars(common2, 2)), "uber",
                   "über", "giulia rossi", "p1 example", "nothingmatchesthis", "!!!",
                   // Common words that never meet: two senders' surnames.
                   "müller dupont", "rossi garcía", "müller dupont re"};
    // Words in 2-10 % of the messages, by the index's own counts, where search changes its way.
    auto middle = ok(with_db(*made->store, [&](Connection& conn) -> Result<std::vector<std::string>> {
      std::vector<std::string> out;
      auto r = conn.for_each_row(
          "SELECT term FROM temp.messageFtsTerms WHERE doc BETWEEN ? AND ? AND length(term)>=4 ORDER BY doc",
          {Value(int64_t{30'000 / 50}), Value(int64_t{30'000 / 10})},
          [&](const sqlite::Statement& row) { out.emplace_back(row.column_text(0)); });
      if (!r) return fail(std::move(r.error()));
      return out;
    }));
    for (size_t k = 0; k < 6 && !middle.empty(); ++k)
      made->words.push_back(middle[k * (middle.size() - 1) / 5]);
    // The common words' bitmaps, as the first search after a sync of this size builds them: then every
    // test, run alone or after the others, meets the same ways.
    ok(with_db(*made->store, [](Connection& conn) { return store::word_bits::bring_up_to_date(conn); }));
    return made;
  }();
  return *g;
}

TEST(StorePlans, SearchAgreesOnTheGeneratedArchive) {
  expect_searches_agree(*generated().store, generated().words);
}

// The tool server's search runs on the same engine: its answer is that of its one statement, which keeps
// the guarded matches of the scope newest first.
TEST(StorePlans, AgentSearchAgreesOnTheGeneratedArchive) {
  const MailStore& s = *generated().store;
  for (const std::string& text : generated().words) {
    auto expression = ok(store::AgentReads::agent_match_expression(text));
    if (expression.empty()) continue;
    for (const Scope& scope : scopes()) {
      if (scope && scope->empty()) continue;
      auto plain_for = [&](uint64_t limit) {
        std::string sql = fmt::format(
            "SELECT {} FROM message WHERE rowid IN (SELECT rowid FROM messageFts WHERE messageFts MATCH ?)",
            store::agent_sql::kSummaryColumns);
        std::vector<Value> values{Value(expression)};
        store::append_account_scope(sql, values, scope, "accountId");
        sql += fmt::format(" AND ({}) <= 65536 ORDER BY date DESC LIMIT ?", store::agent_sql::kRowSize);
        values.emplace_back(store::limit_value(limit));
        return plain_rows(s, sql, values);
      };
      const auto uncut = plain_for(100'000);
      for (uint64_t limit : {1u, 20u, 100u}) {
        auto ours = ok(store::AgentReads(s).agent_search(text, scope, limit));
        expect_same_list(ours, plain_for(limit), uncut,
                         "agent search '" + text + "' limit " + std::to_string(limit) + " scope " +
                             (scope ? std::to_string(scope->size()) : std::string("all")));
      }
    }
  }
}

// The words above take every way that search has, so the agreement covers each of them.
TEST(StorePlans, SearchWordsTakeEveryWay) {
  using Way = store::search::NewestMatches::Way;
  std::set<Way> ways;
  for (const std::string& text : generated().words) {
    const std::string expression = filter::prefix_match_expression(text);
    if (expression.empty()) continue;
    for (uint64_t limit : {1u, 50u}) {
      ok(in_transaction(*generated().store, [&](Connection& conn) -> Result<void> {
        auto m = store::search::NewestMatches::open(conn, expression, std::nullopt, limit);
        if (!m) return fail(std::move(m.error()));
        if (*m) ways.insert((*m)->way());
        return {};
      }));
    }
  }
  EXPECT_EQ(ways,
            (std::set<Way>{Way::kTextWalk, Way::kDateIndex, Way::kSorted, Way::kCandidates, Way::kWordBits}));
}

TEST(StorePlans, ListsAgreeOnTheGeneratedArchive) {
  expect_lists_agree(*generated().store, generated().label_id, fixed_clock()->now(), generated().words);
}

// A list with words walks by date unless the index counts one of them as rare; the words above are of
// both kinds, so the agreement covers both ways.
TEST(StorePlans, ListWordsTakeBothWays) {
  std::set<bool> rare;
  for (const std::string& text : generated().words) {
    const std::string expression = filter::prefix_match_expression(text);
    if (expression.empty()) continue;
    ok(with_db(*generated().store, [&](Connection& conn) -> Result<void> {
      auto walk = store::search::SearchWalk::open(conn, expression);
      if (!walk) return fail(std::move(walk.error()));
      if (!*walk) return {};
      auto few = store::search::some_term_rarer_than(conn, **walk, 500.0 / 1500.0);
      if (!few) return fail(std::move(few.error()));
      rare.insert(*few);
      return {};
    }));
  }
  EXPECT_EQ(rare, (std::set<bool>{false, true}));
}

TEST(StorePlans, ContactsAgreeOnTheGeneratedArchive) {
  expect_contacts_agree(*generated().store, kContactTexts);
  EXPECT_EQ(ok(generated().store->correspondent_domains()), plain_domains(*generated().store));
}

// ---------------------------------------------------------------------------------------------------------
// Hand-made edge cases

MailMessage message(const std::string& account, const std::string& folder, FolderRole role, int64_t uid,
                    const std::string& subject, std::optional<std::string> from_name, const std::string& from,
                    std::vector<MailAddress> to, std::vector<MailAddress> cc, int64_t seconds) {
  NewMessage n;
  n.accountId = account;
  n.folderId = account + "|" + folder;
  n.folderRole = role;
  n.uid = uid;
  n.messageId = "<" + account + "." + folder + "." + std::to_string(uid) + "@x>";
  n.subject = subject;
  n.from = MailAddress{std::move(from_name), from};
  n.to = std::move(to);
  n.cc = std::move(cc);
  n.date = UtcInstant{seconds, 0};
  MailMessage m = MailMessage::create(n);
  m.snippet = subject + " snippet";
  m.textBody = "Corpo del messaggio: " + subject;
  m.bodyFetched = true;
  return m;
}

std::vector<MailMessage> edge_messages() {
  using R = FolderRole;
  const MailAddress rossi{std::string("Giulia Rossi"), "giulia.rossi@gmail.com"};
  const MailAddress upper{std::string("MARCO"), "Marco.Bianchi@GMAIL.com"};
  const MailAddress nameless{std::nullopt, "anon@example.org"};
  const MailAddress empty_name{std::string(""), "vuoto@example.org"};
  std::vector<MailMessage> out;
  int64_t uid = 1;
  const int64_t t = 1'700'000'000;
  for (const char* account : {"ACCOUNT-0", "ACCOUNT-1", "ACCOUNT-2"}) {
    // Many messages of one date, so that limits cut through them.
    for (int i = 0; i < 12; ++i)
      out.push_back(message(account, "INBOX", R::inbox, uid++, "Riunione rete " + std::to_string(i),
                            i % 2 ? std::optional<std::string>("Giulia Rossi") : std::nullopt,
                            i % 3 ? "giulia.rossi@gmail.com" : "GIULIA.ROSSI@GMAIL.COM", {}, {}, t));
    out.push_back(message(account, "Sent", R::sent, uid++, "Re: relazione", std::nullopt, "me@example.it",
                          {rossi, upper, nameless}, {rossi, empty_name}, t));
    out.push_back(message(account, "Sent", R::sent, uid++, "Proposta", std::nullopt, "me@example.it",
                          {MailAddress{std::string("marco"), "marco.bianchi@gmail.com"}}, {}, t + 5));
    out.push_back(message(account, "Trash", R::trash, uid++, "Rete cestinata", std::string("Mario"),
                          "mario@trash.it", {}, {}, t + 10));
    out.push_back(message(account, "Junk", R::junk, uid++, "Rete offerta", std::string("Spam"),
                          "spam@junk.it", {}, {}, t + 10));
    out.push_back(message(account, "Drafts", R::drafts, uid++, "Bozza rete", std::nullopt, "me@example.it",
                          {rossi}, {}, t + 20));
    out.push_back(message(account, "Archive", R::archive, uid++, "Über Straße rete", std::string("Jürgen"),
                          "jurgen@example.de", {}, {}, t - 100));
    out.push_back(message(account, "INBOX", R::inbox, uid++, "Newsletter", std::string("Maria"),
                          "Maria@Example.COM", {}, {}, t - 50));
    out.push_back(
        message(account, "INBOX", R::inbox, uid++, "Senza nome", std::nullopt, "nessuno", {}, {}, t - 50));
  }
  // Unread, flagged and attachment variants.
  for (size_t i = 0; i < out.size(); ++i) {
    out[i].isSeen = i % 3 != 0;
    out[i].isFlagged = i % 5 == 0;
    out[i].hasAttachments = i % 4 == 0;
  }
  return out;
}

void add_edge_accounts(const MailStore& s) {
  for (const char* account : {"ACCOUNT-0", "ACCOUNT-1", "ACCOUNT-2"}) {
    store_fixture::add_account(s, account, std::string(account) + "@example.it",
                               {{"INBOX", FolderRole::inbox},
                                {"Sent", FolderRole::sent},
                                {"Trash", FolderRole::trash},
                                {"Junk", FolderRole::junk},
                                {"Drafts", FolderRole::drafts},
                                {"Archive", FolderRole::archive}});
  }
}

const std::vector<std::string> kEdgeSearches = {"rete",  "re",    "riunione rete", "giulia", "uber", "straße",
                                                "gmail", "bozza", "nessuno",       "r",      "5"};

// Labelled messages per label outside trash and junk, as the assignments joined to the messages give them.
void expect_label_counts_agree(const MailStore& s) {
  for (const Scope& scope : scopes()) {
    std::string sql =
        "SELECT labelId,COUNT(*) FROM (SELECT ml.labelId AS labelId,m.accountId AS accountId,m.folderRole AS "
        "folderRole FROM messageLabel ml JOIN message m ON m.accountId=ml.accountId AND "
        "m.messageId=ml.messageKey WHERE m.messageId<>'' UNION ALL SELECT "
        "ml.labelId,m.accountId,m.folderRole "
        "FROM messageLabel ml JOIN message m ON m.id=substr(ml.messageKey,4) AND m.accountId=ml.accountId "
        "WHERE substr(ml.messageKey,1,3)='id:' AND coalesce(m.messageId,'')='') WHERE 1";
    std::vector<Value> values;
    store::append_account_scope(sql, values, scope, "accountId");
    sql += " AND folderRole NOT IN ('trash','junk') GROUP BY labelId";
    std::map<std::string, int64_t> plain;
    ok(with_db(s, [&](Connection& conn) {
      return conn.for_each_row(sql, values, [&](const sqlite::Statement& row) {
        plain[std::string(row.column_text(0))] = row.column_int(1);
      });
    }));
    EXPECT_EQ(ok(store::AgentReads(s).label_message_counts(scope)), plain)
        << "scope " << (scope ? std::to_string(scope->size()) : std::string("all"));
  }
}

// Sent mail per recipient as the statement over the newest 10,000 sent lists counts it.
Result<std::map<std::string, int64_t>> plain_priority(const MailStore& s, const Scope& scope) {
  std::string inner =
      "SELECT toList FROM message WHERE folderRole='sent' AND length(CAST(toList AS BLOB))<=65536";
  std::vector<Value> values;
  store::append_account_scope(inner, values, scope, "accountId");
  inner += " ORDER BY date DESC LIMIT 10000";
  return with_db(s, [&](Connection& conn) -> Result<std::map<std::string, int64_t>> {
    std::map<std::string, int64_t> out;
    auto read = conn.for_each_row(
        fmt::format(
            "SELECT json_extract(j.value,'$.address'),COUNT(*) FROM ({}) m,json_each(m.toList) j WHERE "
            "json_type(j.value,'$.address')='text' AND "
            "length(CAST(json_extract(j.value,'$.address') AS BLOB))<=4096 "
            "GROUP BY json_extract(j.value,'$.address') LIMIT 10000",
            inner),
        values, [&](const sqlite::Statement& row) {
          out.emplace(std::string(row.column_text(0)), row.column_int(1));
        });
    if (!read) return fail(std::move(read.error()));
    return out;
  });
}

// Whether the counts the archive keeps answered, rather than its lists.
bool kept_counts_answer(const MailStore& s, const Scope& scope) {
  return ok(with_db(s, [&](Connection& conn) -> Result<bool> {
    auto kept = store::sent_counts::kept_sent_counts(conn, scope);
    if (!kept) return fail(std::move(kept.error()));
    return kept->has_value();
  }));
}

// For every scope: the context's counts are the statement's, and the kept counts, when they answer, give
// the same map as reading the lists.
void expect_priority_agrees(const MailStore& s) {
  for (const Scope& scope : scopes()) {
    SCOPED_TRACE("priority scope " + (scope ? std::to_string(scope->size()) : std::string("all")));
    EXPECT_EQ(ok(store::AgentReads(s).agent_priority_context(scope)).sent_counts,
              ok(plain_priority(s, scope)));
    ok(with_db(s, [&](Connection& conn) -> Result<void> {
      auto kept = store::sent_counts::kept_sent_counts(conn, scope);
      if (!kept) return fail(std::move(kept.error()));
      auto scanned = store::sent_counts::scanned_sent_counts(conn, scope);
      if (!scanned) return fail(std::move(scanned.error()));
      if (*kept) {
        EXPECT_EQ(**kept, *scanned);
      }
      return {};
    }));
  }
}

// The kept counts as stored, and as the sent messages give them when every date and list is of the
// archive's own form.
const char* kSentMonthsStored = "SELECT accountId,month,messages,irregular FROM sentMonth ORDER BY 1,2";
const char* kSentMonthsRebuilt =
    "SELECT accountId,substr(date,1,7),count(*),0 FROM message WHERE folderRole='sent' AND "
    "length(CAST(toList AS BLOB))<=65536 GROUP BY 1,2 ORDER BY 1,2";
const char* kSentRecipientsStored = "SELECT accountId,month,address,n FROM sentRecipientCount ORDER BY 1,2,3";
const char* kSentRecipientsRebuilt =
    "SELECT m.accountId,substr(m.date,1,7),json_extract(j.value,'$.address'),count(*) FROM message "
    "m,json_each(m.toList) j WHERE m.folderRole='sent' AND length(CAST(m.toList AS BLOB))<=65536 AND "
    "json_type(j.value,'$.address')='text' AND length(CAST(json_extract(j.value,'$.address') AS BLOB))<=4096 "
    "GROUP BY 1,2,3 ORDER BY 1,2,3";

std::vector<std::string> dump_rows(const MailStore& s, const char* sql) {
  return ok(with_db(s, [&](Connection& conn) -> Result<std::vector<std::string>> {
    std::vector<std::string> rows;
    auto r = conn.for_each_row(sql, {}, [&](const sqlite::Statement& row) {
      std::string line;
      for (int c = 0; c < row.column_count(); ++c)
        line += (row.column_is_null(c) ? std::string("NULL") : std::string(row.column_text(c))) + "|";
      rows.push_back(line);
    });
    if (!r) return fail(std::move(r.error()));
    return rows;
  }));
}

void expect_sent_counts_rebuild(const MailStore& s) {
  EXPECT_EQ(dump_rows(s, kSentMonthsStored), dump_rows(s, kSentMonthsRebuilt));
  EXPECT_EQ(dump_rows(s, kSentRecipientsStored), dump_rows(s, kSentRecipientsRebuilt));
}

// The labelled messages as the archive keeps them, and as the assignments joined to the messages give them.
const char* kLabelledStored =
    "SELECT labelId,messageRowid,messageDate,messageAccount,messageRole FROM labelledMessage ORDER BY "
    "labelId,messageRowid";
const char* kLabelledRebuilt =
    "SELECT * FROM (SELECT ml.labelId,m.rowid,m.date,m.accountId,m.folderRole FROM messageLabel ml JOIN "
    "message m "
    "ON m.accountId=ml.accountId AND m.messageId=ml.messageKey WHERE m.messageId<>'' UNION ALL SELECT "
    "ml.labelId,m.rowid,m.date,m.accountId,m.folderRole FROM messageLabel ml JOIN message m ON "
    "m.id=substr(ml.messageKey,4) AND m.accountId=ml.accountId WHERE substr(ml.messageKey,1,3)='id:' AND "
    "coalesce(m.messageId,'')='') ORDER BY 1,2";

void expect_everything_agrees(const MailStore& s, const std::string& label_id) {
  expect_label_counts_agree(s);
  expect_searches_agree(s, kEdgeSearches);
  expect_lists_agree(s, label_id, fixed_clock()->now(), kEdgeSearches);
  expect_contacts_agree(s, kContactTexts);
  EXPECT_EQ(ok(s.correspondent_domains()), plain_domains(s));
  expect_priority_agrees(s);
  expect_sent_counts_rebuild(s);
}

TEST(StorePlans, EdgeCasesAgreeAndStayCurrentThroughWrites) {
  TempDir dir;
  MailStore s = ok(MailStore::open(dir.file("edge.sqlite"), fixed_clock()));
  add_edge_accounts(s);
  auto msgs = edge_messages();
  // Keys without a Message-ID (absent and empty), and two copies of one e-mail in one account.
  for (size_t i = 0; i < msgs.size(); ++i) {
    if (i % 11 == 4) msgs[i].messageId.reset();
    if (i % 11 == 8) msgs[i].messageId = "";
  }
  msgs[13].messageId = msgs[0].messageId;
  ok(s.save_messages(msgs));
  // Two labels: one on every third message (copies of one e-mail and keys without a Message-ID among them),
  // one on a few; an assignment whose message is not stored yet.
  for (const char* id : {"LABEL-A", "LABEL-B"}) {
    labels::MailLabel label;
    label.id = id;
    label.name = id;
    label.colorHex = "#00AA00";
    ok(s.save_label(label));
  }
  std::vector<MailMessage> thirds, few;
  for (size_t i = 0; i < msgs.size(); ++i) {
    if (i % 3 == 0) thirds.push_back(msgs[i]);
    if (i % 7 == 2) few.push_back(msgs[i]);
  }
  ok(s.set_label(thirds, "LABEL-A", true, labels::LabelSource::user));
  ok(s.set_label(few, "LABEL-B", true, labels::LabelSource::agent));
  MailMessage later = msgs[5];
  later.id = "ACCOUNT-0|INBOX|999";
  later.uid = 999;
  later.messageId = "<arrives-later@x>";
  ok(s.set_label({later}, "LABEL-B", true, labels::LabelSource::user));
  expect_everything_agrees(s, "none");
  expect_everything_agrees(s, "LABEL-A");
  expect_everything_agrees(s, "LABEL-B");
  // The message arrives, a copy of a labelled one without Message-ID is keyed by its record id, and
  // assignments go.
  ok(s.save_messages({later}));
  ok(s.set_label({msgs[0]}, "LABEL-A", false, labels::LabelSource::user));
  expect_everything_agrees(s, "LABEL-B");

  // Writes of every kind keep the address table current: flags, bodies, deletes, a folder gone, rows
  // rewritten whole with other senders, roles and dates, and an account removed.
  ok(s.set_flag(store::FlagColumn::isSeen, true, {msgs[0].id, msgs[1].id}));
  ok(s.update_body(msgs[2].id, std::string("nuovo corpo rete"), std::nullopt, {}));
  ok(s.delete_messages({msgs[12].id, msgs[3].id}));
  ok(with_db(s, [&](Connection& conn) -> Result<void> {
    MailMessage moved = msgs[13];
    moved.fromName = "Altro Nome";
    moved.fromAddress = "altro@gmail.com";
    moved.date = UtcInstant{1'700'000'500, 0};
    if (auto r = store::save_record(conn, moved); !r) return r;
    MailMessage to_sent = msgs[20];
    to_sent.folderRole = FolderRole::sent;
    to_sent.toList = {MailAddress{std::string("Nuovo"), "nuovo@gmail.com"}};
    return store::save_record(conn, to_sent);
  }));
  ok(s.reset_folder("ACCOUNT-1|Sent", 99));
  expect_everything_agrees(s, "none");
  expect_everything_agrees(s, "LABEL-A");
  ok(s.delete_account("ACCOUNT-2"));
  expect_everything_agrees(s, "LABEL-A");
  ok(s.delete_label("LABEL-A"));
  expect_everything_agrees(s, "LABEL-A");
  expect_everything_agrees(s, "LABEL-B");

  // What the table holds is what rebuilding it from the messages gives.
  auto dump = [&](const char* sql) {
    return ok(with_db(s, [&](Connection& conn) -> Result<std::vector<std::string>> {
      std::vector<std::string> rows;
      auto r = conn.for_each_row(sql, {}, [&](const sqlite::Statement& row) {
        std::string line;
        for (int c = 0; c < row.column_count(); ++c)
          line += (row.column_is_null(c) ? std::string("NULL") : std::string(row.column_text(c))) + "|";
        rows.push_back(line);
      });
      if (!r) return fail(std::move(r.error()));
      return rows;
    }));
  };
  const char* stored =
      "SELECT address,name,weight,last FROM contact ORDER BY ifnull(address,x''),ifnull(name,x'')";
  const char* rebuilt =
      "SELECT address,name,sum(weight),max(date) FROM (SELECT lower(fromAddress) AS address,fromName AS "
      "name,1 AS weight,date FROM message WHERE folderRole NOT IN ('sent','drafts','junk','trash') UNION ALL "
      "SELECT lower(json_extract(j.value,'$.address')),json_extract(j.value,'$.name'),3,m.date FROM message "
      "m,json_each(m.toList) j WHERE m.folderRole='sent' UNION ALL SELECT "
      "lower(json_extract(j.value,'$.address')),json_extract(j.value,'$.name'),3,m.date FROM message "
      "m,json_each(m.ccList) j WHERE m.folderRole='sent') GROUP BY ifnull(address,x''),ifnull(name,x'') "
      "ORDER BY ifnull(address,x''),ifnull(name,x'')";
  EXPECT_EQ(dump(stored), dump(rebuilt));
  EXPECT_EQ(dump(kLabelledStored), dump(kLabelledRebuilt));
  EXPECT_EQ(
      dump("SELECT labelId,messageAccount,messageRole,n FROM labelCount ORDER BY 1,2,3"),
      dump("SELECT labelId,messageAccount,messageRole,count(*) FROM labelledMessage GROUP BY 1,2,3 ORDER BY "
           "1,2,3"));
}

// Two words in half the messages each that meet only in the three oldest: the counts promise a walk by
// date, the walk finds nothing, and the index answers instead, with the same rows.
TEST(StorePlans, SearchWhoseWordsAvoidEachOtherHandsOverToTheIndex) {
  TempDir dir;
  MailStore s = ok(MailStore::open(dir.file("apart.sqlite"), fixed_clock()));
  add_edge_accounts(s);
  std::vector<MailMessage> msgs;
  int64_t uid = 1;
  for (int i = 0; i < 3000; ++i) {
    const char* account = i % 3 == 0 ? "ACCOUNT-0" : i % 3 == 1 ? "ACCOUNT-1" : "ACCOUNT-2";
    const std::string words = i < 3 ? "alfa beta" : i % 2 ? "alfa" : "beta";
    msgs.push_back(message(account, "INBOX", FolderRole::inbox, uid++, words + " " + std::to_string(i),
                           std::nullopt, "x@example.org", {}, {}, 1'700'000'000 + i / 4));
  }
  // Longer words that begin with one of them, among the oldest: a prefix must still find these when the
  // index is asked for the word as it stands.
  for (const char* words : {"alfabeto beta", "alfa betatron", "gamma alfabeta"}) {
    msgs.push_back(message("ACCOUNT-1", "INBOX", FolderRole::inbox, uid, words, std::nullopt, "x@example.org",
                           {}, {}, 1'600'000'000 + uid));
    ++uid;
  }
  ok(s.save_messages(msgs));
  expect_searches_agree(s, {"alfa beta", "beta alfa", "alfa", "alfa b", "alfab beta", "alfa betat", "gamma"});
  for (uint64_t limit : {1u, 7u}) {
    ok(in_transaction(s, [&](Connection& conn) -> Result<void> {
      auto m = store::search::NewestMatches::open(conn, R"("alfa"* AND "beta"*)", std::nullopt, limit);
      if (!m) return fail(std::move(m.error()));
      EXPECT_TRUE(*m && (*m)->handed_over()) << limit;
      return {};
    }));
  }
}

// A word in a tenth of the messages is judged from its first matches and read through the index at once;
// the words that continue it are read one by one when few, as one prefix when many: the same rows either way.
TEST(StorePlans, SearchForAWordInAFewPerCentReadsTheIndexAtOnce) {
  TempDir dir;
  MailStore s = ok(MailStore::open(dir.file("middle.sqlite"), fixed_clock()));
  add_edge_accounts(s);
  std::vector<MailMessage> msgs;
  int64_t uid = 1;
  for (int i = 0; i < 3000; ++i) {
    const char* account = i % 3 == 0 ? "ACCOUNT-0" : i % 3 == 1 ? "ACCOUNT-1" : "ACCOUNT-2";
    std::string words = "filler " + std::to_string(i);
    if (i % 10 == 3) words += " delta gamma";
    if (i % 600 == 7) words += " deltaplano";
    if (i % 1000 == 8) words += " deltas";
    if (i % 100 == 9) words += " gamma" + std::string(1, static_cast<char>('a' + i / 100 % 26)) + "x";
    msgs.push_back(message(account, "INBOX", FolderRole::inbox, uid++, words, std::nullopt, "x@example.org",
                           {}, {}, 1'700'000'000 + (i * 7919) % 3000));
  }
  ok(s.save_messages(msgs));
  expect_searches_agree(s, {"delta", "gamma", "deltap", "delta gamma"});
  using Way = store::search::NewestMatches::Way;
  for (const char* expression : {R"("delta"*)", R"("gamma"*)"}) {
    ok(in_transaction(s, [&](Connection& conn) -> Result<void> {
      auto m = store::search::NewestMatches::open(conn, expression, std::nullopt, 50);
      if (!m) return fail(std::move(m.error()));
      EXPECT_TRUE(*m && !(*m)->handed_over() && (*m)->way() != Way::kTextWalk) << expression;
      return {};
    }));
  }
}

// ---------------------------------------------------------------------------------------------------------
// The common words' bitmaps

using Way = store::search::NewestMatches::Way;

Way way_of(const MailStore& s, const std::string& text, const Scope& scope = std::nullopt) {
  return ok(in_transaction(s, [&](Connection& conn) -> Result<Way> {
    auto m = store::search::NewestMatches::open(conn, filter::prefix_match_expression(text), scope, 50);
    if (!m) return fail(std::move(m.error()));
    if (!*m) return fail("no engine for " + text);
    return (*m)->way();
  }));
}

int64_t changed_rowids(const MailStore& s) {
  return ok(with_db(s, [](Connection& c) { return c.query_int("SELECT count(*) FROM wordBitmapChanged"); }))
      .value_or(-1);
}

// With nothing changed since they were brought up to date, each stored bitmap holds exactly the messages
// in which the index finds its word, and the common words have one.
void expect_bitmaps_exact(const MailStore& s, const std::vector<std::string>& common) {
  ASSERT_EQ(changed_rowids(s), 0);
  ok(with_db(s, [&](Connection& conn) -> Result<void> {
    std::vector<std::string> words;
    auto r = conn.for_each_row("SELECT word FROM wordBitmapWord", {},
                               [&](const sqlite::Statement& row) { words.emplace_back(row.column_text(0)); });
    if (!r) return fail(std::move(r.error()));
    for (const std::string& w : common)
      EXPECT_NE(std::find(words.begin(), words.end(), w), words.end()) << w;
    for (const std::string& w : words) {
      std::set<int64_t> stored, indexed;
      r = conn.for_each_row(
          "SELECT block,bits FROM wordBitmap WHERE word=?", {Value(w)}, [&](const sqlite::Statement& row) {
            const std::string_view bits = row.column_blob(1);
            EXPECT_EQ(bits.size(), store::word_bits::kBlockRows / 8) << w;
            for (size_t i = 0; i < bits.size() * 8; ++i)
              if ((static_cast<unsigned char>(bits[i / 8]) >> (i % 8) & 1) != 0)
                stored.insert(row.column_int(0) * static_cast<int64_t>(store::word_bits::kBlockRows) +
                              static_cast<int64_t>(i));
          });
      if (!r) return fail(std::move(r.error()));
      r = conn.for_each_row("SELECT rowid FROM messageFts WHERE messageFts MATCH ?", {Value("\"" + w + "\"")},
                            [&](const sqlite::Statement& row) { indexed.insert(row.column_int(0)); });
      if (!r) return fail(std::move(r.error()));
      EXPECT_EQ(stored, indexed) << w;
    }
    return {};
  }));
}

// Two words in half the messages each that meet in a few: the bitmaps answer, through writes of every
// kind (ours and a plain connection's) that leave changed rows to test, and after they are applied or
// rebuilt; the answers are always the plain statement's.
TEST(StorePlans, CommonWordsThatSeldomMeetAgreeThroughEveryChange) {
  TempDir dir;
  const std::string path = dir.file("bits.sqlite");
  std::optional<MailStore> s(ok(MailStore::open(path, fixed_clock())));
  add_edge_accounts(*s);
  std::vector<MailMessage> msgs;
  int64_t uid = 1;
  auto add = [&](int i, const std::string& words) {
    const char* account = i % 3 == 0 ? "ACCOUNT-0" : i % 3 == 1 ? "ACCOUNT-1" : "ACCOUNT-2";
    msgs.push_back(message(account, "INBOX", FolderRole::inbox, uid++, words + " n" + std::to_string(i),
                           std::nullopt, "x@example.org", {}, {}, 1'700'000'000 + i / 4));
  };
  for (int i = 0; i < 3000; ++i)
    add(i, i % 700 == 5 ? "alfa beta" : i % 2 ? "alfa gamma" : "beta gamma");
  ok(s->save_messages(msgs));
  const std::vector<std::string> texts = {"alfa beta",      "beta alfa", "ALFA Beta", "alfa gamma beta",
                                          "alfa beta n5",  // a rare term with them: another way
                                          "alfa beta delta"};
  auto check = [&](const std::string& step, bool bits) {
    SCOPED_TRACE(step);
    for (const Scope& scope : {Scope(), Scope(std::set<std::string>{"ACCOUNT-1", "ACCOUNT-2"})})
      EXPECT_EQ(way_of(*s, "alfa beta", scope) == Way::kWordBits, bits);
    expect_searches_agree(*s, texts);
  };
  // Every row changed: the index answers until the catch-up builds them.
  EXPECT_EQ(changed_rowids(*s), 3000);
  EXPECT_NE(way_of(*s, "alfa beta"), Way::kWordBits);
  check("not built yet", false);
  EXPECT_EQ(changed_rowids(*s), 3000);
  ok(s->catch_up_word_bitmaps());
  expect_bitmaps_exact(*s, {"alfa", "beta", "gamma"});
  check("built", true);
  EXPECT_EQ(way_of(*s, "alfa gamma beta"), Way::kWordBits);

  // Our own writes: new rows with both words and without, a meeting row deleted, texts updated so that
  // rows gain and lose the pair, flags and folders that do not touch the text.
  std::vector<MailMessage> more;
  for (int i = 3000; i < 3006; ++i) {
    add(i, i % 2 ? "alfa beta" : "alfa");
    more.push_back(msgs.back());
  }
  ok(s->save_messages(more));
  ok(s->delete_messages({msgs[5].id}));
  ok(s->update_body(msgs[10].id, std::string("ora alfa e beta"), std::nullopt, {}));
  ok(s->update_body(msgs[705].id, std::string("solo parole"), std::nullopt, {}));
  ok(s->set_flag(store::FlagColumn::isSeen, true, {msgs[1405].id}));
  EXPECT_GT(changed_rowids(*s), 0);
  check("our writes", true);

  // The last row deleted and its rowid given to a new message without the pair, then to one with it.
  const int64_t last = ok(with_db(*s, [](Connection& c) {
                         return c.query_int("SELECT max(rowid) FROM message");
                       })).value_or(0);
  ok(s->delete_messages({msgs.back().id}));
  add(4000, "beta sola");
  ok(s->save_messages({msgs.back()}));
  EXPECT_EQ(ok(with_db(*s, [](Connection& c) { return c.query_int("SELECT max(rowid) FROM message"); })),
            std::optional<int64_t>(last));
  check("rowid given again", true);
  ok(s->delete_messages({msgs.back().id}));
  add(4001, "alfa beta di nuovo");
  ok(s->save_messages({msgs.back()}));
  check("rowid given again with the pair", true);

  // A plain connection, as another program would write: an insert, an update, a delete.
  {
    Connection raw = ok(Connection::open(path));
    ok(raw.set_busy_timeout(5000));
    ok(
        raw.exec("CREATE TEMP TABLE t AS SELECT * FROM message WHERE rowid=20;"
                 "UPDATE t SET id=id||'-copy',uid=uid+100000,messageId=NULL,subject='beta e alfa, copia';"
                 "INSERT INTO message SELECT * FROM t;"
                 "UPDATE message SET subject='alfa beta dal di fuori' WHERE rowid=30;"
                 "UPDATE message SET textBody=NULL,snippet='',subject='' WHERE rowid=1405;"
                 "DELETE FROM message WHERE rowid=1406;"));
  }
  check("a plain connection's writes", true);

  // Applied when the archive is opened again: the bitmaps are exact once more.
  s.reset();
  s.emplace(ok(MailStore::open(path, fixed_clock())));
  expect_bitmaps_exact(*s, {"alfa", "beta", "gamma"});
  check("applied on open", true);

  // A sync's worth of rows: too many to test one by one, so the index answers (and searches never write)
  // until the synchronisation's catch-up applies them.
  more.clear();
  for (int i = 5000; i < 5300; ++i) {
    add(i, i % 50 == 0 ? "beta alfa" : "gamma alfa");
    more.push_back(msgs.back());
  }
  ok(s->save_messages(more));
  EXPECT_EQ(changed_rowids(*s), 300);
  check("a sync's worth waiting", false);
  EXPECT_EQ(changed_rowids(*s), 300);
  ok(s->catch_up_word_bitmaps());
  EXPECT_EQ(changed_rowids(*s), 0);
  expect_bitmaps_exact(*s, {"alfa", "beta", "gamma"});
  check("applied by the catch-up", true);
  ok(s->catch_up_word_bitmaps());
  check("nothing left to catch up", true);

  // So many changed rows that the engine does not test them one by one: the index answers, and they are
  // rebuilt when the archive is opened again.
  {
    Connection raw = ok(Connection::open(path));
    ok(raw.exec("DELETE FROM message WHERE rowid % 3 = 0"));
  }
  EXPECT_NE(way_of(*s, "alfa beta"), Way::kWordBits);
  s.reset();
  s.emplace(ok(MailStore::open(path, fixed_clock())));
  expect_bitmaps_exact(*s, {"alfa", "beta", "gamma"});
  check("rebuilt", true);

  // A longer word that begins with one of them: the prefix no longer stands for the word alone.
  add(6000, "alfabeto");
  ok(s->save_messages({msgs.back()}));
  check("a longer word", false);
}

// ---------------------------------------------------------------------------------------------------------
// Upgrading an archive of the landed schema

TEST(StorePlans, UpgradedArchiveKeepsEveryRowAndAnswersTheSame) {
  TempDir dir;
  const std::string path = dir.file("landed.sqlite");
  const auto& all = store::schema::migrations();
  size_t landed = 0;
  while (landed < all.size() && std::string_view(all[landed].identifier) != "v10-query-plans")
    ++landed;
  ASSERT_LT(landed, all.size());
  ASSERT_STREQ(all[landed].identifier, "v10-query-plans");
  {
    // The archive as the previous build leaves it: every earlier migration, written through a store of that
    // schema's shape (the rows go in with the same record writer).
    auto conn = ok(Connection::open(path));
    ok(
        conn.exec("PRAGMA foreign_keys=ON; PRAGMA journal_mode=WAL; CREATE TABLE grdb_migrations(identifier "
                  "TEXT NOT NULL PRIMARY KEY);"));
    for (size_t i = 0; i < landed; ++i) {
      ok(conn.exec(all[i].sql));
      if (std::string_view(all[i].identifier) == "v6-message-flags")
        ok(conn.exec(store::schema::narrowed_update_trigger()));
      ok(conn.run("INSERT INTO grdb_migrations VALUES(?)", {Value(std::string(all[i].identifier))}));
    }
  }
  std::vector<MailMessage> msgs = edge_messages();
  {
    // Accounts and folders through a throwaway store on a copy of the schema would need v10; the rows are
    // written with the record writer directly instead.
    auto conn = ok(Connection::open(path));
    ok(conn.exec("PRAGMA foreign_keys=ON"));
    for (const char* account : {"ACCOUNT-0", "ACCOUNT-1", "ACCOUNT-2"}) {
      Account a;
      a.id = account;
      a.displayName = account;
      a.email = std::string(account) + "@example.it";
      a.senderName = account;
      a.provider = MailProvider::custom;
      a.colorHex = "#336699";
      ok(store::save_record(conn, a));
      for (auto [path_name, role] :
           {std::pair{"INBOX", FolderRole::inbox}, std::pair{"Sent", FolderRole::sent},
            std::pair{"Trash", FolderRole::trash}, std::pair{"Junk", FolderRole::junk},
            std::pair{"Drafts", FolderRole::drafts}, std::pair{"Archive", FolderRole::archive}}) {
        Folder f;
        f.id = std::string(account) + "|" + path_name;
        f.accountId = account;
        f.path = path_name;
        f.name = path_name;
        f.role = role;
        ok(store::save_record(conn, f));
      }
    }
    for (const auto& m : msgs)
      ok(store::save_record(conn, m));
    ASSERT_EQ(conn.query_int("SELECT COUNT(*) FROM sqlite_master WHERE name='contact'")->value_or(-1), 0);
  }
  MailStore s = ok(MailStore::open(path, fixed_clock()));
  EXPECT_EQ(ok(with_db(s, [](Connection& c) { return c.query_int("SELECT COUNT(*) FROM grdb_migrations"); })),
            std::optional<int64_t>(static_cast<int64_t>(all.size())));
  MessageQuery every;
  every.limit = 100'000;
  auto stored = ok(s.messages(every));
  ASSERT_EQ(stored.size(), msgs.size());
  std::map<std::string, MailMessage> by_id;
  for (auto& m : stored)
    by_id[m.id] = m;
  for (const auto& m : msgs)
    EXPECT_TRUE(by_id[m.id] == m) << m.id;
  expect_everything_agrees(s, "none");

  // The same messages saved into a new archive give the same address table.
  MailStore fresh = ok(MailStore::open(dir.file("fresh.sqlite"), fixed_clock()));
  add_edge_accounts(fresh);
  ok(fresh.save_messages(msgs));
  for (const auto& text : kContactTexts)
    EXPECT_EQ(ok(s.contact_suggestions(text, 100)), ok(fresh.contact_suggestions(text, 100))) << text;
  // Opening it again changes nothing.
  s = ok(MailStore::open(path, fixed_clock()));
  EXPECT_EQ(ok(with_db(s, [](Connection& c) { return c.query_int("SELECT COUNT(*) FROM grdb_migrations"); })),
            std::optional<int64_t>(static_cast<int64_t>(all.size())));
}

// An archive as an earlier build leaves it: every migration before `stop` applied and recorded, and three
// accounts of six folders written with plain statements, since the record writer follows today's schema.
Connection archive_before(const std::string& path, std::string_view stop) {
  auto conn = ok(Connection::open(path));
  ok(
      conn.exec("PRAGMA foreign_keys=ON; PRAGMA journal_mode=WAL; CREATE TABLE grdb_migrations(identifier "
                "TEXT NOT NULL PRIMARY KEY);"));
  for (const auto& m : store::schema::migrations()) {
    if (std::string_view(m.identifier) == stop) break;
    ok(conn.exec(m.sql));
    if (std::string_view(m.identifier) == "v6-message-flags")
      ok(conn.exec(store::schema::narrowed_update_trigger()));
    if (std::string_view(m.identifier) == "v16-word-bitmaps")
      ok(conn.exec(store::schema::word_bitmap_update_trigger()));
    ok(conn.run("INSERT INTO grdb_migrations VALUES(?)", {Value(std::string(m.identifier))}));
  }
  for (const char* account : {"ACCOUNT-0", "ACCOUNT-1", "ACCOUNT-2"}) {
    ok(
        conn.run("INSERT INTO account(id,displayName,email,senderName,provider,imapHost,imapPort,smtpHost,"
                 "smtpPort,username,colorHex) VALUES(?,?,?,?,'custom','',993,'',465,'','#336699')",
                 {Value(std::string(account)), Value(std::string(account)),
                  Value(std::string(account) + "@example.it"), Value(std::string(account))}));
    for (const char* folder : {"INBOX", "Sent", "Trash", "Junk", "Drafts", "Archive"})
      ok(conn.run("INSERT INTO folder(id,accountId,path,name,role) VALUES(?,?,?,?,'other')",
                  {Value(std::string(account) + "|" + folder), Value(std::string(account)),
                   Value(std::string(folder)), Value(std::string(folder))}));
  }
  return conn;
}

// An archive of the schema before the labelled messages were kept: opening it fills them from the
// assignments it holds, and lists and counts then answer as the plain statements do.
TEST(StorePlans, ArchiveWithLabelsGainsItsLabelledMessagesOnUpgrade) {
  TempDir dir;
  const std::string path = dir.file("labels.sqlite");
  std::vector<MailMessage> msgs = edge_messages();
  msgs[3].messageId.reset();
  msgs[14].messageId = "";
  {
    Connection conn = archive_before(path, "v11-labelled-messages");
    for (const auto& m : msgs)
      ok(store::save_record(conn, m));
    ok(conn.exec("INSERT INTO label(id,name,colorHex) VALUES('LABEL-OLD','Vecchia','#FF0000')"));
    for (size_t i = 0; i < msgs.size(); i += 2) {
      const std::string key = store::message_key(msgs[i]);
      ok(
          conn.run("INSERT OR IGNORE INTO messageLabel(accountId,messageKey,labelId,source,createdAt) "
                   "VALUES(?,?,'LABEL-OLD','user','2024-01-01 00:00:00.000')",
                   {Value(msgs[i].accountId), Value(key)}));
    }
    ASSERT_EQ(conn.query_int("SELECT COUNT(*) FROM sqlite_master WHERE name='labelledMessage'")->value_or(-1),
              0);
  }
  MailStore s = ok(MailStore::open(path, fixed_clock()));
  auto dump = [&](const char* sql) {
    return ok(with_db(s, [&](Connection& conn) -> Result<std::vector<std::string>> {
      std::vector<std::string> rows;
      auto r = conn.for_each_row(sql, {}, [&](const sqlite::Statement& row) {
        std::string line;
        for (int c = 0; c < row.column_count(); ++c)
          line += std::string(row.column_text(c)) + "|";
        rows.push_back(line);
      });
      if (!r) return fail(std::move(r.error()));
      return rows;
    }));
  };
  const auto stored = dump(kLabelledStored);
  EXPECT_EQ(stored.size(), msgs.size() / 2);
  EXPECT_EQ(stored, dump(kLabelledRebuilt));
  expect_everything_agrees(s, "LABEL-OLD");
  MessageQuery every;
  every.limit = 100'000;
  EXPECT_EQ(ok(s.messages(every)).size(), msgs.size());
}

// ---------------------------------------------------------------------------------------------------------
// Sent mail per recipient: the kept counts against the newest 10,000 lists

// 11,200 sent messages over 21 months, so that the window of the whole archive and of two accounts ends
// inside a month and that of one account holds all of its mail; lists with one to three addresses, repeats
// and letter case among them.
TEST(StorePlans, PriorityContextAgreesWithTheListsAcrossTheWindowAndThroughWrites) {
  TempDir dir;
  MailStore s = ok(MailStore::open(dir.file("sent.sqlite"), fixed_clock()));
  add_edge_accounts(s);
  const int64_t t0 = 1'650'000'000;
  std::vector<MailMessage> msgs;
  for (int64_t i = 0; i < 11'200; ++i) {
    const char* account = i % 20 == 0 ? "ACCOUNT-1" : i % 2 ? "ACCOUNT-0" : "ACCOUNT-2";
    std::vector<MailAddress> to{MailAddress{std::nullopt, "p" + std::to_string(i % 12) + "@x.test"}};
    if (i % 5 == 0) to.push_back(MailAddress{std::string("Team"), "team@x.test"});
    if (i % 17 == 0) to.push_back(to.front());
    if (i % 23 == 0) to.push_back(MailAddress{std::nullopt, "P1@X.test"});
    msgs.push_back(message(account, "Sent", FolderRole::sent, i + 1, "Invio " + std::to_string(i),
                           std::nullopt, "me@example.it", std::move(to), {}, t0 + i * 4'700));
  }
  for (int64_t i = 0; i < 200; ++i)
    msgs.push_back(message("ACCOUNT-0", "INBOX", FolderRole::inbox, 20'000 + i, "Arrivo", std::nullopt,
                           "p1@x.test", {MailAddress{std::nullopt, "p1@x.test"}}, {}, t0 + i * 250'000));
  ok(s.save_messages(msgs));
  const Scope all, two = std::set<std::string>{"ACCOUNT-0", "ACCOUNT-2"};
  EXPECT_TRUE(kept_counts_answer(s, all));
  EXPECT_TRUE(kept_counts_answer(s, two));
  EXPECT_TRUE(kept_counts_answer(s, std::set<std::string>{"ACCOUNT-0"}));
  expect_priority_agrees(s);
  expect_sent_counts_rebuild(s);

  // The newest go, a sent message leaves for the inbox and one arrives from it, lists and dates change
  // (one into another month, one past the size limit), and a folder goes with its messages.
  ok(s.delete_messages({msgs[11'199].id, msgs[11'198].id, msgs[11'150].id}));
  ok(with_db(s, [&](Connection& conn) -> Result<void> {
    MailMessage out = msgs[11'100];
    out.folderRole = FolderRole::inbox;
    if (auto r = store::save_record(conn, out); !r) return r;
    MailMessage in = msgs[11'200 + 150];
    in.folderRole = FolderRole::sent;
    if (auto r = store::save_record(conn, in); !r) return r;
    MailMessage relisted = msgs[2'000];
    relisted.toList = {MailAddress{std::nullopt, "nuovo@x.test"}, MailAddress{std::nullopt, "nuovo@x.test"}};
    relisted.date = UtcInstant{t0 + 11'000 * 4'700 + 7, 0};
    if (auto r = store::save_record(conn, relisted); !r) return r;
    MailMessage oversize = msgs[11'001];
    for (int i = 0; i < 3000; ++i)
      oversize.toList.push_back(MailAddress{std::nullopt, "f" + std::to_string(i) + "@x.test"});
    return store::save_record(conn, oversize);
  }));
  ok(s.reset_folder("ACCOUNT-1|Sent", 99));
  EXPECT_TRUE(kept_counts_answer(s, all));
  expect_priority_agrees(s);
  expect_sent_counts_rebuild(s);

  auto newest_sent = [&](int64_t offset) {
    return ok(with_db(s,
                      [&](Connection& c) {
                        return c.query_text(
                            "SELECT id FROM message WHERE folderRole='sent' AND length(CAST(toList AS "
                            "BLOB))<=65536 ORDER BY "
                            "date DESC LIMIT 1 OFFSET ?",
                            {Value(offset)});
                      }))
        .value();
  };
  auto set_column = [&](const char* column, const Value& value, const std::string& id) {
    ok(with_db(s, [&](Connection& c) {
      return c.run(fmt::format("UPDATE message SET {}=? WHERE id=?", column), {value, Value(id)});
    }));
  };
  // Two messages of one date at the window's edge: which of them the window holds is the plan's choice, so
  // the lists are read.
  const std::string edge = newest_sent(9'999), after = newest_sent(10'000);
  const std::string edge_date = ok(with_db(s, [&](Connection& c) {
                                  return c.query_text("SELECT date FROM message WHERE id=?", {Value(edge)});
                                })).value();
  set_column("date", Value(edge_date), after);
  EXPECT_FALSE(kept_counts_answer(s, all));
  expect_priority_agrees(s);
  set_column("date", Value(std::string("2021-01-01 00:00:00.000")), after);
  EXPECT_TRUE(kept_counts_answer(s, all));

  // A list that is not an array of objects counts through SQLite's functions: inside the window the lists
  // are read, outside it the kept counts still answer.
  const std::string odd = R"([1,{"address":"odd@x.test"},{"address":"p1@x.test"}])";
  const std::string oldest = ok(with_db(s, [&](Connection& c) {
                               return c.query_text(
                                   "SELECT id FROM message WHERE folderRole='sent' AND accountId='ACCOUNT-2' "
                                   "ORDER BY date LIMIT 1");
                             })).value();
  set_column("toList", Value(odd), oldest);
  EXPECT_TRUE(kept_counts_answer(s, all));
  EXPECT_FALSE(kept_counts_answer(s, std::set<std::string>{"ACCOUNT-2"}));
  expect_priority_agrees(s);
  set_column("toList", Value(odd), newest_sent(0));
  EXPECT_FALSE(kept_counts_answer(s, all));
  expect_priority_agrees(s);
  // So does a date of another form, wherever it sorts.
  set_column("toList", Value(std::string("[]")), newest_sent(0));
  set_column("date", Value(int64_t{12345}), oldest);
  EXPECT_FALSE(kept_counts_answer(s, all));
  EXPECT_TRUE(kept_counts_answer(s, std::set<std::string>{"ACCOUNT-0"}));
  expect_priority_agrees(s);
  ok(s.delete_account("ACCOUNT-2"));
  EXPECT_TRUE(kept_counts_answer(s, all));
  expect_priority_agrees(s);
  expect_sent_counts_rebuild(s);
}

// An archive of the schema before the counts were kept: opening it fills them from its sent mail (odd lists
// and dates included, which then only count as irregular), as saving the same messages fills them.
TEST(StorePlans, ArchiveWithSentMailGainsItsCountsOnUpgrade) {
  TempDir dir;
  const std::string path = dir.file("sent-before.sqlite");
  const auto& all = store::schema::migrations();
  std::vector<MailMessage> msgs = edge_messages();
  for (int64_t i = 0; i < 40; ++i)
    msgs.push_back(message(i % 2 ? "ACCOUNT-0" : "ACCOUNT-1", "Sent", FolderRole::sent, 500 + i, "Invio",
                           std::nullopt, "me@example.it",
                           {MailAddress{std::nullopt, "p" + std::to_string(i % 3) + "@x.test"}}, {},
                           1'690'000'000 + i * 400'000));
  const std::vector<std::pair<size_t, std::string>> odd_lists = {
      {msgs.size() - 1, "not json"}, {msgs.size() - 2, R"(["bare@x.test"])"}, {msgs.size() - 3, "5"}};
  {
    Connection conn = archive_before(path, "v13-sent-counts");
    for (const auto& m : msgs)
      ok(store::save_record(conn, m));
    for (const auto& [i, list] : odd_lists)
      ok(conn.run("UPDATE message SET toList=? WHERE id=?", {Value(list), Value(msgs[i].id)}));
    ok(conn.run("UPDATE message SET date='ieri' WHERE id=?", {Value(msgs[msgs.size() - 4].id)}));
    ASSERT_EQ(conn.query_int("SELECT COUNT(*) FROM sqlite_master WHERE name='sentMonth'")->value_or(-1), 0);
  }
  MailStore s = ok(MailStore::open(path, fixed_clock()));
  EXPECT_EQ(ok(with_db(s, [](Connection& c) { return c.query_int("SELECT COUNT(*) FROM grdb_migrations"); })),
            std::optional<int64_t>(static_cast<int64_t>(all.size())));
  // The odd rows are the newest of ACCOUNT-0 and ACCOUNT-1: those scopes read their lists (and fail where
  // SQLite fails); ACCOUNT-2 answers from what the migration kept.
  EXPECT_EQ(dump_rows(s, "SELECT accountId,sum(irregular) FROM sentMonth GROUP BY 1 ORDER BY 1"),
            (std::vector<std::string>{"ACCOUNT-0|2|", "ACCOUNT-1|2|", "ACCOUNT-2|0|"}));
  const Scope third = std::set<std::string>{"ACCOUNT-2"};
  EXPECT_TRUE(kept_counts_answer(s, third));
  EXPECT_EQ(ok(store::AgentReads(s).agent_priority_context(third)).sent_counts, ok(plain_priority(s, third)));
  EXPECT_FALSE(kept_counts_answer(s, std::set<std::string>{"ACCOUNT-1"}));
  EXPECT_FALSE(store::AgentReads(s).agent_priority_context(std::nullopt));
  EXPECT_FALSE(plain_priority(s, std::nullopt));

  // With the odd rows written as the codec writes them, every count is what the triggers keep for the same
  // messages saved into a new archive.
  ok(with_db(s, [&](Connection& conn) -> Result<void> {
    for (size_t i = msgs.size() - 4; i < msgs.size(); ++i)
      if (auto r = store::save_record(conn, msgs[i]); !r) return r;
    return {};
  }));
  MailStore fresh = ok(MailStore::open(dir.file("fresh.sqlite"), fixed_clock()));
  add_edge_accounts(fresh);
  ok(fresh.save_messages(msgs));
  EXPECT_EQ(dump_rows(s, kSentMonthsStored), dump_rows(fresh, kSentMonthsStored));
  EXPECT_EQ(dump_rows(s, kSentRecipientsStored), dump_rows(fresh, kSentRecipientsStored));
  expect_sent_counts_rebuild(s);
  expect_priority_agrees(s);
  EXPECT_TRUE(kept_counts_answer(s, std::nullopt));
}

// An archive of the schema before the recipient lists sat in the role's date index: opening it puts them
// there, a role's list filtered by recipients then chooses its rows from that index alone, and it answers as
// the plain statement does.
TEST(StorePlans, ArchiveGainsTheRecipientsInTheRoleIndexOnUpgrade) {
  TempDir dir;
  const std::string path = dir.file("recipients-before.sqlite");
  std::vector<MailMessage> msgs = edge_messages();
  msgs[0].toList = {MailAddress{std::string("Team"), "team@example.org"}};
  msgs[1].ccList = {MailAddress{std::nullopt, "TEAM@example.org"}};
  msgs[2].toList = {MailAddress{std::string("Il team vendite"), "v@example.org"}, msgs[2].from()};
  msgs[4].toList = {MailAddress{std::string("Steam"), "s@example.org"}};
  {
    Connection conn = archive_before(path, "v15-role-recipients-index");
    for (const auto& m : msgs)
      ok(store::save_record(conn, m));
    ASSERT_EQ(
        conn.query_int("SELECT COUNT(*) FROM sqlite_master WHERE name='message_role_date'")->value_or(-1), 1);
  }
  MailStore s = ok(MailStore::open(path, fixed_clock()));
  EXPECT_EQ(dump_rows(s, "SELECT name FROM sqlite_master WHERE name LIKE 'message_role_date%' ORDER BY 1"),
            (std::vector<std::string>{"message_role_date_account|", "message_role_date_recipients|"}));
  MessageQuery q;
  q.folder_role = FolderRole::inbox;
  q.filter.to = "team";
  q.limit = 3;
  auto built = ok(store::message_sql(q, fixed_clock()->now()));
  built.sql.replace(0, std::string_view("SELECT *").size(), "SELECT rowid");
  built.sql += " ORDER BY date DESC LIMIT 3";
  const auto plan = ok(with_db(s, [&](Connection& conn) -> Result<std::string> {
    std::string out;
    auto r = conn.for_each_row(
        "EXPLAIN QUERY PLAN " + built.sql, built.values,
        [&](const sqlite::Statement& row) { out += std::string(row.column_text(3)) + "\n"; });
    if (!r) return fail(std::move(r.error()));
    return out;
  }));
  EXPECT_NE(plan.find("COVERING INDEX message_role_date_recipients"), std::string::npos) << plan;
  EXPECT_EQ(ok(s.messages(q)).size(), 3u);
  expect_lists_agree(s, "none", fixed_clock()->now());
}

// An archive of the schema before the bitmaps: opening it builds them from the rows it holds, and the
// triggers it keeps note the rows changed from then on.
TEST(StorePlans, ArchiveGainsTheWordBitmapsOnUpgrade) {
  TempDir dir;
  const std::string path = dir.file("bits-before.sqlite");
  {
    Connection conn = archive_before(path, "v16-word-bitmaps");
    for (int i = 0; i < 400; ++i)
      ok(store::save_record(conn,
                            message(i % 2 ? "ACCOUNT-0" : "ACCOUNT-1", "INBOX", FolderRole::inbox, i + 1,
                                    i % 97 == 3 ? "rossi garcía"
                                    : i % 2     ? "Rossi"
                                                : "Garcia",
                                    std::nullopt, "x@example.org", {}, {}, 1'700'000'000 + i)));
    ASSERT_EQ(conn.query_int("SELECT COUNT(*) FROM sqlite_master WHERE name='wordBitmap'")->value_or(-1), 0);
  }
  MailStore s = ok(MailStore::open(path, fixed_clock()));
  expect_bitmaps_exact(s, {"rossi", "garcia"});
  EXPECT_EQ(way_of(s, "rossi garcía"), Way::kWordBits);
  expect_searches_agree(s, {"rossi garcía", "garcia ROSSI", "rossi garcía x"});
  ok(s.update_body(ok(s.search("garcia", std::nullopt, 1)).at(0).id, std::string("rossi"), std::nullopt, {}));
  EXPECT_EQ(changed_rowids(s), 1);
  expect_searches_agree(s, {"rossi garcía"});
}

// A list filter's recipient terms go to the archive's own predicate before SQLite's JSON functions. For
// every form a list may take in the file (the archive's own, and others that only the plain condition can
// read: escapes, spaces, numbers, objects, other key orders), the rows kept are the plain condition's, and
// the predicate answers only for the archive's own form.
TEST(StorePlans, RecipientTermsKeepThePlainConditionsRowsForEveryFormOfList) {
  TempDir dir;
  MailStore s = ok(MailStore::open(dir.file("recipients.sqlite"), fixed_clock()));
  add_edge_accounts(s);
  struct Lists {
    std::string to, cc;
    bool own_form;
  };
  const std::vector<Lists> lists = {
      {"[]", "[]", true},
      {R"([{"name":null,"address":"team@example.org"}])", "[]", true},
      {R"([{"name":"Team","address":"x@example.org"}])", "[]", true},
      {R"([{"name":"Müller Ärzte","address":"m@example.de"}])", "[]", true},
      {R"([{"name":"a","address":"b@x"},{"name":null,"address":"TEAM@X.ORG"}])", "[]", true},
      {"[]", R"([{"name":null,"address":"team@example.org"}])", true},
      {R"([{"name":"50% off_now","address":"p@x"}])", R"([{"name":"Zoë","address":"zoe@x"}])", true},
      {R"([{"name":"T\u0065am","address":"q@x"}])", "[]", false},
      {R"([{"name":"Te\"am","address":"q@x"}])", "[]", false},
      {R"([ {"name": "Team", "address": "t@x"} ])", "[]", false},
      {R"([{"name":1e1,"address":"n@x"}])", "[]", false},
      {R"([{"name":true,"address":"n@x"}])", "[]", false},
      {R"({"a":{"name":"team","address":"z"}})", "[]", false},
      {R"([{"name":{"x":"team"},"address":"y"}])", "[]", false},
      {R"([{"address":"team@x","name":null}])", "[]", false},
      {R"([{"name":"a","name":"team","address":"z"}])", "[]", false},
      {R"([{"name":null,"address":"team@example.org"}] )", "[]", false},
      {R"([{"name":null,"address":"ok@x"}])", R"([{"name":"team","address":"a"},7])", false},
  };
  std::vector<MailMessage> msgs;
  for (size_t i = 0; i < lists.size(); ++i)
    msgs.push_back(message("ACCOUNT-0", "INBOX", FolderRole::inbox, static_cast<int64_t>(i + 1), "m",
                           std::nullopt, "from@x", {}, {}, 1'700'000'000 + static_cast<int64_t>(i)));
  ok(s.save_messages(msgs));
  for (size_t i = 0; i < lists.size(); ++i)
    ok(with_db(s, [&](Connection& c) {
      return c.run("UPDATE message SET toList=?,ccList=? WHERE id=?",
                   {Value(lists[i].to), Value(lists[i].cc), Value(msgs[i].id)});
    }));
  for (size_t i = 0; i < lists.size(); ++i) {
    auto answered = ok(with_db(s, [&](Connection& c) {
      return c.query_int(std::string("SELECT ") + store::kRecipientsMatch +
                             "(toList,ccList,'team') IS NOT NULL "
                             "FROM message WHERE id=?",
                         {Value(msgs[i].id)});
    }));
    EXPECT_EQ(answered.value_or(-1), lists[i].own_form ? 1 : 0) << lists[i].to << " " << lists[i].cc;
  }
  const std::vector<std::string> terms = {
      "team", "TEAM", "Team", "eam@ex", "ärzte",        "Ärzte",       "MÜLLER", "%",    "_",    "0% o",
      "10",   "1",    "x",    "zoë",    "team, müller", "nobody; ZOË", "\"",     "a\"m", "  t  "};
  auto kept = [&](const std::string& to, bool with_predicate) {
    filter::MessageFilter f;
    f.to = to;
    std::string sql = "SELECT rowid FROM message WHERE 1";
    std::vector<Value> values;
    if (with_predicate)
      filter::append_sql_with_recipient_predicate(f, sql, values, fixed_clock()->now(),
                                                  store::kRecipientsMatch);
    else
      filter::append_sql(f, sql, values, fixed_clock()->now());
    EXPECT_EQ(with_predicate, sql.find(store::kRecipientsMatch) != std::string::npos);
    return ok(with_db(s, [&](Connection& c) -> Result<std::vector<int64_t>> {
      std::vector<int64_t> out;
      auto r = c.for_each_row(sql + " ORDER BY rowid", values,
                              [&](const sqlite::Statement& row) { out.push_back(row.column_int(0)); });
      if (!r) return fail(std::move(r.error()));
      return out;
    }));
  };
  for (const std::string& to : terms)
    EXPECT_EQ(kept(to, true), kept(to, false)) << "to '" << to << "'";

  // Lists that the plain condition cannot read fail with its error either way.
  for (const char* broken : {R"([{"name":"team")", R"(["team"])", "not json"}) {
    ok(with_db(s, [&](Connection& c) {
      return c.run("UPDATE message SET toList=? WHERE id=?", {Value(std::string(broken)), Value(msgs[1].id)});
    }));
    for (bool with_predicate : {true, false}) {
      filter::MessageFilter f;
      f.to = "team";
      std::string sql = "SELECT count(*) FROM message WHERE 1";
      std::vector<Value> values;
      if (with_predicate)
        filter::append_sql_with_recipient_predicate(f, sql, values, fixed_clock()->now(),
                                                    store::kRecipientsMatch);
      else
        filter::append_sql(f, sql, values, fixed_clock()->now());
      auto n = with_db(s, [&](Connection& c) { return c.query_int(sql, values); });
      EXPECT_FALSE(n) << broken << (with_predicate ? " with the predicate" : " plain");
    }
  }
}

// A row the codec did not write (a list that is not JSON) blocks neither later writes nor address completion,
// and lists report the row's error as they always did.
TEST(StorePlans, UndecodableRowsFailAsBeforeAndDoNotBlockWrites) {
  TempDir dir;
  MailStore s = ok(MailStore::open(dir.file("odd.sqlite"), fixed_clock()));
  add_edge_accounts(s);
  auto msgs = edge_messages();
  ok(s.save_messages(msgs));
  ok(with_db(s, [&](Connection& c) {
    return c.run("UPDATE message SET toList='not json' WHERE id=?", {Value(msgs[12].id)});
  }));
  MessageQuery every;
  every.limit = 1000;
  auto ours = s.messages(every);
  ASSERT_FALSE(ours);
  auto built = ok(store::message_sql(every, fixed_clock()->now()));
  built.sql += " ORDER BY date DESC LIMIT ?";
  built.values.emplace_back(int64_t{1000});
  auto plain = plain_rows_or_error(s, built.sql, built.values);
  ASSERT_FALSE(plain);
  EXPECT_EQ(ours.error().to_string(), plain.error().to_string());
  EXPECT_TRUE(s.contact_suggestions("giulia", 10));
}

}  // namespace
