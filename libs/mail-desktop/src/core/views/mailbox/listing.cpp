/*
 * Reads the messages of one mailbox view and arranges them as rows. load turns a CacheKey into a
 * store query, looks up labels if wanted, and hands both to Listing::from, which merges in the
 * agent's drafts. A Listing keeps messages, snippets, ids and labels as parallel vectors sharing
 * one index, and its rows point into them by that index; whatever removes a message must keep them
 * all in step, as hide_pending does. A failed message read goes to stderr and yields an empty
 * list.
 */
#include "corvenzo/views/mailbox/listing.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "base/unicode.hpp"
#include "mail_core/store/store.hpp"
#include "mail_core/text.hpp"

namespace corvenzo::views::mailbox {

using base::Result;
using mail_core::store::MessageQuery;
using models::AgentDraft;
using models::FolderRole;
using models::MailMessage;

namespace {

// These two view numbers stand for no folder role. query tests them before it casts a view to
// FolderRole, and that order must stay.
constexpr uint8_t kAwaitingView = 7;
constexpr uint8_t kFlaggedView = 8;
constexpr uint8_t kDraftsView = static_cast<uint8_t>(FolderRole::drafts);
constexpr size_t kHtmlSnippetChars = 160;

// A failed query lists nothing.
std::vector<MailMessage> or_nothing(Result<std::vector<MailMessage>> result) {
  if (result) return std::move(*result);
  report_read_error(result.error());
  return {};
}

std::vector<MailMessage> awaiting(const ListingReads& store, const CacheKey& key) {
  // A span below one day is raised to one. The limit applies before the account and filter steps
  // below, so the result can be shorter than the limit although more messages would match.
  auto found = store.awaiting_reply(std::max<int64_t>(key.days, 1), kAwaitingListingLimit);
  if (!found) {
    report_read_error(found.error());
    return {};
  }
  std::vector<MailMessage> messages = std::move(*found);
  if (!key.accounts.empty())
    std::erase_if(messages, [&](const MailMessage& m) { return !key.accounts.contains(m.accountId); });
  // Without an active filter there is nothing to ask the store, which spares a second read.
  if (key.filter.active_count() == 0 || messages.empty()) return messages;
  std::vector<std::string> ids;
  ids.reserve(messages.size());
  for (const auto& m : messages)
    ids.push_back(m.id);
  // The store judges the filter for these ids and returns a set. Erasing from messages, rather
  // than building from the set, keeps the order of the first read.
  auto matching = store.matching_ids(ids, key.filter);
  if (!matching) {
    report_read_error(matching.error());
    return {};
  }
  std::erase_if(messages, [&](const MailMessage& m) { return !matching->contains(m.id); });
  return messages;
}

// Starts from the key's filter and accounts, then lets the kind of source add to them or override
// them. The awaiting view leaves early because it has its own read.
std::vector<MailMessage> query(const ListingReads& store, const CacheKey& key,
                               const std::optional<mail_core::filter::SavedFilter>& saved) {
  MessageQuery q;
  q.filter = key.filter;
  q.limit = kListingLimit;
  // An empty account set means no restriction, so account_ids is then left unset rather than set
  // to an empty set.
  if (!key.accounts.empty()) q.account_ids = key.accounts;
  const auto& text = key.source.text;
  switch (key.source.kind) {
    case MailboxSource::Kind::Search:
      // Text such as "--" has nothing to search for and lists nothing.
      if (!has_letter_or_digit(text)) return {};
      // The typed text joins the words already in the filter; neither replaces the other.
      q.filter.words = text + " " + key.filter.words;
      break;
    case MailboxSource::Kind::Mailbox:
      if (key.source.view == kAwaitingView) return awaiting(store, key);
      if (key.source.view == kFlaggedView) {
        q.flagged_only = true;
      } else if (key.source.view <= static_cast<uint8_t>(FolderRole::other)) {
        // The cast is reached for values up to FolderRole::other; higher ones list nothing.
        q.folder_role = static_cast<FolderRole>(key.source.view);
      } else {
        return {};
      }
      break;
    case MailboxSource::Kind::Account:
      q.folder_role = FolderRole::inbox;
      // The source's own account replaces the accounts chosen in the key.
      q.account_ids = std::set<std::string>{text};
      break;
    case MailboxSource::Kind::Folder:
      q.folder_id = text;
      // The folder id alone decides here, so the account restriction set above is dropped.
      q.account_ids.reset();
      break;
    case MailboxSource::Kind::Filter:
      // The saved filter is tested just for being there; the criteria applied are those in
      // key.filter.
      if (!saved) return {};
      if (key.role) {
        // A chosen role names the folder to look in. Without one the search spans folders, and
        // trash and junk are left out.
        q.folder_role = key.role;
      } else {
        q.skip_trash_and_junk = true;
      }
      break;
    case MailboxSource::Kind::Label:
      // Overrides a label already set in the key's filter.
      q.filter.label = text;
      q.skip_trash_and_junk = true;
      break;
  }
  return or_nothing(store.messages(q));
}

// Drafts of the agent appear in the drafts mailbox alone, and not while a filter is active, since
// the filter is never applied to them.
std::vector<AgentDraft> drafts_for(const CacheKey& key, const std::vector<AgentDraft>& own) {
  if (key.source.kind != MailboxSource::Kind::Mailbox || key.source.view != kDraftsView) return {};
  if (key.filter.active_count() > 0) return {};
  std::vector<AgentDraft> out;
  for (const auto& d : own)
    if (key.accounts.empty() || key.accounts.contains(d.accountId)) out.push_back(d);
  // Newest first, as the merge in Listing::from expects; drafts of the same moment keep their
  // given order.
  std::stable_sort(out.begin(), out.end(),
                   [](const AgentDraft& a, const AgentDraft& b) { return a.createdAt > b.createdAt; });
  return out;
}

}  // namespace

// days is not compared, so two keys that differ in nothing else count as the same view.
bool CacheKey::same_view(const CacheKey& other) const {
  return source == other.source && accounts == other.accounts && filter == other.filter && role == other.role;
}

Listing Listing::from(std::vector<MailMessage> messages, std::vector<std::vector<std::string>> labels,
                      std::vector<AgentDraft> drafts) {
  Listing out;
  const size_t n = messages.size();
  out.messages.reserve(n);
  out.snippets.reserve(n);
  out.ids.reserve(n);
  // Pads missing labels with empty lists, so that every message index is valid in labels too.
  labels.resize(n);
  out.labels = std::move(labels);
  for (auto& m : messages) {
    // Snippet and id must be taken before the message is moved from below.
    out.snippets.push_back(clean_snippet(m.snippet));
    out.ids.push_back(m.id);
    out.messages.push_back(std::make_shared<const MailMessage>(std::move(m)));
  }
  out.drafts = std::move(drafts);
  out.rows.reserve(n + out.drafts.size());
  size_t d = 0, i = 0;
  // Merges two lists that are both taken to be newest first; at equal times the draft goes first.
  // Messages at 50 and 30 with drafts at 40 and 30 give message 50, draft 40, draft 30, message
  // 30.
  while (d < out.drafts.size()) {
    if (i < n && out.messages[i]->date > out.drafts[d].createdAt) {
      out.rows.push_back(RowRef::message(i++));
    } else {
      out.rows.push_back(RowRef::draft(d++));
    }
  }
  while (i < n)
    out.rows.push_back(RowRef::message(i++));
  return out;
}

// Closes the gaps in the parallel vectors in place, then renumbers the rows. With ids a, b, c and
// b hidden, moved_to is 0, kGone, 1: the row of b goes, and the row of c changes its index from 2
// to 1.
void Listing::hide_pending(const std::set<std::string>& hidden) {
  if (hidden.empty()) return;
  constexpr size_t kGone = SIZE_MAX;
  const size_t n = messages.size();
  std::vector<size_t> moved_to(n, kGone);
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (hidden.contains(ids[i])) continue;
    moved_to[i] = kept;
    // Until the first hidden message the positions agree, and moving an element onto itself could
    // lose its content.
    if (kept != i) {
      messages[kept] = std::move(messages[i]);
      snippets[kept] = std::move(snippets[i]);
      labels[kept] = std::move(labels[i]);
      ids[kept] = std::move(ids[i]);
    }
    ++kept;
  }
  // None of the hidden ids is listed, so the rows are still right.
  if (kept == n) return;
  messages.resize(kept);
  snippets.resize(kept);
  labels.resize(kept);
  ids.resize(kept);
  size_t out = 0;
  // Rows are rewritten in the vector being read. That works because out never passes the row being
  // read and each row is copied first.
  for (const RowRef row : rows) {
    if (row.kind == RowRef::Kind::Message) {
      const size_t to = moved_to[row.index];
      if (to == kGone) continue;
      rows[out++] = RowRef::message(to);
    } else {
      rows[out++] = row;
    }
  }
  rows.resize(out);
}

