/*
 * Turns rich text into an HTML fragment and simple markdown into rich text. On the way out,
 * to_html cuts the text and its runs into lines, groups marked lines into lists and passes each
 * line to append_inline, which writes the tags and lets append_autolinked find bare addresses. On
 * the way in, from_markdown trims each line, settles its bullet and leaves the emphasis marks to
 * scan_line, which feeds a Builder. Run lengths count bytes, so text and runs must be cut at the
 * same byte offsets throughout.
 */
#include "corvenzo/rich/conversions.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/unicode.hpp"
#include "mail_core/text.hpp"

namespace corvenzo::rich {

namespace unicode = base::unicode;

namespace {

void append_escaped(std::string& out, std::string_view text) {
  mail_core::text::append_escaped_html(out, text);
}

// A plain range test: the locale plays no part, and the negative char values that UTF-8 bytes can
// have need no cast, as they would with std::isdigit.
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Automatic links in text that carries no link of its own.
void append_autolinked(std::string& out, std::string_view all) {
  // The next occurrence of each scheme is searched again only once the scan has passed it, so that a slice
  // with many addresses of one scheme and none of the other is not scanned to its end for each address.
  constexpr size_t npos = std::string_view::npos;
  // `pos`, `https` and `http` are offsets into `all`, while `at` and `end` below count from `pos`.
  size_t pos = 0;
  size_t https = all.find("https://");
  size_t http = all.find("http://");
  while (pos < all.size()) {
    if (https != npos && https < pos) https = all.find("https://", pos);
    if (http != npos && http < pos) http = all.find("http://", pos);
    const std::string_view text = all.substr(pos);
    // npos is the largest size_t, so the minimum is the nearer scheme and equals npos only when
    // neither is left.
    const size_t first = std::min(https, http);
    if (first == npos) {
      append_escaped(out, text);
      return;
    }
    const size_t at = first - pos;
    append_escaped(out, text.substr(0, at));
    // The address runs to a quote, an angle bracket or white space. Stepping by whole code points
    // finds white space beyond ASCII and keeps a multi-byte character in one piece.
    size_t end = at;
    while (end < text.size()) {
      const char c = text[end];
      if (c == '"' || c == '<' || c == '>') break;
      size_t next = end;
      if (unicode::is_white_space(unicode::decode_next(text, next))) break;
      end = next;
    }
    // Closing punctuation belongs to the sentence: an address followed by ")." gives both
    // characters back. The trimming stops at the latest at the slashes of the scheme, so `end`
    // stays beyond `at`.
    while (end > at) {
      const char c = text[end - 1];
      if (c != '.' && c != ',' && c != ':' && c != ';' && c != ')' && c != ']' && c != '?' && c != '!' &&
          c != '\'')
        break;
      --end;
    }
    const std::string_view candidate = text.substr(at, end - at);
    std::optional<std::string> link;
    // The longer scheme is 8 bytes by itself, so a scheme with nothing after it stays ordinary
    // text.
    if (candidate.size() > 8) link = safe_link(candidate);
    if (link) {
      out.append("<a href=\"");
      append_escaped(out, *link);
      out.append("\">");
      append_escaped(out, candidate);
      out.append("</a>");
    } else {
      append_escaped(out, candidate);
    }
    // At least the scheme has been consumed, so the loop advances. Punctuation given back above is
    // handled as ordinary text in the next round.
    pos += end;
  }
}

// The runs must be counted from the start of `line`; bytes after the last run are not written.
// Tags are opened and closed within each run, so the markup stays balanced wherever the runs are
// cut.
void append_inline(std::string& out, std::string_view line, const Runs& runs) {
  size_t start = 0;
  for (const auto& r : runs.items()) {
    // Runs that reach past the line are cut at its end rather than read beyond it.
    const size_t len = std::min(r.len, line.size() - start);
    const std::string_view slice = line.substr(start, len);
    start += len;
    const Attrs& a = r.attrs;
    std::optional<std::string> link;
    if (a.a) link = safe_link(*a.a);
    if (link) {
      out.append("<a href=\"");
      append_escaped(out, *link);
      out.append("\">");
    }
    if (a.b) out.append("<b>");
    if (a.i) out.append("<i>");
    if (a.u) out.append("<u>");
    if (a.s) out.append("<s>");
    // The attribute is tested, not `link`: an anchor must not hold a second anchor, and a run
    // whose link was refused is written as plain text without a search for other addresses.
    if (a.a)
      append_escaped(out, slice);
    else
      append_autolinked(out, slice);
    if (a.s) out.append("</s>");
    if (a.u) out.append("</u>");
    if (a.i) out.append("</i>");
    if (a.b) out.append("</b>");
    if (link) out.append("</a>");
  }
}

}  // namespace

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

// Recognises a list marker at the very start of a line and returns its length in bytes with the
// marker for the following item. "12. x" gives length 4 and "13. "; a bullet gives itself again.
std::optional<ListMarker> list_prefix(std::string_view line) {
  if (line.empty()) return std::nullopt;
  if (line.size() >= 4 && line.substr(0, 4) == kBullet) return ListMarker{4, std::string(kBullet)};
  size_t digits = 0;
  while (digits < line.size() && is_ascii_digit(line[digits]))
    ++digits;
  // A year such as "2024. " has four digits and stays text. The size test comes before the two
  // reads after the digits, so a line that ends in "7" or "7." is not read past its end.
  if (digits < 1 || digits > 3 || line.size() < digits + 2 || line[digits] != '.' || line[digits + 1] != ' ')
    return std::nullopt;
  // With one to three digits already checked, the conversion cannot fail or overflow, so its
  // result is not examined.
  unsigned value = 0;
  std::from_chars(line.data(), line.data() + digits, value);
  return ListMarker{digits + 2, std::to_string(value + 1) + ". "};
}

// Formats a single line without the outer div and without looking for list markers.
std::string inline_html(std::string_view line, const Runs& runs) {
  std::string out;
  out.reserve(line.size() + line.size() / 8);
  append_inline(out, line, runs);
  return out;
}

// Runs that do not fit the text are dropped as a whole and the text is written unformatted. "a\n1.
// b\n2. c" becomes a div holding "a" and one ordered list with the items "b" and "c"; "a\nb"
// becomes "a<br>b" inside the div.
std::string to_html(std::string_view text, const Runs& given) {
  const bool fit = given.fits(text);
  const Runs plain = fit ? Runs() : Runs::plain(text);
  const Runs& runs = fit ? given : plain;

  std::string out;
  out.reserve(text.size() + text.size() / 8 + 16);
  out.append("<div>");
  enum class List { none, ul, ol } open = List::none;
  auto close = [&] {
    if (open == List::ul) out.append("</ul>");
    if (open == List::ol) out.append("</ol>");
    open = List::none;
  };
  // The runs of each line, as `slice` gives them, taken with one cursor over the runs for the whole text.
  const auto& items = runs.items();
  // The cursor only moves forward, so line_slice must be called with rising `start` values. It
  // keeps the work from starting again at the first run for each line.
  size_t cursor = 0;
  size_t cursor_start = 0;
  auto line_slice = [&](size_t start, size_t end) {
    while (cursor < items.size() && cursor_start + items[cursor].len <= start)
      cursor_start += items[cursor++].len;
    Runs slice;
    size_t run_start = cursor_start;
    for (size_t k = cursor; k < items.size() && run_start < end; ++k) {
      const size_t run_end = run_start + items[k].len;
      const size_t lo = std::max(run_start, start);
      const size_t hi = std::min(run_end, end);
      if (lo < hi) slice.push_back(hi - lo, items[k].attrs);
      run_start = run_end;
    }
    slice.normalize();
    return slice;
  };
  size_t line_start = 0;
  for (bool first = true;; first = false) {
    size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    const std::string_view line = text.substr(line_start, line_end - line_start);
    const Runs line_runs = line_slice(line_start, line_end);
    if (auto marker = list_prefix(line)) {
      const List kind = line.substr(0, 4) == kBullet ? List::ul : List::ol;
      if (open != kind) {
        close();
        out.append(kind == List::ul ? "<ul style=\"margin:0;padding-left:24px\">"
                                    : "<ol style=\"margin:0;padding-left:24px\">");
        open = kind;
      }
      out.append("<li>");
      // The list element draws its own marker, so the typed one is cut from the text and from the
      // runs alike; cutting only one would shift the formatting.
      append_inline(out, line.substr(marker->len), line_runs.slice(marker->len, line.size()));
      out.append("</li>");
    } else {
      // The end of a list already breaks the line, so <br> stands only between two ordinary lines.
      if (open != List::none)
        close();
      else if (!first)
        out.append("<br>");
      append_inline(out, line, line_runs);
    }
    // Tested after the line is written: empty text still yields "<div></div>", and a final newline
    // still yields its empty last line.
    if (line_end == text.size()) break;
    line_start = line_end + 1;
  }
  close();
  out.append("</div>");
  return out;
}

namespace {

// `next` is set to the start of the following code point whether or not this one is white space.
bool white_at(std::string_view s, size_t pos, size_t& next) {
  next = pos;
  return unicode::is_white_space(unicode::decode_next(s, next));
}

// Text with its runs, built left to right; equal neighbours are merged as they come.
struct Builder {
  RichText out;
  std::vector<Run> runs;

