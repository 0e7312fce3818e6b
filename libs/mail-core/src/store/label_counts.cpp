// Labelled messages per label, outside trash and junk. The tool server asks for these on every call; the
// archive keeps the counts per label, account and folder role current beside the assignments, so the
// answer reads a few rows per label instead of joining the assignments to the messages.
#include <map>
#include <string>

#include "mail_core/store/agent_reads.hpp"
#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"

namespace mail_core::store {

using sqlite::Connection;
using sqlite::Statement;
using sqlite::Value;

Result<std::map<std::string, int64_t>> AgentReads::label_message_counts(
    const std::optional<std::set<std::string>>& account_ids) const {
  std::string sql = "SELECT labelId,sum(n) FROM labelCount WHERE messageRole NOT IN ('trash','junk')";
  std::vector<Value> values;
  append_account_scope(sql, values, account_ids, "messageAccount");
  sql += " GROUP BY labelId";
  return with_db(store_, [&](Connection& conn) -> Result<std::map<std::string, int64_t>> {
    std::map<std::string, int64_t> out;
    auto read = conn.for_each_row(sql, values, [&](const Statement& row) {
      out[std::string(row.column_text(0))] += row.column_int(1);
    });
    if (!read) return fail(std::move(read.error()));
    return out;
  });
}

}  // namespace mail_core::store