// The pointer belongs to the listing's shared message: it holds only as long as some owner keeps
// that message. Unknown ids give null.
const MailMessage* Listing::message(std::string_view id) const {
  for (size_t i = 0; i < ids.size(); ++i)
    if (ids[i] == id) return messages[i].get();
  return nullptr;
}

// Returns a position in rows, which differs from the message index as soon as a draft stands above
// it.
std::optional<size_t> Listing::row_of(std::string_view id) const {
  for (size_t r = 0; r < rows.size(); ++r)
    if (rows[r].kind == RowRef::Kind::Message && ids[rows[r].index] == id) return r;
  return std::nullopt;
}

Result<std::vector<MailMessage>> StoreReads::messages(const MessageQuery& query) const {
  return store_.messages(query);
}
Result<std::vector<MailMessage>> StoreReads::awaiting_reply(int64_t days, uint64_t limit) const {
  return store_.awaiting_reply(days, limit);
}
Result<std::set<std::string>> StoreReads::matching_ids(const std::vector<std::string>& ids,
                                                       const mail_core::filter::MessageFilter& filter) const {
  return store_.matching_ids(ids, filter);
}
Result<std::map<std::string, std::vector<std::string>>> StoreReads::labels_by_message(
    const std::vector<MailMessage>& messages, bool skip_local) const {
  return store_.labels_by_message(messages, skip_local);
}

