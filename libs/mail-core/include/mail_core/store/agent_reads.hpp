#pragma once
// The reads of the agent tool server. Requests come from outside the application, so every answer is
// bounded: rows whose text columns other than the bodies exceed kAgentMaxRowBytes never come back, bodies are
// cut to kAgentMaxBodyChars characters or left out, and lists hold at most kAgentMaxRows rows.
//
//   auto found = store::AgentReads(store).agent_search("fattura", std::nullopt, 20);

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "mail_core/models/message.hpp"
#include "mail_core/store/queries.hpp"
#include "mail_core/store/store.hpp"
#include "mail_core/tasks.hpp"

namespace mail_core::store {

// A view of the store for one or more reads; it holds the store by reference and must not outlive it.
class AgentReads {
 public:
  explicit AgentReads(const MailStore& store) : store_(store) {}

  static constexpr int64_t kAgentMaxRowBytes = 65'536;
  static constexpr int64_t kAgentMaxBodyChars = 20'000;
  static constexpr uint64_t kAgentMaxRows = 100;
  static constexpr size_t kAgentMaxThread = 32;
  static constexpr size_t kAgentMaxQueryBytes = 4'096;
  static constexpr size_t kAgentMaxTerms = 64;

  struct AgentThread {
    std::vector<models::MailMessage> messages;  // the given message first, then the others oldest first
    bool truncated = false;                     // more than kAgentMaxThread, or some left out for their size
  };

  // The full-text expression of an agent's search: every run of letters and digits as a quoted prefix
  // phrase, joined with AND; empty when the text has none. Fails with "Search query too long" or "Too many
  // search terms".
  static Result<std::string> agent_match_expression(std::string_view query);
  // Messages without bodies, newest first; no term gives an empty list without reading the archive.
  Result<std::vector<models::MailMessage>> agent_search(
      std::string_view query, const std::optional<std::set<std::string>>& account_ids, uint64_t limit) const;
  // The message's conversation with bodies cut, matched in its account by thread key or by its Message-ID.
  Result<AgentThread> agent_thread(const models::MailMessage& message) const;
  // Bodies cut; a message over the size guard is reported as missing.
  Result<std::optional<models::MailMessage>> agent_message(std::string_view id) const;
  // The accounts of the messages that agent_message would find (id -> account), without reading or decoding
  // the messages.
  Result<std::map<std::string, std::string>> agent_message_accounts(
      const std::vector<std::string>& ids) const;
  // The query's messages without bodies, newest first, at most the smaller of its limit and kAgentMaxRows.
  Result<std::vector<models::MailMessage>> agent_messages(const MessageQuery& query) const;
  // Every match of the query, its limit ignored.
  Result<int64_t> message_count(const MessageQuery& query) const;
  // For every label, the number of message rows of the given accounts (absent: all; empty: none) outside
  // trash and junk that carry it: what message_count gives for each label's filter, in one pass over the
  // assignments instead of one pass over the messages per label. Labels with no such message are absent.
  Result<std::map<std::string, int64_t>> label_message_counts(
      const std::optional<std::set<std::string>>& account_ids) const;
  // Inbox mail of the last `days` days from others, newest first. For triage: with bodies cut, downloaded and
  // not yet scanned for to-dos; otherwise: without bodies and not answered. Automatic senders are left out.
  // Fails with "Invalid days" or "Invalid date range" before reading anything.
  Result<std::vector<models::MailMessage>> agent_pending_messages(
      int64_t days, const std::optional<std::set<std::string>>& account_ids, uint64_t limit,
      bool for_triage) const;
  // Sent mail per recipient address (as stored) over the 10,000 newest sent messages of the scope; the
  // context's time is the clock's, read after the query.
  Result<tasks::PriorityContext> agent_priority_context(
      const std::optional<std::set<std::string>>& account_ids) const;
  Result<std::optional<tasks::TaskItem>> task(std::string_view id) const;

 private:
  const MailStore& store_;
};

}  // namespace mail_core::store
