#pragma once
// A MailApp over a real archive and preferences file in a temporary folder, on the virtual clock, with an
// in-memory clipboard and one offscreen window whose root is whatever settings elements a test builds.

#include <sys/stat.h>

#include <QFont>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "../../app/app_fixture.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "gui/platform.hpp"

namespace corvenzo::app::testing {

class SettingsTest : public AppTest {
 protected:
  using Build = std::function<gui::AnyElement(MailApp&, gui::Window&, MailApp::Cx&)>;
  std::optional<gui::testing::TestWindow> window;
  std::shared_ptr<gui::MemoryClipboard> clipboard = std::make_shared<gui::MemoryClipboard>();
  Build build;
  // open() starts MailApp in demo mode.
  bool demo_mode = false;

  // Starts MailApp (the preferences file written first, as a previous run leaves it) and opens the window.
  void open(Build root, gui::Size size = {900, 700}, float scale = 1) {
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    ui::field::install_font_substitutions();
    cx.set_asset_source(std::make_shared<Assets>());
    cx.set_clipboard(clipboard);
    test_support::must(prefs.save(prefs_path()));
    start(demo_mode);
    settle();
    build = std::move(root);
    window.emplace(cx, size, scale);
    window->window().set_root([this](gui::Window& w, gui::App& a) {
      if (!app) return gui::into_any(gui::div());  // MailApp is gone: the window shows nothing
      app.read(a);
      return app.update(a, [&](MailApp& m, MailApp::Cx& c) {
        const theme::Theme& t = a.global<theme::Theme>();
        return gui::into_any(gui::div()
                                 .size_full()
                                 .flex_col()
                                 .font_family("Google Sans Flex")
                                 .font_weight(380)
                                 .text_size(14)
                                 .line_height(1.252f)
                                 .text_color(t.text)
                                 .bg(gui::solid(t.background))
                                 .child(build(m, w, c)));
      });
    });
  }
  QImage draw() { return window->render(); }
  // Runs what is ready, then draws what asked for a frame.
  void settle_and_draw() {
    settle();
    window->run_until_drawn();
  }

  std::string prefs_path() const { return mail_platform::AppPaths::in_folder(dir.path()).preferences_path; }
  std::string file_text(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  ino_t inode(const std::string& path) const {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  gui::Bounds bounds(const std::string& id) {
    auto b = window->bounds_of(gui::ElementId(id));
    EXPECT_TRUE(b) << id << " was not drawn";
    return b.value_or(gui::Bounds{});
  }
  void click(const std::string& id) { window->simulate_click(bounds(id).center()); }
};

}  // namespace corvenzo::app::testing
