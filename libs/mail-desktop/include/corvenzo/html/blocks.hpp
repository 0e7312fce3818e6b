#pragma once
// The block tree of an HTML mail body: paragraphs of styled text runs, decorated boxes, lists, tables, rows
// of floated tables and rules, each with the space wanted above and below it. The builder walks the parsed
// element tree once and emits into a `Flow`; the painter reads the finished tree, which never changes.
// Lengths are CSS pixels before the reader's text scale.

#include <gumbo.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "corvenzo/html/css.hpp"
#include "corvenzo/html/remote_source.hpp"
#include "corvenzo/untrusted_media/untrusted_media.hpp"

namespace corvenzo::html {

// ---- Text runs and paragraphs -------------------------------------------------------------------------

enum class Tone : uint8_t { Normal = 0, Quoted = 1, Muted = 2 };

struct RunStyle {
  std::optional<Rgba> color;  // none: the theme colour chosen by `tone` or `link`
  std::optional<Rgba> highlight;
  std::optional<uint32_t> link;
  uint16_t weight = 400;
  bool italic = false, underline = false, strike = false, mono = false;
  Tone tone = Tone::Normal;

  static RunStyle of(const TextStyle& s);
  friend bool operator==(const RunStyle&, const RunStyle&) = default;
};

struct Run {
  size_t len = 0;
  RunStyle style;
  friend bool operator==(const Run&, const Run&) = default;
};

struct LinkRange {
  size_t start = 0, end = 0;
  uint32_t link = 0;
  friend bool operator==(const LinkRange&, const LinkRange&) = default;
};

// Text with runs that cover it exactly (none empty) and the ascending byte ranges of its links.
struct TextFrag {
  std::vector<Run> runs;
  std::vector<LinkRange> links;
  std::string text;
};

// The source of an image: decoded while the tree is built (data and cid), a web address fetched only when
// painted with remote images allowed, or nothing usable (the painter shows the alternative text or the
// declared size).
struct ImgMissing {
  friend bool operator==(const ImgMissing&, const ImgMissing&) = default;
};
struct ImgDecoded {
  std::shared_ptr<const untrusted_media::MailImage> image;
  friend bool operator==(const ImgDecoded&, const ImgDecoded&) = default;
};
struct ImgRemote {
  RemoteSource source;
  friend bool operator==(const ImgRemote&, const ImgRemote&) = default;
};
using ImgSrc = std::variant<ImgMissing, ImgDecoded, ImgRemote>;

struct HtmlImage {
  std::optional<float> height;
  std::optional<uint32_t> link;
  std::optional<Length> width;
  std::string alt;
  ImgSrc src;
};

struct BoxBlock;

struct Inline {
  std::variant<TextFrag, HtmlImage, std::unique_ptr<BoxBlock>> value;

  const TextFrag* text() const { return std::get_if<TextFrag>(&value); }
  const HtmlImage* image() const { return std::get_if<HtmlImage>(&value); }
  const BoxBlock* boxed() const {
    const auto* p = std::get_if<std::unique_ptr<BoxBlock>>(&value);
    return p ? p->get() : nullptr;
  }
};

// ---- Blocks -------------------------------------------------------------------------------------------

struct Spaced;
struct TableBlock;

struct Para {
  std::vector<Inline> inlines;  // at least one
  float font_size = 14;         // 10 to 32
  float line_height = 21;
  bool nowrap = false;
  HAlign text_align;
};

struct ListItem {
  std::vector<Spaced> blocks;
  std::optional<std::string> marker;
};

struct ListBlock {
  std::vector<ListItem> items;
  std::optional<Rgba> marker_color;
  float marker_size = 14;  // 10 to 32
  float marker_line_height = 21;
  bool has_markers = false;
};

// Floated tables side by side; every entry is a table.
struct FloatRow {
  std::vector<Spaced> tables;
};

struct Rule {
  std::optional<Rgba> color;  // none: the theme's divider colour
};

struct Block {
  std::variant<Para, std::unique_ptr<BoxBlock>, ListBlock, std::unique_ptr<TableBlock>, FloatRow, Rule> value;

