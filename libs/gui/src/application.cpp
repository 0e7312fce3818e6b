#include "gui/application.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QRasterWindow>
#include <QResizeEvent>
#include <QTimer>

namespace gui {

// A raster window that draws the framework's frames. update() coalesces requests into the platform's
// next frame, so a burst of notifications costs one frame and an idle window draws nothing.
class PlatformWindow : public QRasterWindow, public gui::Window::Platform {
 public:
  PlatformWindow(App& app, WindowOptions options, RootBuilder root) : window_(app, options) {
    setTitle(QString::fromStdString(options.title));
    setGeometry(static_cast<int>(options.bounds.origin.x), static_cast<int>(options.bounds.origin.y),
                static_cast<int>(options.bounds.size.width), static_cast<int>(options.bounds.size.height));
    if (options.min_size.width > 0 || options.min_size.height > 0)
      setMinimumSize(
          QSize(static_cast<int>(options.min_size.width), static_cast<int>(options.min_size.height)));
    window_.on_request_frame = [this] { update(); };
    window_.set_platform(this);
    window_.set_root(std::move(root));
  }
  ~PlatformWindow() override { window_.set_platform(nullptr); }
  gui::Window& window() { return window_; }

  void show() override { QRasterWindow::show(); }
  void hide() override { QRasterWindow::hide(); }
  void activate() override { requestActivate(); }
  void set_title(const std::string& title) override { setTitle(QString::fromStdString(title)); }
  bool is_visible() const override { return isVisible(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    window_.set_scale_factor(static_cast<float>(devicePixelRatio()));
    window_.set_viewport_size({static_cast<float>(width()), static_cast<float>(height())});
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), height()), Qt::white);
    window_.draw(p);
  }
  void closeEvent(QCloseEvent* e) override {
    if (window_.should_close && !window_.should_close(window_, window_.app()))
      e->ignore();
    else
      e->accept();
  }
  void resizeEvent(QResizeEvent* e) override {
    window_.set_viewport_size(
        {static_cast<float>(e->size().width()), static_cast<float>(e->size().height())});
    QRasterWindow::resizeEvent(e);
  }

 private:
  gui::Window window_;
};

Application::Application(int& argc, char** argv) {
  if (!QGuiApplication::instance()) owned_qt_ = std::make_unique<QGuiApplication>(argc, argv);
}

Application::~Application() {
  windows_.clear();
}

int Application::run(std::function<void(Application&)> on_start) {
  QTimer::singleShot(0, [this, on_start = std::move(on_start)] { on_start(*this); });
  return QGuiApplication::exec();
}

// exit, not quit: Qt's quit first asks every window to close, and a window whose close handler hides it
// instead would cancel quitting.
void Application::quit() {
  QCoreApplication::exit(0);
}

Window& Application::open_window(WindowOptions options, RootBuilder root) {
  auto w = std::make_unique<PlatformWindow>(*this, std::move(options), std::move(root));
  w->show();
  windows_.push_back(std::move(w));
  return windows_.back()->window();
}

void Application::close_window(Window& window) {
  std::erase_if(windows_, [&](const auto& w) { return &w->window() == &window; });
}

}  // namespace gui
