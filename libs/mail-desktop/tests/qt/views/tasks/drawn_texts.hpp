#pragma once
// The texts one frame of a window actually paints, as the layer hands them to QPainter: a paint device whose
// engine keeps each text item (one line, or the part of a line in one font) and ignores every other call.
// Tests read what a person would see drawn, not the state it was drawn from. Parts drawn at partial opacity
// go through an offscreen layer first and are not seen: read them once their motion has settled.

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "gui/window.hpp"

namespace corvenzo::app::testing {

class DrawnTexts {
 public:
  // Draws one frame of the window and keeps its texts, in painting order.
  explicit DrawnTexts(gui::Window& window) {
    const gui::Size size = window.viewport_size();
    Device device(texts_, static_cast<int>(size.width), static_cast<int>(size.height));
    QPainter painter(&device);
    window.request_frame();
    window.draw(painter);
  }
  const std::vector<std::string>& all() const& { return texts_; }
  std::vector<std::string> all() && { return std::move(texts_); }
  // How many painted items are exactly this text.
  size_t count(std::string_view text) const {
    return static_cast<size_t>(std::count(texts_.begin(), texts_.end(), text));
  }
  bool has(std::string_view text) const { return count(text) > 0; }

 private:
  class Engine : public QPaintEngine {
   public:
    explicit Engine(std::vector<std::string>& out) : QPaintEngine(QPaintEngine::AllFeatures), out_(out) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawPath(const QPainterPath&) override {}
    void drawRects(const QRectF*, int) override {}
    void drawRects(const QRect*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawEllipse(const QRect&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawPoints(const QPoint*, int) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override {
      out_.push_back(item.text().toStdString());
    }

   private:
    std::vector<std::string>& out_;
  };
  class Device : public QPaintDevice {
   public:
    Device(std::vector<std::string>& out, int width, int height)
        : width_(width), height_(height), engine_(out) {}
    QPaintEngine* paintEngine() const override { return &engine_; }

   protected:
    int metric(PaintDeviceMetric m) const override {
      switch (m) {
        case PdmWidth:
          return width_;
        case PdmHeight:
          return height_;
        case PdmWidthMM:
          return width_ * 254 / 960;
        case PdmHeightMM:
          return height_ * 254 / 960;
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
          return 1;
        case PdmDevicePixelRatioScaled:
          return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
      }
      return 0;
    }

   private:
    int width_, height_;
    mutable Engine engine_;
  };

  std::vector<std::string> texts_;
};

}  // namespace corvenzo::app::testing
