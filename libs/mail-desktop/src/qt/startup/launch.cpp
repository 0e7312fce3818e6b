#include "corvenzo/startup/launch.hpp"

#include <utility>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/theme/theme.hpp"
#include "gui/elements.hpp"

namespace corvenzo::startup {

// Until the main window's own views exist: the window with its title and sizes, MailApp as its root drawing
// the theme's background, and the demo options applied around its opening.
gui::Window& open_main_window(gui::Application& cx, Prepared& prepared,
                              const std::optional<DemoSummary>& summary) {
  const bool dark = prepared.preferences.appearance == mail_platform::Appearance::dark;
  cx.set_global(theme::Theme::create(dark, static_cast<uint8_t>(prepared.preferences.accent)));
  auto app = app::MailApp::create(cx, std::move(*prepared.store), prepared.paths, prepared.preferences,
                                  prepared.options.demo);
  const auto& size = prepared.options.window_size;
  gui::WindowOptions options;
  options.title = prepared.options.demo ? "Corvenzo · Demo" : "Corvenzo";
  options.bounds = {{0, 0}, {size.width, size.height}};
  options.min_size = {1080, 640};
  gui::Window& window = cx.open_window(options, [app](gui::Window&, gui::App& a) -> gui::AnyElement {
    app.read(a);
    return gui::div().size_full().bg(a.global<theme::Theme>().background);
  });
  app.update(cx, [&](app::MailApp& m, app::MailApp::Cx& c) {
    apply_demo_start(prepared.options, summary, m, window, c);
  });
  app.update(cx, [&](app::MailApp& m, app::MailApp::Cx& c) {
    apply_demo_after_open(prepared.options, m, window, c);
  });
  return window;
}

}  // namespace corvenzo::startup
