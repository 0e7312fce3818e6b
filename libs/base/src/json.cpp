/*
 * Writes JSON values as text, reads text back with a pull parser, and puts values into words for
 * error messages. The writer walks the value recursively and appends to one output string.
 * TextReader keeps a single position that its methods move forward, together with a nesting depth
 * that rises at an opening bracket and falls at the closing one. Containers are read by looping
 * over next_key or next_element, and each item's value must be consumed before the next call. The
 * first error ends the reading and carries a line and column taken from the current position.
 */
#include "base/json.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/unicode.hpp"

namespace base::json {

namespace {

inline bool is_ws(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}
inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that are not copied as they are: the quote, the backslash, control characters and non-ASCII. The
// reader's fast scan of a string stops at them, and the writer escapes or checks them.
struct SpecialTable {
  bool special[256];
  constexpr SpecialTable() : special() {
    for (int i = 0; i < 256; ++i)
      special[i] = i < 0x20 || i == '"' || i == '\\' || i >= 0x80;
  }
};
// Index it with an unsigned char: where plain char is signed, a byte from 0x80 up would give a
// negative index.
constexpr SpecialTable kSpecial;

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Descriptions

std::string describe_double(double d) {
  std::string s;
  // NaN and the infinities are named here because write_double turns them into "null", which would
  // mislead in a message.
  if (std::isnan(d)) return "floating point `NaN`";
  if (std::isinf(d)) return d > 0 ? "floating point `inf`" : "floating point `-inf`";
  write_double(s, d);
  return "floating point `" + s + "`";
}

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string Number::describe() const {
  switch (kind) {
    case kUnsigned:
      return "integer `" + std::to_string(u) + "`";
    case kSigned:
      return "integer `" + std::to_string(i) + "`";
    case kFloat:
      return describe_double(f);
  }
  return {};
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_float:
      return describe_double(v.get<double>());
    case Json::value_t::string:
      return describe_string(v.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// ---------------------------------------------------------------------------------------------------------
// Writer

void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  // run marks the first byte not yet copied. Ordinary bytes just move p, and the stretch is
  // appended in one go when an escape, a bad byte or the end is reached. A branch that writes
  // something else must flush the run first and restart it after the byte, or text would be lost
  // or doubled.
  const auto* run = p;
  while (p < end) {
    if (!kSpecial.special[*p]) {
      ++p;
      continue;
    }
    if (*p >= 0x80) {
      // A well-formed sequence stays in the run and is copied unchanged. Length 0 marks a bad one:
      // a single byte is replaced by U+FFFD and scanning resumes at the next.
      size_t n = unicode::sequence_length(p, end);
      if (n) {
        p += n;
        continue;
      }
      out.append(reinterpret_cast<const char*>(run), p - run);
      out.append("\xEF\xBF\xBD");
      ++p;
      run = p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), p - run);
    switch (*p) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[*p >> 4]);
        out.push_back(kHex[*p & 0xF]);
    }
    ++p;
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), p - run);
  out.push_back('"');
}

namespace {
template <class F>
void write_floating(std::string& out, F d) {
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  char buf[64];
  // to_chars without a precision gives the shortest text that reads back to the same value. F
  // keeps a float a float: 0.1f comes out as 0.1, while widened to double it would be
  // 0.10000000149011612.
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view s(buf, r.ptr - buf);
  size_t e = s.find('e');
  if (e == std::string_view::npos) {
    out.append(s);
    // Keeps a whole number recognisable as floating point: 5 is written "5.0", which read_number
    // takes as kFloat and not kUnsigned.
    if (s.find('.') == std::string_view::npos) out.append(".0");
    return;
  }
  // The exponent without "+" or leading zeros: "1e21", "1e-7".
  out.append(s.substr(0, e + 1));
  size_t i = e + 1;
  if (s[i] == '+') ++i;
  if (s[i] == '-') out.push_back(s[i++]);
  // Stops before the last character, so at least one digit stays: "1e+05" becomes "1e5".
  while (i + 1 < s.size() && s[i] == '0')
    ++i;
  out.append(s.substr(i));
}
}  // namespace

