#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>
#include <QApplication>

namespace gui::widgets {
// The other side of the file-dialog tests: this program, run on an X server, with one prompt open.
int run_prompt_probe(int argc, char** argv);
}  // namespace gui::widgets

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--prompt-probe")
    return gui::widgets::run_prompt_probe(argc, argv);
  // Menus are widgets: they need the widgets application, drawn offscreen.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
