#pragma once
// The main window of a MailApp over a real archive file, drawn offscreen on the virtual dispatcher with the
// program's icons, its key bindings and a fixed face; input goes through the layer's dispatch.

#include <QFont>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../app/app_fixture.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/input/actions.hpp"
#include "corvenzo/menus/menus.hpp"
#include "corvenzo/ui/field.hpp"
#include "gui/animation.hpp"

namespace corvenzo::app::testing {

namespace mailbox = views::mailbox;

class MailboxPage : public AppTest {
 protected:
  models::Account anna = add_account("anna");
  models::Account bruno = add_account("bruno", 1);
  models::Folder inbox = add_folder(anna, models::FolderRole::inbox, "INBOX");
  models::Folder archive = add_folder(anna, models::FolderRole::archive, "Archive");
  models::Folder bruno_inbox = add_folder(bruno, models::FolderRole::inbox, "INBOX");
  models::Folder trash = add_folder(anna, models::FolderRole::trash, "Trash");
  models::Folder junk = add_folder(anna, models::FolderRole::junk, "Junk");
  std::optional<gui::testing::TestWindow> window;
  bool demo_mode = false;  // the demo's transport, which changes the archive itself

  ~MailboxPage() override { gui::set_still_mode(std::nullopt); }
  // Still: presses land on a page at rest, not on one fading in.
  void open(gui::Size size = {1440, 900}, Selection selection = Selection::unified_inbox()) {
    gui::set_still_mode(true);
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    ui::field::install_font_substitutions();
    cx.set_asset_source(std::make_shared<Assets>());
    input::bind_keys(cx);
    corvenzo::menus::bind(cx);
    start(demo_mode);
    settle();
    window.emplace(cx, size, 1);
    window->window().set_root_view(app);
    with([&](MailApp& a, MailApp::Cx& c) { a.select(selection, c); });
    draw();
  }
  // A frame, the loads and open steps it started, and the frame after them.
  void draw() {
    window->render();
    settle();
    window->render();
  }
  void select_ids(std::vector<std::string> ids) {
    with([&](MailApp& a, MailApp::Cx& c) {
      a.mailbox.picker = {};
      for (const auto& id : ids)
        a.mailbox.picker.selected.insert(id);
      c.notify();
    });
    draw();
  }
  bool shown(const gui::ElementId& id) { return window->bounds_of(id).has_value(); }
  gui::Bounds bounds(const gui::ElementId& id) {
    auto b = window->bounds_of(id);
    EXPECT_TRUE(b) << id.name << " was not drawn";
    return b.value_or(gui::Bounds{});
  }
  void click(const gui::ElementId& id) {
    window->simulate_click(bounds(id).center());
    settle();
    window->render();
  }
  void right_click(const gui::ElementId& id) {
    window->simulate_mouse_down(bounds(id).center(), gui::MouseButton::Right);
    window->simulate_mouse_up(bounds(id).center(), gui::MouseButton::Right);
    window->render();
  }
  void search(std::string text) {
    with([&](MailApp& a, MailApp::Cx& c) {
      a.search.update(c.app, [&](input::TextInput& t, input::Cx& fc) { t.set_value(fc, text); });
    });
    draw();
  }
  size_t cards() {
    size_t n = 0;
    while (shown(gui::ElementId("bulk-card", n)))
      ++n;
    return n;
  }
};

}  // namespace corvenzo::app::testing
