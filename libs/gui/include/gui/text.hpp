#pragma once
// Text shaping with style runs on QTextLayout, wrapped into rows, with positions in UTF-8 byte offsets.
//
// QTextLayout counts UTF-16 code units; every conversion between those and our byte offsets goes through
// Utf16Index, so the rest of the system only ever sees byte offsets on character boundaries.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QTextLayout>

#include "base/error.hpp"
#include "gui/geometry.hpp"
#include "gui/style.hpp"

class QPainter;

namespace gui {

// Byte offsets of a UTF-8 text and the UTF-16 offsets of the same text as a QString.
class Utf16Index {
 public:
  Utf16Index() = default;
  explicit Utf16Index(std::string_view utf8);
  const QString& qstring() const { return qstring_; }
  // A byte offset inside a character maps to that character's start.
  int utf16_for_byte(size_t byte) const;
  // A UTF-16 offset inside a surrogate pair maps to the pair's start.
  size_t byte_for_utf16(int utf16) const;
  size_t byte_len() const { return u16_for_byte_.empty() ? 0 : u16_for_byte_.size() - 1; }

 private:
  QString qstring_;
  std::vector<int> u16_for_byte_;       // byte_len + 1 entries
  std::vector<uint32_t> byte_for_u16_;  // utf16 length + 1 entries
};

struct Font {
  std::string family = "DejaVu Sans";
  float weight = 400;
  FontStyle style = FontStyle::Normal;
  bool operator==(const Font&) const = default;
};

// A styled stretch of text, `len` bytes long.
struct TextRun {
  size_t len = 0;
  Font font{};
  Hsla color = black();
  std::optional<Hsla> background{};
  std::optional<Underline> underline{};
  std::optional<Underline> strikethrough{};
  bool operator==(const TextRun&) const = default;
};

TextRun run_for_style(const TextStyle& style, size_t len);

struct ShapeOptions {
  float font_size = 14;
  float line_height = 18;
  std::optional<float> wrap_width;  // none: one row per logical line
  bool truncate = false;            // single row cut with "…" to fit wrap_width or truncate_width
  std::optional<float> truncate_width;
  std::optional<unsigned> line_clamp;  // at most this many rows, the last ending in "…" when cut
  // Rows are placed by `align` across this width (none: every row starts at 0).
  TextAlign align = TextAlign::Left;
  std::optional<float> align_width;
  bool operator==(const ShapeOptions&) const = default;
};

// A shaped text, possibly wrapped into several rows. Rows are line_height apart.
class ShapedText {
 public:
  struct Row {
    size_t start = 0, end = 0;  // byte offsets into text()
    float width = 0;
    float x = 0;  // where the row starts, by the alignment
  };
  // `unwrapped`: the same text and runs shaped at the same size on one row, uncut and unaligned, on whose
  // layout a truncation finds its cut (anything else given is ignored).
  ShapedText(std::string text, std::vector<TextRun> runs, ShapeOptions options,
             const ShapedText* unwrapped = nullptr);

  // The text as displayed (after any ellipsis cut).
  const std::string& text() const { return text_; }
  // Bytes of the original text that are shown (all of it unless cut).
  size_t shown_len() const { return shown_len_; }
  bool was_cut() const { return cut_; }
  const std::vector<Row>& rows() const { return rows_; }
  float width() const { return width_; }
  float line_height() const { return options_.line_height; }
  float height() const { return options_.line_height * static_cast<float>(rows_.size()); }

  // Top-left of a caret before the character at this byte offset (the end of the text is allowed).
  Point position_for_index(size_t byte) const;
  // The row holding a byte offset (at a wrap the offset belongs to the later row).
  size_t row_for_index(size_t byte) const;
  // The byte offset closest to a point; points outside snap to the nearest row and its ends.
  size_t closest_index_for_position(Point p) const;
  // The byte offset of the character under the point, none outside the text.
  std::optional<size_t> index_for_position(Point p) const;

