/*
 * Walks a tree of blocks and writes it as indented text, starting a new line for each node.
 * dump_blocks starts a Dumper at depth zero; its methods then call one another as the nesting goes
 * deeper, and all of them append to one string through line. The free functions ahead of the class
 * turn single values and styles into short words. Optional parts are written only when set, so a
 * plain node gives a short line.
 */
#include "corvenzo/html/dump.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace corvenzo::html {
namespace {

// A value within 0.0005 of a whole number prints as that integer, which also turns a tiny negative
// such as -0.0002 into 0 without a sign. Anything else gets three decimals with the trailing zeros
// cut: 1.5 is first 1.500, then 1.5.
std::string num(float v) {
  if (std::fabs(v - std::round(v)) < 0.0005f) return fmt::format("{}", static_cast<long long>(std::round(v)));
  std::string s = fmt::format("{:.3f}", v);
  while (s.back() == '0')
    s.pop_back();
  return s;
}

// Writes red, green, blue and alpha as eight hex digits. Clamping to 0..1 keeps each channel
// within two digits, and the scaled value is rounded: 0.5 gives 127.5, then 128, written 80.
std::string color(const Rgba& c) {
  auto ch = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.f, 1.f) * 255)); };
  return fmt::format("#{:02x}{:02x}{:02x}{:02x}", ch(c.r), ch(c.g), ch(c.b), ch(c.a));
}

const char* align(HAlign a) {
  switch (a.value) {
    case HAlign::Left:
      return "left";
    case HAlign::Center:
      return "center";
    case HAlign::Right:
      return "right";
  }
  // Reached only by a value outside the three cases.
  return "?";
}

// A length that is not in pixels is written as a percentage.
std::string length(const Length& l) {
  return num(l.value) + (l.is_px() ? "px" : "%");
}

// Quoted with line feeds, tabs, quotes and backslashes escaped; other bytes as they are.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Control bytes without a short escape become \x and two hex digits, a carriage return \x0d.
    // The casts to unsigned char matter where char is signed: UTF-8 bytes from 0x80 up would
    // otherwise be negative and pass for control bytes.
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '"' || c == '\\')
      out += {'\\', c};
    else if (static_cast<unsigned char>(c) < 0x20)
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    else
      out += c;
  }
  return out + "\"";
}

// The weight is written for every run, the rest only when it is set. A run with the normal tone
// gets no tone word.
std::string run_style(const RunStyle& s) {
  std::string out = fmt::format("w{}", s.weight);
  if (s.italic) out += " i";
  if (s.underline) out += " u";
  if (s.strike) out += " s";
  if (s.mono) out += " mono";
  if (s.tone == Tone::Quoted) out += " quoted";
  if (s.tone == Tone::Muted) out += " muted";
  if (s.color) out += " color=" + color(*s.color);
  if (s.highlight) out += " hl=" + color(*s.highlight);
  if (s.link) out += fmt::format(" link={}", *s.link);
  return out;
}

// Every part begins with its own space, so callers append the result straight after a name, and a
// style with nothing set adds nothing.
std::string box_style(const BoxStyle& b) {
  std::string out;
  // An absent background prints nothing, which keeps it distinct from one explicitly set to
  // transparent.
  if (b.background) {
    out += b.background->kind == Background::Kind::Color ? " bg=" + color(b.background->color)
                                                         : " bg=transparent";
  }
  // One edge with a width or a color is enough to print all four, in array order, so positions
  // stay readable: a first edge of 1 in opaque black gives border=1#000000ff,0,0,0.
  if (std::any_of(b.edges.begin(), b.edges.end(), [](const Edge& e) { return e.width > 0 || e.color; })) {
    out += " border=";
    for (size_t i = 0; i < 4; ++i) {
      if (i) out += ",";
      out += num(b.edges[i].width);
      if (b.edges[i].color) out += color(*b.edges[i].color);
    }
  }
  if (b.width) out += " width=" + length(*b.width);
  if (b.max_width) out += " max-width=" + length(*b.max_width);
  if (std::any_of(b.padding.begin(), b.padding.end(), [](float p) { return p != 0; }))
    out += fmt::format(" pad={},{},{},{}", num(b.padding[0]), num(b.padding[1]), num(b.padding[2]),
                       num(b.padding[3]));
  if (std::any_of(b.radius.begin(), b.radius.end(), [](float p) { return p != 0; }))
    out += fmt::format(" radius={},{},{},{}", num(b.radius[0]), num(b.radius[1]), num(b.radius[2]),
                       num(b.radius[3]));
  if (b.min_height > 0) out += " min-height=" + num(b.min_height);
  if (b.inline_box) out += " inline";
  if (b.blockquote) out += " blockquote";
  if (b.align) out += std::string(" align=") + align(*b.align);
  return out;
}

// Depth counts nesting levels, and callees pass a larger depth for children. The text gathers in
// out, which the caller takes once the walk is over.
class Dumper {
 public:
  std::string out;

  void blocks(const std::vector<Spaced>& list, int depth) {
    for (const Spaced& s : list)
      spaced(s, depth);
  }

