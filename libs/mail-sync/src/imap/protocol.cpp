/*
 * Turns commands into tagged IMAP lines and the server's bytes back into parsed responses over one
 * ByteStream. send() writes a command, pausing at a literal until the server asks for its bytes;
 * finish() reads until the answer with that tag arrives, and run() joins the two. Untagged
 * responses met during send() wait in pending_ and come first in what finish() returns. send()
 * also restarts the byte budget and the deadline, so one allowance covers the whole exchange. A
 * transport or syntax fault stays in broken_ and is repeated by later calls, while a plain NO or
 * BAD leaves the connection usable.
 */
#include "mail_sync/imap/protocol.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/ascii.hpp"
#include "mail_core/secret_string.hpp"

namespace mail_sync::imap {

namespace {

// Lists nest this deep at most; BODYSTRUCTURE of real mail stays far below, a hostile server does not.
constexpr int kMaxDepth = 64;

using base::ascii::to_upper;

using base::ascii::iequals;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Bytes that end an atom outside a bracketed section.
bool ends_atom(char c) {
  // Compared as unsigned so that bytes from 0x80 up stay part of the atom; with a signed char they
  // would be negative and count as control characters.
  auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7f || c == '(' || c == ')' || c == '"';
}

// Matches upper case only, so callers fold the name first. A result of none is no error by itself:
// data names such as EXISTS or LIST end up here too.
Status status_of(std::string_view name) {
  if (name == "OK") return Status::ok;
  if (name == "NO") return Status::no;
  if (name == "BAD") return Status::bad;
  if (name == "BYE") return Status::bye;
  if (name == "PREAUTH") return Status::preauth;
  return Status::none;
}

// Tells whether a string may go out between double quotes. NUL, CR, LF and 8-bit bytes rule that
// out and make write_arg() send a literal instead; backslash and quote pass because they are
// escaped there. Empty text is quotable and goes out as "".
bool quotable(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u == 0 || u >= 0x80 || c == '\r' || c == '\n') return false;
  }
  return true;
}

}  // namespace

// A quoted string or literal with the same letters does not match, since only the bare word
// carries protocol meaning.
bool Value::is_atom(std::string_view word) const {
  return kind == Kind::atom && iequals(text, word);
}

