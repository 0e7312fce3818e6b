#pragma once
// The IMAP protocol layer: command tags, quoted strings and synchronising literals on the way out; a reader
// of every server response on the way in (atoms, numbers, quoted strings, literals anywhere, NIL,
// parenthesised lists, response codes, tagged and untagged answers, BYE, the "+" go-ahead), with one byte
// budget for all the lines and literals that belong to one command.
//
//   Protocol protocol(stream);
//   auto greeting = protocol.read_greeting();
//   auto done = protocol.run({raw("LIST"), str(""), str("*")});   // done->untagged holds the LIST lines
//
// A literal's announced size is held against what is left of the budget before anything is allocated or read;
// past the budget the command fails with "IMAP response limit exceeded" and the connection reads nothing
// more. The same unit of work also runs against a deadline when one is set: a server that keeps the answer
// alive with untagged lines, or sends it a byte at a time, passes every socket time-out and would take hours
// to use up the budget, so each read first checks the clock. Any input, output or parse failure, the
// deadline's included, leaves the connection unusable: the caller drops it.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace mail_sync::imap {

inline constexpr size_t kDefaultResponseLimit = 1'048'576;
inline constexpr size_t kWholeMessageResponseLimit = 67'108'864;
inline constexpr std::string_view kResponseLimitExceeded = "IMAP response limit exceeded";
// The kind of a command's failure when the server answered it NO or BAD (the connection itself is fine).
inline constexpr base::ErrorKind kRefused{"ImapRefused"};
inline constexpr size_t kIoBufferSize = 8192;
inline constexpr std::string_view kDeadlineExceeded = "IMAP answer deadline exceeded";

// What a command's deadline is measured on; the session's tests give a virtual one.
using DeadlineClock = std::function<std::chrono::steady_clock::time_point()>;

// The bytes beneath the protocol: TLS in the product, memory in the fuzz target.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads at least one byte and at most `size`; 0 means the peer closed the connection.
  virtual base::Result<size_t> read(char* buffer, size_t size) = 0;
  // Writes every byte or fails.
  virtual base::Result<void> write(const char* data, size_t size) = 0;
};

// One item of a server response.
struct Value {
  enum class Kind : uint8_t { atom, string, nil, list };
  Kind kind = Kind::atom;
  // The atom as sent (digits included) or the string's bytes after unquoting; empty for NIL and lists.
  std::string text;
  std::vector<Value> items;  // a list's members

  bool is_list() const { return kind == Kind::list; }
  bool is_nil() const { return kind == Kind::nil; }
  bool is_string() const { return kind == Kind::string; }
  // An atom equal to `word` without regard to ASCII letter case.
  bool is_atom(std::string_view word) const;
  // An atom of decimal digits within range; none for anything else, an overflow included.
  std::optional<uint64_t> number() const;
  std::optional<uint32_t> number32() const;
};

enum class Status : uint8_t { none, ok, no, bad, bye, preauth };

struct Response {
  enum class Kind : uint8_t { untagged, tagged, continuation };
  Kind kind = Kind::untagged;
  std::string tag;                 // tagged answers
  std::optional<uint32_t> number;  // "* 23 EXISTS", "* 5 FETCH (...)"
  std::string name;                // upper-cased: "OK", "BYE", "LIST", "FETCH", "EXISTS", ...
  Status status = Status::none;    // OK, NO, BAD, BYE and PREAUTH answers
  std::string code;                // upper-cased response code atom, "UIDVALIDITY"; empty when none
  std::string code_text;           // what follows the code atom inside the brackets, as sent
  std::string text;                // human text of status answers and of "+"
  std::vector<Value> values;       // the data of every other untagged answer

  bool is(std::string_view upper_name) const { return kind == Kind::untagged && name == upper_name; }
};

// What a command ended with: the tagged OK and every untagged answer the server sent meanwhile.
struct Completion {
  std::string code;
  std::string code_text;
  std::string text;
  std::vector<Response> untagged;
};

// One argument of a command; the texts are borrowed for the duration of the call.
struct Arg {
  enum class Kind : uint8_t { raw, string, literal };
  Kind kind;
  std::string_view text;
};
// Written as it stands: command names, UID sets, item lists.
inline Arg raw(std::string_view text) {
  return {Arg::Kind::raw, text};
}
// A quoted string (backslash and double quote escaped) when every byte is 7-bit and not CR or LF, otherwise a
// synchronising literal. A NUL byte cannot be sent either way and fails the command before anything is sent.
inline Arg str(std::string_view text) {
  return {Arg::Kind::string, text};
}
// Always a synchronising literal.
inline Arg literal(std::string_view bytes) {
  return {Arg::Kind::literal, bytes};
}

