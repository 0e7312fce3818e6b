#pragma once
// A frame's painting recorded and replayed: every call QPainter makes of its engine while the layer draws one
// frame, kept (drawing calls that miss the window left out, texts shaped once into glyph runs) and painted
// again straight through QPainter. The replay is the plain QPainter yardstick of a frame that shows
// arbitrary content: it paints the same primitives with none of the layer's work around them.
//
//   bench_support::Recording r;
//   bench_support::RecordingDevice device(r, {1440, 900, 2});
//   { QPainter p(&device); window.draw(p); }
//   bench_support::replay(r, image);

#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QList>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QRegion>
#include <QTextLayout>
#include <variant>
#include <vector>

namespace bench_support {

// The window a recording is made for, in points, and its scale.
struct FrameSize {
  float width = 0, height = 0, scale = 1;
};

// What one state change of the painter set, applied again through QPainter's own setters.
struct StateOp {
  QPaintEngine::DirtyFlags flags;
  QPen pen;
  QBrush brush;
  QPointF brush_origin;
  QBrush background;
  Qt::BGMode background_mode = Qt::TransparentMode;
  QTransform world;  // the device transform without the scale of the device's pixel ratio
  Qt::ClipOperation clip_op = Qt::NoClip;
  QPainterPath clip_path;
  QRegion clip_region;
  bool clip_enabled = false;
  QPainter::RenderHints hints;
  QPainter::CompositionMode composition = QPainter::CompositionMode_SourceOver;
  qreal opacity = 1;
};
struct PathOp {
  QPainterPath path;
};
struct RectsOp {
  std::vector<QRectF> rects;
};
struct LinesOp {
  std::vector<QLineF> lines;
};
struct PolygonOp {
  QPolygonF points;
  QPaintEngine::PolygonDrawMode mode;
};
struct EllipseOp {
  QRectF rect;
};
struct ImageOp {
  QRectF target;
  QImage image;
  QRectF source;
  Qt::ImageConversionFlags flags;
};
struct PixmapOp {
  QRectF target;
  QPixmap pixmap;
  QRectF source;
};
struct TiledOp {
  QRectF target;
  QPixmap pixmap;
  QPointF offset;
};
struct GlyphsOp {
  QPointF origin;
  QList<QGlyphRun> runs;
};
using Op = std::variant<StateOp, PathOp, RectsOp, LinesOp, PolygonOp, EllipseOp, ImageOp, PixmapOp, TiledOp,
                        GlyphsOp>;

struct Recording {
  std::vector<Op> ops;
  size_t paths = 0, texts = 0, images = 0, dropped = 0;
};

// Takes every call QPainter makes of its engine. Drawing calls whose device bounds miss the window are
// dropped (a hand-written painter would not issue them); texts are shaped here, once, into glyph runs.
class RecordingEngine : public QPaintEngine {
 public:
  RecordingEngine(Recording& out, FrameSize size)
      : QPaintEngine(QPaintEngine::AllFeatures), out_(out), size_(size) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  Type type() const override { return QPaintEngine::User; }

  void updateState(const QPaintEngineState& s) override {
    StateOp op;
    op.flags = s.state();
    if (op.flags & DirtyPen) op.pen = s.pen();
    if (op.flags & DirtyBrush) op.brush = s.brush();
    if (op.flags & DirtyBrushOrigin) op.brush_origin = s.brushOrigin();
    if (op.flags & DirtyBackground) op.background = s.backgroundBrush();
    if (op.flags & DirtyBackgroundMode) op.background_mode = s.backgroundMode();
    if (op.flags & DirtyTransform) {
      transform_ = s.transform();
      op.world = transform_ * QTransform::fromScale(1 / size_.scale, 1 / size_.scale);
    }
    if (op.flags & (DirtyClipPath | DirtyClipRegion)) op.clip_op = s.clipOperation();
    if (op.flags & DirtyClipPath) op.clip_path = s.clipPath();
    if (op.flags & DirtyClipRegion) op.clip_region = s.clipRegion();
    if (op.flags & DirtyClipEnabled) op.clip_enabled = s.isClipEnabled();
    if (op.flags & DirtyHints) op.hints = s.renderHints();
    if (op.flags & DirtyCompositionMode) op.composition = s.compositionMode();
    if (op.flags & DirtyOpacity) op.opacity = s.opacity();
    op.flags &= ~QPaintEngine::DirtyFlags(DirtyFont);
    if (op.flags) out_.ops.push_back(std::move(op));
  }

