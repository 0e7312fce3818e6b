/*
 * Writes UTC instants as database or JSON date text and reads such text back. The readers share
 * one path: a Scan cursor walks the text from left to right, the part functions fill a Parsed with
 * raw numbers, and settle checks the ranges and makes the instant. Each part starts where the
 * previous one stopped, so their order must follow the text. The writers give years outside 0 to
 * 9999 a sign, which the strict RFC 3339 reader refuses and the other two accept.
 */
#include "base/date_text.hpp"

#include <fmt/format.h>

namespace base {

namespace {

// Year 12345 becomes "+12345" and -5 becomes "-0005". The sign matters when reading: without it,
// Scan::year takes just four digits and would stop in the middle of the longer year.
void append_year(std::string& out, int64_t year) {
  if (year >= 0 && year <= 9999) {
    out += fmt::format("{:04}", year);
  } else if (year > 9999) {
    out += fmt::format("+{}", year);
  } else {
    out += fmt::format("-{:04}", -year);
  }
}

// A cursor over date text; each reader below returns false with `error` set on failure.
struct Scan {
  std::string_view s;
  size_t i = 0;
  const char* error = nullptr;

  bool at_end() const { return i >= s.size(); }
  bool fail(const char* e) {
    // The first message is kept, so a later failure cannot hide the place where reading went
    // wrong.
    if (!error) error = e;
    return false;
  }
  bool premature_or_invalid() {
    return fail(at_end() ? "premature end of input" : "input contains invalid characters");
  }
  bool digits(size_t n, unsigned& v) {
    v = 0;
    for (size_t k = 0; k < n; ++k) {
      if (at_end() || s[i] < '0' || s[i] > '9') return premature_or_invalid();
      v = v * 10 + static_cast<unsigned>(s[i] - '0');
      ++i;
    }
    return true;
  }
  bool literal(char c) {
    if (at_end() || s[i] != c) return premature_or_invalid();
    ++i;
    return true;
  }
  // Four digits, or a sign with four or more (years outside 0 to 9999, as the writers put them).
  bool year(int64_t& y, bool allow_sign) {
    if (!at_end() && allow_sign && (s[i] == '+' || s[i] == '-')) {
      bool neg = s[i] == '-';
      ++i;
      size_t start = i;
      int64_t v = 0;
      while (!at_end() && s[i] >= '0' && s[i] <= '9') {
        if (i - start >= 6) return fail("input is out of range");
        v = v * 10 + (s[i] - '0');
        ++i;
      }
      if (i - start < 4) return i == start ? premature_or_invalid() : premature_or_invalid();
      y = neg ? -v : v;
      return true;
    }
    unsigned v;
    if (!digits(4, v)) return false;
    y = v;
    return true;
  }
  // Fraction digits after ".": at least one; digits past the ninth are ignored.
  bool fraction(uint32_t& nanos) {
    size_t start = i;
    nanos = 0;
    size_t count = 0;
    while (!at_end() && s[i] >= '0' && s[i] <= '9') {
      if (count < 9) {
        nanos = nanos * 10 + static_cast<uint32_t>(s[i] - '0');
        ++count;
      }
      ++i;
    }
    if (i == start) return premature_or_invalid();
    // Scale up to nine places: ".25" gives 25 after two digits, and seven more steps make
    // 250000000 nanoseconds.
    for (; count < 9; ++count)
      nanos *= 10;
    return true;
  }
};

struct Parsed {
  int64_t year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t nanos = 0;
  int64_t offset = 0;  // seconds east of UTC
};

// Checks the shape only: month 13 or day 0 passes here and is refused by settle.
bool date_part(Scan& sc, Parsed& p, bool allow_signed_year) {
  return sc.year(p.year, allow_signed_year) && sc.literal('-') && sc.digits(2, p.month) && sc.literal('-') &&
         sc.digits(2, p.day);
}

bool time_part(Scan& sc, Parsed& p, bool fraction_optional_dot) {
  if (!(sc.digits(2, p.hour) && sc.literal(':') && sc.digits(2, p.minute) && sc.literal(':') &&
        sc.digits(2, p.second)))
    return false;
  if (!sc.at_end() && sc.s[sc.i] == '.') {
    ++sc.i;
    if (!sc.fraction(p.nanos)) {
      // "%.f" takes a dot with no digits as an empty fraction.
      if (!fraction_optional_dot) return false;
      // Scan::fail keeps its first message, so this one has to be cleared before scanning goes on;
      // nanos is already 0.
      sc.error = nullptr;
    }
  }
  return true;
}

bool date_time_sep(Scan& sc) {
  if (sc.at_end()) return sc.fail("premature end of input");
  char c = sc.s[sc.i];
  if (c == 'T' || c == 't' || c == ' ') {
    ++sc.i;
    return true;
  }
  return sc.fail("input contains invalid characters");
}

// Fields in range and the date real; a leap second (60) becomes one more second of nanoseconds.
Result<UtcInstant> settle(const Parsed& p) {
  if (p.month < 1 || p.month > 12 || p.day < 1 || p.hour > 23 || p.minute > 59 || p.second > 60)
    return fail("input is out of range");
  if (p.day > days_in_month(p.year, p.month)) return fail("input is out of range");
  CivilTime c{p.year, p.month, p.day, p.hour, p.minute, p.second, p.nanos};
  UtcInstant t = from_civil_utc(c);
  // Local time east of UTC runs ahead of it: 12:00 with +02:00 has offset 7200 and settles at
  // 10:00 UTC.
  t.seconds -= p.offset;
  return t;
}

bool offset_part(Scan& sc, Parsed& p, bool colon_optional) {
  if (sc.at_end()) return sc.fail("premature end of input");
  char c = sc.s[sc.i];
  if (c != '+' && c != '-') return sc.fail("input contains invalid characters");
  ++sc.i;
  unsigned h, m;
  if (!sc.digits(2, h)) return false;
  if (!sc.at_end() && sc.s[sc.i] == ':') {
    ++sc.i;
  } else if (!colon_optional) {
    return sc.premature_or_invalid();
  }
  if (!sc.digits(2, m)) return false;
  if (h > 23 || m > 59) return sc.fail("input is out of range");
  // The cast comes before the sign is applied because h and m are unsigned; "-00:30" gives -1800.
  p.offset = (c == '-' ? -1 : 1) * static_cast<int64_t>(h * 3600 + m * 60);
  return true;
}

Result<UtcInstant> parse_rfc3339_strict(std::string_view text) {
  Scan sc{text};
  Parsed p;
  if (!date_part(sc, p, false) || !date_time_sep(sc) || !time_part(sc, p, false)) return fail(sc.error);
  if (sc.at_end()) return fail("premature end of input");
  char c = sc.s[sc.i];
  if (c == 'Z' || c == 'z') {
    ++sc.i;
  } else if (!offset_part(sc, p, false)) {
    return fail(sc.error);
  }
  if (!sc.at_end()) return fail("trailing input");
  return settle(p);
}

// No offset is read, so the fields count as UTC, the way sqlite_date writes them.
Result<UtcInstant> parse_store_form(std::string_view text) {
  Scan sc{text};
  Parsed p;
  if (!date_part(sc, p, true) || !sc.literal(' ') || !time_part(sc, p, true)) return fail(sc.error);
  if (!sc.at_end()) return fail("trailing input");
  return settle(p);
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

// Nanoseconds are cut to milliseconds, not rounded: 1999999 gives ".001". An instant read back can
// therefore be slightly earlier.
std::string sqlite_date(UtcInstant t) {
  CivilTime c = to_civil_utc(t);
  std::string out;
  out.reserve(23);
  append_year(out, c.year);
  out += fmt::format("-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", c.month, c.day, c.hour, c.minute, c.second,
                     c.nanos / 1'000'000);
  return out;
}

std::string json_date(UtcInstant t) {
  CivilTime c = to_civil_utc(t);
  std::string out;
  out.reserve(30);
  append_year(out, c.year);
  out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", c.month, c.day, c.hour, c.minute, c.second);
  // The fraction takes the fewest groups of three digits that lose nothing: none for 0, ".500" for
  // 500000000, ".001500" for 1500000, all nine digits for 1.
  if (c.nanos == 0) {
  } else if (c.nanos % 1'000'000 == 0) {
    out += fmt::format(".{:03}", c.nanos / 1'000'000);
  } else if (c.nanos % 1'000 == 0) {
    out += fmt::format(".{:06}", c.nanos / 1'000);
  } else {
    out += fmt::format(".{:09}", c.nanos);
  }
  out.push_back('Z');
  return out;
}

Result<UtcInstant> parse_date(std::string_view text) {
  // A strict failure is dropped and the store form tried, so on text that fits neither the caller
  // gets the second reader's error.
  if (auto strict = parse_rfc3339_strict(text)) return strict;
  return parse_store_form(text);
}

// Spaces may stand before the zone and at the end, the zone may be UTC in upper or lower case, and
// an offset may leave out its colon, as in "+0530". A zone is still required.
Result<UtcInstant> parse_json_date(std::string_view text) {
  Scan sc{text};
  Parsed p;
  if (!date_part(sc, p, true) || !date_time_sep(sc) || !time_part(sc, p, false)) return fail(sc.error);
  while (!sc.at_end() && is_space(sc.s[sc.i]))
    ++sc.i;
  if (sc.at_end()) return fail("premature end of input");
  char c = sc.s[sc.i];
  if (c == 'Z' || c == 'z') {
    ++sc.i;
  } else if ((c == 'U' || c == 'u') && sc.s.size() - sc.i >= 3 && (sc.s[sc.i + 1] | 0x20) == 't' &&
             (sc.s[sc.i + 2] | 0x20) == 'c') {
    sc.i += 3;
  } else if (!offset_part(sc, p, true)) {
    return fail(sc.error);
  }
  while (!sc.at_end() && is_space(sc.s[sc.i]))
    ++sc.i;
  if (!sc.at_end()) return fail("trailing input");
  return settle(p);
}

}  // namespace base
