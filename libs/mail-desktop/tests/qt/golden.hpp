#pragma once
// Comparison of a drawn frame with its committed image in the desktop's golden folder. GUI_UPDATE_GOLDENS=1
// rewrites the committed image from this machine's rendering instead; the frame is always written to the
// build folder's test images for a look.

#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <string>

#include "gui/testing.hpp"

namespace corvenzo {

inline void expect_golden(const QImage& image, const std::string& name) {
  gui::testing::save_test_image(image, name, DESKTOP_TEST_OUTPUT_DIR);
  const std::string path = std::string(DESKTOP_GOLDEN_DIR) + "/" + name + ".png";
  if (std::getenv("GUI_UPDATE_GOLDENS")) {
    ASSERT_TRUE(image.convertToFormat(QImage::Format_RGB32).save(QString::fromStdString(path), "PNG", 9));
    GTEST_SKIP() << "golden image rewritten: " << path;
  }
  QImage expected(QString::fromStdString(path));
  ASSERT_FALSE(expected.isNull()) << "missing golden image " << path << " (run with GUI_UPDATE_GOLDENS=1)";
  expected.setDevicePixelRatio(image.devicePixelRatio());
  // Font rasterisation differs a little between machines: allow small differences on a few pixels.
  const auto diff = gui::testing::compare_images(image.convertToFormat(QImage::Format_RGB32), expected, 48);
  EXPECT_TRUE(diff.same_size) << name;
  EXPECT_LT(diff.differing_fraction, 0.01) << "see " << DESKTOP_TEST_OUTPUT_DIR << "/" << name << ".png";
}

}  // namespace corvenzo
