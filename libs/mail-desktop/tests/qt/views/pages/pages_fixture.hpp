#pragma once
// The main area alone, as the page dispatcher draws it for MailApp's selection, over a real archive file
// on the virtual clock, in the program's faces and a fixed zone; input goes through the layer's dispatch.
// The window's own root (sidebar, overlays) is left out, so a page's images show only the page.

#include <QImage>

#include <memory>
#include <optional>
#include <string>

#include "../../app/app_fixture.hpp"
#include "../../fonts.hpp"
#include "../../golden.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/input/actions.hpp"
#include "corvenzo/menus/menus.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/views/detail.hpp"
#include "corvenzo/views/outbox/outbox.hpp"
#include "gui/animation.hpp"

namespace corvenzo::app::testing {

class PagesTest : public AppTest {
 protected:
  std::optional<gui::testing::TestWindow> window;
  bool demo_mode = false;

  void SetUp() override {
    base::set_local_zone(test_support::ok(base::LocalZone::named("Europe/Rome")));
    corvenzo::testing::load_application_fonts();
    cx.set_asset_source(std::make_shared<Assets>());
    input::bind_keys(cx);
    corvenzo::menus::bind(cx);
    prefs.language = "it";
  }
  void TearDown() override {
    window.reset();
    gui::set_still_mode(std::nullopt);
    base::set_local_zone(base::LocalZone::utc());
    corvenzo::testing::unload_application_fonts();
  }

  // Starts MailApp once, selects `selection` and draws the main area in a window of the given look. Still:
  // presses land on a page at rest, not on one rising in.
  void open(Selection selection, gui::Size size = {1100, 860}, float scale = 1, bool dark = false) {
    gui::set_still_mode(true);
    if (!app) {
      start(demo_mode);
      settle();
    }
    with([&](MailApp& a, MailApp::Cx& c) {
      a.prefs.appearance = dark ? mail_platform::Appearance::dark : mail_platform::Appearance::light;
      a.system_dark = dark;
      install_globals(c.app, a.prefs, dark);
      a.select(selection, c);
    });
    window.emplace(cx, size, scale);
    window->window().set_root([this](gui::Window& w, gui::App& a) {
      return app.update(a, [&](MailApp& m, MailApp::Cx& c) {
        const auto& t = a.global<theme::Theme>();
        auto root = gui::div()
                        .relative()
                        .size_full()
                        .flex_col()
                        .font_family("Google Sans Flex")
                        .font_weight(380)
                        .text_size(14)
                        .line_height(1.252f)
                        .text_color(t.text)
                        .bg(gui::solid(t.surface))
                        .child(views::detail(m, w, c));
        if (auto pill = views::outbox::undo_pill(m, m.toast.has_value(), w, c))
          root = std::move(root).child(std::move(*pill));
        return gui::into_any(std::move(root));
      });
    });
    draw();
  }
  // A frame, the reads it started, and the frame after them.
  void draw() {
    window->render();
    settle();
    window->render();
  }
  bool shown(const gui::ElementId& id) {
    window->render();
    return window->bounds_of(id).has_value();
  }
  gui::Bounds bounds(const gui::ElementId& id) {
    window->render();
    auto b = window->bounds_of(id);
    EXPECT_TRUE(b) << id.to_string() << " was not drawn";
    return b.value_or(gui::Bounds{});
  }
  void click(const gui::ElementId& id) {
    window->simulate_click(bounds(id).center());
    settle();
    window->render();
  }
  // Still, with the icons the first frame asked for loaded.
  QImage still_frame() {
    gui::set_still_mode(true);
    window->render();
    settle();
    window->render();
    settle();
    return window->render();
  }
  // Every look the goldens are taken in: light and dark, scale 1 and 2.
  template <class F>
  void each_look(Selection selection, gui::Size size, const std::string& name, F&& before) {
    for (const float scale : {1.0f, 2.0f})
      for (const bool dark : {false, true}) {
        open(selection, size, scale, dark);
        before();
        expect_golden(still_frame(), name + "_" + (dark ? "dark" : "light") + (scale > 1 ? "@2" : ""));
      }
  }
};

}  // namespace corvenzo::app::testing
