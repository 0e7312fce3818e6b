/*
 * Replaces, adds or removes one entry of the mcp_servers table in a TOML text while copying the
 * other statements as they were written. Parsing yields two views of the same text: the toml++
 * tree, which gives values, and a list of units from a small lexer, which gives the place of each
 * statement. An edit marks the units the entry owns, builds the new entry as a tree and as text,
 * and joins it with the kept units. The result is parsed again and compared with both trees before
 * it is returned; the document itself does not change.
 */
#include "corvenzo/toml_edit/toml_edit.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "corvenzo/toml_edit/toml.hpp"

#include "base/unicode.hpp"
#include "toml_edit/compare.hpp"

namespace corvenzo::toml_edit {

// Used when the given text is not UTF-8 or not TOML, or holds something else where a table is
// expected.
const base::ErrorKind unreadable{"toml_edit.unreadable"};
// Used when the text is valid but its layout cannot be followed, our name is already taken, or the
// edited text fails the comparison at the end.
const base::ErrorKind check_failed{"toml_edit.check_failed"};

namespace {

constexpr std::string_view kServers = "mcp_servers";
// A new entry is written under this name, whatever the replaced one was called, so replacing can
// also rename.
constexpr std::string_view kOurName = "corvenzo";

using Path = std::vector<std::string>;

// ---- lexer
// ------------------------------------------------------------------------------------------------- The lexer
// runs only on text toml++ has accepted, so it follows the grammar without judging it; where it still cannot
// follow, the edit fails rather than guessing.

enum class UnitKind : uint8_t { Blank, Comment, Header, KeyValue };
// Only inline tables are told apart, because the entry or its keys may be members of one; other
// values need just their extent.
enum class ValueKind : uint8_t { Other, InlineTable };

struct Member;
struct Value {
  // Offsets into the whole document text, the end being one past the last byte. No text is copied,
  // so they hold only while that text is unchanged.
  size_t begin = 0, end = 0;
  ValueKind kind = ValueKind::Other;
  std::vector<Member> members;  // of an inline table
};
struct Member {
  Path keys;
  size_t begin = 0, end = 0;  // from the first key to the end of the value
  Value value;
};

// One line of the file, or one statement with the lines its value spans, with its line break.
struct Unit {
  // Units follow each other without gaps: each begins where the one before ended. Copying all of
  // them in order gives back the text after the byte order mark, which is what lets an edit work
  // by leaving units out.
  size_t begin = 0, end = 0;
  UnitKind kind = UnitKind::Blank;
  bool array_header = false;
  Path keys;  // header: the table's path; key/value: the keys relative to the table
  Value value;
};

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A cursor over the text: each reading method moves the position past what it read, and returns
// false when it cannot follow. After a false the position and the partly filled output have no
// use.
class Lexer {
 public:
  Lexer(std::string_view s, size_t start) : s_(s), p_(start) {}

  // Each round adds one unit and reads at least one byte, so the loop ends. The first character
  // after the blanks decides the kind of unit.
  bool run(std::vector<Unit>& units) {
    while (p_ < s_.size()) {
      Unit& u = units.emplace_back();
      u.begin = p_;
      skip_ws();
      // A last line of blanks alone, with no line break, still becomes a unit, so its bytes are
      // not lost.
      if (p_ >= s_.size()) {
        u.kind = UnitKind::Blank;
      } else if (at_line_break()) {
        skip_line_break();
        u.kind = UnitKind::Blank;
      } else if (peek() == '#') {
        u.kind = UnitKind::Comment;
        if (!end_of_line()) return false;
      } else if (peek() == '[') {
        u.kind = UnitKind::Header;
        ++p_;
        // The second bracket must follow the first directly; a blank between them would make the
        // key fail.
        if (peek() == '[') {
          u.array_header = true;
          ++p_;
        }
        skip_ws();
        if (!key(u.keys)) return false;
        skip_ws();
        if (peek() != ']') return false;
        ++p_;
        if (u.array_header) {
          if (peek() != ']') return false;
          ++p_;
        }
        if (!end_of_line()) return false;
      } else {
        u.kind = UnitKind::KeyValue;
        if (!key(u.keys)) return false;
        skip_ws();
        if (peek() != '=') return false;
        ++p_;
        skip_ws();
        if (!value(u.value)) return false;
        if (!end_of_line()) return false;
      }
      u.end = p_;
    }
    return true;
  }

