// The open paragraph and the flow of blocks: HTML white space, text transforms, invisible characters, byte
// exact style runs and link ranges, the paragraph font size, and the flat fallback form of a tree.

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>

#include "base/unicode.hpp"
#include "corvenzo/html/blocks.hpp"

namespace corvenzo::html {
namespace {

namespace uni = base::unicode;

// Soft hyphen, grapheme joiner, the zero width space and joiners, word joiner and byte order mark.
// push_text drops them in preformatted and in normal text alike.
bool is_invisible(char32_t c) {
  return c == 0xAD || c == 0x34F || (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF;
}

// The no-break space is not in this set, so it stays in the text and is never merged with its
// neighbours.
bool is_collapsible(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Full case mapping of one character (ß upper-cases to SS), appended as UTF-8.
void append_cased(std::string& out, char32_t c, bool upper) {
  if (c < 0x80) {
    char ch = static_cast<char>(c);
    if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    if (!upper && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    out.push_back(ch);
    return;
  }
  // Two UTF-16 units hold any code point, as one unit or a surrogate pair. The output is larger
  // because a case mapping may yield several characters.
  UChar src[2];
  int32_t src_len = 0;
  UBool error = false;
  U16_APPEND(src, src_len, 2, static_cast<UChar32>(c), error);
  UChar dst[16];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = upper ? u_strToUpper(dst, 16, src, src_len, "", &status)
                          : u_strToLower(dst, 16, src, src_len, "", &status);
  // When the mapping fails or does not fit, the character is appended unchanged.
  if (error || U_FAILURE(status) || n > 16) {
    uni::append_utf8(out, c);
    return;
  }
  for (int32_t i = 0; i < n;) {
    UChar32 cp;
    U16_NEXT(dst, i, n, cp);
    uni::append_utf8(out, static_cast<char32_t>(cp));
  }
}

// Needs text that is not empty; push_text tests for that before calling.
char32_t last_char(const std::string& text) {
  size_t at = uni::previous_boundary(text, text.size());
  return uni::decode_next(text, at);
}

}  // namespace

// The font size is not part of a run. Text that differs only in size therefore shares a run, and
// ParaBuf counts the sizes separately.
RunStyle RunStyle::of(const TextStyle& s) {
  RunStyle r;
  r.color = s.color;
  r.highlight = s.highlight;
  r.link = s.link;
  r.weight = s.weight;
  r.italic = s.italic;
  r.underline = s.underline;
  r.strike = s.strike;
  r.mono = s.mono;
  r.tone = s.quote ? Tone::Quoted : Tone::Normal;
  return r;
}

// Appends one piece of text to the open paragraph, then records how many bytes were really added
// under the given size and style. space_pending outlives the call, so "a " followed by " b" from
// another element still gives "a b".
void ParaBuf::push_text(std::string_view in, const RunStyle& style, bool pre, TextTransform transform,
                        float size) {
  if (in.empty()) return;
  const size_t before = text.size();
  size_t pos = 0;
  while (pos < in.size()) {
    const auto byte = static_cast<unsigned char>(in[pos]);
    char32_t c;
    size_t start = pos;
    if (byte < 0x80) {
      c = byte;
      ++pos;
    } else {
      c = uni::decode_next(in, pos);
    }
    // Preformatted text keeps its spaces and line feeds, widens a tab to four spaces and ignores
    // the transform. It also leaves space_pending as it was.
    if (pre) {
      if (c == '\t') {
        text.append("    ");
      } else if (c == '\n') {
        text.push_back('\n');
        had_break = true;
      } else if (c == '\r' || is_invisible(c)) {
        // dropped
      } else if (c == uni::kReplacement) {
        uni::append_utf8(text, c);
      } else {
        text.append(in.substr(start, pos - start));
      }
      continue;
    }
    if (is_collapsible(c)) {
      // The first white space of a stretch writes one space and the rest are dropped until a
      // visible character clears the flag.
      if (!space_pending) {
        text.push_back(' ');
        space_pending = true;
      }
      continue;
    }
    // Skipped without clearing space_pending, so spaces on both sides of an invisible character
    // still collapse into one.
    if (is_invisible(c)) continue;
    switch (transform) {
      case TextTransform::None:
        if (c == uni::kReplacement)
          uni::append_utf8(text, c);
        else
          text.append(in.substr(start, pos - start));
        break;
      case TextTransform::Upper:
        append_cased(text, c, true);
        break;
      case TextTransform::Lower:
        append_cased(text, c, false);
        break;
      case TextTransform::Capitalize:
        // A letter starts a word at the beginning of the open fragment, after a space, or after
        // anything that is not alphanumeric: "well-known" becomes "Well-Known".
        if (space_pending || text.empty() || !uni::is_alphanumeric(last_char(text)))
          append_cased(text, c, true);
        else
          uni::append_utf8(text, c);
        break;
    }
    space_pending = false;
  }
  // Input that was dropped entirely must not leave a run of length zero or a size entry behind.
  const size_t added = text.size() - before;
  if (added == 0) return;
  // Tallies bytes per font size, treating sizes less than 0.01 apart as equal. flush reads the
  // tally to choose the paragraph's font.
  auto it = std::find_if(sizes.begin(), sizes.end(),
                         [&](const SizeCount& e) { return std::fabs(e.size - size) < 0.01f; });
  if (it == sizes.end())
    sizes.push_back({size, added});
  else
    it->bytes += added;
  add_run(added, style);
}

// The break gets a run of its own byte so that the runs still add up to the text. Setting
// space_pending swallows white space that follows the break.
void ParaBuf::newline(const RunStyle& style) {
  text.push_back('\n');
  add_run(1, style);
  space_pending = true;
  had_break = true;
}

// Closes the open text first, which keeps text and items in document order. Clearing space_pending
// lets a space right after the item survive.
void ParaBuf::push_inline(Inline item) {
  if (auto frag = take_frag(false)) inlines.push_back(Inline{std::move(*frag)});
  inlines.push_back(std::move(item));
  space_pending = false;
}

// The run lengths must sum to the length of text, since take_frag cuts both by the same byte
// count.
void ParaBuf::add_run(size_t len, const RunStyle& style) {
  if (!runs.empty() && runs.back().style == style)
    runs.back().len += len;
  else
    runs.push_back({len, style});
}

// Takes the open text out as a fragment and leaves the buffer ready for more. With final set, the
// paragraph is ending, which changes how a last line break is treated. The size tally is left
// alone for flush.
std::optional<TextFrag> ParaBuf::take_frag(bool final) {
  std::string t = std::move(text);
  std::vector<Run> rs = std::move(runs);
  text.clear();
  runs.clear();
  const bool broke = had_break;
  had_break = false;

  size_t end = t.size();
  while (end > 0 && t[end - 1] == ' ')
    --end;
  // A line break at the very end only ends the last line, so one is removed: "a\n" gives "a",
  // while "a\n\n" keeps one break.
  if (final && end > 0 && t[end - 1] == '\n') {
    --end;
    while (end > 0 && t[end - 1] == ' ')
      --end;
  }
  const bool blank =
      std::all_of(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(end), [](char c) { return c == ' '; });
  if (blank) {
    // A paragraph that held just a line break still has to take up a line, so it becomes a single
    // space in the style of its first run. Other blank text vanishes.
    if (!(final && broke)) return std::nullopt;
    TextFrag f;
    f.text = " ";
    f.runs.push_back({1, rs.empty() ? RunStyle{} : rs.front().style});
    return f;
  }
  t.resize(end);

  TextFrag f;
  size_t covered = 0;
  // Shortens the runs to the trimmed text. With runs of 2 and 1 bytes and a trimmed length of 2,
  // the second run is left out.
  for (Run& r : rs) {
    const size_t len = std::min(r.len, end - covered);
    if (len == 0) break;
    covered += len;
    r.len = len;
    f.runs.push_back(std::move(r));
  }
  // Neighbouring runs with the same link become one range even if their styles differ: link runs
  // at 0..3 and 3..7 give 0..7.
  size_t at = 0;
  for (const Run& r : f.runs) {
    if (r.style.link) {
      if (!f.links.empty() && f.links.back().link == *r.style.link && f.links.back().end == at)
        f.links.back().end = at + r.len;
      else
        f.links.push_back({at, at + r.len, *r.style.link});
    }
    at += r.len;
  }
  f.text = std::move(t);
  return f;
}

// These apply when the paragraph is flushed, so the last values set before that govern all of it.
void Flow::set_defaults(const TextStyle& s) {
  line_height = s.line_height;
  size = s.size;
  nowrap = s.nowrap;
  text_align = s.text_align;
}

void Flow::push(Block block, float margin_top, float margin_bottom) {
  // Text collected so far comes before the block in the document, so it must be stored first.
  flush();
  blocks.push_back(Spaced{std::move(block), margin_top, margin_bottom});
}

void Flow::flush() {
  float font = size;
  size_t best = 0;
  bool any = false;
  for (const SizeCount& e : para.sizes) {
    // The size covering the most bytes wins, and a tie goes to the one first seen later. Without
    // any text the default size stands.
    if (!any || e.bytes >= best) {
      best = e.bytes;
      font = e.size;
      any = true;
    }
  }
  font = std::clamp(font, 10.f, 32.f);
  if (auto frag = para.take_frag(true)) para.inlines.push_back(Inline{std::move(*frag)});
  std::vector<Inline> inlines = std::move(para.inlines);
  // Resets the tally and flags even when nothing is stored, so they cannot leak into the next
  // paragraph.
  para = ParaBuf{};
  if (inlines.empty()) return;
  // A line height not in pixels multiplies the clamped font size: text of size 40 is held to 32,
  // and a factor of 1.2 gives 38.4. The result is never less than the font size.
  const float lh = line_height.kind == LineHeight::Kind::Px ? line_height.value : line_height.value * font;
  Para p;
  p.inlines = std::move(inlines);
  p.font_size = font;
  p.line_height = std::max(lh, font);
  p.nowrap = nowrap;
  p.text_align = text_align;
  blocks.push_back(Spaced{Block{std::move(p)}, 0, 0});
}

// Consumes the flow, and gathers floated tables that directly follow one another into a FloatRow.
// A lone floated table stays a plain block, and any other block in between ends the group.
std::vector<Spaced> Flow::finish() && {
  flush();
  std::vector<Spaced> out;
  out.reserve(blocks.size());
  for (Spaced& s : blocks) {
    const TableBlock* t = s.block.table();
    if (t && t->floated && !out.empty()) {
      Spaced& prev = out.back();
      if (auto* row = std::get_if<FloatRow>(&prev.block.value)) {
        row->tables.push_back(std::move(s));
        continue;
      }
      // The second float in a row replaces the first with a FloatRow holding both, under the
      // larger of their top and bottom margins. Later ones join through the branch above.
      if (const TableBlock* pt = prev.block.table(); pt && pt->floated) {
        const float top = std::max(prev.margin_top, s.margin_top);
        const float bottom = std::max(prev.margin_bottom, s.margin_bottom);
        FloatRow row;
        row.tables.push_back(std::move(prev));
        row.tables.push_back(std::move(s));
        prev = Spaced{Block{std::move(row)}, top, bottom};
        continue;
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

namespace {

Spaced one_inline(const Para& p, Inline item) {
  Para q;
  q.inlines.push_back(std::move(item));
  q.font_size = p.font_size;
  q.line_height = p.line_height;
  q.nowrap = p.nowrap;
  q.text_align = p.text_align;
  return Spaced{Block{std::move(q)}, 0, 0};
}

}  // namespace

// Walks the tree depth first and appends copies of its text, images, markers and rules to out in
// document order. Boxes, lists and tables are dissolved, so their own styles, and a box's link,
// are lost.
void flatten_layout(const std::vector<Spaced>& blocks, std::vector<Spaced>& out) {
  for (const Spaced& s : blocks) {
    if (const Para* p = s.block.para()) {
      for (const Inline& in : p->inlines) {
        if (const TextFrag* t = in.text())
          out.push_back(one_inline(*p, Inline{*t}));
        else if (const HtmlImage* img = in.image())
          out.push_back(one_inline(*p, Inline{*img}));
        else if (const BoxBlock* b = in.boxed())
          flatten_layout(b->children, out);
      }
    } else if (const BoxBlock* b = s.block.boxed()) {
      flatten_layout(b->children, out);
    } else if (const ListBlock* l = s.block.list()) {
      for (const ListItem& item : l->items) {
        // The marker becomes a paragraph of its own ahead of the item's content, in the list's
        // marker size but with a default run style.
        if (item.marker) {
          TextFrag f;
          f.text = *item.marker;
          f.runs.push_back({f.text.size(), RunStyle{}});
          Para q;
          q.inlines.push_back(Inline{std::move(f)});
          q.font_size = l->marker_size;
          q.line_height = l->marker_line_height;
          out.push_back(Spaced{Block{std::move(q)}, 0, 0});
        }
        flatten_layout(item.blocks, out);
      }
    } else if (const TableBlock* t = s.block.table()) {
      for (const TableRow& row : t->rows)
        for (const TableCell& cell : row.cells)
          flatten_layout(cell.blocks, out);
    } else if (const FloatRow* row = s.block.float_row()) {
      flatten_layout(row->tables, out);
    } else if (const Rule* r = s.block.rule()) {
      out.push_back(Spaced{Block{*r}, s.margin_top, s.margin_bottom});
    }
  }
}

}  // namespace corvenzo::html
