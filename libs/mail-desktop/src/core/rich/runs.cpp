/*
 * Keeps the formatting of a text as runs laid end to end from byte 0, each a length with its
 * attributes; the text itself is held elsewhere. Edits cut runs at the borders of a range with
 * split_at, change what lies between and end in normalize. Links are judged by safe_link, which
 * fits also uses to refuse stored links in another form. The JSON reader checks only the shape of
 * its input, so runs from outside need fits against their text before their lengths are relied on.
 */
#include "corvenzo/rich/runs.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <unordered_set>

#include "base/ascii.hpp"
#include "base/json.hpp"
#include "base/unicode.hpp"

namespace corvenzo::rich {

namespace json = base::json;
namespace unicode = base::unicode;

// A link change leaves the marks alone and a mark change leaves the link alone. `on_` is assigned,
// not toggled, so applying the same change twice gives the same result.
void Change::operator()(Attrs& attrs) const {
  if (kind_ == Kind::link) {
    attrs.a = link_;
    return;
  }
  switch (mark_) {
    case Mark::bold:
      attrs.b = on_;
      break;
    case Mark::italic:
      attrs.i = on_;
      break;
    case Mark::underline:
      attrs.u = on_;
      break;
    case Mark::strike:
      attrs.s = on_;
      break;
  }
}

// Empty text gets no run at all, not one of length zero, which agrees with what normalize leaves.
Runs Runs::plain(std::string_view text) {
  Runs r;
  if (!text.empty()) r.push_back(text.size(), Attrs{});
  return r;
}

size_t Runs::total() const {
  size_t sum = 0;
  for (const auto& r : runs_)
    sum += r.len;
  return sum;
}

// True only when the lengths add up to exactly the size of the text, no border falls inside a
// UTF-8 character and each link is already in the form safe_link returns. Empty text with no runs
// fits.
bool Runs::fits(std::string_view text) const {
  size_t sum = 0;
  for (const auto& r : runs_) {
    // Compared before adding so that a huge length read from outside cannot wrap the sum around.
    if (r.len > text.size() - sum) return false;
    sum += r.len;
    // Bytes of the form 10xxxxxx continue a character. In a text holding just "è" (C3 A8), a first
    // run of 1 byte is refused, since A8 & C0 is 80. The test against the text's size comes first,
    // so the byte read exists.
    if (sum != 0 && sum != text.size() && (static_cast<unsigned char>(text[sum]) & 0xC0) == 0x80)
      return false;
    // Comparing with safe_link's own result also refuses links it would have to complete, such as
    // one stored without a scheme.
    if (r.attrs.a) {
      auto safe = safe_link(*r.attrs.a);
      if (!safe || *safe != *r.attrs.a) return false;
    }
  }
  return sum == text.size();
}

// Returns the index of the run that starts at `pos`, cutting a run in two if `pos` lies inside it.
// With runs of 5 and 7 bytes, split_at(8) leaves 5, 3 and 4 and returns 2. At or past the end it
// returns the number of runs, which callers can use as an end index. Neighbours with equal
// attributes may remain, so callers normalize afterwards.
size_t Runs::split_at(size_t pos) {
  size_t start = 0;
  for (size_t k = 0; k < runs_.size(); ++k) {
    if (start == pos) return k;
    const size_t end = start + runs_[k].len;
    if (start < pos && pos < end) {
      // The second half is built before the first is shortened and before the insertion, which may
      // move the vector's elements.
      Run rest{end - pos, runs_[k].attrs};
      runs_[k].len = pos - start;
      runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(k) + 1, std::move(rest));
      return k + 1;
    }
    start = end;
  }
  return runs_.size();
}

// Changes the bytes from `start` up to but not including `end`; an empty or inverted range does
// nothing, and a range past the last run is cut there.
void Runs::apply(size_t start, size_t end, const Change& change) {
  if (start >= end) return;
  // `start` is split first: the later split lies behind it and leaves index `s` valid, whereas the
  // reverse order could shift `e`. For one run of 10 and the range 2 to 6, the pieces are 2, 4 and
  // 4, with `s` 1 and `e` 2.
  const size_t s = split_at(start);
  const size_t e = split_at(end);
  for (size_t k = s; k < e; ++k)
    change(runs_[k].attrs);
  normalize();
}