 private:
  // Gives a zero byte past the end, so lookahead needs no bounds check: no caller tests for that
  // value, and the comparison just fails.
  char peek(size_t k = 0) const { return p_ + k < s_.size() ? s_[p_ + k] : '\0'; }
  void skip_ws() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t'))
      ++p_;
  }
  // A carriage return counts only together with a line feed.
  bool at_line_break() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }
  // Call only at a line break, since a carriage return is taken to have its line feed after it.
  void skip_line_break() { p_ += peek() == '\r' ? 2 : 1; }
  void skip_comment() {
    if (peek() != '#') return;
    while (p_ < s_.size() && !at_line_break())
      ++p_;
  }
  // Inside arrays (and, leniently, inline tables): blanks, line breaks and comments.
  void skip_space() {
    for (;;) {
      skip_ws();
      if (at_line_break()) {
        skip_line_break();
      } else if (peek() == '#') {
        skip_comment();
      } else {
        return;
      }
    }
  }
  // The rest of a line after a statement: blanks, a comment, the line break (none at the end of the text).
  bool end_of_line() {
    skip_ws();
    skip_comment();
    if (p_ >= s_.size()) return true;
    if (!at_line_break()) return false;
    skip_line_break();
    return true;
  }

  // Reads a dotted key into its decoded parts: a."b.c".d gives the three parts a, b.c and d.
  bool key(Path& out) {
    for (;;) {
      std::string& part = out.emplace_back();
      if (!simple_key(part)) return false;
      size_t mark = p_;
      skip_ws();
      if (peek() != '.') {
        // Blanks after the last part are given back, so the key ends at its own last character.
        p_ = mark;
        return true;
      }
      ++p_;
      skip_ws();
    }
  }

  // Quotes and escapes are resolved here, so a quoted and a bare spelling of the same name compare
  // equal when the entry is looked for. A quoted key may be empty, a bare one may not.
  bool simple_key(std::string& out) {
    char c = peek();
    if (c == '"') {
      ++p_;
      while (p_ < s_.size() && s_[p_] != '"') {
        if (s_[p_] == '\\') {
          if (!escape(out)) return false;
        } else {
          out.push_back(s_[p_++]);
        }
      }
      if (p_ >= s_.size()) return false;
      ++p_;
      return true;
    }
    if (c == '\'') {
      ++p_;
      size_t start = p_;
      while (p_ < s_.size() && s_[p_] != '\'')
        ++p_;
      if (p_ >= s_.size()) return false;
      out.assign(s_.substr(start, p_ - start));
      ++p_;
      return true;
    }
    size_t start = p_;
    while (p_ < s_.size() && is_bare_key_char(s_[p_]))
      ++p_;
    if (p_ == start) return false;
    out.assign(s_.substr(start, p_ - start));
    return true;
  }

  // One escape of a basic string, at its backslash.
  bool escape(std::string& out) {
    // At the end of the text the lookahead gives a zero byte, which falls to the default case and
    // fails.
    ++p_;
    char c = peek();
    ++p_;
    switch (c) {
      case 'b':
        out.push_back('\b');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 'e':
        out.push_back('\x1b');
        return true;
      case '"':
        out.push_back('"');
        return true;
      case '\\':
        out.push_back('\\');
        return true;
      case 'x':
        return hex(out, 2);
      case 'u':
        return hex(out, 4);
      case 'U':
        return hex(out, 8);
      default:
        return false;
    }
  }
  bool hex(std::string& out, size_t digits) {
    if (p_ + digits > s_.size()) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < digits; ++i) {
      char c = s_[p_ + i];
      uint32_t d;
      if (c >= '0' && c <= '9') {
        d = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
      v = v * 16 + d;
    }
    p_ += digits;
    // Surrogates and numbers above the last code point have no UTF-8 form.
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    base::unicode::append_utf8(out, static_cast<char32_t>(v));
    return true;
  }

  // Skips a string of `quote` starting here; multi-line when the quote is tripled.
  bool string(char quote) {
    // Only the end of the string matters, so nothing is decoded. A backslash is special in double
    // quotes only; in single quotes it is plain content.
    bool basic = quote == '"';
    if (peek(1) == quote && peek(2) == quote) {
      p_ += 3;
      for (;;) {
        if (p_ >= s_.size()) return false;
        char c = s_[p_];
        if (basic && c == '\\') {
          // Passing the backslash and the next byte together keeps an escaped quote from closing
          // the string. This may step beyond the text, which the check at the top of the loop
          // catches.
          p_ += 2;
        } else if (c == quote && peek(1) == quote && peek(2) == quote) {
          // In """a""""" the first three quotes after the letter are found as the end, and the two
          // left over are taken here, as the content is a"".
          p_ += 3;
          // Up to two more quotes belong to the content.
          for (int extra = 0; extra < 2 && peek() == quote; ++extra)
            ++p_;
          return true;
        } else {
          ++p_;
        }
      }
    }
    ++p_;
    for (;;) {
      if (p_ >= s_.size() || s_[p_] == '\n') return false;
      char c = s_[p_];
      if (basic && c == '\\') {
        p_ += 2;
      } else if (c == quote) {
        ++p_;
        return true;
      } else {
        ++p_;
      }
    }
  }