Listing load(const ListingReads& store, const CacheKey& key,
             const std::optional<mail_core::filter::SavedFilter>& saved,
             const std::vector<AgentDraft>& own_drafts, bool labels_wanted) {
  auto messages = query(store, key, saved);
  std::vector<std::vector<std::string>> labels;
  if (labels_wanted && !messages.empty()) {
    // A failed lookup is silent: the rows show no chips.
    if (auto found = store.labels_by_message(messages, false)) {
      // Sized up front, so that a message without labels keeps an empty list at its own index.
      labels.resize(messages.size());
      for (size_t i = 0; i < messages.size(); ++i)
        if (auto it = found->find(messages[i].id); it != found->end()) labels[i] = std::move(it->second);
    }
  }
  return Listing::from(std::move(messages), std::move(labels), drafts_for(key, own_drafts));
}

Listing load(const mail_core::store::MailStore& store, const CacheKey& key,
             const std::optional<mail_core::filter::SavedFilter>& saved,
             const std::vector<AgentDraft>& own_drafts, bool labels_wanted) {
  return load(StoreReads(store), key, saved, own_drafts, labels_wanted);
}

void report_read_error(const base::Error& error) {
  const std::string line = "mailbox: " + error.to_string() + "\n";
  std::fputs(line.c_str(), stderr);
}

