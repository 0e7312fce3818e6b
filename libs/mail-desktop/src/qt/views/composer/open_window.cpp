#include "corvenzo/views/composer/open_window.hpp"

#include <cstdlib>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/app/render.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/views/composer/composer.hpp"
#include "gui/desktop.hpp"
#include "gui/windows.hpp"

namespace corvenzo::views::composer {

namespace {

constexpr gui::Size kSize{760, 680};
constexpr gui::Size kMinSize{640, 560};
constexpr float kCascade = 24;

}  // namespace

gui::Bounds composer_bounds(size_t open_windows, const gui::Bounds& display) {
  gui::Bounds b = gui::centered_bounds(kSize, display);
  // Successive composers step down and right, eight steps, then start over.
  const size_t n = open_windows == 0 ? 1 : open_windows;
  const float step = kCascade * static_cast<float>((n - 1) % 8);
  b.origin.x += step;
  b.origin.y += step;
  return b;
}

base::Result<void> open_window(app::MailApp& app, const ComposeRequest& request,
                               gui::Context<app::MailApp>& cx) {
  Env env{app.prefs, app.data().accounts, app.store, cx.weak_entity(), app.demo};
  gui::WindowOptions options;
  options.title = i18n::tr(cx.app, "Nuovo messaggio");
  const size_t n = cx.app.windows().size();
  options.bounds = composer_bounds(n, gui::primary_display_area().value_or(gui::Bounds{{0, 0}, kSize}));
  options.min_size = kMinSize;
  options.transparent_titlebar = true;
  options.window_buttons = app::kWindowButtons;
  // A composer opened by a test or a script leaves the keyboard where it is.
  options.show_without_activating = std::getenv("CORVENZO_NO_ACTIVATE") != nullptr;
  gui::Window* window =
      gui::open_window(cx.app, options, [](gui::Window&, gui::App&) -> gui::AnyElement { return {}; });
  if (!window) {
    std::string text = i18n::tr(cx.app, "Impossibile aprire il compositore");
    app.push_toast(text, true, cx);
    return base::fail(std::move(text));
  }
  auto composer = Composer::create(std::move(env), request, *window, cx.app);
  window->set_root_view(composer);
  // Showing a window does not focus it where no window manager does that on mapping.
  if (!options.show_without_activating) window->activate();
  return {};
}

}  // namespace corvenzo::views::composer