  // Finds the extent of one value, calling itself for arrays and inline tables. Both loops test
  // for the closing bracket after each comma, so a trailing comma is accepted.
  bool value(Value& v) {
    v.begin = p_;
    char c = peek();
    if (c == '"' || c == '\'') {
      if (!string(c)) return false;
    } else if (c == '[') {
      ++p_;
      for (;;) {
        skip_space();
        if (peek() == ']') break;
        // An element is read only to get past it. Tables inside an array are therefore not
        // recorded as members.
        Value element;
        if (!value(element)) return false;
        skip_space();
        if (peek() == ',') {
          ++p_;
        } else if (peek() != ']') {
          return false;
        }
      }
      ++p_;
    } else if (c == '{') {
      v.kind = ValueKind::InlineTable;
      ++p_;
      for (;;) {
        skip_space();
        if (peek() == '}') break;
        // Reading the nested value grows the member's own list, not this one, so the reference
        // stays valid.
        Member& m = v.members.emplace_back();
        m.begin = p_;
        if (!key(m.keys)) return false;
        skip_ws();
        if (peek() != '=') return false;
        ++p_;
        skip_ws();
        if (!value(m.value)) return false;
        // Taken before the space is skipped, so blanks, comments and the comma count as the
        // separator between members, which an edit copies along.
        m.end = p_;
        skip_space();
        if (peek() == ',') {
          ++p_;
        } else if (peek() != '}') {
          return false;
        }
      }
      ++p_;
    } else {
      // Numbers, booleans, dates and times; a date and a time may be separated by one space.
      auto scalar_end = [&] {
        while (p_ < s_.size()) {
          char d = s_[p_];
          if (d == ' ' || d == '\t' || d == ',' || d == ']' || d == '}' || d == '#' || d == '\r' || d == '\n')
            break;
          ++p_;
        }
      };
      scalar_end();
      std::string_view token = s_.substr(v.begin, p_ - v.begin);
      // In 2024-05-01 10:30:00 the first scan stops at the blank with ten characters, dashes at 4
      // and 7, and two digits and a colon ahead, so a second scan takes the time. Without it the
      // value would end at the date and the rest of the line would not be understood. A T between
      // the two does not stop the scan.
      if (token.size() == 10 && token[4] == '-' && token[7] == '-' && peek() == ' ' && is_digit(peek(1)) &&
          is_digit(peek(2)) && peek(3) == ':') {
        ++p_;
        scalar_end();
      }
      // An empty token means that no value stands here.
      if (p_ == v.begin) return false;
    }
    v.end = p_;
    return true;
  }

  std::string_view s_;
  size_t p_;
};

// ---- writing values
// ----------------------------------------------------------------------------------------

void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char ch : s) {
    // Without the cast, bytes of multi-byte characters could be negative where char is signed, and
    // would be escaped as control characters.
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789ABCDEF";
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// An empty key and one with other characters must be quoted: a b is written as "a b".
void write_key(std::string& out, std::string_view k) {
  if (!k.empty() && std::all_of(k.begin(), k.end(), is_bare_key_char)) {
    out += k;
  } else {
    write_string(out, k);
  }
}

// Pads with zeros on the left and never cuts: 7 at width 2 gives 07, while 123 stays 123.
void write_digits(std::string& out, unsigned v, int width) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  for (int n = static_cast<int>(r.ptr - buf); n < width; ++n)
    out.push_back('0');
  out.append(buf, r.ptr);
}

void write_date(std::string& out, const toml::date& d) {
  write_digits(out, d.year, 4);
  out.push_back('-');
  write_digits(out, d.month, 2);
  out.push_back('-');
  write_digits(out, d.day, 2);
}

void write_time(std::string& out, const toml::time& t) {
  write_digits(out, t.hour, 2);
  out.push_back(':');
  write_digits(out, t.minute, 2);
  out.push_back(':');
  write_digits(out, t.second, 2);
  if (t.nanosecond != 0) {
    std::string frac;
    // Padding to nine digits first keeps the zeros that count: 5000000 nanoseconds become
    // 005000000 and, with the trailing zeros gone, .005. The value is not zero here, so the
    // trimming loop stops at a digit.
    write_digits(frac, t.nanosecond, 9);
    while (frac.back() == '0')
      frac.pop_back();
    out.push_back('.');
    out += frac;
  }
}