class Protocol {
 public:
  explicit Protocol(ByteStream& stream);
  ~Protocol();
  Protocol(const Protocol&) = delete;
  Protocol& operator=(const Protocol&) = delete;

  // The largest number of bytes one command's answer (every line and literal) may take.
  void set_response_limit(size_t limit) { limit_ = limit; }
  size_t response_limit() const { return limit_; }

  // The server's first line, on a budget of its own.
  base::Result<Response> read_greeting();

  // Sends the command under a fresh tag and reads up to its tagged answer. NO and BAD fail with the server's
  // text. `secret` wipes the write buffer once the command has gone out (credentials).
  base::Result<Completion> run(std::initializer_list<Arg> args, bool secret = false);
  base::Result<Completion> run(std::span<const Arg> args, bool secret = false);

  // The two halves of `run`, for commands that talk in between (IDLE): `send` starts a fresh budget, writes
  // the command (waiting for "+" before each literal) and returns its tag; `finish` reads to the tagged
  // answer.
  base::Result<std::string> send(std::span<const Arg> args, bool secret = false);
  base::Result<Completion> finish(const std::string& tag);

  // One response of any kind, charged to the current command's budget.
  base::Result<Response> read_response();
  // Bytes written as they stand, after the buffered command text ("DONE\r\n").
  base::Result<void> write_line(std::string_view line);
  // Starts a fresh budget, and a fresh deadline, without sending anything.
  void reset_budget();

  // From now on every budget also has a deadline: `base`, plus the time the budget's response limit takes
  // at `slowest_rate` bytes per second (so that a whole-message fetch may take longer than a LIST).
  void set_deadline(std::chrono::nanoseconds base, size_t slowest_rate, DeadlineClock clock);
  // The current answer may take `extra` longer (the wait inside IDLE, which has an end of its own).
  void extend_deadline(std::chrono::nanoseconds extra);
  // A fresh deadline for the rest of the current answer, its budget unchanged (DONE after an IDLE wait).
  void restart_deadline();

  // Whether bytes of the server's are already in the read buffer (a wait on the socket would miss them).
  bool buffered() const { return in_pos_ < in_end_; }

  // True once a failure has left the stream in an unknown place.
  bool broken() const { return broken_.has_value(); }

 private:
  struct Failure {
    base::Error error;
  };

  // reading
  char peek();
  char get();
  void fill();
  void charge(size_t n);
  [[noreturn]] void parse_error(std::string_view what);
  void expect(char c);
  void expect_eol();
  bool at_eol();
  std::string read_atom_text();
  std::string read_text();
  uint32_t read_number32();
  Value read_value(int depth);
  std::string read_quoted();
  std::string read_literal();
  void read_status_text(Response& r);
  void read_values(std::vector<Value>& out);
  Response parse_response();
  base::unexpected<base::Error> fail_broken(base::Error error);

  // writing
  void put(std::string_view bytes);
  void put(char c);
  base::Result<void> flush();
  base::Result<void> write_arg(const Arg& arg, const std::string& tag, std::vector<Response>& pending);
  base::Result<void> wait_for_go_ahead(const std::string& tag, std::vector<Response>& pending);
  void wipe_write_buffer();

  ByteStream& stream_;
  std::array<char, kIoBufferSize> in_{};
  size_t in_pos_ = 0;
  size_t in_end_ = 0;
  std::array<char, kIoBufferSize> out_{};
  size_t out_len_ = 0;
  size_t out_high_ = 0;  // how far the write buffer has ever been filled
  size_t limit_ = kDefaultResponseLimit;
  size_t used_ = 0;
  std::chrono::nanoseconds deadline_base_{0};
  size_t slowest_rate_ = 0;
  DeadlineClock clock_;  // empty: no deadline
  std::chrono::steady_clock::time_point deadline_{};
  uint64_t next_tag_ = 1;
  std::optional<base::Error> broken_;
  // Untagged answers that arrived while a literal waited for "+"; they belong to the command's completion.
  std::vector<Response> pending_;
};

// The text of a NO or BAD answer as the library reports it: "IMAP NO: [CODE] text".
std::string describe_refusal(const Response& tagged);

}  // namespace mail_sync::imap