// Counts, for each label, how many of the given ids carry it. An id given twice counts twice, and
// one that is not listed adds nothing.
std::map<std::string, size_t> labels_of(const Listing& listing, const std::vector<std::string>& ids) {
  std::map<std::string, size_t> counts;
  for (const auto& id : ids) {
    for (size_t j = 0; j < listing.messages.size(); ++j) {
      if (listing.messages[j]->id != id) continue;
      if (j < listing.labels.size())
        for (const auto& label : listing.labels[j])
          ++counts[label];
      break;
    }
  }
  return counts;
}

// Takes the first non-empty piece between commas and semicolons. From ' ; "Ann" <a>, b' it makes
// the name Ann with the address a, and b is never looked at.
std::optional<models::MailAddress> draft_recipient(std::string_view to) {
  size_t start = 0;
  // start may equal the size, which gives one last empty piece; start then becomes size + 1 and
  // ends the loop.
  while (start <= to.size()) {
    size_t end = to.find_first_of(",;", start);
    if (end == std::string_view::npos) end = to.size();
    const std::string_view piece = base::unicode::trim(to.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    const size_t open = piece.find('<');
    const size_t close = piece.rfind('>');
    if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
      std::string_view name = base::unicode::trim(piece.substr(0, open));
      while (!name.empty() && name.front() == '"')
        name.remove_prefix(1);
      while (!name.empty() && name.back() == '"')
        name.remove_suffix(1);
      name = base::unicode::trim(name);
      const std::string_view address = base::unicode::trim(piece.substr(open + 1, close - open - 1));
      // An empty name is passed as no name. The result of create is final: later pieces are not
      // tried.
      return models::MailAddress::create(name.empty() ? std::nullopt : std::optional<std::string>(name),
                                         std::string(address));
    }
    return models::MailAddress::create(std::nullopt, std::string(piece));
  }
  return std::nullopt;
}

// Reduces a snippet to one line: markup becomes plain text, and each run of white space becomes
// one space, with none at either end. "  a \n b " gives "a b".
std::string clean_snippet(std::string_view text) {
  std::string html;
  // Every tag the pattern knows starts with "<": most snippets are spared the pattern.
  if (text.find('<') != std::string_view::npos && mail_core::text::looks_like_html(text)) {
    html = mail_core::text::snippet(mail_core::text::plain_text(text), kHtmlSnippetChars);
    // text now views html, which is declared outside this block so that it lives until the
    // function returns.
    text = html;
  }
  // The white space at `at`, moving past it; false leaves `at` alone.
  const auto skip_space = [&](size_t& at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      // ASCII's White_Space: tab to carriage return, and the space.
      if (byte != ' ' && (byte < '\t' || byte > '\r')) return false;
      ++at;
      return true;
    }
    // Decoding advances its position, so it works on a copy that is taken over only if the
    // character is white space.
    size_t next = at;
    if (!base::unicode::is_white_space(base::unicode::decode_next(text, next))) return false;
    at = next;
    return true;
  };
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && skip_space(pos)) {
    }
    if (pos == text.size()) break;
    // One word: up to the next white space, copied at once.
    const size_t start = pos;
    size_t end = pos;
    while (end < text.size()) {
      size_t probe = end;
      if (skip_space(probe)) break;
      const auto byte = static_cast<unsigned char>(text[end]);
      if (byte < 0x80) {
        ++end;
      } else {
        // Steps over the whole multi-byte character, so a word is never cut inside one.
        base::unicode::decode_next(text, end);
      }
    }
    if (!out.empty()) out.push_back(' ');
    out.append(text.substr(start, end - start));
    pos = end;
  }
  return out;
}

bool has_letter_or_digit(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size())
    if (base::unicode::is_alphanumeric(base::unicode::decode_next(text, pos))) return true;
  return false;
}

}  // namespace corvenzo::views::mailbox