// Key order of the entry as the file had it: each path (relative to the entry) to the rank of its first
// appearance; keys of no rank come after, by name.
using Order = std::map<Path, int>;

// Declared ahead because tables and values write each other. The path says where the node sits
// inside the entry; it is extended for each nested key and restored afterwards.
void write_value(std::string& out, const toml::node& n, Path& path, const Order& order);

// Writes the table on one line, its keys sorted by their rank in the order map. The collected
// pointers refer to keys inside the table, which must not change meanwhile.
void write_inline_table(std::string& out, const toml::table& t, Path& path, const Order& order) {
  std::vector<std::pair<int, const toml::key*>> keys;
  for (auto&& [k, v] : t) {
    path.push_back(std::string(k.str()));
    auto it = order.find(path);
    path.pop_back();
    keys.emplace_back(it == order.end() ? INT_MAX : it->second, &k);
  }
  // toml++ iterates a table by name, and the stable sort keeps that order among keys without a
  // rank.
  std::stable_sort(keys.begin(), keys.end(), [](auto& a, auto& b) { return a.first < b.first; });
  if (keys.empty()) {
    out += "{}";
    return;
  }
  out += "{ ";
  bool first = true;
  for (auto& [rank, k] : keys) {
    if (!first) out += ", ";
    first = false;
    write_key(out, k->str());
    out += " = ";
    path.push_back(std::string(k->str()));
    write_value(out, *t.get(k->str()), path, order);
    path.pop_back();
  }
  out += " }";
}

// Writes a value so that reading it again gives the same type and the same value, which the
// comparison at the end of an edit demands.
void write_value(std::string& out, const toml::node& n, Path& path, const Order& order) {
  switch (n.type()) {
    case toml::node_type::string:
      write_string(out, n.as_string()->get());
      break;
    case toml::node_type::integer: {
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, n.as_integer()->get());
      out.append(buf, r.ptr);
      break;
    }
    case toml::node_type::floating_point: {
      double d = n.as_floating_point()->get();
      if (std::isnan(d)) {
        out += std::signbit(d) ? "-nan" : "nan";
      } else if (std::isinf(d)) {
        out += d < 0 ? "-inf" : "inf";
      } else {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, d);
        std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
        out += text;
        // to_chars gives 3 for 3.0, which would read back as an integer; adding .0 keeps it a
        // float. A text like 1e+20 already has an exponent and stays.
        if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
      }
      break;
    }
    case toml::node_type::boolean:
      out += n.as_boolean()->get() ? "true" : "false";
      break;
    case toml::node_type::date:
      write_date(out, n.as_date()->get());
      break;
    case toml::node_type::time:
      write_time(out, n.as_time()->get());
      break;
    case toml::node_type::date_time: {
      const toml::date_time& dt = n.as_date_time()->get();
      write_date(out, dt.date);
      out.push_back('T');
      write_time(out, dt.time);
      // Without an offset it is a local date and time, and nothing is added.
      if (dt.offset) {
        int minutes = dt.offset->minutes;
        if (minutes == 0) {
          out.push_back('Z');
        } else {
          out.push_back(minutes < 0 ? '-' : '+');
          // The sign is already written, so the division works on a positive number: -330 minutes
          // give 330 / 60 = 5 and 330 % 60 = 30, thus -05:30.
          auto m = static_cast<unsigned>(minutes < 0 ? -minutes : minutes);
          write_digits(out, m / 60, 2);
          out.push_back(':');
          write_digits(out, m % 60, 2);
        }
      }
      break;
    }
    case toml::node_type::array: {
      const toml::array& a = *n.as_array();
      out.push_back('[');
      // Inside arrays no order is kept: tables there are written by name.
      Path inner;
      bool first = true;
      for (const toml::node& e : a) {
        if (!first) out += ", ";
        first = false;
        write_value(out, e, inner, Order{});
      }
      out.push_back(']');
      break;
    }
    case toml::node_type::table:
      write_inline_table(out, *n.as_table(), path, order);
      break;
    case toml::node_type::none:
      break;
  }
}

base::unexpected<base::Error> fail_unreadable(std::string message) {
  return base::unexpected<base::Error>(base::Error(std::move(message), unreadable));
}
base::unexpected<base::Error> fail_check(std::string message) {
  return base::unexpected<base::Error>(base::Error(std::move(message), check_failed));
}

// True for the path a.b and whatever lies below it, so a subtable header of the entry matches,
// while a header of a alone does not.
bool starts_with(const Path& p, std::string_view a, std::string_view b) {
  return p.size() >= 2 && p[0] == a && p[1] == b;
}

}  // namespace