// The result counts from zero again, to go with the same slice of the text. Runs of 5 and 7 cut
// from 3 to 8 give 2 and 3. An inverted range gives no runs.
Runs Runs::slice(size_t start, size_t end) const {
  Runs out;
  size_t run_start = 0;
  for (const auto& r : runs_) {
    const size_t run_end = run_start + r.len;
    const size_t lo = std::max(run_start, start);
    const size_t hi = std::min(run_end, end);
    if (lo < hi) out.runs_.push_back(Run{hi - lo, r.attrs});
    if (run_end >= end) break;
    run_start = run_end;
  }
  out.normalize();
  return out;
}

// Replaces the runs of a byte range with `inserted`, matching the same replacement in the text,
// which is the caller's task. `inserted` must be a different object, because its iterators are
// read while this vector changes.
void Runs::splice(size_t start, size_t end, const Runs& inserted) {
  const size_t sum = total();
  start = std::min(start, sum);
  // An inverted range would make the removed span negative; it is taken as an insertion at `start`.
  end = std::max(start, std::min(end, sum));
  // As in apply, the split at `end` cannot move index `s`. For a pure insertion both calls return
  // the same index and nothing is erased.
  const size_t s = split_at(start);
  const size_t e = split_at(end);
  runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(s), runs_.begin() + static_cast<std::ptrdiff_t>(e));
  // The position is computed anew from the index, since erasing invalidated the earlier iterators.
  runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(s), inserted.runs_.begin(), inserted.runs_.end());
  normalize();
}

// Gives the attributes that hold at a position between two bytes. Marks come from the run before
// it: between 5 bold bytes and 7 plain ones the answer is bold. At position 0 they come from the
// first run, and past the end there are none.
Attrs Runs::attrs_at(size_t pos) const {
  const Run* before = nullptr;  // start < pos <= end
  const Run* at = nullptr;      // start <= pos < end
  size_t start = 0;
  for (const auto& r : runs_) {
    const size_t end = start + r.len;
    if (start < pos && pos <= end) before = &r;
    if (start <= pos && pos < end) {
      at = &r;
      break;
    }
    if (start > pos) break;
    start = end;
  }
  Attrs out;
  if (const Run* marks = before ? before : at) {
    out.b = marks->attrs.b;
    out.i = marks->attrs.i;
    out.u = marks->attrs.u;
    out.s = marks->attrs.s;
  }
  // A link counts only when the bytes on both sides carry the same one, so the position at either
  // edge of a link lies outside it. Inside a single run, `before` and `at` are the same run.
  if (before && at && before->attrs.a && at->attrs.a && *before->attrs.a == *at->attrs.a)
    out.a = before->attrs.a;
  return out;
}

// Drops empty runs and joins equal neighbours. Empty runs go first, so that those around them can
// meet: bold 3, plain 0, bold 2 becomes bold 5.
void Runs::normalize() {
  std::vector<Run> out;
  out.reserve(runs_.size());
  for (auto& r : runs_) {
    if (r.len == 0) continue;
    // Lengths read from outside can be anything; a merge that would wrap the length around keeps the runs
    // apart instead of losing bytes (such runs never fit a text anyway).
    if (!out.empty() && out.back().attrs == r.attrs && r.len <= SIZE_MAX - out.back().len) {
      out.back().len += r.len;
      continue;
    }
    out.push_back(std::move(r));
  }
  runs_ = std::move(out);
}

// ---------------------------------------------------------------------------------------------------------