void write_double(std::string& out, double d) {
  write_floating(out, d);
}
void write_float(std::string& out, float f) {
  write_floating(out, f);
}

namespace {

// indent is the number of spaces per level, with 0 for compact output; level is the depth of v
// itself, so its items go to level + 1 and its closing bracket back to level.
void write_value(std::string& out, const Json& v, int indent, int level) {
  auto newline = [&](int lvl) {
    out.push_back('\n');
    out.append(static_cast<size_t>(lvl * indent), ' ');
  };
  // Arrays and objects alike: empty ones on one line, else (when indented) one item a line.
  auto container = [&](char open, char close, const auto& items, const auto& write_item) {
    out.push_back(open);
    if (v.empty()) {
      out.push_back(close);
      return;
    }
    bool first = true;
    for (const auto& item : items) {
      if (!first) out.push_back(',');
      first = false;
      if (indent) newline(level + 1);
      write_item(item);
    }
    if (indent) newline(level);
    out.push_back(close);
  };
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out.append("null");
      return;
    case Json::value_t::boolean:
      out.append(v.get<bool>() ? "true" : "false");
      return;
    case Json::value_t::number_unsigned: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get<uint64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case Json::value_t::number_integer: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get<int64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case Json::value_t::number_float:
      write_double(out, v.get<double>());
      return;
    case Json::value_t::string:
      write_string(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::binary:
      out.append("null");
      return;
    case Json::value_t::array:
      container('[', ']', v, [&](const Json& e) { write_value(out, e, indent, level + 1); });
      return;
    case Json::value_t::object:
      container('{', '}', v.items(), [&](const auto& item) {
        write_string(out, item.key());
        out.append(indent ? ": " : ":");
        write_value(out, item.value(), indent, level + 1);
      });
      return;
  }
}

}  // namespace

void write(std::string& out, const Json& value) {
  write_value(out, value, 0, 0);
}

std::string write(const Json& value) {
  std::string out;
  write_value(out, value, 0, 0);
  return out;
}

// With two spaces a level, [1] becomes three lines: the bracket, the 1 indented by two, and the
// closing bracket.
std::string write_pretty(const Json& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}

// ---------------------------------------------------------------------------------------------------------
// Reader

Error TextReader::error_at(std::string message, size_t end) const {
  // `end` counts the bytes read up to and including the one the error is about; its line and column (from
  // 1) are reported. Column 0 means nothing of that line was read.
  if (end > text_.size()) end = text_.size();
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i + 1 < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  size_t column = end - line_start;
  return Error(message + " at line " + std::to_string(line) + " column " + std::to_string(column));
}

Error TextReader::error(std::string message) const {
  return error_at(std::move(message), pos_);
}

// For a problem with the byte at pos_, which has not been consumed yet; error() points at the last
// byte consumed and suits input that ran out.
Error TextReader::error_next(std::string message) const {
  return error_at(std::move(message), pos_ + 1);
}

inline void TextReader::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_]))
    ++pos_;
}

// Moves past whitespace but not past the byte it returns. '\0' means the end of the text, or a
// real NUL byte; to tell them apart, compare pos_ with the size.
char TextReader::peek() {
  skip_ws();
  return pos_ < text_.size() ? text_[pos_] : '\0';
}

// Call it with pos_ on the opening bracket. The depth limit keeps the recursive readers from
// exhausting the stack; next_item lowers the depth again at the closing bracket.
Result<void> TextReader::enter() {
  if (depth_ >= kMaxDepth) return fail(error_next("recursion limit exceeded"));
  ++depth_;
  ++pos_;
  return {};
}

Result<void> TextReader::begin_object() {
  if (peek() != '{') return fail(error_next("expected `{`"));
  return enter();
}

Result<void> TextReader::begin_array() {
  if (peek() != '[') return fail(error_next("expected `[`"));
  return enter();
}

