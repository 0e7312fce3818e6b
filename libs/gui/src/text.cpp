/*
 * Turns UTF-8 text with style runs into laid out rows that can be measured, hit-tested and
 * painted, and caches the results between frames. TextSystem::shape() looks a text up by content
 * and options and on a miss constructs a ShapedText, whose constructor mends the runs, cuts the
 * text with an ellipsis where asked and lays it out through layout_text(). Callers speak in byte
 * offsets and Qt in UTF-16 positions, so every query crosses Utf16Index. Once constructed, a
 * ShapedText changes only in its ink cache. end_frame() has to be called once per frame for unused
 * entries to age out.
 */
#include "gui/text.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTextLine>

#include "base/unicode.hpp"

namespace gui {
namespace {

// Fonts are sized in points for a 96-dpi device, so that a layout's metrics are the same whatever screen
// or image it is drawn on.
QPaintDevice* metrics_device() {
  // Made on first use and never freed, so layouts may hold the pointer for the life of the
  // process. 3780 dots per metre is 96 per inch.
  static QImage* device = [] {
    auto* img = new QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    img->setDotsPerMeterX(3780);
    img->setDotsPerMeterY(3780);
    return img;
  }();
  return device;
}

QFont make_font(const Font& f, float size) {
  QFont font(QString::fromStdString(f.family));
  // At 96 dpi a size of 16 becomes 12 points, which Qt lays out as 16 units of this device.
  font.setPointSizeF(size * 72.0 / metrics_device()->logicalDpiY());
  // Qt takes weights from 1 to 1000; anything outside is pulled to the nearer end.
  font.setWeight(static_cast<QFont::Weight>(std::clamp(static_cast<int>(std::lround(f.weight)), 1, 1000)));
  font.setItalic(f.style == FontStyle::Italic);
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setKerning(true);
  return font;
}

void hash_combine(size_t& seed, size_t v) {
  seed ^= v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// One character but three bytes, which is the 3 added to run lengths wherever a text is cut.
const char* const kEllipsis = "\xE2\x80\xA6";

}  // namespace

// Builds both offset tables in one pass, each with an extra entry for the end of the text. For a
// one-byte, a two-byte and a four-byte character in a row, the bytes map to UTF-16 positions 0, 1
// 1, 2 2 2 2 and the end to 4; back again, the positions map to bytes 0, 1, 3, 3 and the end to 7.
Utf16Index::Utf16Index(std::string_view s) {
  u16_for_byte_.resize(s.size() + 1);
  qstring_.reserve(static_cast<qsizetype>(s.size()));
  size_t i = 0;
  while (i < s.size()) {
    // Malformed input (a stray continuation byte, a cut or overlong sequence, a surrogate) becomes one
    // U+FFFD per byte, so offsets keep their meaning and no later character is swallowed.
    size_t next = i;
    char32_t cp = base::unicode::decode_next(s, next);
    const size_t n = next - i;
    const int u16 = static_cast<int>(qstring_.size());
    for (size_t k = 0; k < n; ++k)
      u16_for_byte_[i + k] = u16;
    // Line feeds break rows in QTextLayout only as line separators; the length in UTF-16 stays the same.
    if (cp == '\n') cp = 0x2028;
    if (cp >= 0x10000) {
      qstring_.append(QChar(QChar::highSurrogate(cp)));
      qstring_.append(QChar(QChar::lowSurrogate(cp)));
      // Both halves of a surrogate pair lead back to the character's first byte, so no UTF-16
      // position yields an offset inside a character.
      byte_for_u16_.push_back(static_cast<uint32_t>(i));
      byte_for_u16_.push_back(static_cast<uint32_t>(i));
    } else {
      qstring_.append(QChar(static_cast<char16_t>(cp)));
      byte_for_u16_.push_back(static_cast<uint32_t>(i));
    }
    i += n;
  }
  u16_for_byte_[s.size()] = static_cast<int>(qstring_.size());
  byte_for_u16_.push_back(static_cast<uint32_t>(s.size()));
}

// A byte inside a character gives that character's start, and one past the text gives the end.
int Utf16Index::utf16_for_byte(size_t byte) const {
  if (u16_for_byte_.empty()) return 0;
  return u16_for_byte_[std::min(byte, u16_for_byte_.size() - 1)];
}

size_t Utf16Index::byte_for_utf16(int u16) const {
  if (byte_for_u16_.empty() || u16 <= 0) return 0;
  return byte_for_u16_[std::min(static_cast<size_t>(u16), byte_for_u16_.size() - 1)];
}

TextRun run_for_style(const TextStyle& s, size_t len) {
  TextRun r;
  r.len = len;
  r.font = {s.font_family, s.font_weight, s.font_style};
  r.color = s.color;
  r.background = s.background;
  r.underline = s.underline;
  r.strikethrough = s.strikethrough;
  return r;
}

ShapedText::ShapedText(std::string text, std::vector<TextRun> runs, ShapeOptions options,
                       const ShapedText* unwrapped)
    : text_(std::move(text)), runs_(std::move(runs)), options_(options) {
  // At least one run has to exist: layout_text() takes the layout's base font from the first.
  if (runs_.empty()) runs_.push_back(TextRun{});
  // Runs that do not add up to the text are mended rather than trusted: the last run covers the rest.
  size_t total = 0;
  std::vector<TextRun> fixed;
  for (auto& r : runs_) {
    if (total >= text_.size()) break;
    // For a text of 5 bytes, runs of 3 and 4 become 3 and 2, while a single run of 2 grows to 5
    // below. Runs that start past the end are dropped.
    r.len = std::min(r.len, text_.size() - total);
    total += r.len;
    fixed.push_back(r);
  }
  // An empty text keeps no run in the loop; its first run stays for the font.
  if (fixed.empty()) fixed.push_back(runs_.front());
  if (total < text_.size()) fixed.back().len += text_.size() - total;
  runs_ = std::move(fixed);
  // How many bytes of the given text are on show. A cut lowers it, and position queries are held
  // to it so that they never report an offset inside the ellipsis.
  shown_len_ = text_.size();

  // With neither width set, truncate has no effect and the text is wrapped and clamped as usual.
  const std::optional<float> cut_width =
      options_.truncate_width ? options_.truncate_width : options_.wrap_width;
  if (options_.truncate && cut_width) {
    // The same text already shaped on one row, uncut and unaligned, is where the cut is found: its layout
    // is read instead of shaping the whole text again.
    const ShapedText* whole =
        unwrapped && !unwrapped->cut_ && !unwrapped->options_.wrap_width && !unwrapped->options_.truncate &&
                !unwrapped->options_.align_width && unwrapped->rows_.size() == 1 &&
                unwrapped->options_.font_size == options_.font_size && unwrapped->text_ == text_ &&
                unwrapped->runs_ == runs_ && unwrapped->width_ > *cut_width + 0.01f
            ? unwrapped
            : nullptr;
    if (!whole) {
      layout_text(std::nullopt);
      // It fits, so the layout just made is the final one. The hundredth of slack absorbs float
      // rounding in the widths.
      if (width_ <= *cut_width + 0.01f || text_.empty()) return;
    }
    // build() overwrites text_, runs_ and index_ on every try, while each cut is measured against
    // the uncut text.
    const std::string original = text_;
    const std::vector<TextRun> original_runs = runs_;
    // Taken out of layout_ because layout_text() replaces that one; the probe and its line must
    // outlive all the tries below.
    std::unique_ptr<QTextLayout> own = whole ? nullptr : std::move(layout_);
    const QTextLayout* probe = whole ? whole->layout_.get() : own.get();
    const Utf16Index original_index = whole ? whole->index_ : index_;
    // The cut falls where the unwrapped row reaches the width less the ellipsis, on a cursor position
    // (a grapheme boundary); reshaping can change widths a little, so step back until it fits.
    const QTextLine line = probe->lineAt(0);
    auto run_at = [&](size_t byte) -> const TextRun& {
      size_t at = 0;
      for (const auto& r : original_runs) {
        if (byte < at + r.len) return r;
        at += r.len;
      }
      return original_runs.back();
    };
    // Makes this object the text cut at a byte of the original. Spaces before the cut go first:
    // "hello world" cut at 6 is shown as "hello" and the ellipsis, with shown_len_ 5. The ellipsis
    // joins the last run kept, whose length grows from 5 to 8.
    auto build = [&](size_t cut) {
      while (cut > 0 && (original[cut - 1] == ' '))
        --cut;
      text_ = original.substr(0, cut) + kEllipsis;
      runs_.clear();
      size_t at = 0;
      for (const auto& r : original_runs) {
        if (at >= cut) break;
        TextRun nr = r;
        nr.len = std::min(r.len, cut - at);
        at += nr.len;
        runs_.push_back(nr);
      }
      if (runs_.empty()) runs_.push_back(original_runs.front());
      runs_.back().len += 3;
      // With nothing kept, the run is the original first one at its full length; it must cover the
      // ellipsis alone.
      if (cut == 0) runs_.back().len = 3;
      shown_len_ = cut;
      cut_ = true;
      layout_text(std::nullopt);
    };
    // Measured in the first run's font only. Where the cut falls in another font the estimate is
    // off, and the loop below corrects it.
    const QFontMetricsF fm(make_font(run_at(0).font, options_.font_size), metrics_device());
    const float ellipsis = static_cast<float>(fm.horizontalAdvance(QString(QChar(0x2026))));
    int u16 = line.xToCursor(std::max(0.f, *cut_width - ellipsis), QTextLine::CursorBetweenCharacters);
    // xToCursor picks the nearest gap, which may lie just past the limit. With a width of 100 and
    // an ellipsis of 12, the kept part may reach 88 at most.
    while (u16 > 0 && line.cursorToX(u16) > *cut_width - ellipsis)
      u16 = probe->previousCursorPosition(u16);
    // Each round reshapes the shorter text and moves back by one cursor position. It ends at 0 at
    // the latest, where the ellipsis stands alone even if it is wider than the box.
    for (;;) {
      build(original_index.byte_for_utf16(u16));
      if (width_ <= *cut_width + 0.01f || u16 == 0) break;
      u16 = probe->previousCursorPosition(u16);
    }
    return;
  }
  layout_text(options_.wrap_width);
  if (options_.line_clamp && *options_.line_clamp > 0 && rows_.size() > *options_.line_clamp) {
    const unsigned n = *options_.line_clamp;
    const std::string original = text_;
    const std::vector<TextRun> original_runs = runs_;
    // Row n exists because there are more than n rows, so its start marks the end of the last row
    // kept.
    const size_t row_start = rows_[n - 1].start, row_end = rows_[n].start;
    // The places where the text may be cut, in rising order: the last kept row's start, then each
    // cursor position up to the next row. They are read from the full text's layout, so this has
    // to come before the first build().
    std::vector<size_t> cuts;
    {
      const Utf16Index idx(original);
      int p = idx.utf16_for_byte(row_start);
      cuts.push_back(row_start);
      while (p < idx.utf16_for_byte(row_end)) {
        p = layout_->nextCursorPosition(p);
        cuts.push_back(idx.byte_for_utf16(p));
      }
    }
    // As the cut for one row, but wrapped again, and line feeds before the cut go too: one left
    // there would push the ellipsis onto a row of its own.
    auto build = [&](size_t cut) {
      size_t c = cut;
      while (c > 0 && (original[c - 1] == ' ' || original[c - 1] == '\n'))
        --c;
      text_ = original.substr(0, c) + kEllipsis;
      runs_.clear();
      size_t at = 0;
      for (const auto& r : original_runs) {
        if (at >= c) break;
        TextRun nr = r;
        nr.len = std::min(r.len, c - at);
        at += nr.len;
        runs_.push_back(nr);
      }
      if (runs_.empty()) runs_.push_back(original_runs.front());
      runs_.back().len += 3;
      if (c == 0) runs_.back().len = 3;
      shown_len_ = c;
      cut_ = true;
      layout_text(options_.wrap_width);
    };
    // The last cut that still fits in n rows. The first try is where the full text's last kept row has room
    // for the ellipsis, and its neighbour tells whether it is the one: a text is shaped two or three times
    // instead of once per halving of the row. Otherwise the halving goes on within what the tries left.
    size_t guess = 0;
    {
      const Utf16Index idx(original);
      // Still the full text's layout: the guess has to be made before fits() replaces it.
      const QTextLine last = layout_->lineAt(static_cast<int>(n - 1));
      auto run_at = [&](size_t byte) -> const TextRun& {
        size_t at = 0;
        for (const auto& r : original_runs) {
          if (byte < at + r.len) return r;
          at += r.len;
        }
        return original_runs.back();
      };
      const QFontMetricsF fm(make_font(run_at(row_start).font, options_.font_size), metrics_device());
      const float ellipsis = static_cast<float>(fm.horizontalAdvance(QString(QChar(0x2026))));
      const float room = std::max(0.f, options_.wrap_width.value_or(0) - ellipsis);
      const size_t at = idx.byte_for_utf16(last.xToCursor(room, QTextLine::CursorBetweenCharacters));
      while (guess + 1 < cuts.size() && cuts[guess + 1] <= at)
        ++guess;
    }
    // Which cut the object holds at the moment, so that the winner is not shaped again if it was
    // the last one tried.
    std::optional<size_t> built;
    auto fits = [&](size_t k) {
      build(cuts[k]);
      built = k;
      return rows_.size() <= n;
    };
    // The answer lies in lo to hi. Every cut above hi has been ruled out, and lo is either known
    // to fit or is 0, the fallback.
    size_t lo = 0, hi = cuts.size() - 1;
    if (fits(guess)) {
      lo = guess;
      // If cut 7 was guessed and fits while 8 does not, 7 is the answer after two shapings.
      if (lo < hi && !fits(lo + 1)) hi = lo;
      if (lo < hi) lo = lo + 1;
    } else if (guess > 0) {
      // The guess was too long. If its neighbour below fits, that is the answer; otherwise the
      // neighbour is ruled out too and the halving covers what is left.
      hi = guess - 1;
      if (hi > lo) {
        if (fits(hi))
          lo = hi;
        else
          --hi;
      }
    } else {
      // Even the shortest cut takes too many rows; it is kept all the same.
      hi = 0;
    }
    while (lo < hi) {
      // Rounded up so that the range shrinks each time: with lo 4 and hi 5, a middle of 4 that
      // fits would leave both unchanged.
      size_t mid = (lo + hi + 1) / 2;
      if (fits(mid))
        lo = mid;
      else
        hi = mid - 1;
    }
    // The last try may have been one that did not fit, and its text would otherwise stay on show.
    if (built != lo) build(cuts[lo]);
  }
}

// Rebuilds the index, the layout, the rows and the width from text_ and runs_, so both must be
// final before the call. The ink cache is left alone: the constructor makes its calls before
// anything can have asked for the ink.
void ShapedText::layout_text(std::optional<float> wrap) {
  index_ = Utf16Index(text_);
  layout_ = std::make_unique<QTextLayout>(index_.qstring(), make_font(runs_.front().font, options_.font_size),
                                          metrics_device());
  QTextOption opt;
  opt.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  opt.setUseDesignMetrics(true);
  layout_->setTextOption(opt);
  QList<QTextLayout::FormatRange> formats;
  size_t at = 0;
  has_background_ = false;
  for (const auto& r : runs_) {
    QTextLayout::FormatRange fr;
    fr.start = index_.utf16_for_byte(at);
    // Taken as the difference of two converted offsets, because a run's length in bytes is not its
    // length in UTF-16: a two-byte letter is one unit.
    fr.length = index_.utf16_for_byte(at + r.len) - fr.start;
    at += r.len;
    fr.format.setFont(make_font(r.font, options_.font_size));
    fr.format.setForeground(r.color.to_qcolor());
    // Backgrounds are painted apart, see paint_backgrounds().
    if (r.background) has_background_ = true;
    if (r.underline) {
      fr.format.setFontUnderline(true);
      if (r.underline->color) fr.format.setUnderlineColor(r.underline->color->to_qcolor());
    }
    if (r.strikethrough) fr.format.setFontStrikeOut(true);
    formats.push_back(fr);
  }
  layout_->setFormats(formats);
  // Without this Qt drops most of its shaping at endLayout() and repeats it for later draws and
  // cursor queries.
  layout_->setCacheEnabled(true);
  rows_.clear();
  width_ = 0;
  const float lh = options_.line_height;
  layout_->beginLayout();
  for (;;) {
    QTextLine line = layout_->createLine();
    if (!line.isValid()) break;
    // An unwrapped line gets a width that no text is expected to reach; a negative wrap width
    // counts as 0.
    line.setLineWidth(wrap ? std::max(0.f, *wrap) : 1e7);
    const float row = static_cast<float>(rows_.size());
    line.setPosition(QPointF(0, row * lh + (lh - line.height()) / 2));
    Row r;
    r.start = index_.byte_for_utf16(line.textStart());
    r.end = index_.byte_for_utf16(line.textStart() + line.textLength());
    r.width = static_cast<float>(line.naturalTextWidth());
    if (options_.align_width && options_.align != TextAlign::Left) {
      // A row wider than the box (unwrapped, or one long word) keeps its start in view.
      const float room = std::max(0.f, *options_.align_width - r.width);
      // In a box of 100, a row of 60 leaves 40: it starts at 20 when centred and at 40 when
      // aligned right.
      r.x = options_.align == TextAlign::Center ? room / 2 : room;
      line.setPosition(QPointF(r.x, line.position().y()));
    }
    width_ = std::max(width_, r.width);
    rows_.push_back(r);
  }
  layout_->endLayout();
  // There is at least one row even where Qt made no line. lineCount() can still be 0 then, which
  // is why the queries below test it before asking for a line.
  if (rows_.empty()) rows_.push_back({0, 0, 0});
}

// Finds the last row starting at or before the byte. With rows starting at 0, 6 and 12, byte 6 is
// in row 1, not at the end of row 0, and a byte past the text is in the last row.
size_t ShapedText::row_for_index(size_t byte) const {
  size_t row = 0;
  for (size_t i = 1; i < rows_.size(); ++i)
    if (rows_[i].start <= byte) row = i;
  return row;
}

// Gives the caret's place relative to the text's origin, with y at the top of the row's slot
// rather than of its glyphs. Bytes hidden by a cut all land where the ellipsis begins.
Point ShapedText::position_for_index(size_t byte) const {
  byte = std::min(byte, shown_len_);
  const size_t row = row_for_index(byte);
  const float y = static_cast<float>(row) * options_.line_height;
  if (layout_->lineCount() == 0) return {0, y};
  QTextLine line = layout_->lineAt(static_cast<int>(row));
  return {static_cast<float>(line.cursorToX(index_.utf16_for_byte(byte))), y};
}

// Answers for every point, unlike index_for_position(): one above, below or beside the text goes
// to the nearest row and gap between characters, as placing a caret needs.
size_t ShapedText::closest_index_for_position(Point p) const {
  if (layout_->lineCount() == 0) return 0;
  const float lh = options_.line_height;
  // Floored rather than truncated, so that a negative y gives a negative row before the clamp.
  int row = static_cast<int>(std::floor(p.y / lh));
  row = std::clamp(row, 0, layout_->lineCount() - 1);
  QTextLine line = layout_->lineAt(row);
  int u16 = line.xToCursor(p.x, QTextLine::CursorBetweenCharacters);
  // At a wrap the position after the row's last character belongs to the next row; stay on this one.
  const int row_end = line.textStart() + line.textLength();
  // An empty row is left out: stepping back from its end would land in the row before.
  if (row + 1 < layout_->lineCount() && u16 >= row_end && row_end > line.textStart())
    u16 = layout_->previousCursorPosition(row_end);
  // A point on the ellipsis gives the place of the cut.
  return std::min(index_.byte_for_utf16(u16), shown_len_);
}

// Tells which character lies under the point, or none when the point is beside a row's text,
// outside the rows or on the ellipsis.
std::optional<size_t> ShapedText::index_for_position(Point p) const {
  if (p.y < 0 || p.x < 0 || p.y >= height() || layout_->lineCount() == 0) return std::nullopt;
  // The division can round up to the row count for a y just under the height, hence the upper
  // limit.
  const int row = std::min(static_cast<int>(p.y / options_.line_height), layout_->lineCount() - 1);
  QTextLine line = layout_->lineAt(row);
  if (p.x < line.x() || p.x >= line.x() + line.naturalTextWidth()) return std::nullopt;
  // Asks for the character that contains x, not the nearest gap: the right half of a letter still
  // gives that letter.
  int u16 = line.xToCursor(p.x, QTextLine::CursorOnCharacter);
  const size_t b = index_.byte_for_utf16(u16);
  if (b >= shown_len_) return std::nullopt;
  return b;
}

void ShapedText::paint(QPainter& painter, Point origin) const {
  // Backgrounds go first, under the glyphs.
  if (has_background_) paint_backgrounds(painter, origin);
  layout_->draw(&painter, QPointF(origin.x, origin.y));
}

// Paints only the rows whose ink can show, so a long text costs what is visible of it. A text of
// one row, or one wholly in view, is drawn in a single call.
void ShapedText::paint(QPainter& painter, Point origin, const Bounds& visible) const {
  const int lines = layout_->lineCount();
  if (lines < 2) return paint(painter, origin);
  // This call also fills row_ink_, which the loop below reads.
  const Bounds ink = ink_bounds();
  // A pixel of antialiasing beyond the ink either way.
  const float top = visible.top() - origin.y - 1, bottom = visible.bottom() - origin.y + 1;
  if (ink.top() >= top && ink.bottom() <= bottom) return paint(painter, origin);
  if (has_background_) paint_backgrounds(painter, origin);
  const QPointF at = QPointF(origin.x, origin.y) + layout_->position();
  for (int i = 0; i < lines && static_cast<size_t>(i) < row_ink_.size(); ++i) {
    const auto [row_top, row_bottom] = row_ink_[static_cast<size_t>(i)];
    // Judged by ink and not by slot, so a row whose glyphs stand out of its line height is not
    // dropped while part of it still shows.
    if (row_bottom > top && row_top < bottom) layout_->lineAt(i).draw(&painter, at);
  }
}

// The area the glyphs really mark, relative to the text's origin, which can exceed the rows'
// slots. It is computed on the first call and kept, together with each row's top and bottom.
Bounds ShapedText::ink_bounds() const {
  if (ink_) return *ink_;
  QRectF all;
  row_ink_.clear();
  for (int i = 0; i < layout_->lineCount(); ++i) {
    const QTextLine line = layout_->lineAt(i);
    // Starting from the line's own rectangle gives a row without glyphs an extent too.
    QRectF row = line.naturalTextRect();
    for (const QGlyphRun& run : line.glyphRuns()) {
      const QRawFont font = run.rawFont();
      const QList<quint32> glyphs = run.glyphIndexes();
      const QList<QPointF> positions = run.positions();
      for (qsizetype g = 0; g < glyphs.size() && g < positions.size(); ++g)
        row |= font.boundingRect(glyphs[g]).translated(positions[g]);
    }
    row_ink_.emplace_back(static_cast<float>(row.top()), static_cast<float>(row.bottom()));
    all |= row;
  }
  // A slant the font engine makes up (an italic the family lacks) leans past the upright glyph boxes.
  const qreal lean = options_.font_size / 4;
  // At size 16 this adds 4 on either side.
  all.adjust(-lean, 0, lean, 0);
  ink_ = Bounds{{static_cast<float>(all.x()), static_cast<float>(all.y())},
                {static_cast<float>(all.width()), static_cast<float>(all.height())}};
  return *ink_;
}

// Qt fills each format range's background on a rectangle rounded out to whole points, so neighbouring ranges
// of one highlight overlap by a point into darker seams. Here each run's visual pieces (more than one where
// directions mix) are filled between edges rounded to device pixels, where neighbours meet exactly.
void ShapedText::paint_backgrounds(QPainter& painter, Point origin) const {
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // Rounds to the device's pixels and back: at a ratio of 1.5, 10.2 becomes 15.3, then 15, then
  // 10. Two runs that share an edge round it alike.
  auto snap = [dpr](qreal v) { return std::round(v * dpr) / dpr; };
  const bool antialiased = painter.testRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (int i = 0; i < layout_->lineCount(); ++i) {
    const QTextLine line = layout_->lineAt(i);
    const int line_start = line.textStart(), line_end = line.textStart() + line.textLength();
    const qreal top = snap(origin.y + line.y()), bottom = snap(origin.y + line.y() + line.height());
    size_t at = 0;
    for (const auto& r : runs_) {
      // A run may span several rows, so on each row it is cut to the part that lies there.
      const int s = std::max(line_start, index_.utf16_for_byte(at));
      const int e = std::min(line_end, index_.utf16_for_byte(at + r.len));
      // Advanced before the test below, since runs without a background still take up bytes.
      at += r.len;
      if (!r.background || e <= s) continue;
      const QColor colour = r.background->to_qcolor();
      for (const QGlyphRun& piece : line.glyphRuns(s, e - s)) {
        const QRectF b = piece.boundingRect();
        const qreal left = snap(origin.x + b.left()), right = snap(origin.x + b.right());
        if (right > left) painter.fillRect(QRectF(left, top, right - left, bottom - top), colour);
      }
    }
  }
  painter.setRenderHint(QPainter::Antialiasing, antialiased);
}

// Each entry holds a font file's contents, not its path. One that fails does not stop the rest,
// and those that load stay registered; the error lists the positions of the failures, such as
// "file 1, 3".
base::Result<void> add_fonts(std::span<const std::string> font_files) {
  std::string failed;
  for (size_t i = 0; i < font_files.size(); ++i) {
    const QByteArray bytes(font_files[i].data(), static_cast<qsizetype>(font_files[i].size()));
    if (QFontDatabase::addApplicationFontFromData(bytes) < 0)
      failed += (failed.empty() ? "" : ", ") + std::to_string(i);
  }
  if (!failed.empty()) return base::fail("unreadable font data (file " + failed + ")");
  return {};
}

uint64_t TextSystem::hash_text(std::string_view text) {
  return std::hash<std::string_view>{}(text);
}

// Different runs can share a hash: the colour is reduced to one weighted sum, and of the
// decorations only their presence counts. It cannot stand in for comparing them.
uint64_t TextSystem::hash_runs(std::span<const TextRun> runs) {
  size_t h = runs.size();
  for (const auto& r : runs) {
    hash_combine(h, r.len);
    hash_combine(h, std::hash<std::string_view>{}(r.font.family));
    hash_combine(h, TextSystem::hash_float(r.font.weight));
    hash_combine(h, static_cast<size_t>(r.font.style) | static_cast<size_t>(r.background.has_value()) << 2 |
                        static_cast<size_t>(r.underline.has_value()) << 3 |
                        static_cast<size_t>(r.strikethrough.has_value()) << 4);
    hash_combine(h, TextSystem::hash_float(r.color.l * 7 + r.color.h * 3 + r.color.s + r.color.a * 11));
  }
  return h;
}

// Takes the text's hash as given, so callers must pass what hash_text() returns for that text or a
// cached entry will not be found.
size_t TextSystem::KeyHash::operator()(const KeyView& k) const {
  size_t h = k.text_hash;
  hash_combine(h, TextSystem::hash_float(k.options->font_size));
  hash_combine(h, TextSystem::hash_float(k.options->line_height));
  // An unset width is hashed as -1, which keeps it apart from a width of 0.
  hash_combine(h, TextSystem::hash_float(k.options->wrap_width.value_or(-1)));
  hash_combine(h, TextSystem::hash_float(k.options->truncate_width.value_or(-1)));
  // Truncation takes the lowest bit and the clamp the rest: a clamp of 3 with truncation gives 7.
  hash_combine(h, k.options->truncate + 2 * k.options->line_clamp.value_or(0));
  hash_combine(h, static_cast<size_t>(k.options->align));
  hash_combine(h, TextSystem::hash_float(k.options->align_width.value_or(-1)));
  for (const auto& r : k.runs) {
    hash_combine(h, r.len);
    hash_combine(h, r.font.family.size());
    hash_combine(h, TextSystem::hash_float(r.font.weight));
    hash_combine(h, TextSystem::hash_float(r.color.l * 7 + r.color.h * 3 + r.color.s + r.color.a * 11));
  }
  return h;
}

std::shared_ptr<const ShapedText> TextSystem::shape(std::string_view text, std::span<const TextRun> runs,
                                                    const ShapeOptions& options) {
  return shape(text, hash_text(text), runs, options);
}

// Looks in this frame's entries, then in the last frame's, and shapes only when both miss.
std::shared_ptr<const ShapedText> TextSystem::shape(std::string_view text, uint64_t text_hash,
                                                    std::span<const TextRun> runs,
                                                    const ShapeOptions& options) {
  const KeyView view{text, text_hash, runs, &options};
  if (auto it = current_.find(view); it != current_.end()) {
    ++hits_;
    return it->second;
  }
  if (auto it = previous_.find(view); it != previous_.end()) {
    ++hits_;
    // Moves the whole entry into this frame's map, so that end_frame() does not drop it and
    // neither key nor shaping is made again. The pointer is copied first, as inserting empties the
    // node.
    auto node = previous_.extract(it);
    auto shaped = node.mapped();
    current_.insert(std::move(node));
    return shaped;
  }
  ++misses_;
  // The view only refers to the caller's text and runs; what is stored needs its own copies.
  Key key{std::string(text), text_hash, std::vector<TextRun>(runs.begin(), runs.end()), options};
  // A cut of a text already shaped whole is found on that shaping instead of shaping the whole again.
  const ShapedText* unwrapped = nullptr;
  if (options.truncate) {
    // These options must equal those of a plain one-row request, or the shaping made for it is not
    // found.
    ShapeOptions whole = options;
    whole.truncate = false;
    whole.truncate_width.reset();
    whole.wrap_width.reset();
    whole.align = TextAlign::Left;
    whole.align_width.reset();
    const KeyView whole_view{text, text_hash, runs, &whole};
    if (auto it = current_.find(whole_view); it != current_.end())
      unwrapped = it->second.get();
    else if (auto old = previous_.find(whole_view); old != previous_.end())
      unwrapped = old->second.get();
  }
  auto shaped = std::make_shared<const ShapedText>(key.text, key.runs, options, unwrapped);
  current_.emplace(std::move(key), shaped);
  return shaped;
}

// Drops what neither this frame nor a lookup during it has used: a text shaped in frame 1 and not
// asked for in frame 2 goes at the end of frame 2. Shapings that callers still hold live on
// through their shared pointers.
void TextSystem::end_frame() {
  previous_ = std::move(current_);
  // A map that was moved from is in an unspecified state; clearing makes it empty for certain.
  current_.clear();
}

}  // namespace gui
