#include "corvenzo/startup/launch.hpp"
#include "corvenzo/views/composer/open_window.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "corvenzo/access/access.hpp"
#include "corvenzo/actions/actions.hpp"
#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/app/render.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/html/open_link.hpp"
#include "corvenzo/menubar/status_item.hpp"
#include "corvenzo/menus/menus.hpp"
#include "corvenzo/services/notifications.hpp"
#include "corvenzo/ui/field.hpp"
#include "gui/desktop.hpp"
#include "gui/platform.hpp"
#include "gui/text.hpp"
#include "gui/widgets/system_services.hpp"

namespace corvenzo::startup {

namespace {

constexpr const char* kFonts[] = {
    "fonts/GoogleSansFlex-Regular.ttf",  "fonts/GoogleSansFlex-Medium.ttf",
    "fonts/GoogleSansFlex-SemiBold.ttf", "fonts/GoogleSansFlex-Bold.ttf",
    "fonts/GoogleSansFlex-Italic.ttf",   "fonts/GoogleSansFlex-BoldItalic.ttf",
};

// Outside an application bundle the window's icon is the embedded one (an empty image without it).
void set_app_icon() {
  QPixmap pixmap;
  if (auto png = embedded::embedded("brand/app-icon-512.png"))
    pixmap.loadFromData(reinterpret_cast<const uchar*>(png->data()), static_cast<uint>(png->size()), "PNG");
  QGuiApplication::setWindowIcon(QIcon(pixmap));
}

// Decoding the 512-pixel icon takes as long as a good part of the first frame, which does not show it: it
// is set once that frame is drawn (Qt hands it to the open windows then), when the window is gone, or after
// a second at most.
void set_app_icon_after_first_frame(gui::App& cx, gui::WindowHandle main_window, int polls_left = 200) {
  cx.timer(std::chrono::milliseconds(5), [main_window, polls_left](gui::App& a) {
      const gui::Window* window = main_window.get(a);
      if (window && window->stats().frames == 0 && polls_left > 0)
        return set_app_icon_after_first_frame(a, main_window, polls_left - 1);
      set_app_icon();
    }).detach();
}

// The weights and sizes the home view's first frame shapes its texts in, the body's first. A style missing
// here costs only its own first use in that frame.
struct WarmStyle {
  float weight, size;
};
constexpr WarmStyle kOpeningStyles[] = {
    {380, 14}, {480, 14}, {380, 13}, {480, 13}, {560, 28}, {480, 26}, {380, 12}, {560, 15},
    {640, 14}, {480, 12}, {560, 13}, {480, 15}, {380, 15}, {480, 11}, {480, 8},
};
constexpr const char* kWarmFamily = "Google Sans Flex";

}  // namespace

void warm_text_styles(const std::function<bool()>& stop) {
  // First every style with a word (its engine and shaping plan, the larger part), then the letters.
  static const std::string kWord = "Oggi";
  static const std::string kAllLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789 .,:;!?'\"()-–·@€ àèéìòù";
  static const std::string kLetters[] = {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz",
                                         "0123456789 .,:;!?'\"()-–·@€", "àèéìòù"};
  gui::TextSystem texts;
  auto shape = [&](const std::string& sample, const WarmStyle& style) {
    gui::TextRun run;
    run.len = sample.size();
    run.font = gui::Font{kWarmFamily, style.weight, gui::FontStyle::Normal};
    gui::ShapeOptions options;
    options.font_size = style.size;
    options.line_height = style.size;
    return texts.shape(sample, std::span<const gui::TextRun>(&run, 1), options);
  };
  for (const std::string* sample : {&kWord, &kAllLetters})
    for (const WarmStyle& style : kOpeningStyles) {
      if (stop()) return;
      (void)shape(*sample, style);
    }
  // Then the letters drawn as the window draws them, at each quarter of a pixel a glyph can start at: the
  // glyphs are kept by the font engines of this thread, which paints the window. A piece at a time, so that
  // the archive being ready stops it within a fraction of a millisecond.
  QImage sheet(600, 40, QImage::Format_RGB32);
  QPainter painter(&sheet);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  for (int quarter = 0; quarter < 4; ++quarter)
    for (const WarmStyle& style : kOpeningStyles)
      for (const std::string& letters : kLetters) {
        if (stop()) return;
        shape(letters, style)->paint(painter, gui::Point{static_cast<float>(quarter) / 4, 4});
      }
}

void load_fonts() {
  for (const char* path : kFonts)
    if (auto bytes = embedded::embedded(path))
      if (auto loaded = gui::load_font_from_bytes(*bytes); !loaded)
        std::fprintf(stderr, "Font: %s\n", loaded.error().message().c_str());
  // The monospaced family the mail bodies and code blocks ask for is mapped to one this system has.
  ui::field::install_font_substitutions();
}

gui::Window& open_main_window(gui::Application& cx, Prepared& prepared,
                              const std::optional<DemoSummary>& summary) {
  const bool demo = prepared.options.demo;
  QGuiApplication::setDesktopFileName(services::kDesktopEntry);
  cx.set_system_services(gui::widgets::make_system_services(services::application_identity()));
  const bool dark = gui::make_system_appearance()->current() == gui::Appearance::Dark;
  app::install_globals(cx, prepared.preferences, dark);
  menus::install(cx);

  auto app = app::MailApp::create(cx, std::move(*prepared.store), prepared.paths, prepared.preferences, demo);
  const auto& size = prepared.options.window_size;
  gui::WindowOptions options;
  options.title = demo ? "Corvenzo · Demo" : "Corvenzo";
  const gui::Size window_size{size.width, size.height};
  options.bounds = gui::centered_bounds(
      window_size, gui::primary_display_area().value_or(gui::Bounds{{0, 0}, window_size}));
  options.min_size = {1080, 640};
  // The content is drawn under the title bar (macOS; other desktops keep their own title bar).
  options.transparent_titlebar = true;
  options.window_buttons = app::kWindowButtons;
  gui::Window& window =
      cx.open_window(options, [app](gui::Window&, gui::App&) -> gui::AnyElement { return {}; });
  window.set_root_view(app);
  const gui::WindowHandle main_window(window);
  set_app_icon_after_first_frame(cx, main_window);
  access::set_main_window(cx, main_window);
  gui::set_reopen_handler(cx, access::show_main_window);
  // The tray icon goes before the application object does.
  gui::on_quit(cx, [](gui::App& a) { menubar::mac::hide(a); });

  app.update(cx, [&](app::MailApp& m, app::MailApp::Cx& c) {
    apply_demo_start(prepared.options, summary, m, window, c);
    access::start(m, c);
    if (!demo) m.start_background_refresh(c);
  });
  // With the status item in use the window hides instead of closing, and the application keeps running.
  const auto weak = app.downgrade();
  window.should_close = [weak, main_window](gui::Window& w, gui::App& a) {
    if (!hides_instead_of_closing(w, main_window, weak, a)) return true;
    menubar::mac::hide_window(w);
    return false;
  };

  cx.set_global(html::MailtoHandler{[main_window, weak](const std::string& link, gui::Window&, gui::App& a) {
    auto request = views::composer::ComposeRequest::from_mailto(link);
    a.defer([main_window, weak, request](gui::App& d) {
      if (!main_window.get(d)) return;
      weak.update(d, [&](app::MailApp& m, app::MailApp::Cx& c) {
        (void)views::composer::open_window(m, request, c);
      });
    });
  }});
  app.update(cx, [&](app::MailApp& m, app::MailApp::Cx& c) {
    apply_demo_after_open(prepared.options, m, window, c);
  });
  install_app_actions(main_window, weak, cx);
  if (!std::getenv("CORVENZO_NO_ACTIVATE"))
    if (auto* d = gui::desktop(cx)) d->activate(true);
  cx.set_quit_when_no_window_left(true);
  return window;
}

}  // namespace corvenzo::startup
