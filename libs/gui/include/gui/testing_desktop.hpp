#pragma once
// A desktop for tests, without a screen: the windows it opens draw offscreen and remember what was asked
// of them (shown, focused, placed, faded), its displays and pointer are what the test sets.
//
//   auto desktop = gui::testing::TestDesktop::install(cx);
//   gui::Window* w = gui::open_window(cx, options, root);
//   EXPECT_EQ(desktop->record(*w)->bounds, expected);

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/desktop.hpp"

namespace gui::testing {

class TestDesktop : public Desktop {
 public:
  // Installs a new one; the application refers to it without owning it, so keep what this returns for as
  // long as the application is used (its windows close with it).
  static std::shared_ptr<TestDesktop> install(App& app);
  explicit TestDesktop(App& app);
  ~TestDesktop() override;

  // What the test sets.
  bool refuse_windows = false;  // open_window then fails, as a platform that cannot make one
  std::vector<DisplayInfo> screens{{1, {{0, 0}, {1440, 900}}, {{0, 25}, {1440, 875}}, true}};
  std::optional<Point> pointer;  // none: the pointer's place cannot be read

  // What a window opened here went through.
  struct Record {
    WindowOptions options;             // as asked
    std::optional<DisplayId> display;  // the one asked for when it exists, else the one under its centre
    bool visible = false;
    int shown = 0;
    Bounds bounds;
    float opacity = 1;
    // Every change, in order, as the platform was told (the first bounds are the opening ones).
    std::vector<Bounds> bounds_changes;
    std::vector<float> opacity_changes;
  };
  const Record* record(const Window& window) const;
  std::vector<Window*> opened() const;
  int quits = 0;

  void quit() override { ++quits; }
  void hide_app() override;
  void activate(bool ignoring_other_apps) override;
  Window* active_window() override { return active_; }
  void close_window(Window& window) override;
  Window* open_window(WindowOptions options, RootBuilder root) override;
  std::vector<DisplayInfo> displays() const override { return screens; }
  std::optional<DisplayId> display_under_pointer() const override;

 private:
  struct Opened;
  App& app_;
  std::vector<std::unique_ptr<Opened>> windows_;
  Window* active_ = nullptr;
  void focus(Opened& w);
  std::optional<DisplayId> display_at(Point p) const;
};

}  // namespace gui::testing
