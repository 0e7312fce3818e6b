// The agent tool server's reads. Every statement is built from fixed texts, every value is bound, and each
// message query keeps only rows whose text columns (bodies aside) fit in kAgentMaxRowBytes, so that a
// crafted or huge message can make no answer grow without bound.
#include <algorithm>
#include <array>
#include <iterator>
#include <map>

#include <fmt/format.h>

#include "mail_core/filter.hpp"
#include "mail_core/foundation.hpp"
#include "mail_core/models/ids.hpp"
#include "mail_core/store/agent_reads.hpp"
#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "store/agent_sql.hpp"
#include "store/record_codec.hpp"
#include "store/search_engine.hpp"
#include "store/sent_counts.hpp"

namespace mail_core::store {

using models::MailMessage;
using sqlite::Connection;
using sqlite::Value;

using namespace agent_sql;

namespace {

Value capped(uint64_t limit) {
  return Value(limit_value(std::min(limit, AgentReads::kAgentMaxRows)));
}

// The same bounds as the desktop's date arithmetic: spans in signed 64-bit milliseconds, and cut-offs whose
// archive date text has a four-digit year so that comparing the texts still compares the times.
constexpr int64_t kDay = 86'400;
constexpr int64_t kMaxSpanSeconds = INT64_MAX / 1000;
const int64_t kFirstStoreSecond = days_from_civil(0, 1, 1) * kDay;
const int64_t kLastStoreSecond = days_from_civil(10'000, 1, 1) * kDay - 1;

constexpr std::array<std::string_view, 7> kAutomaticSenders{
    "noreply", "no-reply", "donotreply", "newsletter", "mailer-daemon", "notifiche", "notification"};

}  // namespace

Result<std::string> AgentReads::agent_match_expression(std::string_view query) {
  if (query.size() > kAgentMaxQueryBytes) return fail("Search query too long");
  // A term is a run of letters and digits, so it never holds a quotation mark or an operator of the
  // full-text syntax and can be quoted as it is.
  std::vector<std::string> terms = filter::word_terms(query);
  if (terms.size() > kAgentMaxTerms) return fail("Too many search terms");
  std::string expression;
  for (const std::string& term : terms) {
    if (!expression.empty()) expression += " AND ";
    expression += '"';
    expression += term;
    expression += "\"*";
  }
  return expression;
}

Result<std::vector<MailMessage>> AgentReads::agent_search(
    std::string_view query, const std::optional<std::set<std::string>>& account_ids, uint64_t limit) const {
  auto expression = agent_match_expression(query);
  if (!expression) return fail(std::move(expression.error()));
  if (expression->empty()) return std::vector<MailMessage>();
  const size_t wanted = static_cast<size_t>(std::min(limit, kAgentMaxRows));
  if (wanted == 0 || (account_ids && account_ids->empty())) return std::vector<MailMessage>();
  // The newest matches are found first by date alone, and only then read whole: the size guard reads every
  // column of a row, bodies included, so testing it on every match of a common word before the newest ones
  // are known would read thousands of messages to answer with a hundred. The result is that of one
  // statement ordering the guarded matches of the scope by date.
  // One read transaction, so that the counts, the matches, their order and the rows come from one snapshot.
  return in_transaction(store_, [&](Connection& conn) -> Result<std::vector<MailMessage>> {
    // The desktop's search engine, with the scope applied as the matches are ordered.
    auto matches = search::NewestMatches::open(conn, *expression, account_ids, wanted);
    if (!matches) return fail(std::move(matches.error()));
    if (!*matches) {
      // A term the tokenizer makes nothing of: the statement itself answers.
      std::string sql = fmt::format(
          "SELECT {} FROM message WHERE rowid IN (SELECT rowid FROM messageFts WHERE messageFts MATCH ?)",
          kSummaryColumns);
      std::vector<Value> values{Value(*expression)};
      append_account_scope(sql, values, account_ids, "+accountId");
      sql += fmt::format(" AND ({}) <= 65536 ORDER BY date DESC LIMIT ?", kRowSize);
      values.push_back(capped(wanted));
      return records<MailMessage>(conn, sql, values);
    }
    auto next_candidate = [&]() { return (*matches)->next(); };

    std::vector<MailMessage> out;
    // Rounds of candidates, as many as rows are still wanted; rows that fail the scope or the guard make
    // room for the next round, which grows so that a scope holding few of the matches costs few rounds.
    for (size_t round = wanted;;) {
      std::vector<Value> batch;
      bool done = false;
      while (batch.size() < round) {
        auto rowid = next_candidate();
        if (!rowid) return fail(std::move(rowid.error()));
        if (!*rowid) {
          done = true;
          break;
        }
        batch.emplace_back(**rowid);
      }
      if (!batch.empty()) {
        std::string sql = fmt::format("SELECT {} FROM message WHERE rowid IN ({})", kSummaryColumns,
                                      placeholders(batch.size()));
        append_account_scope(sql, batch, account_ids, "+accountId");
        sql += fmt::format(" AND ({}) <= 65536 ORDER BY date DESC", kRowSize);
        auto rows = records<MailMessage>(conn, sql, batch);
        if (!rows) return fail(std::move(rows.error()));
        for (auto& m : *rows) {
          if (out.size() == wanted) break;
          out.push_back(std::move(m));
        }
      }
      if (done || out.size() == wanted) return out;
      round = std::min<size_t>(round * 2, 4096);
    }
  });
}

Result<AgentReads::AgentThread> AgentReads::agent_thread(const MailMessage& message) const {
  // The account is tested again inside the second branch and not as an index term outside it ("+"), so that
  // SQLite reads the conversation through the thread-key index and the (account, Message-ID) index. Left to
  // itself, with no statistics, it reads every message of the account instead.
  static const std::string rows_sql = fmt::format(
      "SELECT {} FROM message WHERE +accountId=? AND (threadKey=? OR (accountId=? AND messageId=?)) AND ({}) "
      "<= "
      "65536 ORDER BY (id<>?),date LIMIT 33",
      kFullColumns, kRowSize);
  static const std::string oversize_sql = fmt::format(
      "SELECT EXISTS(SELECT 1 FROM message WHERE +accountId=? AND (threadKey=? OR (accountId=? AND "
      "messageId=?)) "
      "AND ({}) > 65536)",
      kRowSize);
  // Without a Message-ID the NULL matches nothing, so only the thread key joins.
  std::vector<Value> values{Value(message.accountId), Value(message.threadKey), Value(message.accountId),
                            message.messageId ? Value(*message.messageId) : Value(), Value(message.id)};
  auto rows = with_db(store_, [&](Connection& conn) { return records<MailMessage>(conn, rows_sql, values); });
  if (!rows) return fail(std::move(rows.error()));
  values.pop_back();
  auto oversize = with_db(store_, [&](Connection& conn) { return conn.query_int(oversize_sql, values); });
  if (!oversize) return fail(std::move(oversize.error()));

  AgentThread thread;
  thread.truncated = rows->size() > kAgentMaxThread || oversize->value_or(0) != 0;
  if (rows->size() > kAgentMaxThread) rows->resize(kAgentMaxThread);
  thread.messages = std::move(*rows);
  return thread;
}

Result<std::optional<MailMessage>> AgentReads::agent_message(std::string_view id) const {
  static const std::string sql =
      fmt::format("SELECT {} FROM message WHERE id=? AND ({}) <= 65536", kFullColumns, kRowSize);
  auto rows = with_db(
      store_, [&](Connection& conn) { return records<MailMessage>(conn, sql, {Value(std::string(id))}); });
  if (!rows) return fail(std::move(rows.error()));
  if (rows->empty()) return std::optional<MailMessage>();
  return std::optional<MailMessage>(std::move(rows->front()));
}

Result<std::map<std::string, std::string>> AgentReads::agent_message_accounts(
    const std::vector<std::string>& ids) const {
  constexpr size_t kChunk = 500;
  return in_transaction(store_, [&](Connection& conn) -> Result<std::map<std::string, std::string>> {
    std::map<std::string, std::string> out;
    for (size_t at = 0; at < ids.size(); at += kChunk) {
      const size_t n = std::min(kChunk, ids.size() - at);
      const std::string sql = fmt::format(
          "SELECT id,accountId FROM message WHERE id IN ({}) AND ({}) <= 65536", placeholders(n), kRowSize);
      std::vector<Value> values(ids.begin() + static_cast<std::ptrdiff_t>(at),
                                ids.begin() + static_cast<std::ptrdiff_t>(at + n));
      auto read = conn.for_each_row(sql, values, [&](const sqlite::Statement& row) {
        out.emplace(std::string(row.column_text(0)), std::string(row.column_text(1)));
      });
      if (!read) return fail(std::move(read.error()));
    }
    return out;
  });
}

namespace {

// message_sql's statement with its leading "SELECT *" replaced.
Result<SqlQuery> message_sql_selecting(const MessageQuery& query, UtcInstant now, std::string_view select) {
  auto q = message_sql(query, now);
  if (!q) return fail(std::move(q.error()));
  constexpr std::string_view kStar = "SELECT *";
  if (q->sql.compare(0, kStar.size(), kStar) != 0) return fail("Unexpected message statement");
  q->sql.replace(0, kStar.size(), select);
  return q;
}

}  // namespace

Result<std::vector<MailMessage>> AgentReads::agent_messages(const MessageQuery& query) const {
  static const std::string select = fmt::format("SELECT {}", kSummaryColumns);
  static const std::string tail = fmt::format(" AND ({}) <= 65536 ORDER BY date DESC LIMIT ?", kRowSize);
  auto q = message_sql_selecting(query, store_.now(), select);
  if (!q) return fail(std::move(q.error()));
  q->sql += tail;
  q->values.push_back(capped(query.limit));
  return with_db(store_, [&](Connection& conn) { return records<MailMessage>(conn, q->sql, q->values); });
}

Result<int64_t> AgentReads::message_count(const MessageQuery& query) const {
  auto q = message_sql_selecting(query, store_.now(), "SELECT COUNT(*)");
  if (!q) return fail(std::move(q.error()));
  return with_db(store_, [&](Connection& conn) -> Result<int64_t> {
    auto n = conn.query_int(q->sql, q->values);
    if (!n) return fail(std::move(n.error()));
    return n->value_or(0);
  });
}

Result<std::vector<MailMessage>> AgentReads::agent_pending_messages(
    int64_t days, const std::optional<std::set<std::string>>& account_ids, uint64_t limit,
    bool for_triage) const {
  const UtcInstant now = store_.now();
  days = std::max<int64_t>(days, 0);
  if (days > kMaxSpanSeconds / kDay) return fail("Invalid days");
  const int64_t span = days * kDay;
  if (now.seconds < kFirstStoreSecond + span || now.seconds - span > kLastStoreSecond)
    return fail("Invalid date range");
  const UtcInstant cutoff = now.plus_seconds(-span);

  std::string sql = fmt::format(
      "SELECT {} FROM message WHERE folderRole='inbox' AND date>=? AND ({}) <= 65536 AND NOT EXISTS(SELECT 1 "
      "FROM "
      "account WHERE lower(account.email)=lower(message.fromAddress))",
      for_triage ? kFullColumns : kSummaryColumns, kRowSize);
  std::vector<Value> values{Value(models::sqlite_date(cutoff))};
  append_account_scope(sql, values, account_ids, "accountId");
  sql +=
      for_triage ? " AND bodyFetched=1 AND id NOT IN (SELECT messageId FROM taskScan)" : " AND isAnswered=0";
  for (std::string_view sender : kAutomaticSenders) {
    sql += " AND instr(lower(fromAddress),?)=0";
    values.emplace_back(std::string(sender));
  }
  sql += " AND instr(lower(fromAddress),?)=0";
  values.emplace_back(std::string(for_triage ? "marketing" : "info@"));
  sql += " ORDER BY date DESC LIMIT ?";
  values.push_back(capped(limit));
  return with_db(store_, [&](Connection& conn) { return records<MailMessage>(conn, sql, values); });
}

// The kept counts answer when they can; otherwise the lists of the window are read. Both in one read
// transaction, so that the counts and the messages are of one moment.
Result<tasks::PriorityContext> AgentReads::agent_priority_context(
    const std::optional<std::set<std::string>>& account_ids) const {
  auto counts = with_db(store_, [&](Connection& conn) -> Result<sent_counts::Counts> {
    std::optional<sqlite::Transaction> tx;
    if (!conn.in_transaction()) {
      auto begun = sqlite::Transaction::begin(conn);
      if (!begun) return fail(std::move(begun.error()));
      tx.emplace(std::move(*begun));
    }
    auto kept = sent_counts::kept_sent_counts(conn, account_ids);
    if (!kept) return fail(std::move(kept.error()));
    sent_counts::Counts out;
    if (*kept) {
      out = std::move(**kept);
    } else {
      auto scanned = sent_counts::scanned_sent_counts(conn, account_ids);
      if (!scanned) return fail(std::move(scanned.error()));
      out = std::move(*scanned);
    }
    if (tx) {
      if (auto c = tx->commit(); !c) return fail(std::move(c.error()));
    }
    // SQL's grouping hands back the groups in the order of their texts; the limit keeps the first ones.
    while (out.size() > sent_counts::kMaxAddresses)
      out.erase(std::prev(out.end()));
    return out;
  });
  if (!counts) return fail(std::move(counts.error()));
  tasks::PriorityContext context;
  context.sent_counts = std::move(*counts);
  context.now = store_.now();
  return context;
}

Result<std::optional<tasks::TaskItem>> AgentReads::task(std::string_view id) const {
  auto rows = with_db(store_, [&](Connection& conn) {
    return records<tasks::TaskItem>(conn, "SELECT * FROM task WHERE id=?", {Value(std::string(id))});
  });
  if (!rows) return fail(std::move(rows.error()));
  if (rows->empty()) return std::optional<tasks::TaskItem>();
  return std::optional<tasks::TaskItem>(std::move(rows->front()));
}

}  // namespace mail_core::store
