// The agent tool server's reads. Every statement is built from fixed texts, every value is bound, and each
// message query keeps only rows whose text columns (bodies aside) fit in kAgentMaxRowBytes, so that a
// crafted or huge message can make no answer grow without bound.
#include <algorithm>
#include <array>

#include "mail_core/filter.hpp"
#include "mail_core/models/ids.hpp"
#include "mail_core/store/agent_sql.hpp"
#include "mail_core/store/store.hpp"

namespace mail_core::store {

using models::MailMessage;
using sqlite::Connection;
using sqlite::Value;

using namespace agent_sql;

namespace {


Value capped(uint64_t limit) {
  return Value(limit_value(std::min(limit, MailStore::kAgentMaxRows)));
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

Result<std::string> MailStore::agent_match_expression(std::string_view query) {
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

Result<std::vector<MailMessage>> MailStore::agent_search(
    std::string_view query, const std::optional<std::set<std::string>>& account_ids, uint64_t limit) const {
  auto expression = agent_match_expression(query);
  if (!expression) return fail(std::move(expression.error()));
  if (expression->empty()) return std::vector<MailMessage>();
  std::string sql = fill(
      "SELECT {} FROM message WHERE rowid IN (SELECT rowid FROM messageFts WHERE messageFts MATCH ?) AND "
      "({}) <= 65536",
      {kSummaryColumns, kRowSize});
  std::vector<Value> values{Value(std::move(*expression))};
  append_account_scope(sql, values, account_ids, "accountId");
  sql += " ORDER BY date DESC LIMIT ?";
  values.push_back(capped(limit));
  return with_db([&](Connection& conn) { return records<MailMessage>(conn, sql, values); });
}

Result<MailStore::AgentThread> MailStore::agent_thread(const MailMessage& message) const {
  static const std::string rows_sql = fill(
      "SELECT {} FROM message WHERE accountId=? AND (threadKey=? OR messageId=?) AND ({}) <= 65536 "
      "ORDER BY (id<>?),date LIMIT 33",
      {kFullColumns, kRowSize});
  static const std::string oversize_sql = fill(
      "SELECT EXISTS(SELECT 1 FROM message WHERE accountId=? AND (threadKey=? OR messageId=?) AND ({}) > "
      "65536)",
      {kRowSize});
  // Without a Message-ID the NULL matches nothing, so only the thread key joins.
  std::vector<Value> values{Value(message.accountId), Value(message.threadKey),
                            message.messageId ? Value(*message.messageId) : Value(), Value(message.id)};
  auto rows = with_db([&](Connection& conn) { return records<MailMessage>(conn, rows_sql, values); });
  if (!rows) return fail(std::move(rows.error()));
  values.pop_back();
  auto oversize = with_db([&](Connection& conn) { return conn.query_int(oversize_sql, values); });
  if (!oversize) return fail(std::move(oversize.error()));

  AgentThread thread;
  thread.truncated = rows->size() > kAgentMaxThread || oversize->value_or(0) != 0;
  if (rows->size() > kAgentMaxThread) rows->resize(kAgentMaxThread);
  thread.messages = std::move(*rows);
  return thread;
}

Result<std::optional<MailMessage>> MailStore::agent_message(std::string_view id) const {
  static const std::string sql =
      fill("SELECT {} FROM message WHERE id=? AND ({}) <= 65536", {kFullColumns, kRowSize});
  auto rows =
      with_db([&](Connection& conn) { return records<MailMessage>(conn, sql, {Value(std::string(id))}); });
  if (!rows) return fail(std::move(rows.error()));
  if (rows->empty()) return std::optional<MailMessage>();
  return std::optional<MailMessage>(std::move(rows->front()));
}

namespace {

// message_sql's statement with its leading "SELECT *" replaced.
Result<SqlQuery> message_sql_selecting(const MessageQuery& query, std::string_view select) {
  auto q = message_sql(query);
  if (!q) return fail(std::move(q.error()));
  constexpr std::string_view kStar = "SELECT *";
  if (q->sql.compare(0, kStar.size(), kStar) != 0) return fail("Unexpected message statement");
  q->sql.replace(0, kStar.size(), select);
  return q;
}

}  // namespace

Result<std::vector<MailMessage>> MailStore::agent_messages(const MessageQuery& query) const {
  static const std::string select = fill("SELECT {}", {kSummaryColumns});
  static const std::string tail = fill(" AND ({}) <= 65536 ORDER BY date DESC LIMIT ?", {kRowSize});
  auto q = message_sql_selecting(query, select);
  if (!q) return fail(std::move(q.error()));
  q->sql += tail;
  q->values.push_back(capped(query.limit));
  return with_db([&](Connection& conn) { return records<MailMessage>(conn, q->sql, q->values); });
}

Result<int64_t> MailStore::message_count(const MessageQuery& query) const {
  auto q = message_sql_selecting(query, "SELECT COUNT(*)");
  if (!q) return fail(std::move(q.error()));
  return with_db([&](Connection& conn) -> Result<int64_t> {
    auto n = conn.query_int(q->sql, q->values);
    if (!n) return fail(std::move(n.error()));
    return n->value_or(0);
  });
}

Result<std::vector<MailMessage>> MailStore::agent_pending_messages(
    int64_t days, const std::optional<std::set<std::string>>& account_ids, uint64_t limit,
    bool for_triage) const {
  return agent_pending_messages(days, account_ids, limit, for_triage, system_clock().now());
}

Result<std::vector<MailMessage>> MailStore::agent_pending_messages(
    int64_t days, const std::optional<std::set<std::string>>& account_ids, uint64_t limit, bool for_triage,
    UtcInstant now) const {
  days = std::max<int64_t>(days, 0);
  if (days > kMaxSpanSeconds / kDay) return fail("Invalid days");
  const int64_t span = days * kDay;
  if (now.seconds < kFirstStoreSecond + span || now.seconds - span > kLastStoreSecond)
    return fail("Invalid date range");
  const UtcInstant cutoff = now.plus_seconds(-span);

  std::string sql = fill(
      "SELECT {} FROM message WHERE folderRole='inbox' AND date>=? AND ({}) <= 65536 AND NOT EXISTS(SELECT 1 "
      "FROM "
      "account WHERE lower(account.email)=lower(message.fromAddress))",
      {for_triage ? kFullColumns : kSummaryColumns, kRowSize});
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
  return with_db([&](Connection& conn) { return records<MailMessage>(conn, sql, values); });
}

Result<tasks::PriorityContext> MailStore::agent_priority_context(
    const std::optional<std::set<std::string>>& account_ids, const Clock& clock) const {
  std::string inner =
      "SELECT toList FROM message WHERE folderRole='sent' AND length(CAST(toList AS BLOB))<=65536";
  std::vector<Value> values;
  append_account_scope(inner, values, account_ids, "accountId");
  inner += " ORDER BY date DESC LIMIT 10000";
  const std::string sql = fill(
      "SELECT json_extract(j.value,'$.address'),COUNT(*) FROM ({}) m,json_each(m.toList) j WHERE "
      "json_type(j.value,'$.address')='text' AND length(CAST(json_extract(j.value,'$.address') AS "
      "BLOB))<=4096 "
      "GROUP BY json_extract(j.value,'$.address') LIMIT 10000",
      {inner});
  auto counts = with_db([&](Connection& conn) -> Result<std::map<std::string, int64_t>> {
    auto st = conn.prepare(sql);
    if (!st) return fail(std::move(st.error()));
    if (auto r = st->bind_all(values); !r) return fail(std::move(r.error()));
    std::map<std::string, int64_t> out;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(std::move(row.error()));
      if (!*row) return out;
      out.emplace(std::string(st->column_text(0)), st->column_int(1));
    }
  });
  if (!counts) return fail(std::move(counts.error()));
  tasks::PriorityContext context;
  context.sent_counts = std::move(*counts);
  context.now = clock.now();
  return context;
}

Result<std::optional<tasks::TaskItem>> MailStore::task(std::string_view id) const {
  auto rows = with_db([&](Connection& conn) {
    return records<tasks::TaskItem>(conn, "SELECT * FROM task WHERE id=?", {Value(std::string(id))});
  });
  if (!rows) return fail(std::move(rows.error()));
  if (rows->empty()) return std::optional<tasks::TaskItem>();
  return std::optional<tasks::TaskItem>(std::move(rows->front()));
}

Result<std::map<std::string, int64_t>> MailStore::label_message_counts(
    const std::optional<std::set<std::string>>& account_ids) const {
  // A message carries a label under its key: the Message-ID when not empty, else "id:" and its id. The two
  // halves follow the assignments to their messages through the indexes on (accountId, messageId) and on id;
  // they never both match one message row.
  std::string sql =
      "SELECT labelId,COUNT(*) FROM ("
      "SELECT ml.labelId AS labelId,m.accountId AS accountId,m.folderRole AS folderRole FROM messageLabel ml "
      "JOIN message m ON m.accountId=ml.accountId AND m.messageId=ml.messageKey WHERE m.messageId<>'' "
      "UNION ALL "
      "SELECT ml.labelId,m.accountId,m.folderRole FROM messageLabel ml JOIN message m ON m.id=substr(ml.messageKey,4) "
      "AND m.accountId=ml.accountId WHERE ml.messageKey='id:'||m.id AND coalesce(m.messageId,'')='') WHERE 1";
  std::vector<Value> values;
  append_account_scope(sql, values, account_ids, "accountId");
  sql += " AND folderRole NOT IN ('trash','junk') GROUP BY labelId";
  return with_db([&](Connection& conn) -> Result<std::map<std::string, int64_t>> {
    auto st = conn.prepare(sql);
    if (!st) return fail(std::move(st.error()));
    if (auto r = st->bind_all(values); !r) return fail(std::move(r.error()));
    std::map<std::string, int64_t> out;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(std::move(row.error()));
      if (!*row) return out;
      out[std::string(st->column_text(0))] = st->column_int(1);
    }
  });
}

}  // namespace mail_core::store
