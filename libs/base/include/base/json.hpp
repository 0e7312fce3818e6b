#pragma once
// The JSON document model, our strict text reader and the writer.
//
// Documents are nlohmann::ordered_json: objects keep insertion order, and inserting a present key replaces
// its value in its first position. Numbers without fraction or exponent are u64 when they are not negative
// and fit, i64 when negative and fit, and double otherwise.
//
// The reader is strict: UTF-8 only, no raw control characters in strings, at most 127 levels of nesting,
// nothing but white space after the value. Its errors end with " at line L column C".

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace base::json {

using Json = nlohmann::ordered_json;

inline constexpr int kMaxDepth = 127;

// Reads a whole JSON text into a document. A repeated key keeps its first position and its last value.
Result<Json> parse(std::string_view text);

// Compact text: no spaces or line breaks.
std::string write(const Json& value);
void write(std::string& out, const Json& value);
// Indented by two spaces, ": " after keys, empty containers as [] and {}.
std::string write_pretty(const Json& value);

// Appends a JSON string literal. Only the quotation mark, the backslash and control characters are
// escaped; malformed UTF-8 is written as U+FFFD so that the output is always valid.
void write_string(std::string& out, std::string_view s);
// Appends the shortest form that reads back to the same double; a whole value keeps ".0"; non-finite
// values are null.
void write_double(std::string& out, double d);
// The same for a single-precision value: the shortest form that reads back to the same float ("0.1", not
// the digits of its double widening).
void write_float(std::string& out, float f);

// How a value is named in "invalid type" messages: "integer `5`", "floating point `2.5`", "string \"x\"",
// "boolean `true`", "null", "sequence", "map".
std::string describe(const Json& value);
std::string describe_double(double d);
std::string describe_string(std::string_view s);

// A number as the reader found it.
struct Number {
  enum Kind { kUnsigned, kSigned, kFloat } kind = kUnsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string describe() const;
};

// A pull reader over JSON text. Records are read straight from text through it, without building a
// document; `parse` builds documents with it. Every failure carries the position where it happened.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  // The first significant character of the next value after white space, or '\0' at the end of the text.
  char peek();

  // Objects: call begin_object, then next_key until it gives false. `first` starts true for each object.
  Result<void> begin_object();
  Result<bool> next_key(std::string& key, bool& first);
  // Arrays: begin_array, then next_element until it gives false; read one value after each true.
  Result<void> begin_array();
  Result<bool> next_element(bool& first);

  Result<void> read_string(std::string& out);
  Result<Number> read_number();
  Result<bool> read_bool();
  Result<void> read_null();
  Result<Json> read_value();
  // The next value built in place in `out` (which it replaces): nested values are made where they end up
  // rather than built apart and moved into their parents level by level.
  Result<void> read_value_into(Json& out);
  Result<void> skip_value();
  // What the next value is, for an "invalid type" message; consumes it.
  Result<std::string> describe_next();

  // Only white space may remain.
  Result<void> finish();

  // Errors carry " at line L column C": `error` names the last character read, `error_next` the one the
  // reader stands at (an unexpected character), `error_at` the one before offset `end`.
  Error error(std::string message) const;
  Error error_next(std::string message) const;
  Error error_at(std::string message, size_t end) const;
  size_t offset() const { return pos_; }
  // Moves the read position back to a place this reader has already passed (it keeps the nesting depth).
  void rewind(size_t offset) { pos_ = offset; }

 private:
  void skip_ws();
  Result<void> enter();
  // The step that objects and arrays share: false at `close`, else true with `c` the next item's first byte.
  Result<bool> next_item(char close, const char* eof_message, bool first, char& c);
  Result<void> expect_literal(std::string_view lit);
  Result<void> parse_string_body(std::string& out);
  Result<void> skip_string_body();

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace base::json
