#include "gui/testing.hpp"

#include <cstdlib>
#include <filesystem>

namespace gui::testing {

ImageDiff compare_images(const QImage& a, const QImage& b, int channel_tolerance) {
  ImageDiff d;
  if (a.size() != b.size()) return d;
  d.same_size = true;
  const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
  size_t differing = 0;
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) {
      const int m =
          std::max({std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                    std::abs(qBlue(p[col]) - qBlue(q[col])), std::abs(qAlpha(p[col]) - qAlpha(q[col]))});
      d.max_channel_difference = std::max(d.max_channel_difference, m);
      if (m > channel_tolerance) ++differing;
    }
  }
  const double total = static_cast<double>(x.width()) * x.height();
  d.differing_fraction = total > 0 ? static_cast<double>(differing) / total : 0;
  return d;
}

std::string save_test_image(const QImage& image, const std::string& name, const std::string& directory) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  const std::string path = directory + "/" + name + ".png";
  image.save(QString::fromStdString(path));
  return path;
}

}  // namespace gui::testing
