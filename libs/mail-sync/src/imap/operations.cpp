// The session's operations on messages: header blocks, flags, whole messages, copy, move, expunge, the Sent
// copy and waiting for a change. Every command goes through the protocol layer, which keeps each answer
// within the response limit; untagged data a command did not ask for (EXISTS, EXPUNGE, RECENT, a FETCH of
// another client's flag change) arrives with the completion and is dropped here.
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/ascii.hpp"
#include "mail_sync/imap/session.hpp"
#include "mail_sync/mime/mime.hpp"

namespace mail_sync::imap {

namespace {

using base::ascii::iequals;

using base::ascii::istarts_with;

base::unexpected<base::Error> fail_with(std::string_view outer, base::Error inner) {
  return base::unexpected<base::Error>(std::move(inner).context(std::string(outer)));
}

// The items of one FETCH answer, by name.
struct FetchItems {
  std::optional<uint32_t> uid;
  // The pointers reach into the Response that was read, so they hold only while it lives and its
  // values stay in place.
  const Value* flags = nullptr;
  Value* internal_date = nullptr;
  Value* header = nullptr;  // BODY[HEADER] (with or without its origin) or RFC822.HEADER
  Value* whole = nullptr;   // BODY[]
  std::optional<uint64_t> size;
};

// The first value must be a list of alternating names and values; otherwise the result stays
// empty, which callers see as a FETCH without a UID.
FetchItems fetch_items(Response& r) {
  FetchItems f;
  if (r.values.empty() || !r.values[0].is_list()) return f;
  auto& items = r.values[0].items;
  // Stopping at i + 1 leaves out a last name that has no value.
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    Value& name = items[i];
    Value& value = items[i + 1];
    if (name.kind != Value::Kind::atom) continue;
    const std::string& n = name.text;
    if (iequals(n, "UID")) {
      f.uid = value.number32();
    } else if (iequals(n, "FLAGS")) {
      if (value.is_list()) f.flags = &value;
    } else if (iequals(n, "INTERNALDATE")) {
      f.internal_date = &value;
    } else if (iequals(n, "RFC822.HEADER") || iequals(n, "BODY[HEADER]") ||
               istarts_with(n, "BODY[HEADER]<")) {
      f.header = &value;
    } else if (iequals(n, "BODY[]")) {
      f.whole = &value;
    } else if (iequals(n, "RFC822.SIZE")) {
      f.size = value.number();
    }
  }
  return f;
}

// Null, meaning the answer carried no FLAGS list, yields a default FlagState; unknown flags and
// keywords are ignored.
FlagState flag_state(const Value* flags) {
  FlagState s;
  if (flags == nullptr) return s;
  for (const Value& v : flags->items) {
    if (v.kind != Value::Kind::atom) continue;
    if (iequals(v.text, "\\Seen")) s.seen = true;
    if (iequals(v.text, "\\Flagged")) s.flagged = true;
    if (iequals(v.text, "\\Answered")) s.answered = true;
  }
  return s;
}

std::string_view flag_name(MessageFlag flag) {
  switch (flag) {
    case MessageFlag::seen:
      return "\\Seen";
    case MessageFlag::flagged:
      return "\\Flagged";
    case MessageFlag::answered:
      return "\\Answered";
  }
  return "\\Seen";
}

// Puts the response limit back however the command it was raised for ends.
class LimitGuard {
 public:
  // The destructor sets kDefaultResponseLimit, not the limit found on entry, so one guard must not
  // be nested inside another.
  LimitGuard(Protocol& protocol, size_t raised) : protocol_(protocol) {
    protocol_.set_response_limit(raised);
  }
  ~LimitGuard() { protocol_.set_response_limit(kDefaultResponseLimit); }
  LimitGuard(const LimitGuard&) = delete;
  LimitGuard& operator=(const LimitGuard&) = delete;

 private:
  Protocol& protocol_;
};

// Sleeps the whole duration, resuming after a signal for what remains.
void sleep_fully(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return;
  // Splits into seconds and a remainder below one second, as nanosleep demands: 1,500,000,000 ns
  // becomes 1 s and 500,000,000 ns.
  timespec want{static_cast<time_t>(d.count() / 1'000'000'000), static_cast<long>(d.count() % 1'000'000'000)};
  timespec left{};
  while (::nanosleep(&want, &left) != 0 && errno == EINTR)
    want = left;
}

// Rounds up, so 0.4 ms becomes 1 ms, and lifts zero or negative time to 1 ms, since the time left
// may run out just before it is used as a read time-out.
std::chrono::milliseconds at_least_a_millisecond(std::chrono::nanoseconds d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d);
  return ms.count() < 1 ? std::chrono::milliseconds(1) : ms;
}