  void drawPath(const QPainterPath& path) override {
    if (keep(path.boundingRect())) {
      out_.ops.push_back(PathOp{path});
      ++out_.paths;
    }
  }
  void drawRects(const QRectF* rects, int n) override {
    RectsOp op;
    for (int i = 0; i < n; ++i)
      if (keep(rects[i])) op.rects.push_back(rects[i]);
    if (!op.rects.empty()) {
      out_.paths += op.rects.size();
      out_.ops.push_back(std::move(op));
    }
  }
  void drawRects(const QRect* rects, int n) override {
    std::vector<QRectF> f(rects, rects + n);
    drawRects(f.data(), n);
  }
  void drawLines(const QLineF* lines, int n) override {
    LinesOp op;
    for (int i = 0; i < n; ++i)
      if (keep(QRectF(lines[i].p1(), lines[i].p2()).normalized().adjusted(-1, -1, 1, 1)))
        op.lines.push_back(lines[i]);
    if (!op.lines.empty()) {
      out_.paths += op.lines.size();
      out_.ops.push_back(std::move(op));
    }
  }
  void drawLines(const QLine* lines, int n) override {
    std::vector<QLineF> f(lines, lines + n);
    drawLines(f.data(), n);
  }
  void drawEllipse(const QRectF& r) override {
    if (keep(r)) {
      out_.ops.push_back(EllipseOp{r});
      ++out_.paths;
    }
  }
  void drawPolygon(const QPointF* points, int n, PolygonDrawMode mode) override {
    QPolygonF poly(QList<QPointF>(points, points + n));
    if (keep(poly.boundingRect())) {
      out_.ops.push_back(PolygonOp{std::move(poly), mode});
      ++out_.paths;
    }
  }
  void drawPolygon(const QPoint* points, int n, PolygonDrawMode mode) override {
    std::vector<QPointF> f(points, points + n);
    drawPolygon(f.data(), n, mode);
  }
  void drawPixmap(const QRectF& r, const QPixmap& pm, const QRectF& sr) override {
    if (keep(r)) {
      out_.ops.push_back(PixmapOp{r, pm, sr});
      ++out_.images;
    }
  }
  void drawTiledPixmap(const QRectF& r, const QPixmap& pm, const QPointF& offset) override {
    if (keep(r)) {
      out_.ops.push_back(TiledOp{r, pm, offset});
      ++out_.images;
    }
  }
  void drawImage(const QRectF& r, const QImage& image, const QRectF& sr,
                 Qt::ImageConversionFlags f) override {
    if (keep(r)) {
      out_.ops.push_back(ImageOp{r, image, sr, f});
      ++out_.images;
    }
  }
  void drawTextItem(const QPointF& p, const QTextItem& item) override {
    const QRectF box(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent());
    if (!keep(box)) return;
    // The item's text shaped again in its font, on one line, its baseline put where the item's was. The
    // painter draws an item's underline and strike-out itself, as lines this engine records: the glyph runs
    // carry none, or the replay would draw them a second time (and at a point of its own).
    QFont font = item.font();
    font.setUnderline(false);
    font.setOverline(false);
    font.setStrikeOut(false);
    QTextLayout layout(item.text(), font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    if (item.renderFlags() & QTextItem::RightToLeft) option.setTextDirection(Qt::RightToLeft);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid()) return;
    out_.ops.push_back(GlyphsOp{p - QPointF(0, line.ascent()), layout.glyphRuns()});
    ++out_.texts;
  }

