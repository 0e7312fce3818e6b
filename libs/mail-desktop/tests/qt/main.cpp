// The Qt tests need the platform's application object (fonts, images, offscreen windows) for their whole run.
#include <cstdlib>

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <QApplication>
#include <string_view>

namespace corvenzo::views::reader {
// The program side of the reader's tests on an X server (views/reader/reader_xvfb_test.cpp).
int run_reader_probe(int argc, char** argv);
}  // namespace corvenzo::views::reader
namespace corvenzo::views::composer {
// The program side of the attach prompt's test on an X server (views/composer/attach_xvfb_test.cpp).
int run_attach_probe(int argc, char** argv);
}  // namespace corvenzo::views::composer
namespace corvenzo::app::testing {
// The program side of the tray's test on a session bus (access/tray_on_bus_test.cpp).
int run_tray_probe(int argc, char** argv);
}  // namespace corvenzo::app::testing

int main(int argc, char** argv) {
  // As in the program: a watcher thread still in a TLS read at exit must not find OpenSSL freed.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
  if (argc > 1 && std::string_view(argv[1]) == "--reader-probe")
    return corvenzo::views::reader::run_reader_probe(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == "--attach-probe")
    return corvenzo::views::composer::run_attach_probe(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == "--tray-probe")
    return corvenzo::app::testing::run_tray_probe(argc, argv);
  // Test discovery runs the binary without the test environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The widgets application: menus and the status item are widgets.
  QApplication qt(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
