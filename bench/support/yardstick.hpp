#pragma once
// What the frame benchmarks share beside their plain QPainter yardsticks: the shadow a hand-written painter
// would stamp, and medians of a frame's wall time, the drawing thread's CPU time and the whole process's.

#include <time.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSizeF>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace bench_support {

// A blurred rounded rectangle of the given size at the given scale, made once.
inline QImage blurred_shadow(QSizeF size, float radius, float blur, QColor colour, float scale) {
  const int pad = static_cast<int>(std::ceil(blur * scale));
  QImage img(static_cast<int>(size.width() * scale) + 2 * pad,
             static_cast<int>(size.height() * scale) + 2 * pad, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(pad, pad, size.width() * scale, size.height() * scale), radius * scale,
                        radius * scale);
    p.fillPath(path, colour);
  }
  // Three box passes approximate a Gaussian; each pass keeps a running sum along the line.
  const int r = std::max(1, pad / 3), w = img.width(), h = img.height();
  std::vector<uint32_t> line;
  auto blur_line = [&](auto get, auto put, int n) {
    line.assign(static_cast<size_t>(n), 0);
    for (int c = 0; c < 4; ++c) {
      int acc = 0;
      for (int k = -r; k <= r; ++k)
        if (k >= 0 && k < n) acc += (get(k) >> (8 * c)) & 0xFF;
      for (int i = 0; i < n; ++i) {
        line[static_cast<size_t>(i)] |= static_cast<uint32_t>(acc / (2 * r + 1)) << (8 * c);
        if (i + r + 1 < n) acc += (get(i + r + 1) >> (8 * c)) & 0xFF;
        if (i - r >= 0) acc -= (get(i - r) >> (8 * c)) & 0xFF;
      }
    }
    for (int i = 0; i < n; ++i)
      put(i, line[static_cast<size_t>(i)]);
  };
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
      blur_line([&](int i) { return row[i]; }, [&](int i, uint32_t v) { row[i] = v; }, w);
    }
    for (int x = 0; x < w; ++x)
      blur_line([&](int i) { return reinterpret_cast<const uint32_t*>(img.constScanLine(i))[x]; },
                [&](int i, uint32_t v) { reinterpret_cast<uint32_t*>(img.scanLine(i))[x] = v; }, h);
  }
  img.setDevicePixelRatio(scale);
  return img;
}

// The image a yardstick paints into: the window's size in device pixels at its scale.
inline QImage frame_target(float width, float height, float scale) {
  QImage i(static_cast<int>(width * scale), static_cast<int>(height * scale),
           QImage::Format_ARGB32_Premultiplied);
  i.setDevicePixelRatio(scale);
  return i;
}

inline double cpu_ms(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Medians of wall time, of the drawing thread's CPU time and of the whole process's. Qt's raster engine
// hands large fills and image draws to its own pool of threads, which the drawing thread's time leaves out;
// the process's time counts them. On a shared machine the CPU times are steadier than the wall time.
struct Medians {
  double wall = 0, thread = 0, process = 0;
};

// Times of runs of one routine, and their medians.
struct Samples {
  std::vector<double> wall, thread, process;

  template <class F>
  void time(F& f) {
    const auto a = std::chrono::steady_clock::now();
    const double t = cpu_ms(CLOCK_THREAD_CPUTIME_ID), p = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
    f();
    thread.push_back(cpu_ms(CLOCK_THREAD_CPUTIME_ID) - t);
    process.push_back(cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - p);
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
  }
  Medians medians() {
    auto median = [](std::vector<double>& v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    return {median(wall), median(thread), median(process)};
  }
};

template <class F>
Medians median_ms(F&& f, int n) {
  Samples s;
  for (int i = 0; i < n; ++i)
    s.time(f);
  return s.medians();
}

// Medians of two routines measured in alternating rounds, so that a machine whose speed drifts (other
// builds, a host's memory bandwidth) weighs on both alike instead of on whichever ran second. Each round
// starts with one untimed run, so every timed run meets the caches its own routine left.
template <class F, class G>
std::pair<Medians, Medians> paired_median_ms(F&& f, G&& g, int rounds, int per_round) {
  Samples a, b;
  for (int r = 0; r < rounds; ++r) {
    f();
    for (int i = 0; i < per_round; ++i)
      a.time(f);
    g();
    for (int i = 0; i < per_round; ++i)
      b.time(g);
  }
  return {a.medians(), b.medians()};
}

}  // namespace bench_support
