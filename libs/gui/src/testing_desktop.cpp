/*
 * Stands in for the platform's windowing, so that windows can be opened and driven without a
 * screen. install() hands the desktop to the application and returns the owning pointer;
 * open_window() then builds each Window around an Opened, which acts as its platform and notes in
 * a record what the window asked for. Show, hide and activate requests meet in active_, the one
 * window with the focus. The owner must drop the desktop before the application goes, since the
 * destructor still uses app_.
 */
#include "gui/testing_desktop.hpp"

#include <algorithm>

namespace gui::testing {

// A window drawn offscreen whose platform is this record. As on a desktop with a window manager, a window
// shown normally takes the focus; one shown without activating neither takes it nor accepts it later.
struct TestDesktop::Opened : Window::Platform {
  TestDesktop& desktop;
  Record record;
  // Declared last so that it is destroyed first, while the record is still there.
  std::unique_ptr<Window> window;

  Opened(TestDesktop& d, WindowOptions options) : desktop(d) { record.options = std::move(options); }
  void show() override {
    record.visible = true;
    ++record.shown;
    if (!record.options.show_without_activating) desktop.focus(*this);
  }
  void hide() override {
    record.visible = false;
    if (desktop.active_ == window.get()) desktop.active_ = nullptr;
  }
  void activate() override {
    if (!record.options.show_without_activating) desktop.focus(*this);
  }
  void set_title(const std::string&) override {}
  bool is_visible() const override { return record.visible; }
  void minimize() override { hide(); }
  std::optional<Bounds> bounds() const override { return record.bounds; }
  // Plays the window system's answer as well: the new size goes straight back to the window.
  void set_bounds(const Bounds& b) override {
    record.bounds = b;
    record.bounds_changes.push_back(b);
    window->set_viewport_size(b.size);
  }
  void set_opacity(float opacity) override {
    record.opacity = opacity;
    record.opacity_changes.push_back(opacity);
  }
};

std::shared_ptr<TestDesktop> TestDesktop::install(App& app) {
  auto d = std::make_shared<TestDesktop>(app);
  // The application does not own it: the windows it holds must go while the application is still there.
  set_desktop(app, std::shared_ptr<Desktop>(d.get(), [](Desktop*) {}));
  return d;
}

TestDesktop::TestDesktop(App& app) : app_(app) {}

TestDesktop::~TestDesktop() {
  // All windows are detached before any is destroyed, so none is left pointing at a platform that
  // goes with it.
  for (auto& w : windows_)
    w->window->set_platform(nullptr);
  windows_.clear();
  // Another desktop may have been set since; that one stays.
  if (gui::desktop(app_) == this) set_desktop(app_, nullptr);
}

const TestDesktop::Record* TestDesktop::record(const Window& window) const {
  for (const auto& w : windows_)
    if (w->window.get() == &window) return &w->record;
  return nullptr;
}

std::vector<Window*> TestDesktop::opened() const {
  std::vector<Window*> out;
  for (const auto& w : windows_)
    out.push_back(w->window.get());
  return out;
}

void TestDesktop::hide_app() {
  for (auto& w : windows_)
    w->hide();
}

void TestDesktop::activate(bool) {
  if (active_) return;
  for (auto& w : windows_)
    if (w->record.visible && !w->record.options.show_without_activating) {
      focus(*w);
      return;
    }
}

void TestDesktop::focus(Opened& w) {
  active_ = w.window.get();
}

void TestDesktop::close_window(Window& window) {
  // Compared before the erase, which destroys the window and leaves the reference dangling.
  if (active_ == &window) active_ = nullptr;
  std::erase_if(windows_, [&](const auto& w) { return w->window.get() == &window; });
}

Window* TestDesktop::open_window(WindowOptions options, RootBuilder root) {
  if (refuse_windows) return nullptr;
  auto w = std::make_unique<Opened>(*this, options);
  Bounds b = options.bounds;
  b.size.width = std::max(b.size.width, options.min_size.width);
  b.size.height = std::max(b.size.height, options.min_size.height);
  w->record.bounds = b;
  w->record.bounds_changes.push_back(b);
  const bool known =
      options.display && std::any_of(screens.begin(), screens.end(),
                                     [&](const DisplayInfo& d) { return d.id == *options.display; });
  // A missing or unknown display falls back to the screen under the window's centre: a box at x
  // 100, 800 wide, is looked up at x 500.
  w->record.display =
      known ? options.display : display_at({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2});
  w->window = std::make_unique<Window>(app_, std::move(options));
  w->window->set_platform(w.get());
  w->window->set_root(std::move(root));
  Window* window = w->window.get();
  windows_.push_back(std::move(w));
  windows_.back()->show();
  return window;
}

std::optional<DisplayId> TestDesktop::display_under_pointer() const {
  return pointer ? display_at(*pointer) : std::nullopt;
}

std::optional<DisplayId> TestDesktop::display_at(Point p) const {
  // Right and bottom edges are exclusive: with screens at 0 to 1920 and 1920 to 3840, x 1920 is on
  // the second. Where screens overlap, the first listed wins.
  for (const DisplayInfo& d : screens)
    if (p.x >= d.bounds.left() && p.x < d.bounds.right() && p.y >= d.bounds.top() && p.y < d.bounds.bottom())
      return d.id;
  return std::nullopt;
}

}  // namespace gui::testing