  // Bold and italic are the only attributes set here, so comparing these two is enough to merge.
  // Empty pieces are ignored, which lets callers flush without checking first.
  void append(std::string_view bytes, bool bold, bool italic) {
    if (bytes.empty()) return;
    out.text.append(bytes);
    if (!runs.empty() && runs.back().attrs.b == bold && runs.back().attrs.i == italic) {
      runs.back().len += bytes.size();
      return;
    }
    Run r;
    r.len = bytes.size();
    r.attrs.b = bold;
    r.attrs.i = italic;
    runs.push_back(std::move(r));
  }
};

// Removes the emphasis marks and appends the text between them. "a **b** c" yields "a " plain, "b"
// bold and " c" plain. Both flags are local, so emphasis does not carry over to the next line.
void scan_line(Builder& b, std::string_view rest) {
  constexpr size_t npos = std::string_view::npos;
  // Whether a closer lies further on is asked at every opener: the last occurrences answer it at once.
  const size_t last_star2 = rest.rfind("**");
  const size_t last_under2 = rest.rfind("__");
  const size_t last_star = rest.rfind('*');
  bool bold = false;
  bool italic = false;
  size_t pending = 0;  // start of ordinary text not yet appended
  const size_t n = rest.size();
  size_t k = 0;
  // The waiting text is appended under the old state before the flag changes; the other order
  // would format the text in front of the mark.
  auto toggle = [&](bool& flag, bool value, size_t skip) {
    b.append(rest.substr(pending, k - pending), bold, italic);
    flag = value;
    k += skip;
    pending = k;
  };
  while (k < n) {
    const char c = rest[k];
    if ((c == '*' || c == '_') && k + 1 < n && rest[k + 1] == c) {
      // There is one flag for both kinds of pair, so stars can close what underscores opened.
      if (bold) {
        toggle(bold, false, 2);
        continue;
      }
      // The closer must start at `k + 2` or later, clear of the opener. If there is none, a star
      // goes on to be weighed as a single mark, while underscores stay as text.
      if ((last_star2 != npos && last_star2 >= k + 2) || (last_under2 != npos && last_under2 >= k + 2)) {
        toggle(bold, true, 2);
        continue;
      }
    }
    if (c == '*') {
      if (italic) {
        toggle(italic, false, 1);
        continue;
      }
      // A star before a space does not open italic, so "2 * 3 * 4" is kept as typed. Single
      // underscores have no meaning here, which leaves names like "a_b_c" whole.
      if (last_star != npos && last_star > k && !(k + 1 < n && rest[k + 1] == ' ')) {
        toggle(italic, true, 1);
        continue;
      }
    }
    ++k;
  }
  b.append(rest.substr(pending), bold, italic);
}

}  // namespace

RichText from_markdown(std::string_view markdown) {
  std::string src;
  src.reserve(markdown.size());
  // Only the CR of a CR LF pair is dropped; a lone CR is kept.
  for (size_t k = 0; k < markdown.size(); ++k) {
    if (markdown[k] == '\r' && k + 1 < markdown.size() && markdown[k + 1] == '\n') continue;
    src.push_back(markdown[k]);
  }
  // The lines below are views into `src`, which must not change from here on.
  const std::string_view all = src;

  Builder b;
  b.out.text.reserve(src.size() + src.size() / 16);
  size_t line_start = 0;
  for (bool first = true;; first = false) {
    size_t line_end = all.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = all.size();
    std::string_view line = all.substr(line_start, line_end - line_start);
    size_t n = line.size();
    size_t next;
    // Steps back by whole code points, since a single byte back could land inside a multi-byte
    // space.
    while (n > 0) {
      const size_t prev = unicode::previous_boundary(line, n);
      if (!white_at(line, prev, next)) break;
      n = prev;
    }
    line = line.substr(0, n);

    if (!first) b.append("\n", false, false);
    size_t lead = 0;
    while (lead < line.size() && white_at(line, lead, next))
      lead = next;
    std::string_view rest = line.substr(lead);
    // This must come before scan_line, which could otherwise take the item's star for an emphasis
    // mark. The indentation of an item is dropped; that of other lines is kept. Numbered items
    // need no case here, as list_prefix reads them from the text.
    if (rest.substr(0, 2) == "- " || rest.substr(0, 2) == "* ") {
      b.append(kBullet, false, false);
      rest.remove_prefix(2);
    } else if (rest.substr(0, 4) == kBullet) {
      b.append(kBullet, false, false);
      rest.remove_prefix(4);
    } else {
      b.append(line.substr(0, lead), false, false);
    }
    scan_line(b, rest);

    if (line_end == all.size()) break;
    line_start = line_end + 1;
  }
  b.out.runs = Runs(std::move(b.runs));
  b.out.runs.normalize();
  // A member of a local object is not moved implicitly on return; without std::move the text and
  // runs would be copied.
  return std::move(b.out);
}

}  // namespace corvenzo::rich