 private:
  // Ends every entry with a line feed. Text from the document goes through quoted first, so its
  // own line feeds cannot split an entry.
  void line(int depth, const std::string& text) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += text;
    out += '\n';
  }

  void spaced(const Spaced& s, int depth) {
    const std::string margins = fmt::format(" mt={} mb={}", num(s.margin_top), num(s.margin_bottom));
    // A block holds one kind at a time, so at most one of the branches below runs.
    const Block& b = s.block;
    if (const Para* p = b.para()) {
      line(depth, fmt::format("para{} size={} lh={} {}{}", margins, num(p->font_size), num(p->line_height),
                              align(p->text_align), p->nowrap ? " nowrap" : ""));
      for (const Inline& in : p->inlines)
        inline_item(in, depth + 1);
    } else if (const BoxBlock* box = b.boxed()) {
      line(depth, "box" + margins + box_style(*box) + (box->link ? fmt::format(" link={}", *box->link) : ""));
      blocks(box->children, depth + 1);
    } else if (const ListBlock* l = b.list()) {
      line(depth, fmt::format("list{} marker-size={} marker-lh={}{}{}", margins, num(l->marker_size),
                              num(l->marker_line_height),
                              l->marker_color ? " marker-color=" + color(*l->marker_color) : "",
                              l->has_markers ? "" : " no-markers"));
      for (const ListItem& item : l->items) {
        // An item without a marker prints as a bare "item", while an empty marker still shows its
        // pair of quotes.
        line(depth + 1, "item" + (item.marker ? " " + quoted(*item.marker) : std::string()));
        // Two levels deeper, because the item line itself already sits one level below the list.
        blocks(item.blocks, depth + 2);
      }
    } else if (const TableBlock* t = b.table()) {
      table(*t, margins, depth);
    } else if (const FloatRow* row = b.float_row()) {
      line(depth, "float-row" + margins);
      blocks(row->tables, depth + 1);
    } else if (const Rule* r = b.rule()) {
      line(depth, "rule" + margins + (r->color ? " color=" + color(*r->color) : ""));
    }
  }

  void table(const TableBlock& t, const std::string& margins, int depth) {
    std::string cols;
    for (const Column& c : t.columns) {
      if (!cols.empty()) cols += ",";
      // Pixel columns print as 120px, percentages as 50%, and the remaining kind as a w before its
      // value, such as w1.
      cols += c.kind == ColumnKind::Px        ? num(c.value) + "px"
              : c.kind == ColumnKind::Percent ? num(c.value) + "%"
                                              : "w" + num(c.value);
    }
    line(depth, fmt::format("table{} cols=[{}] spacing={}{}{}{}{}", margins, cols, num(t.cellspacing),
                            t.fill ? " fill" : "", t.data_table ? " data" : "", t.floated ? " floated" : "",
                            box_style(t.style)));
    for (const TableRow& row : t.rows) {
      line(depth + 1, fmt::format("row{}{}{}", row.background ? " bg=" + color(*row.background) : "",
                                  row.min_height > 0 ? " min-height=" + num(row.min_height) : "",
                                  row.wraps ? " wraps" : ""));
      for (const TableCell& cell : row.cells) {
        // Indexed by the numeric value of valign, so the names must follow the order of the
        // enumerators, and a new enumerator needs a name here.
        static constexpr const char* kValign[] = {"top", "middle", "bottom"};
        line(depth + 2, fmt::format("cell col={} span={} min={} pref={} valign={}{}", cell.column, cell.span,
                                    num(cell.min_width), num(cell.preferred_width),
                                    kValign[static_cast<int>(cell.valign)], box_style(cell.style)));
        blocks(cell.blocks, depth + 3);
      }
    }
  }

  // Gives the size of a decoded image or the address of a remote one. Any other source adds
  // nothing to the image line.
  static std::string image_source(const ImgSrc& src) {
    if (const auto* d = std::get_if<ImgDecoded>(&src))
      return fmt::format(" decoded={}x{}", d->image->width, d->image->height);
    if (const auto* r = std::get_if<ImgRemote>(&src)) return " remote=" + quoted(r->source.url);
    return "";
  }

  void inline_item(const Inline& in, int depth) {
    if (const TextFrag* t = in.text()) {
      line(depth, "text " + quoted(t->text));
      // Each run is written as its byte length and style in brackets, then a space; the last space
      // is removed afterwards, which relies on a fragment having at least one run. Links follow as
      // start..end=link with the end exclusive. Eight bytes whose last three are a bold link give:
      // runs [5 w400] [3 w700 link=0] links 5..8=0.
      std::string runs;
      for (const Run& r : t->runs)
        runs += fmt::format("{}[{}{}] ", runs.empty() ? "" : "", r.len, " " + run_style(r.style));
      runs.pop_back();
      std::string links;
      for (const LinkRange& l : t->links)
        links += fmt::format(" {}..{}={}", l.start, l.end, l.link);
      line(depth + 1, "runs " + runs + (links.empty() ? "" : " links" + links));
    } else if (const HtmlImage* img = in.image()) {
      line(depth, "image" + (img->width ? " width=" + length(*img->width) : std::string()) +
                      (img->height ? " height=" + num(*img->height) : std::string()) +
                      (img->link ? fmt::format(" link={}", *img->link) : std::string()) +
                      " alt=" + quoted(img->alt) + image_source(img->src));
    } else if (const BoxBlock* box = in.boxed()) {
      line(depth, "inline-box" + box_style(*box) + (box->link ? fmt::format(" link={}", *box->link) : ""));
      blocks(box->children, depth + 1);
    }
  }
};

}  // namespace

// An empty list gives an empty string. The explicit move is needed because out is a member of a
// local, which a plain return would copy.
std::string dump_blocks(const std::vector<Spaced>& blocks) {
  Dumper d;
  d.blocks(blocks, 0);
  return std::move(d.out);
}

}  // namespace corvenzo::html