// Matches one exact keep-alive text. An untagged OK with a response code or other words is not a
// keep-alive and ends the wait in idle().
bool is_keep_alive(const Response& r) {
  return r.kind == Response::Kind::untagged && r.status == Status::ok && r.code.empty() &&
         iequals(r.text, "Still here");
}

// Returns 1 to 12, or 0 for an unknown name, which the date parser must reject before using the
// month.
int month_number(std::string_view m) {
  static constexpr std::string_view names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i)
    if (iequals(m, names[i])) return i + 1;
  return 0;
}

}  // namespace

// Reads strictly from left to right with pos as the shared cursor; a wrong character, a value out
// of range or trailing text gives nullopt. For example, " 5-Mar-2024 10:30:00 +0100" loses its
// blank, reads day 5, and ends as 09:30:00 UTC.
std::optional<base::UtcInstant> parse_internal_date(std::string_view t) {
  // date-day-fixed "-" date-month "-" date-year SP time SP zone; the day may be padded with a blank.
  if (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  size_t pos = 0;
  // Reads exactly count digits and moves pos only when all of them are digits.
  auto digits = [&](size_t count, unsigned& out) {
    if (pos + count > t.size()) return false;
    out = 0;
    for (size_t i = 0; i < count; ++i) {
      char c = t[pos + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + static_cast<unsigned>(c - '0');
    }
    pos += count;
    return true;
  };
  auto literal = [&](char c) {
    if (pos >= t.size() || t[pos] != c) return false;
    ++pos;
    return true;
  };
  unsigned day = 0, year = 0, hour = 0, minute = 0, second = 0, zone = 0;
  // After the blank is removed a padded day has one digit, recognised by the dash in second place.
  size_t day_digits = t.size() > 1 && t[1] == '-' ? 1 : 2;
  if (!digits(day_digits, day) || !literal('-')) return std::nullopt;
  // Keeps the three-letter month within the text before pos is moved past it.
  if (pos + 3 > t.size()) return std::nullopt;
  int month = month_number(t.substr(pos, 3));
  pos += 3;
  if (month == 0 || !literal('-') || !digits(4, year) || !literal(' ') || !digits(2, hour) || !literal(':') ||
      !digits(2, minute) || !literal(':') || !digits(2, second) || !literal(' '))
    return std::nullopt;
  if (pos >= t.size() || (t[pos] != '+' && t[pos] != '-')) return std::nullopt;
  int sign = t[pos] == '-' ? -1 : 1;
  ++pos;
  if (!digits(4, zone) || pos != t.size()) return std::nullopt;
  auto m = static_cast<unsigned>(month);
  // The month is known to be 1 to 12 by now, so it can be handed to days_in_month. Second 60 is
  // let through for a leap second, and the last two zone digits are minutes, so they stop at 59.
  if (day < 1 || day > base::days_in_month(year, m) || hour > 23 || minute > 59 || second > 60 ||
      zone % 100 > 59)
    return std::nullopt;
  base::CivilTime c{year, m, day, hour, minute, second, 0};
  // The zone is hhmm read as one number: -0530 gives 530, so 5 * 3600 + 30 * 60 = 19800 with sign
  // -1. Subtracting that offset adds 19800 seconds and turns local time into UTC.
  int64_t offset = sign * static_cast<int64_t>(zone / 100 * 3600 + zone % 100 * 60);
  return base::from_civil_utc(c).plus_seconds(-offset);
}

// Appends one Header for each matching FETCH and moves the header text out of untagged, so those
// responses must not be read for it again. On failure, out may already hold headers from earlier
// answers.
base::Result<void> headers_from_fetch(std::span<const uint32_t> batch, std::vector<Response>& untagged,
                                      base::UtcInstant now, std::vector<Header>& out) {
  for (Response& r : untagged) {
    if (!r.is("FETCH")) continue;
    FetchItems f = fetch_items(r);
    bool in_batch = f.uid && std::find(batch.begin(), batch.end(), *f.uid) != batch.end();
    if (f.header == nullptr && f.internal_date == nullptr && !in_batch) {
      // Another client's flag change (a server may leave out the UID there): no answer of this batch.
      continue;
    }
    // Header text or a date without a UID cannot be tied to a message, so the batch fails rather
    // than guessing.
    if (!f.uid) return base::fail(std::string(kFetchWithoutUid));
    if (!in_batch) continue;
    if (f.header == nullptr || f.header->is_nil() || f.header->is_list()) {
      return base::fail(std::string(kFetchWithoutHeaders));
    }
    Header h;
    h.uid = *f.uid;
    h.raw = std::move(f.header->text);
    // Holds the stored block to kHeaderBlockLimit even if the server sends more than the range it
    // was asked for.
    if (h.raw.size() > kHeaderBlockLimit) h.raw.resize(kHeaderBlockLimit);
    std::optional<base::UtcInstant> received;
    if (f.internal_date != nullptr && f.internal_date->is_string()) {
      received = parse_internal_date(f.internal_date->text);
    }
    // A missing or unreadable date does not lose the message; it counts as received at the time
    // passed in.
    h.received = received.value_or(now);
    h.flags = flag_state(f.flags);
    out.push_back(std::move(h));
  }
  return {};
}

// Keeps the order in which the server answered and leaves out answers without a UID.
std::vector<uint32_t> uids_from_fetch(const std::vector<Response>& untagged) {
  std::vector<uint32_t> out;
  for (const Response& r : untagged) {
    if (!r.is("FETCH")) continue;
    // fetch_items hands out mutable pointers because other callers move text through them; only
    // the UID is read here, so the const response stays unchanged.
    if (auto f = fetch_items(const_cast<Response&>(r)); f.uid) out.push_back(*f.uid);
  }
  return out;
}

// When a UID is answered more than once, the last FETCH wins. A message the server did not answer
// for has no entry, which is how a caller can tell it from one with no flags set.
std::map<uint32_t, FlagState> flags_from_fetch(const std::vector<Response>& untagged) {
  std::map<uint32_t, FlagState> out;
  for (const Response& r : untagged) {
    if (!r.is("FETCH")) continue;
    FetchItems f = fetch_items(const_cast<Response&>(r));
    if (f.uid) out[*f.uid] = flag_state(f.flags);
  }
  return out;
}

// Joins the numbers of all SEARCH lines; no match gives an empty list, not an error. Zero is
// refused because IMAP UIDs start at 1.
base::Result<std::vector<uint32_t>> uids_from_search(const std::vector<Response>& untagged) {
  std::vector<uint32_t> out;
  for (const Response& r : untagged) {
    if (!r.is("SEARCH")) continue;
    for (const Value& v : r.values) {
      auto n = v.number32();
      if (!n || *n == 0) return base::fail("Invalid IMAP response: malformed SEARCH number");
      out.push_back(*n);
    }
  }
  return out;
}

base::Result<std::vector<Header>> TlsImapSession::headers(std::span<const uint32_t> uids) {
  // Batches go out ahead of their answers, a bounded number at a time, so that a slow link costs one round
  // trip per window rather than per batch; the window stays small enough that the commands never wait on a
  // server that is itself waiting for its answers to be read.
  Protocol& p = protocol();
  // At least one batch must be allowed out, or nothing would be sent and the queue would be empty
  // when its front is taken.
  const size_t depth = std::max<size_t>(1, session_options().header_pipeline);
  const base::Clock& clock = session_options().clock ? *session_options().clock : base::system_clock();
  struct InFlight {
    std::string tag;
    std::span<const uint32_t> batch;
  };
  std::deque<InFlight> in_flight;
  std::vector<Header> out;
  std::optional<base::Error> failure;
  size_t next = 0;
  // Each turn fills the window and then reads the oldest answer. With a depth of 2 and five
  // batches, 1 and 2 are sent, 1 is read, then 3 is sent before 2 is read.
  while (!failure && (next < uids.size() || !in_flight.empty())) {
    while (next < uids.size() && in_flight.size() < depth) {
      // The batch is a view into the caller's uids, kept until its answer has been matched against
      // it.
      auto batch = uids.subspan(next, std::min(kHeaderBatchSize, uids.size() - next));
      std::string set = uid_set(batch);
      const Arg command[] = {raw("UID FETCH"), raw(set),
                             raw("(UID FLAGS INTERNALDATE BODY.PEEK[HEADER]<0.65536>)")};
      auto tag = p.send(command);
      if (!tag) return base::fail(std::move(tag.error()));
      in_flight.push_back({std::move(*tag), batch});
      next += batch.size();
    }
    // Taken off the queue before its answer is read, so that after a failure the queue holds only
    // the commands whose answers are still due.
    InFlight front = std::move(in_flight.front());
    in_flight.pop_front();
    p.reset_budget();  // each answer on its own budget
    auto done = p.finish(front.tag);
    if (!done) {
      failure = std::move(done.error());
    } else if (auto r = headers_from_fetch(front.batch, done->untagged, clock.now(), out); !r) {
      failure = std::move(r.error());
    }
  }
  if (failure) {
    // The answers still due are read, so that the connection stays in step for the next command.
    for (const InFlight& f : in_flight) {
      // On a broken connection there is nothing left to bring into step, and further reads could
      // not succeed.
      if (p.broken()) break;
      p.reset_budget();
      (void)p.finish(f.tag);
    }
    return base::fail(std::move(*failure));
  }
  return out;
}

// Finds the UIDs above last_uid first and then fetches their headers, the lowest UIDs first when
// there are more than limit.
base::Result<std::vector<Header>> TlsImapSession::new_headers(uint32_t last_uid, size_t limit) {
  // No UID can follow UINT32_MAX, so the range would start at 4294967296, which is not a valid
  // UID.
  if (last_uid == UINT32_MAX || limit == 0) return std::vector<Header>{};
  // Widening before adding keeps the sum from wrapping to 0.
  std::string range = std::to_string(uint64_t{last_uid} + 1) + ":*";
  auto done = protocol().run({raw("UID SEARCH UID"), raw(range)});
  if (!done) return base::fail(std::move(done.error()));
  auto found = uids_from_search(done->untagged);
  if (!found) return base::fail(std::move(found.error()));
  // n:* names the highest UID even when it is below n.
  std::erase_if(*found, [&](uint32_t u) { return u <= last_uid; });
  // Sorting comes before the cut, so the oldest new messages are kept and a caller can go on from
  // the highest UID it received. With last_uid 100, limit 2 and 104, 100, 102, 101 found, the
  // result is 101 and 102.
  std::sort(found->begin(), found->end());
  if (found->size() > limit) found->resize(limit);
  return headers(*found);
}

// Works in two steps: the newest messages are named by sequence number to learn their UIDs, then
// headers() fetches by UID, which does not shift when another message is expunged.
base::Result<std::vector<Header>> TlsImapSession::recent_headers(uint32_t exists, size_t limit) {
  if (exists == 0 || limit == 0) return std::vector<Header>{};
  uint64_t capped = std::min<uint64_t>(limit, UINT32_MAX);
  // With 500 messages and a limit of 50, first is 451 and the range 451:500 holds exactly 50. A
  // limit at or above exists starts at 1, which also keeps the subtraction from going below zero.
  uint64_t first = exists <= capped ? 1 : exists - capped + 1;
  std::string range = std::to_string(first) + ":" + std::to_string(exists);
  auto done = protocol().run({raw("FETCH"), raw(range), raw("UID")});
  if (!done) return base::fail(std::move(done.error()));
  return headers(uids_from_fetch(done->untagged));
}

// Asks for the size before the content, so a message over the limit is refused without being
// downloaded. An empty optional means the server gave no such message; an error means the question
// could not be answered.
base::Result<std::optional<std::string>> TlsImapSession::body(uint32_t uid) {
  if (uid == 0) return base::fail(std::string(kBadUid));
  std::string id = std::to_string(uid);
  auto sized = protocol().run({raw("UID FETCH"), raw(id), raw("(UID RFC822.SIZE)")});
  if (!sized) return base::fail(std::move(sized.error()));
  bool found = false;
  std::optional<uint64_t> size;
  for (Response& r : sized->untagged) {
    if (!r.is("FETCH")) continue;
    FetchItems f = fetch_items(r);
    // An answer without a UID compares unequal too, so another client's flag change is passed
    // over.
    if (f.uid != uid) continue;
    found = true;
    size = f.size;
    break;
  }
  if (!found) return std::optional<std::string>{};
  if (!size) return base::fail(std::string(kNoMessageSize));
  if (*size > kMessageSizeLimit) return base::fail(std::string(kMessageTooLarge));

  // Only a starting value, replaced by the run below; it is declared outside the block so that the
  // result outlives the guard.
  base::Result<Completion> done = base::fail("not sent");
  {
    // The higher limit lasts for this one command and is gone before the answer is looked at.
    LimitGuard limit(protocol(), kWholeMessageResponseLimit);
    // PEEK fetches the text without setting \Seen, so reading a message here does not mark it read
    // on the server.
    done = protocol().run({raw("UID FETCH"), raw(id), raw("(UID BODY.PEEK[])")});
  }
  if (!done) return base::fail(std::move(done.error()));
  for (Response& r : done->untagged) {
    if (!r.is("FETCH")) continue;
    FetchItems f = fetch_items(r);
    if (f.uid != uid) continue;
    // NIL or a list holds no message text, so it is reported as no message.
    if (f.whole == nullptr || f.whole->is_nil() || f.whole->is_list()) return std::optional<std::string>{};
    // The size is checked again because the announced one is only the server's word and need not
    // match what it sent.
    if (f.whole->text.size() > kMessageSizeLimit) return base::fail(std::string(kMessageTooLarge));
    // The literal's bytes are handed over, not copied.
    return std::optional<std::string>(std::move(f.whole->text));
  }
  // The message was there for the size request but not for this one, as when another client
  // expunges it in between.
  return std::optional<std::string>{};
}

base::Result<std::map<uint32_t, FlagState>> TlsImapSession::flags(std::span<const uint32_t> uids) {
  // An empty UID set is not valid IMAP syntax, so nothing is sent; the other operations on UID
  // lists return early for the same reason.
  if (uids.empty()) return std::map<uint32_t, FlagState>{};
  std::string set = uid_set(uids);
  auto done = protocol().run({raw("UID FETCH"), raw(set), raw("(UID FLAGS)")});
  if (!done) return base::fail(std::move(done.error()));
  return flags_from_fetch(done->untagged);
}

// Needs a non-empty list, which both callers check first. The item goes out as it stands, so it
// must already be valid STORE syntax.
base::Result<void> TlsImapSession::store(std::span<const uint32_t> uids, std::string_view item) {
  std::string set = uid_set(uids);
  auto done = protocol().run({raw("UID STORE"), raw(set), raw(item)});
  if (!done) return base::fail(std::move(done.error()));
  return {};
}

base::Result<void> TlsImapSession::set_flag(std::span<const uint32_t> uids, MessageFlag flag, bool on) {
  if (uids.empty()) return {};
  // SILENT asks the server not to send the new flags back. Turning seen off gives "-FLAGS.SILENT
  // (\Seen)", which leaves the other flags alone.
  std::string item =
      std::string(on ? "+FLAGS.SILENT (" : "-FLAGS.SILENT (") + std::string(flag_name(flag)) + ")";
  return store(uids, item);
}

// Only sets the flag; the messages stay in the mailbox until expunge() is called with the same
// UIDs.
base::Result<void> TlsImapSession::mark_deleted(std::span<const uint32_t> uids) {
  if (uids.empty()) return {};
  if (auto r = store(uids, "+FLAGS.SILENT (\\Deleted)"); !r) return fail_with(kMarkDeletedFailed, r.error());
  return {};
}

base::Result<void> TlsImapSession::expunge(std::span<const uint32_t> uids, bool server_has_uidplus) {
  // A plain EXPUNGE would also remove messages someone else flagged \Deleted: without UIDPLUS nothing is
  // done.
  if (!server_has_uidplus) return base::fail(std::string(kNoUidplus));
  // Comes after the UIDPLUS check, so a server without it gives an error even for an empty list.
  if (uids.empty()) return {};
  std::string set = uid_set(uids);
  // Removes only messages that are both in the set and flagged \Deleted, so mark_deleted() has to
  // come first.
  auto done = protocol().run({raw("UID EXPUNGE"), raw(set)});
  if (!done) return fail_with(kExpungeFailed, std::move(done.error()));
  return {};
}

// Copies from the selected mailbox, which must be the one the UIDs belong to. A target name that
// cannot be quoted fails before anything is sent.
base::Result<void> TlsImapSession::uid_copy(std::span<const uint32_t> uids, std::string_view target) {
  if (uids.empty()) return {};
  auto escaped = mailbox_append_argument(target);
  if (!escaped) return base::fail(std::move(escaped.error()));
  std::string set = uid_set(uids);
  std::string quoted = "\"" + *escaped + "\"";
  auto done = protocol().run({raw("UID COPY"), raw(set), raw(quoted)});
  if (!done) return fail_with(kCopyFailed, std::move(done.error()));
  return {};
}

// Relies on the server knowing MOVE: a refusal is returned with kMoveFailed as context, and there
// is no fallback to copy and expunge here.
base::Result<void> TlsImapSession::uid_move(std::span<const uint32_t> uids, std::string_view target) {
  if (uids.empty()) return {};
  auto escaped = mailbox_append_argument(target);
  if (!escaped) return base::fail(std::move(escaped.error()));
  std::string set = uid_set(uids);
  std::string quoted = "\"" + *escaped + "\"";
  auto done = protocol().run({raw("UID MOVE"), raw(set), raw(quoted)});
  if (!done) return fail_with(kMoveFailed, std::move(done.error()));
  return {};
}

base::Result<void> TlsImapSession::append_sent(std::string_view mailbox, std::string_view message) {
  auto escaped = mailbox_append_argument(mailbox);
  if (!escaped) return base::fail(std::move(escaped.error()));
  std::string quoted = "\"" + *escaped + "\"";
  // The message goes as a literal because a quoted string cannot hold its line ends. \Seen keeps
  // the stored copy from showing as unread.
  auto done = protocol().run({raw("APPEND"), raw(quoted), raw("(\\Seen)"), literal(message)});
  if (!done) return fail_with(kAppendFailed, std::move(done.error()));
  return {};
}

// Searches by Message-ID, then fetches the headers of the matches and compares the ids itself. It
// leaves this mailbox selected read-only, so a caller working in another one must select that
// again.
base::Result<bool> TlsImapSession::sent_copy_exists(std::string_view mailbox, std::string_view message_id) {
  if (auto s = select(mailbox, /*read_only=*/true); !s) return base::fail(std::move(s.error()));
  // Reused for its escaping: an empty id, or one with control characters, is refused before the
  // search.
  auto escaped = mailbox_append_argument(message_id);
  if (!escaped) return base::fail(std::move(escaped.error()));
  std::string quoted = "\"" + *escaped + "\"";
  auto done = protocol().run({raw("UID SEARCH HEADER Message-ID"), raw(quoted)});
  if (!done) return base::fail(std::move(done.error()));
  auto found = uids_from_search(done->untagged);
  if (!found) return base::fail(std::move(found.error()));
  if (found->empty()) return false;
  // Checked before any header is fetched, so a search that matches very widely cannot start a long
  // download.
  if (found->size() > kMaxMessageIdMatches) return base::fail(std::string(kTooManyMessageIdMatches));
  std::sort(found->begin(), found->end());
  auto blocks = headers(*found);
  if (!blocks) return base::fail(std::move(blocks.error()));
  bool exact = false;
  for (const Header& h : *blocks) {
    auto parsed = mime::HeaderBlock::read(h.raw);
    // One unreadable block fails the whole check, because answering false could hide a copy that
    // is there.
    if (!parsed.ok()) return base::fail(std::string(mime::kBadMime));
    auto id = parsed.get("Message-ID");
    if (!id) continue;
    // A HEADER search matches substrings; only the whole id, blanks around it aside, is the copy.
    std::string_view v = *id;
    constexpr std::string_view blanks = " \t\r\n\f\v";
    size_t from = v.find_first_not_of(blanks);
    // A value of blanks only has no first character to start from, and substr would throw on npos,
    // so it becomes an empty view.
    v = from == std::string_view::npos ? std::string_view()
                                       : v.substr(from, v.find_last_not_of(blanks) - from + 1);
    // The comparison is exact and message_id is not trimmed, so the caller must pass it without
    // blanks around it.
    if (v == message_id) exact = true;
  }
  return exact;
}

// The mailbox name is used only for polling; IDLE watches whichever mailbox is already selected.
base::Result<bool> TlsImapSession::wait_for_change(std::string_view mailbox, bool use_idle,
                                                   std::chrono::nanoseconds timeout) {
  return use_idle ? idle(timeout) : poll(mailbox, timeout);
}

// Sends IDLE, waits for the go-ahead, then for one response that is not a keep-alive, and closes
// with DONE and the tagged answer. Returns true for a change and false when the timeout passes
// first.
base::Result<bool> TlsImapSession::idle(std::chrono::nanoseconds timeout) {
  Protocol& p = protocol();
  tls::TlsStream& s = stream();
  const auto normal_timeout = socket_timeout();
  // Fixed before IDLE is sent, so time spent waiting for the go-ahead counts towards the timeout.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  const Arg command[] = {raw("IDLE")};
  auto tag = p.send(command);
  if (!tag) return base::fail(std::move(tag.error()));
  // The wait below has its own end; the go-ahead before it and the DONE after it each keep a deadline.
  p.extend_deadline(timeout);

  // Whatever happens from here on, the socket's read time-out ends as it was.
  struct RestoreTimeout {
    tls::TlsStream& stream;
    std::chrono::milliseconds timeout;
    // A stream whose time-out cannot be set again is broken, and its next read says so.
    ~RestoreTimeout() { (void)stream.set_read_timeout(timeout); }
  } restore{s, normal_timeout};

  // The order matters: the wait may have left a read time-out of a few milliseconds, so the normal
  // one returns first, then the protocol's deadline starts afresh, and only then is DONE sent and
  // its tagged answer read.
  auto end_idle = [&]() -> base::Result<void> {
    if (auto r = s.set_read_timeout(normal_timeout); !r) return r;
    p.restart_deadline();
    if (auto r = p.write_line("DONE\r\n"); !r) return r;
    auto done = p.finish(*tag);
    if (!done) return base::fail(std::move(done.error()));
    return {};
  };

  // The go-ahead.
  while (true) {
    auto r = p.read_response();
    if (!r) {
      // The read's failure is the news; ending the IDLE only tries to leave the line usable.
      if (!p.broken()) (void)end_idle();
      return base::fail(std::move(r.error()));
    }
    // Untagged data ahead of the go-ahead matches neither test, so it is read past and does not
    // count as a change.
    if (r->kind == Response::Kind::continuation) {
      if (session_options().on_waiting) session_options().on_waiting();
      break;
    }
    if (r->kind == Response::Kind::tagged) {
      // The server refused IDLE: the command is over, no DONE is owed.
      if (r->tag == *tag && r->status != Status::ok) return base::fail(describe_refusal(*r));
      return base::fail("Invalid IMAP response: IDLE ended before it started");
    }
  }

  bool changed = false;
  while (true) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) break;
    // Bytes the protocol has already taken in no longer make the socket readable, so waiting on
    // the socket first could sit out the timeout with a response at hand.
    if (!p.buffered()) {
      auto ready = s.wait_readable(std::chrono::duration_cast<std::chrono::milliseconds>(left));
      if (!ready) return base::fail(std::move(ready.error()));
      if (!*ready) continue;  // the deadline is checked again above
      // The wait has used up part of the time, so the remainder is measured again before it
      // becomes the read time-out.
      left = deadline - std::chrono::steady_clock::now();
    }
    // Readable may mean only part of a response has come; this keeps a read from blocking for the
    // full normal time-out while the rest is awaited.
    if (auto r = s.set_read_timeout(at_least_a_millisecond(left)); !r)
      return base::fail(std::move(r.error()));
    auto r = p.read_response();
    if (!r) return base::fail(std::move(r.error()));
    if (is_keep_alive(*r)) continue;
    // The kind of response is not examined: a flag change or an expunge ends the wait just as a
    // new message does.
    changed = true;
    break;
  }
  // If the IDLE cannot be closed properly the error is returned, even when a change was seen,
  // since the connection is then not ready for another command.
  if (auto r = end_idle(); !r) return base::fail(std::move(r.error()));
  return changed;
}

// Selects the mailbox again at each step and compares its message count with the first one, so a
// change of flags alone is not reported.
base::Result<bool> TlsImapSession::poll(std::string_view mailbox, std::chrono::nanoseconds timeout) {
  auto first = select(mailbox, /*read_only=*/true);
  if (!first) return base::fail(std::move(first.error()));
  if (session_options().on_waiting) session_options().on_waiting();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // A timeout shorter than the usual step shortens the sleep to match.
  auto step = std::min<std::chrono::nanoseconds>(timeout, session_options().poll_step);
  // The deadline is tested before each sleep, so the last one may run past it: with a timeout of
  // 50 s and a step of 20 s, the checks fall at about 20, 40 and 60 s.
  while (std::chrono::steady_clock::now() < deadline) {
    sleep_fully(step);
    auto again = select(mailbox, /*read_only=*/true);
    if (!again) return base::fail(std::move(again.error()));
    if (again->exists != first->exists) return true;
  }
  return false;
}

}  // namespace mail_sync::imap