// The closing bracket ends the container; every item after the first follows a comma, and no comma comes
// before the closing bracket.
inline Result<bool> TextReader::next_item(char close, const char* eof_message, bool first, char& c) {
  // c goes back to the caller as the first byte of the next item, still unread. In "[1,]" the
  // second call finds the comma, steps over it and meets the bracket, hence the trailing comma
  // error.
  c = peek();
  if (c == close) {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (c != ',') {
      if (c == '\0') return fail(error(eof_message));
      return fail(error_next(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`"));
    }
    ++pos_;
    c = peek();
    if (c == close) return fail(error_next("trailing comma"));
  }
  return true;
}

// The caller starts first at true for each object and reads or skips the value after each true
// result; otherwise the next call would meet the value where it expects a comma. On a true result
// pos_ is just past the colon. false means the object has been closed.
Result<bool> TextReader::next_key(std::string& key, bool& first) {
  char c;
  auto more = next_item('}', "EOF while parsing an object", first, c);
  if (!more || !*more) return more;
  first = false;
  if (c != '"') {
    if (c == '\0') return fail(error("EOF while parsing an object"));
    return fail(error_next("key must be a string"));
  }
  ++pos_;
  key.clear();
  if (auto r = parse_string_body(key); !r) return fail(r.error());
  if (peek() != ':') {
    if (pos_ >= text_.size()) return fail(error("EOF while parsing an object"));
    return fail(error_next("expected `:`"));
  }
  ++pos_;
  return true;
}

Result<bool> TextReader::next_element(bool& first) {
  char c;
  auto more = next_item(']', "EOF while parsing a list", first, c);
  if (!more || !*more) return more;
  // Only an end before the first element is reported here. After a comma, as in "[1,", the end is
  // left to whoever reads the element, who reports an unfinished value.
  if (first && c == '\0') return fail(error("EOF while parsing a list"));
  first = false;
  return true;
}

// Starts just after the opening quote and appends to out without clearing it. The work is done on
// the local p; pos_ is brought up to date on each way out, just past the closing quote on success
// and where the error lies on failure.
Result<void> TextReader::parse_string_body(std::string& out) {
  const auto* base = reinterpret_cast<const unsigned char*>(text_.data());
  const auto* end = base + text_.size();
  const auto* p = base + pos_;
  const auto* run = p;
  for (;;) {
    while (p < end && !kSpecial.special[*p])
      ++p;
    if (p >= end) {
      pos_ = text_.size();
      return fail(error("EOF while parsing a string"));
    }
    unsigned char c = *p;
    if (c == '"') {
      out.append(reinterpret_cast<const char*>(run), p - run);
      pos_ = static_cast<size_t>(p + 1 - base);
      return {};
    }
    if (c >= 0x80) {
      size_t n = unicode::sequence_length(p, end);
      if (!n) {
        pos_ = static_cast<size_t>(p - base);
        return fail(error_next("invalid UTF-8 in string"));
      }
      p += n;
      continue;
    }
    if (c < 0x20) {
      pos_ = static_cast<size_t>(p - base);
      return fail(error_next("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // A backslash escape.
    out.append(reinterpret_cast<const char*>(run), p - run);
    // The remaining special byte is a backslash, since quotes, non-ASCII and control characters
    // were handled above.
    ++p;
    if (p >= end) {
      pos_ = text_.size();
      return fail(error("EOF while parsing a string"));
    }
    switch (*p) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        auto read_hex4 = [&](const unsigned char* q, uint32_t& v) {
          if (end - q < 4) return false;
          v = 0;
          for (int i = 0; i < 4; ++i) {
            int h = hex_value(static_cast<char>(q[i]));
            if (h < 0) return false;
            v = (v << 4) | static_cast<uint32_t>(h);
          }
          return true;
        };
        uint32_t cp;
        if (!read_hex4(p + 1, cp)) {
          pos_ = static_cast<size_t>(p - base);
          return fail(error_next("invalid escape"));
        }
        p += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          pos_ = static_cast<size_t>(p - base);
          return fail(error_next("lone trailing surrogate in hex escape"));
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t lo;
          // p is on the last hex digit, so the second half needs six bytes after it: a backslash,
          // u and four digits.
          if (end - p < 7 || p[1] != '\\' || p[2] != 'u' || !read_hex4(p + 3, lo) || lo < 0xDC00 ||
              lo > 0xDFFF) {
            pos_ = static_cast<size_t>(p - base);
            return fail(error_next("lone leading surrogate in hex escape"));
          }
          p += 6;
          // Each half carries ten bits: D83D and DE00 give 0x3D and 0x200, so 0x10000 + 0xF400 +
          // 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        unicode::append_utf8(out, cp);
        break;
      }
      default:
        pos_ = static_cast<size_t>(p - base);
        return fail(error_next("invalid escape"));
    }
    // Each case leaves p on the last byte of its escape, and the next run starts after it.
    ++p;
    run = p;
  }
}

Result<void> TextReader::skip_string_body() {
  // Validation must be the same as when reading, so the text is read into a scratch buffer only when it has
  // escapes; plain runs are checked in place.
  const auto* base = reinterpret_cast<const unsigned char*>(text_.data());
  const auto* end = base + text_.size();
  const auto* p = base + pos_;
  for (;;) {
    while (p < end && !kSpecial.special[*p])
      ++p;
    if (p >= end) {
      pos_ = text_.size();
      return fail(error("EOF while parsing a string"));
    }
    if (*p == '"') {
      pos_ = static_cast<size_t>(p + 1 - base);
      return {};
    }
    if (*p >= 0x80) {
      size_t n = unicode::sequence_length(p, end);
      if (!n) {
        pos_ = static_cast<size_t>(p - base);
        return fail(error_next("invalid UTF-8 in string"));
      }
      p += n;
      continue;
    }
    if (*p < 0x20) {
      pos_ = static_cast<size_t>(p - base);
      return fail(error_next("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // An escape: let the full reader check it, from the start of the escape.
    pos_ = static_cast<size_t>(p - base);
    // Reading can begin in the middle because parse_string_body expects no opening quote. It goes
    // on to the closing quote, and the decoded text is dropped.
    std::string scratch;
    return parse_string_body(scratch);
  }
}

Result<void> TextReader::read_string(std::string& out) {
  if (peek() != '"') return fail(error_next("expected a string"));
  ++pos_;
  out.clear();
  return parse_string_body(out);
}

Result<Number> TextReader::read_number() {
  // The grammar is checked by hand first, because from_chars is looser than JSON and would accept
  // "01" as an integer or "1." as a double. start keeps the sign, while int_start is the first
  // digit.
  skip_ws();
  const size_t start = pos_;
  const size_t n = text_.size();
  size_t i = pos_;
  bool negative = false;
  if (i < n && text_[i] == '-') {
    negative = true;
    ++i;
  }
  if (i >= n) {
    pos_ = i;
    return fail(error("EOF while parsing a value"));
  }
  if (!is_digit(text_[i])) {
    pos_ = i;
    return fail(error_next("invalid number"));
  }
  const size_t int_start = i;
  // A leading 0 stands alone: "0" and "0.5" pass, "01" fails at the 1.
  if (text_[i] == '0') {
    ++i;
    if (i < n && is_digit(text_[i])) {
      pos_ = i;
      return fail(error_next("invalid number"));
    }
  } else {
    while (i < n && is_digit(text_[i]))
      ++i;
  }
  const size_t int_end = i;
  bool is_float = false;
  if (i < n && text_[i] == '.') {
    ++i;
    if (i >= n || !is_digit(text_[i])) {
      pos_ = i;
      return fail(i >= n ? error("EOF while parsing a value") : error_next("invalid number"));
    }
    while (i < n && is_digit(text_[i]))
      ++i;
    is_float = true;
  }
  if (i < n && (text_[i] == 'e' || text_[i] == 'E')) {
    ++i;
    if (i < n && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (i >= n || !is_digit(text_[i])) {
      pos_ = i;
      return fail(i >= n ? error("EOF while parsing a value") : error_next("invalid number"));
    }
    while (i < n && is_digit(text_[i]))
      ++i;
    is_float = true;
  }
  pos_ = i;
  Number num;
  // The digits are converted without their sign. An integer without a minus that fits is
  // kUnsigned, one with a minus kSigned, so "-0" is a signed 0.
  if (!is_float) {
    uint64_t v = 0;
    auto r = std::from_chars(text_.data() + int_start, text_.data() + int_end, v);
    if (r.ec == std::errc()) {
      if (!negative) {
        num.kind = Number::kUnsigned;
        num.u = v;
        return num;
      }
      // The negative range reaches one further than the positive: 9223372036854775808 does not fit
      // in int64_t before negation, so INT64_MIN is given directly. From -9223372036854775809
      // down, a number falls through to the double.
      if (v <= static_cast<uint64_t>(INT64_MAX) + 1) {
        num.kind = Number::kSigned;
        num.i = v == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(v);
        return num;
      }
    }
    // Too large for 64 bits: held as a double.
  }
  double d = 0;
  auto r = std::from_chars(text_.data() + start, text_.data() + i, d);
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow towards zero is harmless; overflow to infinity is not a JSON number.
    bool tiny = false;
    // from_chars gives the same error at both ends of the range, so the exponent's sign decides:
    // "1e-400" becomes 0.0 and "1e400" fails.
    for (size_t k = start; k < i; ++k) {
      if (text_[k] == 'e' || text_[k] == 'E') {
        tiny = k + 1 < i && text_[k + 1] == '-';
        break;
      }
    }
    if (!tiny) return fail(error("number out of range"));
    d = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    return fail(error("invalid number"));
  }
  num.kind = Number::kFloat;
  num.f = d;
  return num;
}

// Needs pos_ on the first letter, so callers peek first. On a mismatch pos_ moves to the first
// byte that differs: "trux" is reported at the x, column 4, and "tru" as input that ended. A
// letter after the literal is left for the next read to refuse.
Result<void> TextReader::expect_literal(std::string_view lit) {
  if (text_.substr(pos_, lit.size()) != lit) {
    size_t i = 0;
    while (pos_ + i < text_.size() && i < lit.size() && text_[pos_ + i] == lit[i])
      ++i;
    pos_ += i;
    return fail(pos_ >= text_.size() ? error("EOF while parsing a value") : error_next("expected ident"));
  }
  pos_ += lit.size();
  return {};
}

Result<bool> TextReader::read_bool() {
  char c = peek();
  if (c == 't') {
    if (auto r = expect_literal("true"); !r) return fail(r.error());
    return true;
  }
  if (c == 'f') {
    if (auto r = expect_literal("false"); !r) return fail(r.error());
    return false;
  }
  return fail(error_next("expected a boolean"));
}

Result<void> TextReader::read_null() {
  if (peek() != 'n') return fail(error_next("expected null"));
  return expect_literal("null");
}

Result<Json> TextReader::read_value() {
  Json out;
  if (auto r = read_value_into(out); !r) return fail(std::move(r.error()));
  return out;
}

// Fills out in place, so nested values are built directly in their parent. A failure may leave out
// partly filled; read_value returns the error alone.
Result<void> TextReader::read_value_into(Json& out) {
  char c = peek();
  switch (c) {
    case '{': {
      if (auto r = enter(); !r) return r;
      out = Json(Json::value_t::object);
      std::string key;
      bool first = true;
      for (;;) {
        auto more = next_key(key, first);
        if (!more) return fail(more.error());
        if (!*more) return {};
        // First position, last value.
        if (auto r = read_value_into(out[key]); !r) return r;
      }
    }
    case '[': {
      if (auto r = enter(); !r) return r;
      // A fresh array replaces what the slot held. For a repeated key, as in {"a":[1],"a":[2]},
      // the second array's elements would otherwise be added to the first.
      out = Json(Json::value_t::array);
      bool first = true;
      for (;;) {
        auto more = next_element(first);
        if (!more) return fail(more.error());
        if (!*more) return {};
        out.emplace_back();
        if (auto r = read_value_into(out.back()); !r) return r;
      }
    }
    case '"': {
      ++pos_;
      std::string s;
      if (auto r = parse_string_body(s); !r) return fail(r.error());
      out = std::move(s);
      return {};
    }
    case 't':
    case 'f': {
      auto b = read_bool();
      if (!b) return fail(b.error());
      out = *b;
      return {};
    }
    case 'n': {
      if (auto r = read_null(); !r) return fail(r.error());
      out = nullptr;
      return {};
    }
    case '\0':
      // Tells a real NUL byte from the end of the text, which peek shows alike.
      if (pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
      return fail(error_next("expected value"));
    default: {
      if (c != '-' && !is_digit(c)) return fail(error_next("expected value"));
      auto num = read_number();
      if (!num) return fail(num.error());
      switch (num->kind) {
        case Number::kUnsigned:
          out = num->u;
          return {};
        case Number::kSigned:
          out = num->i;
          return {};
        case Number::kFloat:
          out = num->f;
          return {};
      }
      out = Json();
      return {};
    }
  }
}

// Takes the same path as read_value_into and applies the same checks, but builds no Json. Keys are
// still decoded, because next_key needs somewhere to put them.
Result<void> TextReader::skip_value() {
  char c = peek();
  switch (c) {
    case '{': {
      if (auto r = enter(); !r) return r;
      std::string key;
      bool first = true;
      for (;;) {
        auto more = next_key(key, first);
        if (!more) return fail(more.error());
        if (!*more) return {};
        if (auto r = skip_value(); !r) return r;
      }
    }
    case '[': {
      if (auto r = enter(); !r) return r;
      bool first = true;
      for (;;) {
        auto more = next_element(first);
        if (!more) return fail(more.error());
        if (!*more) return {};
        if (auto r = skip_value(); !r) return r;
      }
    }
    case '"':
      ++pos_;
      return skip_string_body();
    case 't':
      return expect_literal("true");
    case 'f':
      return expect_literal("false");
    case 'n':
      return expect_literal("null");
    default: {
      if (c == '\0' && pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
      if (c != '-' && !is_digit(c)) return fail(error_next("expected value"));
      auto num = read_number();
      if (!num) return fail(num.error());
      return {};
    }
  }
}

// Consumes the value it describes, and reads even a container to its end, so broken JSON gives a
// syntax error in place of a description. The wording matches that of describe() for a Json.
Result<std::string> TextReader::describe_next() {
  char c = peek();
  switch (c) {
    case '{':
      if (auto r = skip_value(); !r) return fail(r.error());
      return std::string("map");
    case '[':
      if (auto r = skip_value(); !r) return fail(r.error());
      return std::string("sequence");
    case '"': {
      std::string s;
      if (auto r = read_string(s); !r) return fail(r.error());
      return describe_string(s);
    }
    case 't':
    case 'f': {
      auto b = read_bool();
      if (!b) return fail(b.error());
      return std::string(*b ? "boolean `true`" : "boolean `false`");
    }
    case 'n':
      if (auto r = read_null(); !r) return fail(r.error());
      return std::string("null");
    default: {
      if (c == '\0' && pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
      if (c != '-' && !is_digit(c)) return fail(error_next("expected value"));
      auto num = read_number();
      if (!num) return fail(num.error());
      return num->describe();
    }
  }
}

// Call it after the last value; only whitespace may remain. "1 2" fails at the 2.
Result<void> TextReader::finish() {
  skip_ws();
  if (pos_ < text_.size()) return fail(error_next("trailing characters"));
  return {};
}

Result<Json> parse(std::string_view text) {
  TextReader reader(text);
  auto v = reader.read_value();
  if (!v) return v;
  if (auto r = reader.finish(); !r) return fail(r.error());
  return v;
}

}  // namespace base::json
