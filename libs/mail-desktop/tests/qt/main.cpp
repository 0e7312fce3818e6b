// The Qt tests need the platform's application object (fonts, images, offscreen windows) for their whole run.
#include <cstdlib>

#include <gtest/gtest.h>
#include <QApplication>

int main(int argc, char** argv) {
  // Test discovery runs the binary without the test environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The widgets application: menus and the status item are widgets.
  QApplication qt(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
