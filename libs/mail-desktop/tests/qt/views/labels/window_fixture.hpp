#pragma once
// MailApp over a real archive file, drawn as the main window's root in an offscreen window on the virtual
// clock, with the program's icons and a fixed font; input goes through the layer's dispatch.

#include <QFont>

#include <optional>
#include <string>
#include "gui/animation.hpp"

#include "../../app/app_fixture.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/input/actions.hpp"
#include "corvenzo/menus/menus.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/views/labels/labels.hpp"
#include "corvenzo/views/sheets.hpp"
#include "mail_core/store/direct_access.hpp"

namespace corvenzo::app::testing {

class WindowTest : public AppTest {
 protected:
  using MailLabel = mail_core::labels::MailLabel;
  std::optional<gui::testing::TestWindow> window;

  ~WindowTest() override { gui::set_still_mode(std::nullopt); }
  // Still by default: presses are dispatched on cards at rest.
  void mount(gui::Size size = {1440, 900}, float scale = 1, bool still = true) {
    gui::set_still_mode(still);
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    ui::field::install_font_substitutions();
    cx.set_asset_source(std::make_shared<Assets>());
    input::bind_keys(cx);
    corvenzo::menus::bind(cx);
    start();
    settle();
    window.emplace(cx, size, scale);
    window->window().set_root_view(app);
    window->render();
  }
  gui::Window& w() { return window->window(); }
  void draw() {
    settle();
    window->render();
  }
  std::optional<gui::Bounds> find(const std::string& id) { return window->bounds_of(gui::ElementId(id)); }
  gui::Bounds bounds(const std::string& id) {
    auto b = find(id);
    EXPECT_TRUE(b) << id << " was not drawn";
    return b.value_or(gui::Bounds{});
  }
  void click(const std::string& id) {
    window->simulate_click(bounds(id).center());
    settle();
  }
  // Text as the input method hands it to the focused field.
  void type(std::string_view text) {
    auto handler = w().input_handler();
    ASSERT_TRUE(handler) << "no focused field";
    handler->replace_text_in_range(std::nullopt, text);
    settle();
  }
  void open(Sheet sheet) {
    with([&](MailApp& a, MailApp::Cx& c) { views::open_sheet(a, std::move(sheet), &w(), c); });
    draw();
  }
  MailLabel add_label(std::string name, std::string color = "#4C6FFF", int64_t sort = 0,
                      std::string description = "") {
    auto l = MailLabel::create(std::move(name), std::move(color));
    l.sortOrder = sort;
    l.description = std::move(description);
    test_support::must(seed->save_label(l));
    return l;
  }
  // Makes the archive refuse (or accept again) new and changed rows of a table.
  void refuse_writes(const std::string& table, bool on) {
    test_support::must(mail_core::store::with_db(*seed, [&](mail_core::sqlite::Connection& conn) {
      return conn.exec(
          on ? "CREATE TRIGGER refuse_i BEFORE INSERT ON " + table +
                   " BEGIN SELECT RAISE(ABORT,'disco pieno'); END; CREATE TRIGGER refuse_u BEFORE "
                   "UPDATE ON " +
                   table + " BEGIN SELECT RAISE(ABORT,'disco pieno'); END"
             : std::string("DROP TRIGGER refuse_i; DROP TRIGGER refuse_u"));
    }));
  }
  std::vector<MailLabel> stored_labels() { return test_support::must(seed->labels()); }
  // Label ids of each message, by message id.
  std::map<std::string, std::vector<std::string>> stored_assignments(
      const std::vector<models::MailMessage>& messages) {
    return test_support::must(seed->labels_by_message(messages, false));
  }
};

}  // namespace corvenzo::app::testing