  void paint(QPainter& painter, Point origin) const;
  // Only the rows whose ink can reach `visible` (in the painter's coordinates), with the same pixels there.
  void paint(QPainter& painter, Point origin, const Bounds& visible) const;
  // Everything paint may touch when drawn at (0, 0): the rows' boxes (backgrounds, decorations) and each
  // glyph's own box, which can reach past them (an overhang, a mark stacked above the line). Worked out the
  // first time it is asked for, on the painting thread.
  Bounds ink_bounds() const;

 private:
  void paint_backgrounds(QPainter& painter, Point origin) const;
  void layout_text(std::optional<float> wrap);
  std::string text_;
  std::vector<TextRun> runs_;
  ShapeOptions options_;
  Utf16Index index_;
  std::unique_ptr<QTextLayout> layout_;
  std::vector<Row> rows_;
  float width_ = 0;
  size_t shown_len_ = 0;
  bool cut_ = false;
  // Whether a run paints a background (see paint()).
  bool has_background_ = false;
  mutable std::optional<Bounds> ink_;
  // Each row's ink from top to bottom, worked out with ink_.
  mutable std::vector<std::pair<float, float>> row_ink_;
};

// Makes font files (their bytes) available to every text by family name. All are tried; the error names
// the ones that could not be read.
base::Result<void> add_fonts(std::span<const std::string> font_files);

// Shapes texts and keeps the results for the frames that use them; what a frame did not use is dropped at
// the end of the next frame.
class TextSystem {
 public:
  std::shared_ptr<const ShapedText> shape(std::string_view text, std::span<const TextRun> runs,
                                          const ShapeOptions& options);
  // The same, with the text's hash_text computed once by a caller that shapes the same text repeatedly.
  std::shared_ptr<const ShapedText> shape(std::string_view text, uint64_t text_hash,
                                          std::span<const TextRun> runs, const ShapeOptions& options);
  static uint64_t hash_text(std::string_view text);
  // What the runs contribute to a cache key (everything that changes their shape or look).
  static uint64_t hash_runs(std::span<const TextRun> runs);
  // A float's bits, equal for the two zeros as == has them; std::hash<float> hashes them byte by byte.
  static uint64_t hash_float(float v) {
    uint32_t bits = 0;
    if (v != 0) std::memcpy(&bits, &v, sizeof bits);
    return (bits + 0x9e3779b97f4a7c15ULL) * 0xbf58476d1ce4e5b9ULL;
  }
  void end_frame();
  size_t hits() const { return hits_; }
  size_t misses() const { return misses_; }
  size_t cached() const { return current_.size() + previous_.size(); }

 private:
  struct Key {
    std::string text;
    uint64_t text_hash = 0;
    std::vector<TextRun> runs;
    ShapeOptions options;
    bool operator==(const Key&) const = default;
  };
  // Lookups compare against views, so a cache hit copies nothing.
  struct KeyView {
    std::string_view text;
    uint64_t text_hash;
    std::span<const TextRun> runs;
    const ShapeOptions* options;
  };
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(const Key& k) const {
      return (*this)(KeyView{k.text, k.text_hash, k.runs, &k.options});
    }
    size_t operator()(const KeyView& k) const;
  };
  struct KeyEq {
    using is_transparent = void;
    static KeyView view(const Key& k) { return {k.text, k.text_hash, k.runs, &k.options}; }
    static const KeyView& view(const KeyView& k) { return k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      const KeyView& x = view(a);
      const KeyView& y = view(b);
      return x.text_hash == y.text_hash && x.text == y.text && *x.options == *y.options &&
             std::equal(x.runs.begin(), x.runs.end(), y.runs.begin(), y.runs.end());
    }
  };
  std::unordered_map<Key, std::shared_ptr<const ShapedText>, KeyHash, KeyEq> current_, previous_;
  size_t hits_ = 0, misses_ = 0;
};

}  // namespace gui