  const Para* para() const { return std::get_if<Para>(&value); }
  const BoxBlock* boxed() const {
    const auto* p = std::get_if<std::unique_ptr<BoxBlock>>(&value);
    return p ? p->get() : nullptr;
  }
  BoxBlock* boxed() {
    auto* p = std::get_if<std::unique_ptr<BoxBlock>>(&value);
    return p ? p->get() : nullptr;
  }
  const ListBlock* list() const { return std::get_if<ListBlock>(&value); }
  const TableBlock* table() const {
    const auto* p = std::get_if<std::unique_ptr<TableBlock>>(&value);
    return p ? p->get() : nullptr;
  }
  const FloatRow* float_row() const { return std::get_if<FloatRow>(&value); }
  const Rule* rule() const { return std::get_if<Rule>(&value); }
};

struct Spaced {
  Block block;
  float margin_top = 0;
  float margin_bottom = 0;
};

// The decoration of a box, shared by boxes, tables and table cells.
struct BoxStyle {
  std::optional<Background> background;
  std::array<Edge, 4> edges;    // top, right, bottom, left
  std::optional<Length> width;  // unset: auto
  std::optional<Length> max_width;
  std::array<float, 4> padding{};  // top, right, bottom, left
  std::array<float, 4> radius{};
  float min_height = 0;
  bool inline_box = false;  // stands inside a paragraph
  bool blockquote = false;  // a quote bar is drawn in place of borders
  std::optional<HAlign> align;
};

struct BoxBlock : BoxStyle {
  std::vector<Spaced> children;
  std::optional<uint32_t> link;  // only for an `a` element inside a link
};

enum class ColumnKind : uint32_t { Px = 0, Percent = 1, Auto = 2 };
struct Column {
  ColumnKind kind = ColumnKind::Auto;
  float value = 1;  // px, percent, or the weight of an automatic column
};

struct TableCell {
  std::vector<Spaced> blocks;
  BoxStyle style;
  size_t column = 0;
  size_t span = 1;  // 1 to 20
  float min_width = 0;
  float preferred_width = 0;
  VAlign valign = VAlign::Middle;
};

struct TableRow {
  std::vector<TableCell> cells;
  std::optional<Rgba> background;
  float min_height = 0;
  bool wraps = false;
};

struct TableBlock {
  std::vector<TableRow> rows;
  std::vector<Column> columns;
  BoxStyle style;
  bool fill = false;
  float cellspacing = 0;
  bool data_table = false;
  bool floated = false;
};

// Whether the block holds content that makes a table row wrap: a table, a float row, or an image of percent
// width or at least 120 px, also inside boxes.
bool complex(const Block& block);

// ---- Flow ---------------------------------------------------------------------------------------------

struct SizeCount {
  float size = 0;
  size_t bytes = 0;
};

// The open paragraph, where white space, transforms and invisible characters are settled.
struct ParaBuf {
  std::vector<Inline> inlines;
  std::string text;
  std::vector<Run> runs;
  std::vector<SizeCount> sizes;
  bool space_pending = true;
  bool had_break = false;

  void push_text(std::string_view text, const RunStyle& style, bool pre, TextTransform transform, float size);
  void newline(const RunStyle& style);
  void push_inline(Inline item);
  void add_run(size_t len, const RunStyle& style);
  std::optional<TextFrag> take_frag(bool final);
};

struct Flow {
  std::vector<Spaced> blocks;
  ParaBuf para;
  LineHeight line_height = LineHeight::factor(1.5f);
  float size = 14;
  bool nowrap = false;
  HAlign text_align;

  Flow() = default;
  // A flow whose paragraph defaults come from the style of the element that opens it.
  explicit Flow(const TextStyle& s) { set_defaults(s); }
  void set_defaults(const TextStyle& s);

  void push(Block block, float margin_top, float margin_bottom);
  void flush();
  std::vector<Spaced> finish() &&;
};

// Appends the flat form of `blocks`: only one-inline paragraphs (text or image) and rules, nothing nested.
void flatten_layout(const std::vector<Spaced>& blocks, std::vector<Spaced>& out);

// ---- Builder ------------------------------------------------------------------------------------------

inline constexpr size_t kMaxElementDepth = 160;
inline constexpr int64_t kDocumentPixelBudget = 16'777'216;

// The state of one build over a parsed tree. `declarations` must outlive the builder.
struct Builder {
  explicit Builder(const DeclarationsMap& sheet) : declarations(&sheet) {}

  const DeclarationsMap* declarations;
  // Content identifier to the encoded bytes of an inline part of the message.
  std::unordered_map<std::string, std::string> inline_images;
  std::vector<std::string> links;
  // Source text to what it resolved to; at most 128 entries.
  std::unordered_map<std::string, ImgSrc> image_sources;
  untrusted_media::SharedPixelBudget pixel_budget =
      std::make_shared<untrusted_media::PixelBudget>(kDocumentPixelBudget);
  std::optional<Rgba> page_background;
  bool has_remote = false;
  // An element lay deeper than `kMaxElementDepth` and was left out: the document is then the notice, since
  // the plain-text form of the body still holds what the rendering would silently lose.
  bool too_deep = false;

  void element(const GumboNode* node, const TextStyle& parent, Flow& flow, size_t depth);
  void children(const GumboNode* node, const TextStyle& style, Flow& flow, size_t depth);
  // `parent` is the style around the element, `style` its own (from `inherit`, which runs once per element
  // since it records links).
  void block(const GumboNode* node, std::string_view tag, const Css& css, const TextStyle& parent,
             const TextStyle& style, Flow& flow, size_t depth);
  BoxBlock boxed(const GumboNode* node, std::string_view tag, const Css& css, HAlign default_align,
                 const TextStyle& style, size_t depth);
  void list(const GumboNode* node, std::string_view tag, const Css& css, const TextStyle& parent,
            const TextStyle& style, Flow& flow, size_t depth);
  // `style` is the table element's own style.
  TableBlock table(const GumboNode* node, const Css& css, HAlign inherited_align, const TextStyle& style,
                   size_t depth);
  std::optional<HtmlImage> image(const GumboNode* node, const Css& css, std::optional<uint32_t> link);

  Css css(const GumboNode* node, std::string_view tag, float parent_size) const;
  TextStyle inherit(const GumboNode* node, std::string_view tag, const Css& css, const TextStyle& parent);
};

// Builds the blocks of a whole parsed tree from its root element with the document's default style.
std::vector<Spaced> build_blocks(Builder& builder, const GumboNode* root);

// ---- Table content estimates --------------------------------------------------------------------------

float narrow_estimate(const std::vector<Spaced>& blocks);
float wide_estimate(const std::vector<Spaced>& blocks);
float column_estimate(const std::vector<Spaced>& blocks);

// Roman numerals, bijective letters or decimal, by the one-character "type" of an ordered list.
std::string list_number(int64_t n, std::string_view type);

}  // namespace corvenzo::html