 private:
  bool keep(const QRectF& r) {
    const QRectF device(0, 0, size_.width * size_.scale, size_.height * size_.scale);
    if (transform_.mapRect(r).intersects(device)) return true;
    ++out_.dropped;
    return false;
  }
  Recording& out_;
  FrameSize size_;
  QTransform transform_;
};

// A paint device of the window's size and pixel ratio whose engine records.
class RecordingDevice : public QPaintDevice {
 public:
  RecordingDevice(Recording& out, FrameSize size) : size_(size), engine_(out, size) {}
  QPaintEngine* paintEngine() const override { return &engine_; }

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth:
        return static_cast<int>(size_.width * size_.scale);
      case PdmHeight:
        return static_cast<int>(size_.height * size_.scale);
      case PdmWidthMM:
        return static_cast<int>(size_.width * size_.scale * 25.4 / 192);
      case PdmHeightMM:
        return static_cast<int>(size_.height * size_.scale * 25.4 / 192);
      case PdmNumColors:
        return 0x7FFFFFFF;
      case PdmDepth:
        return 32;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDevicePixelRatio:
        return static_cast<int>(size_.scale);
      case PdmDevicePixelRatioScaled:
        return static_cast<int>(size_.scale * QPaintDevice::devicePixelRatioFScale());
    }
    return 0;
  }

 private:
  FrameSize size_;
  mutable RecordingEngine engine_;
};

// The recorded frame painted straight onto the image with QPainter.
inline void replay(const Recording& r, QImage& target) {
  QPainter p(&target);
  for (const Op& op : r.ops) {
    if (const auto* s = std::get_if<StateOp>(&op)) {
      const auto f = s->flags;
      if (f & QPaintEngine::DirtyTransform) p.setWorldTransform(s->world);
      if (f & QPaintEngine::DirtyHints) {
        p.setRenderHints(~QPainter::RenderHints(), false);
        p.setRenderHints(s->hints, true);
      }
      if (f & QPaintEngine::DirtyPen) p.setPen(s->pen);
      if (f & QPaintEngine::DirtyBrush) p.setBrush(s->brush);
      if (f & QPaintEngine::DirtyBrushOrigin) p.setBrushOrigin(s->brush_origin);
      if (f & QPaintEngine::DirtyBackground) p.setBackground(s->background);
      if (f & QPaintEngine::DirtyBackgroundMode) p.setBackgroundMode(s->background_mode);
      if (f & QPaintEngine::DirtyCompositionMode) p.setCompositionMode(s->composition);
      if (f & QPaintEngine::DirtyOpacity) p.setOpacity(s->opacity);
      // A clip the engine is told is gone is dropped, not only switched off: the painter would switch a
      // clip it still held back on with the next change of the enabled flag, which the engine gets after
      // every restore, and clip away what follows.
      if (f & QPaintEngine::DirtyClipPath) {
        if (s->clip_op == Qt::NoClip)
          p.setClipPath(QPainterPath(), Qt::NoClip);
        else
          p.setClipPath(s->clip_path, s->clip_op);
      }
      if (f & QPaintEngine::DirtyClipRegion) {
        if (s->clip_op == Qt::NoClip)
          p.setClipRegion(QRegion(), Qt::NoClip);
        else
          p.setClipRegion(s->clip_region, s->clip_op);
      }
      if (f & QPaintEngine::DirtyClipEnabled) p.setClipping(s->clip_enabled);
    } else if (const auto* path = std::get_if<PathOp>(&op)) {
      p.drawPath(path->path);
    } else if (const auto* rects = std::get_if<RectsOp>(&op)) {
      p.drawRects(rects->rects.data(), static_cast<int>(rects->rects.size()));
    } else if (const auto* lines = std::get_if<LinesOp>(&op)) {
      p.drawLines(lines->lines.data(), static_cast<int>(lines->lines.size()));
    } else if (const auto* poly = std::get_if<PolygonOp>(&op)) {
      if (poly->mode == QPaintEngine::PolylineMode)
        p.drawPolyline(poly->points);
      else
        p.drawPolygon(poly->points,
                      poly->mode == QPaintEngine::WindingMode ? Qt::WindingFill : Qt::OddEvenFill);
    } else if (const auto* e = std::get_if<EllipseOp>(&op)) {
      p.drawEllipse(e->rect);
    } else if (const auto* img = std::get_if<ImageOp>(&op)) {
      p.drawImage(img->target, img->image, img->source, img->flags);
    } else if (const auto* pm = std::get_if<PixmapOp>(&op)) {
      p.drawPixmap(pm->target, pm->pixmap, pm->source);
    } else if (const auto* tiled = std::get_if<TiledOp>(&op)) {
      p.drawTiledPixmap(tiled->target, tiled->pixmap, tiled->offset);
    } else if (const auto* g = std::get_if<GlyphsOp>(&op)) {
      for (const QGlyphRun& run : g->runs)
        p.drawGlyphRun(g->origin, run);
    }
  }
}

}  // namespace bench_support
