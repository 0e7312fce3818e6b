#include "corvenzo/i18n/fill.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

namespace corvenzo::i18n {

Arg::Arg(double value) {
  // The shortest text that reads back to the same number ("2.5", "3", "1e+100").
  auto end = fmt::format_to_n(buf_, sizeof buf_, "{}", value);
  len_ = static_cast<uint8_t>(std::min(end.size, sizeof buf_));
  owned_ = true;
}

void Arg::set_signed(int64_t v) {
  auto r = std::to_chars(buf_, buf_ + sizeof buf_, v);
  len_ = static_cast<uint8_t>(r.ptr - buf_);
  owned_ = true;
}

void Arg::set_unsigned(uint64_t v) {
  auto r = std::to_chars(buf_, buf_ + sizeof buf_, v);
  len_ = static_cast<uint8_t>(r.ptr - buf_);
  owned_ = true;
}

namespace {

bool is_spec_char(char c) {
  return (c >= '0' && c <= '9') || c == '$' || c == '.';
}
bool is_modifier(char c) {
  return c == 'h' || c == 'l' || c == 'q' || c == 'z';
}
bool is_conversion(char c) {
  return c == '@' || c == 'd' || c == 'f' || c == 'i' || c == 's' || c == 'u';
}

// A decimal number with an optional leading "+", nothing else; none when it does not fit the type.
template <class T>
std::optional<T> read_decimal(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  T v{};
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// A floating-point text as numbers are usually written: digits with an optional sign, point and exponent,
// or "inf", "infinity" and "nan" in any case.
std::optional<double> read_float(std::string_view s) {
  std::string_view body = s;
  if (body.starts_with('+') || body.starts_with('-')) body.remove_prefix(1);
  if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  double v = 0;
  auto r = std::from_chars(s.data() + (s.size() - body.size()), s.data() + s.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: written as infinity or zero, as the reader would round it.
    v = 0;
    for (char c : body) {
      if (c == 'e' || c == 'E') break;
      if (c >= '1' && c <= '9') {
        v = std::numeric_limits<double>::infinity();
        break;
      }
    }
    if (v != 0) {
      auto e = body.find_first_of("eE");
      if (e != std::string_view::npos && body.substr(e + 1).starts_with('-')) v = 0;
    }
  } else if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return s.starts_with('-') ? -v : v;
}

void append_fixed(std::string& out, double v, unsigned precision) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
  } else {
    fmt::format_to(std::back_inserter(out), "{:.{}f}", v, precision);
  }
}

}  // namespace

std::string fill(std::string_view format, std::span<const Arg> args) {
  std::string out;
  out.reserve(format.size() + 16);
  size_t next = 0;  // the sequential placeholders' argument
  size_t i = 0;
  const size_t n = format.size();
  while (i < n) {
    const char c = format[i];
    if (c != '%') {
      // Copy the run up to the next percent sign in one go.
      size_t stop = format.find('%', i);
      if (stop == std::string_view::npos) stop = n;
      out.append(format.substr(i, stop - i));
      i = stop;
      continue;
    }
    if (i + 1 == n) {
      out += '%';
      break;
    }
    if (format[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    size_t j = i + 1;
    while (j < n && is_spec_char(format[j]))
      ++j;
    const std::string_view directive = format.substr(i + 1, j - i - 1);
    while (j < n && is_modifier(format[j]))
      ++j;
    if (j == n || !is_conversion(format[j])) {
      out += '%';
      out.append(directive);
      if (j < n) out += format[j];
      i = j < n ? j + 1 : n;
      continue;
    }
    const char conversion = format[j];
    i = j + 1;

    size_t index;
    if (auto dollar = directive.find('$'); dollar != std::string_view::npos) {
      auto position = read_decimal<size_t>(directive.substr(0, dollar));
      index = position && *position > 0 ? *position - 1 : 0;
    } else {
      index = next++;
    }
    if (index >= args.size()) continue;
    const std::string_view text = args[index].text();

    if (conversion == 'f') {
      auto dot = directive.rfind('.');
      auto precision =
          read_decimal<uint16_t>(dot == std::string_view::npos ? directive : directive.substr(dot + 1));
      if (precision) {
        if (auto v = read_float(text)) {
          append_fixed(out, *v, *precision);
          continue;
        }
      }
    }
    out.append(text);
  }
  return out;
}

}  // namespace corvenzo::i18n