namespace {

// substr stops at the end of `s`, so a string shorter than the prefix compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Returns the trimmed address with a scheme, or nothing if it is refused. An address that already
// has an accepted scheme comes back otherwise unchanged, which is what lets fits compare a stored
// link with the result.
std::optional<std::string> safe_link(std::string_view candidate) {
  const std::string_view t = unicode::trim(candidate);
  // The limit counts bytes after trimming and before a scheme is added.
  if (t.empty() || t.size() > 2048) return std::nullopt;
  if (!unicode::is_valid_utf8(t)) return std::nullopt;
  for (size_t pos = 0; pos < t.size();) {
    const char32_t c = unicode::decode_next(t, pos);
    // Refuses spaces and control characters inside the address, including DEL and the range 80 to
    // 9F.
    if (c <= 0x20 || (c >= 0x7F && c <= 0x9F)) return std::nullopt;
  }
  // Lower case serves only the comparisons; the result keeps the original letters, since paths can
  // depend on case.
  const std::string lower = base::ascii::to_lower(t);

  std::string out;
  if (starts_with(lower, "http://") || starts_with(lower, "https://") || starts_with(lower, "mailto:")) {
    out.assign(t);
  } else {
    if (lower.find("://") != std::string::npos) return std::nullopt;
    if (lower.find(':') != std::string::npos && !starts_with(lower, "www.")) return std::nullopt;
    // An "@" without a slash is read as a mail address. With a slash it is taken as part of a web
    // path.
    if (t.find('@') != std::string_view::npos && t.find('/') == std::string_view::npos) {
      out.reserve(7 + t.size());
      out.append("mailto:").append(t);
    } else {
      out.reserve(8 + t.size());
      out.append("https://").append(t);
    }
  }
  if (out.size() > 8 || starts_with(out, "mailto:")) return out;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------------
// JSON form

void write_json(std::string& out, const Runs& runs) {
  // Writes one array per run, as in [[5,{"b":true}],[7,{}]]. Marks that are off and absent links
  // are left out.
  out.push_back('[');
  bool first_run = true;
  for (const auto& r : runs.items()) {
    if (!first_run) out.push_back(',');
    first_run = false;
    out.push_back('[');
    // The largest 64-bit value has 20 digits, so the conversion always has room and `ec` needs no
    // test.
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(r.len));
    out.append(digits, end);
    out.append(",{");
    bool first = true;
    auto member = [&](std::string_view key) {
      if (!first) out.push_back(',');
      first = false;
      out.push_back('"');
      out.append(key);
      out.append("\":");
    };
    if (r.attrs.b) member("b"), out.append("true");
    if (r.attrs.i) member("i"), out.append("true");
    if (r.attrs.u) member("u"), out.append("true");
    if (r.attrs.s) member("s"), out.append("true");
    if (r.attrs.a) member("a"), json::write_string(out, *r.attrs.a);
    out.append("}]");
  }
  out.push_back(']');
}

std::string write_json(const Runs& runs) {
  std::string out;
  // Plain runs take 8 bytes ("[n,{}],"); marks and links grow it as they come.
  out.reserve(2 + runs.size() * 12);
  write_json(out, runs);
  return out;
}

namespace {

using base::fail;
using base::Result;

// Looking at the first character beforehand allows an error that names the attribute.
Result<bool> read_flag(json::TextReader& rd, std::string_view name) {
  const char c = rd.peek();
  if (c != 't' && c != 'f')
    return fail(rd.error_next("attribute \"" + std::string(name) + "\" must be a boolean"));
  return rd.read_bool();
}

// Null clears the link. A string is stored as read, without safe_link; the caller's link is
// replaced only once the whole string has been read.
Result<void> read_link(json::TextReader& rd, std::optional<std::string>& link) {
  const char c = rd.peek();
  if (c == 'n') {
    link.reset();
    return rd.read_null();
  }
  if (c != '"') return fail(rd.error_next("attribute \"a\" must be a string or null"));
  std::string s;
  if (auto r = rd.read_string(s); !r) return r;
  link = std::move(s);
  return {};
}

// Reads the named form of the attributes. Members that are absent leave `attrs` as it came in.
Result<void> read_attrs_object(json::TextReader& rd, Attrs& attrs) {
  if (auto r = rd.begin_object(); !r) return r;
  // One bit for each known name, by its slot: after "b" and "u" the value is 1 + 4 = 5, and
  // another "b" finds its bit set.
  unsigned seen = 0;
  // Members of other names are rare; they are remembered only to refuse a repeated one.
  std::unordered_set<std::string> others;
  std::string key;
  bool first = true;
  for (;;) {
    auto more = rd.next_key(key, first);
    if (!more) return fail(more.error());
    if (!*more) return {};
    int slot = -1;
    if (key.size() == 1) {
      switch (key[0]) {
        case 'b':
          slot = 0;
          break;
        case 'i':
          slot = 1;
          break;
        case 'u':
          slot = 2;
          break;
        case 's':
          slot = 3;
          break;
        case 'a':
          slot = 4;
          break;
        default:
          break;
      }
    }
    bool repeated;
    if (slot >= 0) {
      repeated = (seen >> slot) & 1u;
      seen |= 1u << slot;
    } else {
      repeated = !others.insert(key).second;
    }
    if (repeated) return fail(rd.error("duplicate attribute \"" + key + "\""));
    Result<bool> flag = false;
    switch (slot) {
      case 0:
        if (!(flag = read_flag(rd, key))) return fail(flag.error());
        attrs.b = *flag;
        break;
      case 1:
        if (!(flag = read_flag(rd, key))) return fail(flag.error());
        attrs.i = *flag;
        break;
      case 2:
        if (!(flag = read_flag(rd, key))) return fail(flag.error());
        attrs.u = *flag;
        break;
      case 3:
        if (!(flag = read_flag(rd, key))) return fail(flag.error());
        attrs.s = *flag;
        break;
      case 4:
        if (auto r = read_link(rd, attrs.a); !r) return r;
        break;
      default:
        // An unknown member is passed over with its value, so extra names do not make the runs
        // unreadable.
        if (auto r = rd.skip_value(); !r) return r;
        break;
    }
  }
}

// Reads the form that goes by position: b, i, u, s, then the link. Values may be left off at the
// end, so [] is plain and [true] is bold. `kNames` and `flags` must keep the same order.
Result<void> read_attrs_array(json::TextReader& rd, Attrs& attrs) {
  if (auto r = rd.begin_array(); !r) return r;
  static constexpr std::string_view kNames[] = {"b", "i", "u", "s"};
  bool* flags[] = {&attrs.b, &attrs.i, &attrs.u, &attrs.s};
  bool first = true;
  for (int k = 0;; ++k) {
    auto more = rd.next_element(first);
    if (!more) return fail(more.error());
    if (!*more) return {};
    // Checked only once a further element is known to exist, so exactly five values pass.
    if (k >= 5) return fail(rd.error_next("attributes hold at most five values"));
    if (k < 4) {
      auto flag = read_flag(rd, kNames[k]);
      if (!flag) return fail(flag.error());
      *flags[k] = *flag;
    } else if (auto r = read_link(rd, attrs.a); !r) {
      return r;
    }
  }
}

// Accepts exactly a length followed by attributes. The run is added only after the closing bracket
// has been reached, so a malformed one leaves `runs` untouched.
Result<void> read_run(json::TextReader& rd, Runs& runs) {
  if (rd.peek() != '[') return fail(rd.error_next("a run must be an array of a length and attributes"));
  if (auto r = rd.begin_array(); !r) return r;
  bool first = true;
  auto more = rd.next_element(first);
  if (!more) return fail(more.error());
  if (!*more) return fail(rd.error("a run must hold a length and attributes"));

  const char c = rd.peek();
  // Only the first character is judged here, which turns away a minus sign; the kind and size of
  // the number are checked once it has been read.
  if (c < '0' || c > '9') return fail(rd.error_next("a run length must be an unsigned integer"));
  auto num = rd.read_number();
  if (!num) return fail(num.error());
  // Past this test the cast to size_t cannot cut the value, even where size_t is narrower than 64
  // bits.
  if (num->kind != json::Number::kUnsigned || num->u > std::numeric_limits<size_t>::max())
    return fail(rd.error("a run length must be an unsigned integer that fits a machine word"));
  const auto len = static_cast<size_t>(num->u);

  more = rd.next_element(first);
  if (!more) return fail(more.error());
  if (!*more) return fail(rd.error("a run must hold a length and attributes"));
  Attrs attrs;
  const char a = rd.peek();
  if (a == '{') {
    if (auto r = read_attrs_object(rd, attrs); !r) return r;
  } else if (a == '[') {
    if (auto r = read_attrs_array(rd, attrs); !r) return r;
  } else {
    return fail(rd.error_next("run attributes must be an object or an array"));
  }

  more = rd.next_element(first);
  if (!more) return fail(more.error());
  if (*more) return fail(rd.error_next("a run holds only a length and attributes"));
  runs.push_back(len, std::move(attrs));
  return {};
}

}  // namespace

// The first error ends the reading and no partial list is returned. finish() can still refuse the
// input after the closing bracket.
Result<Runs> read_json(std::string_view text) {
  json::TextReader rd(text);
  if (rd.peek() != '[') return fail(rd.error_next("rich-text runs must be an array"));
  if (auto r = rd.begin_array(); !r) return fail(r.error());
  Runs runs;
  bool first = true;
  for (;;) {
    auto more = rd.next_element(first);
    if (!more) return fail(more.error());
    if (!*more) break;
    if (auto r = read_run(rd, runs); !r) return fail(r.error());
  }
  if (auto r = rd.finish(); !r) return fail(r.error());
  return runs;
}

}  // namespace corvenzo::rich