// ---- the document
// ------------------------------------------------------------------------------------------

struct Document::Impl {
  // The units hold offsets into this string, so it must not change once they are built.
  std::string text;
  // Length of the byte order mark at the start: 3, or 0 without one.
  size_t bom = 0;
  std::vector<Unit> units;
  toml::table root;
  // Used for the lines an edit adds, so that they match the file.
  std::string line_break = "\n";
};

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The special members are defined here because the unique_ptr needs the complete Impl to destroy
// it. A document that was moved from holds no Impl and must not be used.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

const std::string& Document::text() const {
  return impl_->text;
}

// The order of the checks matters: the lexer relies on text that toml++ has accepted, and toml++
// gets only valid UTF-8.
base::Result<Document> Document::parse(std::string text) {
  if (!base::unicode::is_valid_utf8(text)) return fail_unreadable("The configuration is not UTF-8 text");
  auto impl = std::make_unique<Impl>();
  impl->text = std::move(text);
  // Taken from the stored string, after the move, because the parameter no longer holds the text.
  std::string_view s = impl->text;
  toml::parse_result parsed = toml::parse(s);
  if (!parsed) {
    const toml::parse_error& e = parsed.error();
    return fail_unreadable("The configuration is not TOML (line " + std::to_string(e.source().begin.line) +
                           ", column " + std::to_string(e.source().begin.column) +
                           "): " + std::string(e.description()));
  }
  impl->root = std::move(parsed.table());
  if (s.starts_with("\xEF\xBB\xBF")) impl->bom = 3;
  // The lexer starts after the byte order mark, whose bytes it would otherwise take for a broken
  // key.
  if (!Lexer(s, impl->bom).run(impl->units))
    return fail_check("The configuration's layout could not be followed");
  size_t lf = s.find('\n');
  // The first line break decides for the whole file; a text without one gets a plain line feed.
  if (lf != std::string_view::npos && lf > 0 && s[lf - 1] == '\r') impl->line_break = "\r\n";
  return Document(std::move(impl));
}

// Answers from the parsed tree, so it does not matter how the entry is laid out. A missing entry
// is an empty result, an entry that is not a table is an error, and a field of another type is
// passed over as if it were absent.
base::Result<std::optional<EntryValues>> Document::entry(std::string_view name) const {
  const toml::node* servers = impl_->root.get(kServers);
  if (!servers) return std::optional<EntryValues>();
  if (!servers->is_table()) return fail_unreadable("mcp_servers is not a table");
  const toml::node* entry = servers->as_table()->get(name);
  if (!entry) return std::optional<EntryValues>();
  if (!entry->is_table()) return fail_unreadable("mcp_servers." + std::string(name) + " is not a table");
  const toml::table& t = *entry->as_table();
  EntryValues values;
  if (auto* command = t.get_as<std::string>("command")) values.command = command->get();
  if (auto* env = t.get_as<toml::table>("env")) {
    // The current variable wins; the other is read only when this one is missing or not a string.
    if (auto* path = env->get_as<std::string>("CORVENZO_DB_PATH")) {
      values.archive_path = path->get();
    } else if (auto* old = env->get_as<std::string>("QUILLPOST_DB_PATH")) {
      values.archive_path = old->get();
    }
  }
  if (auto* enabled = t.get_as<bool>("enabled")) values.enabled = enabled->get();
  return std::optional<EntryValues>(std::move(values));
}

