// Labels in the archive: the label list, assignments to messages by message key, and the local cataloguing
// pass that trains the classifier on the user's labelled mail and proposes labels for recent mail.
#include <algorithm>

#include "mail_core/models/ids.hpp"
#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "store/batch.hpp"
#include "store/record_codec.hpp"

namespace mail_core::store {

using ::mail_core::labels::LabelClassifier;
using ::mail_core::labels::LabelSource;
using ::mail_core::labels::MailLabel;
using models::MailMessage;
using sqlite::Connection;
using sqlite::Value;

namespace {

Value text(std::string_view s) {
  return Value(std::string(s));
}

// SQL twin of message_key(): the Message-ID, or 'id:' plus the record id when messageId is NULL or
// empty, so a row with messageId '' and id 'a7' gets 'id:a7'. set_label stores the C++ form and
// the queries below compare with this one, so the two must give the same text. The columns are
// qualified with `message`, so a query using it must not alias that table.
constexpr const char* kKey = "coalesce(nullif(message.messageId,''),'id:'||message.id)";
// substr of a NULL body stays NULL, so a message without a body still differs here from one whose
// body is empty.
constexpr const char* kCols =
    "id,accountId,folderId,folderRole,uid,messageId,inReplyTo,threadKey,subject,fromName,fromAddress,toList,"
    "ccList,"
    "date,isSeen,isFlagged,isAnswered,hasAttachments,snippet,substr(textBody,1,20000) AS textBody,"
    "substr(htmlBody,1,20000) AS htmlBody,bodyFetched,attachments";
// Bytes in the row's text columns, both bodies left out. The cast to BLOB makes length() count
// bytes instead of characters. The coalesce calls matter: a single NULL term would make the whole
// sum NULL, and the comparison with 65536 would then drop the row.
constexpr const char* kSize =
    "length(CAST(id AS BLOB))+length(CAST(accountId AS BLOB))+length(CAST(folderId AS BLOB))+"
    "coalesce(length(CAST(messageId AS BLOB)),0)+coalesce(length(CAST(inReplyTo AS BLOB)),0)+"
    "length(CAST(threadKey AS BLOB))+length(CAST(subject AS BLOB))+coalesce(length(CAST(fromName AS "
    "BLOB)),0)+"
    "length(CAST(fromAddress AS BLOB))+length(CAST(toList AS BLOB))+length(CAST(ccList AS BLOB))+"
    "length(CAST(snippet AS BLOB))+length(CAST(attachments AS BLOB))";

}  // namespace

// Labels with an equal sortOrder follow each other by name, ignoring ASCII case; labels_by_message
// sorts by the same two columns.
Result<std::vector<MailLabel>> MailStore::labels() const {
  return with_db(*this, [&](Connection& conn) {
    return records<MailLabel>(conn, "SELECT * FROM label ORDER BY sortOrder,name COLLATE NOCASE");
  });
}

Result<void> MailStore::save_label(const MailLabel& label) const {
  return with_db(*this, [&](Connection& conn) { return save_record(conn, label); });
}

Result<void> MailStore::delete_label(std::string_view id) const {
  // The saved filters are rewritten in the same transaction as the deletion: a failure on either side leaves
  // both as they were, never filters pointing at a label that is gone.
  return in_transaction(*this, [&](Connection& conn) -> Result<void> {
    if (auto r = conn.run("DELETE FROM label WHERE id=?", {text(id)}); !r) return r;
    auto stored = conn.query_text("SELECT value FROM setting WHERE key=?", {text(kSavedFiltersKey)});
    if (!stored) return fail(std::move(stored.error()));
    if (!*stored) return {};
    // Filters that cannot be decoded fail the call, and the label then stays as well.
    auto filters = codec::from_text<std::vector<filter::SavedFilter>>(**stored);
    if (!filters) return fail(std::move(filters.error()));
    bool changed = false;
    for (auto& f : *filters) {
      // Only the label condition is cleared; the saved filter itself stays with its other
      // conditions.
      if (f.filter.label && *f.filter.label == id) {
        f.filter.label.reset();
        changed = true;
      }
    }
    if (!changed) return {};
    return conn.run(
        "INSERT INTO setting(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
        {text(kSavedFiltersKey), Value(codec::to_text(*filters))});
  });
}

// Runs one prepared statement for the whole list and opens no transaction itself, so the caller
// must hold one for the batch to be atomic.
Result<int64_t> batch::set_label(Connection& conn, const std::vector<MailMessage>& messages,
                                 std::string_view label_id, bool add, LabelSource source, UtcInstant now) {
  const std::string created = models::sqlite_date(now);
  const std::string source_text = enum_text(source);
  // On a conflict only the source can change, and only from 'local' to something else. A label
  // guessed locally and then set by the user becomes the user's and counts as one change; setting
  // it again counts 0. A local pass can never turn a user's label back into a guess, and createdAt
  // keeps its first value.
  auto st = conn.prepare(add ? "INSERT INTO messageLabel(accountId,messageKey,labelId,source,createdAt) "
                               "VALUES(?,?,?,?,?) ON CONFLICT DO UPDATE SET source=excluded.source WHERE "
                               "messageLabel.source='local' AND excluded.source!='local'"
                             : "DELETE FROM messageLabel WHERE accountId=? AND messageKey=? AND labelId=?");
  if (!st) return fail(std::move(st.error()));
  std::set<std::pair<std::string, std::string>> seen;
  int64_t changed = 0;
  for (const auto& m : messages) {
    std::string key = message_key(m);
    // Copies of one e-mail share account and key, so only the first is written. The same
    // Message-ID in two accounts is two entries.
    if (!seen.emplace(m.accountId, key).second) continue;
    st->reset();
    std::vector<Value> values{text(m.accountId), Value(std::move(key)), text(label_id)};
    // Both statements begin with the same three parameters; only the INSERT has places for source
    // and createdAt, so binding these for a DELETE would exceed its parameters.
    if (add) {
      values.emplace_back(source_text);
      values.emplace_back(created);
    }
    if (auto r = st->bind_all(values); !r) return fail(std::move(r.error()));
    if (auto r = st->run(); !r) return fail(std::move(r.error()));
    changed += conn.changes();
  }
  return changed;
}

Result<int64_t> MailStore::set_label(const std::vector<MailMessage>& messages, std::string_view label_id,
                                     bool add, LabelSource source) const {
  // Taken once, so every assignment of the call gets the same createdAt.
  const UtcInstant at = now();
  return in_transaction(*this, [&](Connection& conn) -> Result<int64_t> {
    return batch::set_label(conn, messages, label_id, add, source, at);
  });
}

Result<void> MailStore::change_labels(const std::vector<MailMessage>& messages,
                                      const std::vector<std::string>& add,
                                      const std::vector<std::string>& remove, LabelSource source,
                                      UtcInstant at, AuditFinish* audit) const {
  auto done = in_transaction(*this, [&](Connection& conn) -> Result<void> {
    // Additions run before removals, so a label named in both lists ends up off. The address of
    // the list tells which of the two is being worked through.
    for (const auto* ids : {&add, &remove})
      for (const auto& id : *ids)
        if (auto r = batch::set_label(conn, messages, id, ids == &add, source, at); !r)
          return fail(std::move(r.error()));
    // Finishing the audit row inside the transaction ties it to the label changes: if the
    // attempt's row is missing, this fails and the changes are not kept either.
    if (audit != nullptr) return batch::finish_agent_audit(conn, audit->row, audit->entry);
    return {};
  });
  // Set only once the transaction has succeeded, so the flag never reports an audit row that was
  // rolled back.
  if (done && audit != nullptr) audit->written = true;
  return done;
}

// Messages without a matching label have no entry in the result, so callers must treat a missing
// id as "no labels". With skip_local, labels from the local pass count as absent.
Result<std::map<std::string, std::vector<std::string>>> MailStore::labels_by_message(
    const std::vector<MailMessage>& messages, bool skip_local) const {
  std::map<std::string, std::vector<std::string>> out;
  if (messages.empty()) return out;
  // Copies of one e-mail share a key; every copy's record id gets the key's labels.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> groups;
  // Points at the map's own nodes, which std::map keeps in place while later keys are inserted.
  std::vector<const std::pair<const std::pair<std::string, std::string>, std::vector<std::string>>*> order;
  for (const auto& m : messages) {
    auto [it, fresh] = groups.try_emplace({m.accountId, message_key(m)});
    if (fresh) order.push_back(&*it);
    it->second.push_back(m.id);
  }
  auto result = with_db(*this, [&](Connection& conn) -> Result<void> {
    // Each pair takes two bound parameters, so the chunk size bounds the parameters of one
    // statement. 5 keys in chunks of 2 would give three queries, of 2, 2 and 1 pairs.
    for (size_t at = 0; at < order.size(); at += kLabelKeysChunk) {
      const size_t n = std::min(kLabelKeysChunk, order.size() - at);
      std::string sql =
          "SELECT ml.accountId,ml.messageKey,ml.labelId FROM messageLabel ml JOIN label ON "
          "label.id=ml.labelId "
          "WHERE (ml.accountId,ml.messageKey) IN (SELECT column1,column2 FROM (VALUES ";
      std::vector<Value> values;
      for (size_t i = 0; i < n; ++i) {
        sql += i ? ",(?,?)" : "(?,?)";
        values.emplace_back(order[at + i]->first.first);
        values.emplace_back(order[at + i]->first.second);
      }
      // Through a subquery the pairs are looked up in the assignments' key; a bare VALUES list would make
      // SQLite read every assignment of the archive for each chunk.
      sql += "))";
      if (skip_local) sql += " AND ml.source!='local'";
      // A key falls into exactly one chunk, so each message's labels arrive already in display
      // order and need no sorting across chunks. The join to `label` also leaves out assignments
      // whose label has no row.
      sql += " ORDER BY label.sortOrder,label.name COLLATE NOCASE";
      auto read = conn.for_each_row(sql, values, [&](const sqlite::Statement& row) {
        auto g = groups.find({std::string(row.column_text(0)), std::string(row.column_text(1))});
        if (g == groups.end()) return;
        for (const auto& id : g->second)
          out[id].emplace_back(row.column_text(2));
      });
      if (!read) return read;
    }
    return {};
  });
  if (!result) return fail(std::move(result.error()));
  return out;
}

// Counts message rows, not distinct e-mails: two unread inbox copies with one key add 2. A label
// without unread inbox mail has no entry, rather than a zero.
Result<std::map<std::string, int64_t>> MailStore::label_unread_counts() const {
  return with_db(*this, [&](Connection& conn) -> Result<std::map<std::string, int64_t>> {
    std::map<std::string, int64_t> out;
    auto read = conn.for_each_row(
        std::string("SELECT ml.labelId,COUNT(*) FROM message JOIN messageLabel ml ON "
                    "ml.accountId=message.accountId AND ml.messageKey=") +
            kKey + " WHERE message.folderRole='inbox' AND message.isSeen=0 GROUP BY ml.labelId",
        {}, [&](const sqlite::Statement& row) {
          out.emplace(std::string(row.column_text(0)), row.column_int(1));
        });
    if (!read) return fail(std::move(read.error()));
    return out;
  });
}

// Removes only what the local pass assigned and returns how many assignments went. The messages
// that had no other label become candidates for catalogue_locally again.
Result<int64_t> MailStore::clear_local_labels() const {
  return with_db(*this, [&](Connection& conn) -> Result<int64_t> {
    if (auto r = conn.run("DELETE FROM messageLabel WHERE source='local'"); !r)
      return fail(std::move(r.error()));
    return conn.changes();
  });
}

Result<std::vector<std::pair<MailMessage, std::vector<std::string>>>> MailStore::labelled_examples(
    uint64_t limit) const {
  // EXISTS instead of a join keeps a message with three labels at one row, so the limit counts
  // messages. It is applied before unique_emails runs.
  std::string sql =
      std::string("SELECT ") + kCols + " FROM message WHERE folderRole NOT IN ('trash','junk') AND (" +
      kSize +
      ") <= 65536 AND EXISTS(SELECT 1 FROM messageLabel ml WHERE ml.accountId=message.accountId "
      "AND ml.messageKey=" +
      kKey + " AND ml.source!='local') ORDER BY date DESC LIMIT ?";
  auto rows = with_db(
      *this, [&](Connection& conn) { return records<MailMessage>(conn, sql, {Value(limit_value(limit))}); });
  if (!rows) return fail(std::move(rows.error()));
  std::vector<MailMessage> unique = unique_emails(std::move(*rows));
  // Local labels are skipped so that the classifier learns from the other sources only, never from
  // its own guesses. A message with label A from the user and B from the local pass is an example
  // of A alone.
  auto by_id = labels_by_message(unique, true);
  if (!by_id) return fail(std::move(by_id.error()));
  std::vector<std::pair<MailMessage, std::vector<std::string>>> out;
  for (auto& m : unique) {
    auto it = by_id->find(m.id);
    // Reached when a message passed the EXISTS test but its assignments name labels without a row:
    // labels_by_message joins to `label`, the query above does not.
    if (it == by_id->end()) continue;
    std::vector<std::string> ids = std::move(it->second);
    out.emplace_back(std::move(m), std::move(ids));
  }
  return out;
}

Result<std::vector<MailMessage>> MailStore::unlabelled_messages(
    const std::optional<std::set<std::string>>& account_ids, UtcInstant since, uint64_t limit) const {
  // Any assignment excludes a message, local ones included, so a repeated pass does not score
  // again what an earlier one labelled.
  std::string sql =
      std::string("SELECT ") + kCols +
      " FROM message WHERE folderRole IN ('inbox','archive','other') AND date>=? AND (" + kSize +
      ") <= 65536 AND NOT EXISTS(SELECT 1 FROM messageLabel ml WHERE ml.accountId=message.accountId "
      "AND ml.messageKey=" +
      kKey + ")";
  std::vector<Value> values{Value(models::sqlite_date(since))};
  // The scope's condition goes between the date and the limit; text and values must grow in the
  // same order because the placeholders are positional.
  append_account_scope(sql, values, account_ids, "accountId");
  sql += " ORDER BY date DESC LIMIT ?";
  values.emplace_back(limit_value(limit));
  auto rows = with_db(*this, [&](Connection& conn) { return records<MailMessage>(conn, sql, values); });
  if (!rows) return fail(std::move(rows.error()));
  return unique_emails(std::move(*rows));
}

// Trains on the labelled mail, scores the recent unlabelled mail and stores the suggestions with
// source 'local'. The reads, the scoring and the writes are separate steps, not one transaction.
Result<int64_t> MailStore::catalogue_locally(UtcInstant since, uint64_t limit) const {
  auto all = labels();
  if (!all) return fail(std::move(all.error()));
  if (all->empty()) return 0;
  auto examples = labelled_examples(2000);
  if (!examples) return fail(std::move(examples.error()));
  auto candidates = unlabelled_messages(std::nullopt, since, limit);
  if (!candidates) return fail(std::move(candidates.error()));

  // The candidates' term maps serve both the document frequencies and the scoring.
  std::vector<::mail_core::labels::TermMap> candidate_terms;
  candidate_terms.reserve(candidates->size());
  for (const auto& m : *candidates)
    candidate_terms.push_back(::mail_core::labels::message_terms(m));
  // candidate_terms[i] belongs to (*candidates)[i]; the scoring loop relies on this, so neither
  // list may be reordered or filtered between here and there.
  LabelClassifier classifier = LabelClassifier::train_with_terms(*all, *examples, candidate_terms);
  int64_t labelled = 0;
  std::map<std::string, std::vector<MailMessage>> groups;
  for (size_t i = 0; i < candidates->size(); ++i) {
    const MailMessage& m = (*candidates)[i];
    auto suggestions = classifier.suggest(m, candidate_terms[i]);
    if (suggestions.empty()) continue;
    // Counts messages, not assignments: one message with two suggested labels adds 1 here but goes
    // into two groups.
    ++labelled;
    for (const auto& s : suggestions)
      groups[s.label_id].push_back(m);
  }
  for (const auto& [label_id, messages] : groups) {
    // Each label is its own transaction, so an error leaves the labels written before it in place.
    // If the user set the same label since the candidates were read, the conflict rule in
    // batch::set_label keeps the user's source.
    if (auto r = set_label(messages, label_id, true, LabelSource::local); !r)
      return fail(std::move(r.error()));
  }
  return labelled;
}

}  // namespace mail_core::store