std::optional<uint64_t> Value::number() const {
  if (kind != Kind::atom || text.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so n cannot wrap. With n = 1844674407370955161, a last digit of 5
    // gives exactly the 64-bit maximum and passes, while 6 lowers the bound to 1844674407370955160
    // and is rejected.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::optional<uint32_t> Value::number32() const {
  auto n = number();
  if (!n || *n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

// Builds the message for a NO or BAD from whichever parts are present, for example "IMAP NO:
// [TRYCREATE] No such mailbox".
std::string describe_refusal(const Response& tagged) {
  std::string out = "IMAP ";
  out += tagged.name.empty() ? "error" : tagged.name;
  out += ":";
  if (!tagged.code.empty()) {
    out += " [" + tagged.code;
    if (!tagged.code_text.empty()) out += " " + tagged.code_text;
    out += "]";
  }
  if (!tagged.text.empty()) out += " " + tagged.text;
  return out;
}

// Only a reference is kept, so the stream has to outlive this object.
Protocol::Protocol(ByteStream& stream) : stream_(stream) {}

Protocol::~Protocol() {
  wipe_write_buffer();
}

// ---------------------------------------------------------------------------------------------------------
// Reading. The parse works byte by byte on the read buffer and leaves by `Failure` on the first fault; the
// public functions turn it into an error and mark the connection broken.

void Protocol::charge(size_t n) {
  // Clamping used_ keeps the subtraction from wrapping if the limit was lowered below what is
  // already spent. With a limit of 100 and 90 used, 10 more bytes pass and 11 throw; a refused
  // charge leaves used_ unchanged.
  if (n > limit_ - std::min(used_, limit_)) throw Failure{base::Error(std::string(kResponseLimitExceeded))};
  used_ += n;
}

void Protocol::reset_budget() {
  used_ = 0;
  restart_deadline();
}

void Protocol::set_deadline(std::chrono::nanoseconds base, size_t slowest_rate, DeadlineClock clock) {
  deadline_base_ = base;
  // A rate of zero becomes one byte per second, because restart_deadline() divides by it.
  slowest_rate_ = std::max<size_t>(slowest_rate, 1);
  clock_ = std::move(clock);
  restart_deadline();
}

// Grants the base time plus the time a full-size answer takes at the slowest accepted rate: a
// limit of 1,000,000 bytes at 10,000 bytes per second adds 100 seconds. The limit is read at this
// moment, so a later change counts from the next restart. Without a clock there is no deadline.
void Protocol::restart_deadline() {
  if (!clock_) return;
  const auto transfer = std::chrono::seconds(limit_ / slowest_rate_);
  deadline_ = clock_() + deadline_base_ + transfer;
}

void Protocol::extend_deadline(std::chrono::nanoseconds extra) {
  if (!clock_ || extra <= std::chrono::nanoseconds::zero()) return;
  // Compares against the remaining room first, because adding a huge extension directly would
  // overflow the time point. Such an extension pins the deadline at the maximum instead.
  const auto room = std::chrono::steady_clock::time_point::max() - deadline_;
  deadline_ = extra >= room
                  ? std::chrono::steady_clock::time_point::max()
                  : deadline_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(extra);
}

// Replaces the whole read buffer, so it may be called only once every buffered byte is consumed;
// anything unread would be lost.
void Protocol::fill() {
  // Checked before every wait: each one is bounded by the socket time-out, so the answer as a whole ends
  // within one time-out of its deadline however the server paces it.
  if (clock_ && clock_() >= deadline_) throw Failure{base::Error(std::string(kDeadlineExceeded))};
  auto n = stream_.read(in_.data(), in_.size());
  if (!n) throw Failure{std::move(n.error())};
  if (*n == 0) throw Failure{base::Error("IMAP connection closed by the server")};
  in_pos_ = 0;
  in_end_ = *n;
}

// Shows the next byte without consuming or charging it, and may block in fill(). The reference
// point for the parser is one byte of lookahead; no caller needs more.
char Protocol::peek() {
  if (in_pos_ == in_end_) {
    // The budget is checked before waiting for more: a server past the limit is not read any further.
    if (used_ >= limit_) throw Failure{base::Error(std::string(kResponseLimitExceeded))};
    fill();
  }
  return in_[in_pos_];
}

char Protocol::get() {
  char c = peek();
  // Charged before the position moves, so a byte over the limit is never handed out.
  charge(1);
  ++in_pos_;
  return c;
}

void Protocol::parse_error(std::string_view what) {
  throw Failure{base::Error("Invalid IMAP response: " + std::string(what))};
}

void Protocol::expect(char c) {
  if (get() != c) parse_error(std::string("expected '") + c + "'");
}

bool Protocol::at_eol() {
  char c = peek();
  return c == '\r' || c == '\n';
}

// Accepts CRLF as well as a bare LF. A CR followed by anything but LF is an error.
void Protocol::expect_eol() {
  char c = get();
  if (c == '\r') c = get();
  if (c != '\n') parse_error("expected the end of the line");
}

std::string Protocol::read_text() {
  std::string out;
  while (!at_eol())
    out.push_back(get());
  return out;
}

// Reads up to a blank, control character, parenthesis or quote, which stays unread for the caller.
// At least one byte is required, so a stray ")" at the top level fails here instead of yielding
// empty atoms forever.
std::string Protocol::read_atom_text() {
  std::string out;
  while (true) {
    char c = peek();
    if (c == '[') {
      // A section such as BODY[HEADER.FIELDS (FROM TO)] belongs to the atom, blanks and all.
      out.push_back(get());
      while (true) {
        char d = get();
        if (d == '\r' || d == '\n') parse_error("unterminated '['");
        out.push_back(d);
        if (d == ']') break;
      }
      continue;
    }
    if (ends_atom(c)) break;
    out.push_back(get());
  }
  if (out.empty()) parse_error("unexpected character");
  return out;
}

uint32_t Protocol::read_number32() {
  uint64_t n = 0;
  size_t digits = 0;
  while (is_digit(peek())) {
    // Cannot wrap: n is at most 4294967295 before the step, and ten times that fits easily in 64
    // bits. The check after it then rejects the first value above 32 bits.
    n = n * 10 + static_cast<uint64_t>(get() - '0');
    if (n > std::numeric_limits<uint32_t>::max()) parse_error("number out of range");
    ++digits;
  }
  if (digits == 0) parse_error("expected a number");
  return static_cast<uint32_t>(n);
}

std::string Protocol::read_quoted() {
  expect('"');
  std::string out;
  while (true) {
    char c = get();
    if (c == '"') return out;
    if (c == '\r' || c == '\n') parse_error("unterminated quoted string");
    if (c == '\\') {
      c = get();
      // A backslash may stand only before another backslash or a quote; the pair is stored as the
      // second character alone.
      if (c != '\\' && c != '"') parse_error("bad escape in a quoted string");
    }
    out.push_back(c);
  }
}

// Reads the form "{3}", line end, then exactly three raw bytes, which may include CR, LF or NUL.
// The data is counted and not scanned for an end, so whatever follows on the line is parsed as
// usual afterwards.
std::string Protocol::read_literal() {
  expect('{');
  uint64_t n = 0;
  size_t digits = 0;
  while (is_digit(peek())) {
    uint64_t d = static_cast<uint64_t>(get() - '0');
    if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) parse_error("literal size out of range");
    n = n * 10 + d;
    ++digits;
  }
  if (digits == 0) parse_error("expected a literal size");
  if (peek() == '+') get();
  expect('}');
  expect_eol();
  // The announced size is held against the budget before a byte of it is stored.
  if (n > limit_ - std::min(used_, limit_)) throw Failure{base::Error(std::string(kResponseLimitExceeded))};
  std::string out;
  out.reserve(static_cast<size_t>(n));
  size_t left = static_cast<size_t>(n);
  while (left > 0) {
    // Calls fill() directly because the full size was already checked against the budget. Copying
    // whole buffer pieces spares large message bodies the byte-by-byte path.
    if (in_pos_ == in_end_) fill();
    size_t take = std::min(left, in_end_ - in_pos_);
    charge(take);
    out.append(in_.data() + in_pos_, take);
    in_pos_ += take;
    left -= take;
  }
  return out;
}

// Picks the form from the first byte: list, quoted string, literal or atom. An atom keeps the kind
// a fresh Value has, and only a bare NIL becomes nil, so a quoted "NIL" remains text.
Value Protocol::read_value(int depth) {
  Value v;
  char c = peek();
  if (c == '(') {
    // Each level is one recursive call, so this bounds stack use. Top-level values start at depth
    // 0, which allows 64 nested lists and rejects the 65th.
    if (depth >= kMaxDepth) parse_error("lists nested too deeply");
    get();
    v.kind = Value::Kind::list;
    while (true) {
      char d = peek();
      if (d == ')') {
        get();
        break;
      }
      if (d == ' ') {
        get();
        continue;
      }
      if (d == '\r' || d == '\n') parse_error("unterminated list");
      v.items.push_back(read_value(depth + 1));
    }
    return v;
  }
  if (c == '"') {
    v.kind = Value::Kind::string;
    v.text = read_quoted();
    return v;
  }
  if (c == '{') {
    v.kind = Value::Kind::string;
    v.text = read_literal();
    return v;
  }
  v.text = read_atom_text();
  if (iequals(v.text, "NIL")) {
    v.kind = Value::Kind::nil;
    v.text.clear();
  }
  return v;
}

void Protocol::read_values(std::vector<Value>& out) {
  while (true) {
    char c = peek();
    if (c == '\r' || c == '\n') break;
    if (c == ' ') {
      get();
      continue;
    }
    out.push_back(read_value(0));
  }
  expect_eol();
}

// Splits "[UIDVALIDITY 38] ready" into code "UIDVALIDITY", code_text "38" and text "ready". The
// code is upper-cased for later comparisons, while its argument keeps its case and ends at the
// first "]".
void Protocol::read_status_text(Response& r) {
  if (peek() == ' ') get();
  if (peek() == '[') {
    get();
    std::string code;
    while (true) {
      char c = peek();
      if (c == ' ' || c == ']') break;
      if (c == '\r' || c == '\n') parse_error("unterminated response code");
      code.push_back(get());
    }
    if (code.empty()) parse_error("empty response code");
    r.code = to_upper(code);
    if (peek() == ' ') {
      get();
      while (peek() != ']') {
        if (at_eol()) parse_error("unterminated response code");
        r.code_text.push_back(get());
      }
    }
    expect(']');
    if (peek() == ' ') get();
  }
  r.text = read_text();
  expect_eol();
}

// Reads one complete response, literals included, and tells the kinds apart by the first byte: "+"
// for a continuation, "*" for untagged, anything else for a tag.
Response Protocol::parse_response() {
  Response r;
  char c = peek();
  if (c == '+') {
    get();
    r.kind = Response::Kind::continuation;
    if (peek() == ' ') get();
    r.text = read_text();
    expect_eol();
    return r;
  }
  if (c == '*') {
    get();
    expect(' ');
    r.kind = Response::Kind::untagged;
    if (is_digit(peek())) {
      r.number = read_number32();
      expect(' ');
    }
    r.name = to_upper(read_atom_text());
    // A leading number marks message data, as in "* 12 EXISTS", so the name is then not looked up
    // as a status. The status decides whether the rest is free text or structured values.
    r.status = r.number ? Status::none : status_of(r.name);
    if (r.status != Status::none) {
      read_status_text(r);
    } else {
      read_values(r.values);
    }
    return r;
  }
  r.kind = Response::Kind::tagged;
  r.tag = read_atom_text();
  expect(' ');
  r.name = to_upper(read_atom_text());
  r.status = status_of(r.name);
  if (r.status != Status::ok && r.status != Status::no && r.status != Status::bad) {
    parse_error("tagged answer without OK, NO or BAD");
  }
  read_status_text(r);
  return r;
}

// Records the fault for good and returns it, leaving the caller to write a single return
// statement.
base::unexpected<base::Error> Protocol::fail_broken(base::Error error) {
  broken_ = error;
  return base::unexpected<base::Error>(std::move(error));
}

base::Result<Response> Protocol::read_response() {
  if (broken_) return base::fail(*broken_);
  try {
    return parse_response();
  } catch (Failure& f) {
    return fail_broken(std::move(f.error));
  } catch (const std::bad_alloc&) {
    // Memory may run out in the middle of a response, which leaves the read position at no known
    // boundary, so this breaks the connection like a syntax error.
    return fail_broken(base::Error("IMAP response too large for memory"));
  }
}

base::Result<Response> Protocol::read_greeting() {
  reset_budget();
  return read_response();
}

// ---------------------------------------------------------------------------------------------------------
// Writing. Command text goes through the fixed write buffer only, so a password never lands in a heap string
// that could be copied on growth, and the one buffer can be wiped after LOGIN.

void Protocol::wipe_write_buffer() {
  // Only the part ever written to can hold anything.
  mail_core::secure_wipe(out_.data(), std::max(out_high_, out_len_));
  out_len_ = 0;
  out_high_ = 0;
}

base::Result<void> Protocol::flush() {
  if (out_len_ == 0) return {};
  auto r = stream_.write(out_.data(), out_len_);
  // Cleared whether or not the write succeeds, so the same bytes are never sent twice. They remain
  // in memory up to out_high_, which is why the wipe goes by that mark.
  out_len_ = 0;
  if (!r) return fail_broken(std::move(r.error()));
  return {};
}

void Protocol::put(char c) {
  put(std::string_view(&c, 1));
}

// Returns nothing, so after a run of calls the caller has to look at broken_ to learn of a failed
// write.
void Protocol::put(std::string_view bytes) {
  while (!bytes.empty()) {
    if (out_len_ == out_.size()) {
      // A full buffer goes out at once; its failure is seen by the next flush, which finds the stream broken.
      auto r = stream_.write(out_.data(), out_len_);
      out_len_ = 0;
      if (!r && !broken_) broken_ = std::move(r.error());
    }
    size_t take = std::min(bytes.size(), out_.size() - out_len_);
    std::memcpy(out_.data() + out_len_, bytes.data(), take);
    out_len_ += take;
    out_high_ = std::max(out_high_, out_len_);
    bytes.remove_prefix(take);
  }
}

// Sends the text exactly as given: the caller supplies the line ending. No tag is used up and
// neither budget nor deadline is restarted.
base::Result<void> Protocol::write_line(std::string_view line) {
  if (broken_) return base::fail(*broken_);
  put(line);
  if (broken_) return base::fail(*broken_);
  return flush();
}

base::Result<void> Protocol::wait_for_go_ahead(const std::string& tag, std::vector<Response>& pending) {
  while (true) {
    auto r = read_response();
    if (!r) return base::fail(std::move(r.error()));
    if (r->kind == Response::Kind::continuation) return {};
    if (r->kind == Response::Kind::tagged) {
      // A tagged answer here means the server turned the command down before seeing the literal.
      // The literal must then not be sent, but the connection stays in step and can take another
      // command.
      if (r->tag == tag) return base::fail(base::Error(describe_refusal(*r), kRefused));
      return fail_broken(base::Error("Invalid IMAP response: answer for an unknown tag"));
    }
    pending.push_back(std::move(*r));
  }
}

base::Result<void> Protocol::write_arg(const Arg& arg, const std::string& tag,
                                       std::vector<Response>& pending) {
  // Text is quoted when possible, since a literal costs an extra round trip. Raw arguments go out
  // unchanged, so their callers answer for quoting and for line breaks.
  bool as_literal = arg.kind == Arg::Kind::literal || (arg.kind == Arg::Kind::string && !quotable(arg.text));
  if (arg.kind == Arg::Kind::raw) {
    put(arg.text);
    return {};
  }
  if (!as_literal) {
    put('"');
    for (char c : arg.text) {
      if (c == '\\' || c == '"') put('\\');
      put(c);
    }
    put('"');
    return {};
  }
  put('{');
  put(std::to_string(arg.text.size()));
  put("}\r\n");
  // The announcement has to leave the buffer before the wait; otherwise the server would never see
  // it and both sides would wait for each other.
  if (auto r = flush(); !r) return r;
  if (auto r = wait_for_go_ahead(tag, pending); !r) return r;
  if (out_len_ == 0 && arg.text.size() >= out_.size()) {
    // Large literals (a message to append) go straight to the stream.
    auto w = stream_.write(arg.text.data(), arg.text.size());
    if (!w) return fail_broken(std::move(w.error()));
    return {};
  }
  put(arg.text);
  return {};
}

base::Result<std::string> Protocol::send(std::span<const Arg> args, bool secret) {
  if (broken_) return base::fail(*broken_);
  // Checked before anything is written or a tag is taken, so a rejected argument leaves the
  // connection untouched.
  for (const Arg& a : args) {
    if (a.kind != Arg::Kind::raw && a.text.find('\0') != std::string_view::npos) {
      return base::fail("IMAP command argument holds a NUL byte");
    }
  }
  reset_budget();
  pending_.clear();
  std::string tag = "A" + std::to_string(next_tag_++);
  put(tag);
  base::Result<void> written;
  for (const Arg& a : args) {
    put(' ');
    written = write_arg(a, tag, pending_);
    if (!written) break;
  }
  if (written) {
    put("\r\n");
    // put() may have failed silently while the buffer was full, so broken_ is consulted before the
    // flush is trusted with the result.
    written = broken_ ? base::Result<void>(base::fail(*broken_)) : flush();
  }
  // Runs on success and failure alike, ahead of both returns below.
  if (secret) wipe_write_buffer();
  if (!written) return base::fail(std::move(written.error()));
  return tag;
}

base::Result<Completion> Protocol::finish(const std::string& tag) {
  Completion done;
  done.untagged = std::move(pending_);
  pending_.clear();
  std::string farewell;
  while (true) {
    auto r = read_response();
    if (!r) {
      // A server that said BYE and hung up is reported by what it said.
      if (!farewell.empty()) return base::fail(std::move(r.error()).context("IMAP BYE: " + farewell));
      return base::fail(std::move(r.error()));
    }
    if (r->kind == Response::Kind::continuation) {
      return fail_broken(base::Error("Invalid IMAP response: unexpected '+'"));
    }
    if (r->kind == Response::Kind::untagged) {
      // BYE does not end the loop, because a server answering LOGOUT still sends the tagged line
      // after it. The text is only kept in case the next read fails.
      if (r->status == Status::bye) farewell = r->text.empty() ? "BYE" : r->text;
      done.untagged.push_back(std::move(*r));
      continue;
    }
    if (r->tag != tag) return fail_broken(base::Error("Invalid IMAP response: answer for an unknown tag"));
    // The answer was read in full, so only this command fails; kRefused lets callers tell that
    // from a lost connection.
    if (r->status != Status::ok) return base::fail(base::Error(describe_refusal(*r), kRefused));
    done.code = std::move(r->code);
    done.code_text = std::move(r->code_text);
    done.text = std::move(r->text);
    return done;
  }
}

base::Result<Completion> Protocol::run(std::span<const Arg> args, bool secret) {
  auto tag = send(args, secret);
  if (!tag) return base::fail(std::move(tag.error()));
  return finish(*tag);
}

base::Result<Completion> Protocol::run(std::initializer_list<Arg> args, bool secret) {
  return run(std::span<const Arg>(args.begin(), args.size()), secret);
}

}  // namespace mail_sync::imap