// Returns the edited text. The name picks the entry to take out; without a name, or when no such
// entry exists, a mode that inserts just adds one. Unlink only removes. Link sets the command, the
// archive path and the enabled flag, while Migrate leaves an existing enabled flag and an existing
// current path alone.
base::Result<std::string> Document::edit(std::optional<std::string_view> name, Mode mode,
                                         std::string_view command, std::string_view archive_path) const {
  const Impl& d = *impl_;
  const std::string_view text = d.text;
  const toml::table* servers = nullptr;
  if (const toml::node* node = d.root.get(kServers)) {
    if (!node->is_table()) return fail_unreadable("mcp_servers is not a table");
    servers = node->as_table();
  }
  const toml::table* removed = nullptr;
  if (name && servers) {
    if (const toml::node* node = servers->get(*name)) {
      if (!node->is_table()) return fail_unreadable("mcp_servers." + std::string(*name) + " is not a table");
      removed = node->as_table();
    }
  }
  const bool insert = mode != Mode::Unlink;
  // Removing an entry that is not there gives the text back unchanged.
  if (!removed && !insert) return std::string(text);
  // Writing our name a second time would clash, unless the entry that holds it is the very one
  // being replaced.
  if (insert && servers && servers->contains(kOurName) && !(removed && *name == kOurName)) {
    return fail_check("mcp_servers already holds another entry named corvenzo");
  }

  // Which units the entry owns, which belong to the rest of mcp_servers, and the key order of the entry.
  const size_t n = d.units.size();
  // Marks the units left out of the output. The second list marks the kept lines of other
  // mcp_servers content, which later decide where a new header may go.
  std::vector<char> gone(n, 0);
  std::vector<char> belongs(n, 0);
  Order order;
  int rank = 0;
  // Ranks each prefix of the path, and the first appearance wins: env.A gives env rank 0 and env.A
  // rank 1, then env.B leaves env at 0 and gets 2.
  auto record = [&](const Path& rel) {
    Path prefix;
    for (const std::string& k : rel) {
      prefix.push_back(k);
      if (order.emplace(prefix, rank).second) ++rank;
    }
  };
  // Ranks the members of an inline table and goes down into nested ones. The lambda is handed
  // itself as an argument because it cannot name itself.
  auto record_inline = [&](auto& self, Path rel, const Value& v) -> void {
    for (const Member& m : v.members) {
      Path p = rel;
      p.insert(p.end(), m.keys.begin(), m.keys.end());
      record(p);
      if (m.value.kind == ValueKind::InlineTable) self(self, p, m.value);
    }
  };
  // Set when the file has mcp_servers = { ... } as one statement. The entry then has no units of
  // its own, and the statement's members are rewritten instead.
  const Unit* inline_servers = nullptr;
  {
    // The path of the latest header; null before the first one, where keys belong to the root.
    const Path* table = nullptr;
    static const Path kRoot;
    bool table_owned = false;
    bool table_servers = false;
    for (size_t i = 0; i < n; ++i) {
      const Unit& u = d.units[i];
      if (u.kind == UnitKind::Header) {
        table = &u.keys;
        table_owned = name && starts_with(u.keys, kServers, *name);
        table_servers = u.keys[0] == kServers;
        // Only headers and key lines are marked as gone, so comments within the entry's tables
        // stay in the output.
        if (table_owned) {
          gone[i] = 1;
          // Dropping the first two parts makes the path relative to the entry: [mcp_servers.x.env]
          // is recorded as env, and the entry's own header as nothing.
          record(Path(u.keys.begin() + 2, u.keys.end()));
        } else if (table_servers) {
          belongs[i] = 1;
        }
      } else if (u.kind == UnitKind::KeyValue) {
        const Path& base_path = table ? *table : kRoot;
        if (table_owned) {
          gone[i] = 1;
          Path rel(base_path.begin() + 2, base_path.end());
          rel.insert(rel.end(), u.keys.begin(), u.keys.end());
          record(rel);
          if (u.value.kind == ValueKind::InlineTable) record_inline(record_inline, rel, u.value);
          continue;
        }
        // The full path finds entries without a header too, such as mcp_servers.x.command at the
        // root or x = { ... } under [mcp_servers].
        Path abs = base_path;
        abs.insert(abs.end(), u.keys.begin(), u.keys.end());
        if (abs[0] != kServers) continue;
        if (abs.size() == 1) {
          // mcp_servers = { ... }: the entry, if any, is among its members.
          inline_servers = &u;
          continue;
        }
        if (name && abs[1] == *name) {
          gone[i] = 1;
          Path rel(abs.begin() + 2, abs.end());
          record(rel);
          if (u.value.kind == ValueKind::InlineTable) record_inline(record_inline, rel, u.value);
        } else {
          belongs[i] = 1;
        }
      }
    }
  }

  // The new entry: the removed one with the connector's keys set in place, missing ones added at its end.
  std::string entry_text;
  toml::table expected;
  if (insert) {
    // Starting from a copy keeps keys of the entry that are not handled here.
    if (removed) expected = *removed;
    // A key the file already had keeps its rank and so its place; a new one gets the next rank and
    // goes last.
    auto rank_of_new = [&](const Path& p) {
      if (order.emplace(p, rank).second) ++rank;
    };
    // This must run before the connector's keys are ranked, or those would come ahead of the order
    // the file had.
    if (inline_servers && name) {
      for (const Member& m : inline_servers->value.members) {
        if (m.keys[0] != *name) continue;
        Path rel(m.keys.begin() + 1, m.keys.end());
        record(rel);
        if (m.value.kind == ValueKind::InlineTable) record_inline(record_inline, rel, m.value);
      }
    }
    expected.insert_or_assign("command", toml::value<std::string>(std::string(command)));
    rank_of_new({"command"});
    if (mode == Mode::Link) {
      expected.insert_or_assign("enabled", true);
      rank_of_new({"enabled"});
    }
    expected.insert_or_assign("args", toml::array{});
    rank_of_new({"args"});
    toml::table env;
    if (const toml::node* old_env = expected.get("env")) {
      // An env of another type stops the edit, as replacing it would lose what it held.
      if (!old_env->is_table()) return fail_unreadable("The entry's env is not a table");
      env = *old_env->as_table();
    }
    std::optional<std::string> earlier;
    // Read before the key is erased on the next line.
    if (auto* old = env.get_as<std::string>("QUILLPOST_DB_PATH")) earlier = old->get();
    env.erase("QUILLPOST_DB_PATH");
    if (mode == Mode::Link || !env.contains("CORVENZO_DB_PATH")) {
      // Link takes the given path in any case. Migrate gets here only when the current variable is
      // absent; it then prefers the value of the erased one and falls back to the given path.
      std::string value = mode == Mode::Migrate && earlier ? *earlier : std::string(archive_path);
      env.insert_or_assign("CORVENZO_DB_PATH", toml::value<std::string>(std::move(value)));
    }
    rank_of_new({"env"});
    rank_of_new({"env", "CORVENZO_DB_PATH"});
    env.is_inline(true);
    expected.insert_or_assign("env", std::move(env));

    Path path;
    // Inside an inline table the entry has to be a single member. Otherwise it gets one header and
    // one line per key, with nested tables written inline, so no further header is needed.
    if (inline_servers) {
      write_key(entry_text, kOurName);
      entry_text += " = ";
      write_inline_table(entry_text, expected, path, order);
    } else {
      std::vector<std::pair<int, std::string>> keys;
      for (auto&& [k, v] : expected) {
        auto it = order.find(Path{std::string(k.str())});
        keys.emplace_back(it == order.end() ? INT_MAX : it->second, std::string(k.str()));
      }
      std::stable_sort(keys.begin(), keys.end(), [](auto& a, auto& b) { return a.first < b.first; });
      entry_text += "[";
      write_key(entry_text, kServers);
      entry_text += ".";
      write_key(entry_text, kOurName);
      entry_text += "]";
      entry_text += d.line_break;
      for (auto& [r, k] : keys) {
        write_key(entry_text, k);
        entry_text += " = ";
        path.assign(1, k);
        write_value(entry_text, *expected.get(k), path, order);
        entry_text += d.line_break;
      }
    }
  }

  std::string out;
  out.reserve(text.size() + entry_text.size() + 8);
  out.append(text.substr(0, d.bom));
  if (inline_servers) {
    // Rewrite the members of the inline table, keeping each kept member and the separators that follow it.
    const Value& v = inline_servers->value;
    const std::vector<Member>& members = v.members;
    // The entry may be spread over several members, such as x.command and x.args, so each member
    // is judged by its first key.
    std::vector<size_t> kept;
    for (size_t i = 0; i < members.size(); ++i) {
      if (!(name && members[i].keys[0] == *name)) kept.push_back(i);
    }
    std::string table = "{";
    if (kept.empty()) {
      if (insert) table += " " + entry_text + " ";
    } else {
      // The space after the brace is kept even if the first member goes.
      table.append(text.substr(v.begin + 1, members[0].begin - v.begin - 1));
      for (size_t j = 0; j < kept.size(); ++j) {
        const Member& m = members[kept[j]];
        table.append(text.substr(m.begin, m.end - m.begin));
        if (j + 1 < kept.size()) {
          // The separator is the text up to the next member of the original, kept or not. Taking x
          // out of { a = 1, x = 2, b = 3 } writes a = 1, then the comma and blank that followed
          // it, then b = 3.
          const Member& next = members[kept[j] + 1];
          table.append(text.substr(m.end, next.begin - m.end));
        }
      }
      if (insert) table += ", " + entry_text;
      const Member& last = members.back();
      // Ends just before the closing brace, which is added by itself below.
      table.append(text.substr(last.end, v.end - 1 - last.end));
    }
    table += "}";
    out.append(text.substr(d.bom, v.begin - d.bom));
    out += table;
    out.append(text.substr(v.end));
  } else {
    auto blank = [&](size_t i) { return d.units[i].kind == UnitKind::Blank; };
    // An entry that had a header of its own is written back where that header was: the lines up to the next
    // remaining header were all the entry's, so no key line can fall under the new one.
    size_t in_place = n;
    for (size_t i = 0; insert && i < n; ++i) {
      if (gone[i] && d.units[i].kind == UnitKind::Header) {
        in_place = i;
        break;
      }
    }
    // Blank lines between two removed runs go with them.
    for (size_t i = 0; i < n;) {
      // Only blank lines are passed over. For a header, its keys, a blank line and a subtable
      // header of the same entry, the blank line goes too; a comment in between ends the search.
      if (!gone[i]) {
        ++i;
        continue;
      }
      size_t j = i + 1;
      while (j < n && blank(j))
        ++j;
      if (j < n && gone[j] && j > i + 1) std::fill(gone.begin() + i + 1, gone.begin() + j, 1);
      i = j;
    }
    // A removed run leaves one separation, not two: the blank lines after it go when a blank line (or the
    // start) is before it, and at the end of the text the blank lines before it go too.
    for (size_t i = 0; i < n;) {
      if (!gone[i]) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < n && gone[j])
        ++j;
      // Both neighbours keep their blank lines, so the new entry needs none of its own.
      if (i <= in_place && in_place < j) {
        // The new entry takes this run's place, between the same blank lines.
        i = j;
        continue;
      }
      size_t k = j;
      while (k < n && blank(k))
        ++k;
      if (k == n) {
        std::fill(gone.begin() + j, gone.begin() + k, 1);
        size_t b = i;
        while (b > 0 && blank(b - 1) && !gone[b - 1])
          --b;
        std::fill(gone.begin() + b, gone.begin() + i, 1);
      } else if (i == 0 || blank(i - 1)) {
        std::fill(gone.begin() + j, gone.begin() + k, 1);
      }
      i = k > j ? k : j;
    }
    // The new header goes before the header that follows the last line of mcp_servers (and before the
    // comments right above that header), so that no key line falls under it.
    size_t at = in_place;
    // Reached when the entry had no header of its own, or when there was none to replace. Unless a
    // place is found here, the entry is appended at the end.
    if (insert && in_place == n) {
      size_t last = n;
      // Looks from the end for the last kept line of the other mcp_servers content.
      for (size_t i = n; i-- > 0;) {
        if (belongs[i] && !gone[i]) {
          last = i;
          break;
        }
      }
      if (last != n) {
        for (size_t i = last + 1; i < n; ++i) {
          if (d.units[i].kind == UnitKind::Header && !gone[i]) {
            at = i;
            break;
          }
        }
        while (at < n && at > last + 1 && d.units[at - 1].kind == UnitKind::Comment && !gone[at - 1])
          --at;
      }
    }
    bool blank_before = false;
    for (size_t i = 0; i < n; ++i) {
      // Tested before the removed units are skipped, since the unit at this place may itself be
      // one of them.
      if (i == at) {
        out += entry_text;
        // A block put in front of another header gets a blank line after it, if there was one
        // before it.
        if (at != in_place && blank_before) out += d.line_break;
      }
      if (gone[i]) continue;
      const Unit& u = d.units[i];
      out.append(text.substr(u.begin, u.end - u.begin));
      blank_before = blank(i);
    }
    // Appending closes an unfinished last line first and then adds a blank line unless one is
    // there. An empty text, or one with only a byte order mark, gets neither.
    if (insert && at == n) {
      if (out.size() > d.bom) {
        if (out.back() != '\n') out += d.line_break;
        std::string_view so_far(out);
        if (!(so_far.ends_with("\n\n") || so_far.ends_with("\n\r\n"))) out += d.line_break;
      }
      out += entry_text;
    }
  }

  // Read the output back: the entry must hold what was built and everything else must be as it was.
  toml::parse_result reread = toml::parse(std::string_view(out));
  if (!reread) {
    return fail_check("The edited configuration does not read back: " +
                      std::string(reread.error().description()));
  }
  const toml::table& after = reread.table();
  // An empty name stands for nothing removed or nothing inserted.
  if (!same_outside_entry(d.root, after, name ? *name : std::string_view(),
                          insert ? kOurName : std::string_view())) {
    return fail_check("The edit changed the configuration outside the entry");
  }
  if (insert) {
    const toml::table* new_servers = after.get_as<toml::table>(kServers);
    const toml::node* written = new_servers ? new_servers->get(kOurName) : nullptr;
    // Compares values and types, not the order of keys.
    if (!written || !same_node(*written, expected)) return fail_check("The edited entry does not read back");
    // Equal values do not show a change of form, so an inline table is checked separately for
    // having stayed inline.
    if (servers && servers->is_inline() && !new_servers->is_inline()) {
      return fail_check("The inline mcp_servers table did not stay inline");
    }
  }
  return out;
}

}  // namespace corvenzo::toml_edit
