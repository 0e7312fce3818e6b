#include "gui/application.hpp"

#include "gui/desktop.hpp"
#include "qt_windows.hpp"

#include <QCloseEvent>
#include <QCursor>
#include <QDropEvent>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QRasterWindow>
#include <QResizeEvent>
#include <QTimer>
#include <QWheelEvent>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <thread>
#include <utility>

#ifdef __APPLE__
#include "mac/appkit.hpp"
#endif

namespace gui {

namespace {

// What an on-screen window does besides Qt's own work on macOS; nothing elsewhere.
#ifdef __APPLE__
// A window can be ordered out behind Qt's back (hidden without closing); showing brings it back on screen.
void shown(QWindow& window) {
  mac::order_front(window);
}
// The focus comes with the application: a window asked for it brings its application forward, as the
// window manager does elsewhere.
void activating() {
  mac::activate_application(true);
}
// AppKit lays the title bar out again on a resize, a change of title or of appearance: the window buttons
// go back where the options place them (after a paint, AppKit's layout has run).
void title_bar_laid_out(QWindow& window, const WindowOptions& options) {
  mac::place_window_buttons(window, options);
}
#else
void shown(QWindow&) {}
void activating() {}
void title_bar_laid_out(QWindow&, const WindowOptions&) {}
#endif

}  // namespace

// Maps the pages of an image's pixels writable without writing them, on a thread; none where the kernel
// cannot (nothing is lost then: the first writes fault them in as before).
static std::jthread map_pages_of(QPaintDevice* device) {
#ifdef MADV_POPULATE_WRITE
  if (!device || device->devType() != QInternal::Image) return {};
  auto* image = static_cast<QImage*>(device);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (image->isNull() || page <= 0) return {};
  // bits() of a const image: no detach, the very pixels the painter draws into.
  const auto start = reinterpret_cast<uintptr_t>(std::as_const(*image).bits());
  const uintptr_t end = start + static_cast<uintptr_t>(image->sizeInBytes());
  const uintptr_t first = start & ~static_cast<uintptr_t>(page - 1);
  return std::jthread(
      [first, end] { ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE); });
#else
  (void)device;
  return {};
#endif
}

// A raster window that draws the framework's frames. update() coalesces requests into the platform's
// next frame, so a burst of notifications costs one frame and an idle window draws nothing.
class PlatformWindow : public QRasterWindow, public gui::Window::Platform {
 public:
  PlatformWindow(App& app, WindowOptions options, RootBuilder root) : window_(app, options) {
    setTitle(QString::fromStdString(options.title));
    qt::prepare_window(*this, options);
    qt::place_window(*this, options.bounds, options);
    if (options.min_size.width > 0 || options.min_size.height > 0)
      setMinimumSize(
          QSize(static_cast<int>(options.min_size.width), static_cast<int>(options.min_size.height)));
    window_.on_request_frame = [this] { update(); };
    window_.on_cursor_change = [this](CursorStyle c) { setCursor(QCursor(qt_cursor(c))); };
    window_.on_input_method_update = [](unsigned queries) {
      QGuiApplication::inputMethod()->update(static_cast<Qt::InputMethodQueries>(queries));
    };
    window_.on_input_method_commit = [] { QGuiApplication::inputMethod()->commit(); };
    window_.set_platform(this);
    window_.set_root(std::move(root));
  }
  ~PlatformWindow() override { window_.set_platform(nullptr); }
  gui::Window& window() { return window_; }

  void show() override {
    QRasterWindow::show();
    shown(*this);
  }
  void hide() override {
    kept_frame_.reset();
    QRasterWindow::hide();
  }
  void activate() override {
    // A window shown without activating never takes the focus, nor brings its application forward.
    if (window_.options().show_without_activating) return;
    activating();
    requestActivate();
  }
  void set_title(const std::string& title) override {
    setTitle(QString::fromStdString(title));
    title_bar_laid_out(*this, window_.options());
  }
  bool is_visible() const override { return isVisible(); }
  void minimize() override { showMinimized(); }
  void zoom() override { windowStates() & Qt::WindowMaximized ? showNormal() : showMaximized(); }
  void start_move() override { startSystemMove(); }
  std::optional<Bounds> bounds() const override { return qt::window_bounds(*this); }
  void set_bounds(const Bounds& b) override { qt::place_window(*this, b, window_.options()); }
  void set_opacity(float opacity) override { setOpacity(opacity); }

 protected:
  static Qt::CursorShape qt_cursor(CursorStyle c) {
    switch (c) {
      case CursorStyle::Arrow:
        return Qt::ArrowCursor;
      case CursorStyle::IBeam:
        return Qt::IBeamCursor;
      case CursorStyle::PointingHand:
        return Qt::PointingHandCursor;
      case CursorStyle::ResizeLeftRight:
        return Qt::SizeHorCursor;
      case CursorStyle::ResizeUpDown:
        return Qt::SizeVerCursor;
      case CursorStyle::ClosedHand:
        return Qt::ClosedHandCursor;
      case CursorStyle::OpenHand:
        return Qt::OpenHandCursor;
      case CursorStyle::OperationNotAllowed:
        return Qt::ForbiddenCursor;
    }
    return Qt::ArrowCursor;
  }
  static std::optional<MouseButton> button(Qt::MouseButton b) {
    switch (b) {
      case Qt::LeftButton:
        return MouseButton::Left;
      case Qt::RightButton:
        return MouseButton::Right;
      case Qt::MiddleButton:
        return MouseButton::Middle;
      case Qt::BackButton:
      case Qt::ForwardButton:
        return MouseButton::Navigate;
      default:
        return std::nullopt;
    }
  }
  static Point point(const QPointF& p) { return {static_cast<float>(p.x()), static_cast<float>(p.y())}; }
  static unsigned mods(Qt::KeyboardModifiers m) { return static_cast<unsigned>(m.toInt()); }

  void mousePressEvent(QMouseEvent* e) override {
    if (auto b = button(e->button()))
      window_.dispatch_event(
          MouseDownEvent{point(e->position()), *b, modifiers_from_qt(mods(e->modifiers())), 1});
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (auto b = button(e->button()))
      window_.dispatch_event(
          MouseUpEvent{point(e->position()), *b, modifiers_from_qt(mods(e->modifiers())), 1});
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    // The window counts clicks itself; Qt's double-click event is one more press.
    mousePressEvent(e);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    std::optional<MouseButton> pressed;
    if (e->buttons() & Qt::LeftButton)
      pressed = MouseButton::Left;
    else if (e->buttons() & Qt::RightButton)
      pressed = MouseButton::Right;
    window_.dispatch_event(
        MouseMoveEvent{point(e->position()), pressed, modifiers_from_qt(mods(e->modifiers()))});
  }
  void wheelEvent(QWheelEvent* e) override {
    Point d = point(QPointF(e->pixelDelta()));
    // Without pixel deltas (a mouse wheel), one notch of 120 eighths of a degree moves three lines.
    if (d == Point{}) d = {e->angleDelta().x() / 120.f * 48, e->angleDelta().y() / 120.f * 48};
    window_.dispatch_event(
        ScrollWheelEvent{point(e->position()), d, modifiers_from_qt(mods(e->modifiers()))});
  }
  void keyPressEvent(QKeyEvent* e) override {
    const Keystroke k = keystroke_from_qt(e->key(), mods(e->modifiers()), e->text().toStdString());
    if (window_.dispatch_event(KeyDownEvent{k, e->isAutoRepeat()})) return;
    // Unhandled printable keys are typed into the focused text element.
    if (!k.key_char.empty())
      if (auto h = window_.input_handler()) {
        App::DispatchGuard guard(window_.app());
        h->replace_text_in_range(std::nullopt, k.key_char);
      }
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::InputMethod) {
      if (auto h = window_.input_handler()) {
        App::DispatchGuard guard(window_.app());
        apply_input_method_event(*h, *static_cast<QInputMethodEvent*>(e));
      }
      e->accept();
      return true;
    }
    if (e->type() == QEvent::InputMethodQuery) {
      auto* q = static_cast<QInputMethodQueryEvent*>(e);
      auto h = window_.input_handler();
      for (unsigned bit = 1; bit != 0 && bit <= Qt::ImInputItemClipRectangle; bit <<= 1)
        if (q->queries() & bit)
          q->setValue(static_cast<Qt::InputMethodQuery>(bit),
                      h ? query_input_method(*h, static_cast<int>(bit))
                        : QVariant(bit == Qt::ImEnabled ? false : QVariant()));
      q->accept();
      return true;
    }
    if (e->type() == QEvent::Leave) window_.dispatch_event(MouseExitEvent{});
    // A window made again on the platform (another screen, other flags) draws its next frame anew.
    if (e->type() == QEvent::PlatformSurface) kept_frame_.reset();
    if (handle_external_drag(e)) return true;
    return QRasterWindow::event(e);
  }
  // Files dragged in from another application; other drags (text, web addresses alone) are refused.
  bool handle_external_drag(QEvent* e) {
    switch (e->type()) {
      case QEvent::DragEnter: {
        auto* d = static_cast<QDragEnterEvent*>(e);
        d->ignore();
        if (auto paths = external_paths(*d->mimeData())) {
          window_.external_drag_enter(std::move(*paths), point(d->position()),
                                      modifiers_from_qt(mods(d->modifiers())));
          // Accepted for now, so that the moves follow; each move answers for itself.
          accept_copy(*d);
        }
        return true;
      }
      case QEvent::DragMove: {
        auto* d = static_cast<QDragMoveEvent*>(e);
        d->ignore();
        if (window_.external_drag_move(point(d->position()), modifiers_from_qt(mods(d->modifiers()))))
          accept_copy(*d);
        return true;
      }
      case QEvent::DragLeave:
        window_.external_drag_leave();
        e->accept();
        return true;
      case QEvent::Drop: {
        auto* d = static_cast<QDropEvent*>(e);
        d->ignore();
        if (window_.external_drop(point(d->position()), modifiers_from_qt(mods(d->modifiers()))))
          accept_copy(*d);
        return true;
      }
      default:
        return false;
    }
  }
  // The files stay where they are: a copy or a link, never a move that would have the other application
  // delete what it gave.
  static void accept_copy(QDropEvent& d) {
    if (d.possibleActions() & Qt::CopyAction)
      d.setDropAction(Qt::CopyAction);
    else if (d.possibleActions() & Qt::LinkAction)
      d.setDropAction(Qt::LinkAction);
    else
      return;
    d.accept();
  }
  void paintEvent(QPaintEvent*) override {
    window_.set_scale_factor(static_cast<float>(devicePixelRatio()));
    window_.set_viewport_size({static_cast<float>(width()), static_cast<float>(height())});
    // An expose of a window that has nothing new to show: the backing store still holds the last frame at
    // this size, and Qt flushes it to the screen once this returns. A backing store with an alpha channel
    // is cleared before each paint, so a transparent window draws again.
    const bool kept = kept_frame_ && kept_frame_->size == size() &&
                      kept_frame_->ratio == devicePixelRatio() && !window_.needs_frame() &&
                      format().alphaBufferSize() <= 0;
    if (!kept) {
      const bool new_buffer =
          !kept_frame_ || kept_frame_->size != size() || kept_frame_->ratio != devicePixelRatio();
      QPainter p(this);
      // The pages of a buffer the backing store has just made are first touched by the background's fill,
      // a fault each: while the frame is laid out, a thread of its own has them mapped (their content stays
      // as it is), and the fill waits for it.
      std::jthread mapping;
      if (new_buffer) mapping = map_pages_of(p.paintEngine() ? p.paintEngine()->paintDevice() : nullptr);
      window_.draw(p, [&](QPainter& painter) {
        if (mapping.joinable()) mapping.join();
        qt::clear_window(painter, *this, window_.options());
      });
      kept_frame_ = KeptFrame{size(), devicePixelRatio()};
    }
    title_bar_laid_out(*this, window_.options());
  }
  void closeEvent(QCloseEvent* e) override {
    if (window_.should_close && !window_.should_close(window_, window_.app())) {
      e->ignore();
      return;
    }
    e->accept();
    if (application_) application_->closed_by_user(this);
  }
  void resizeEvent(QResizeEvent* e) override {
    window_.set_viewport_size(
        {static_cast<float>(e->size().width()), static_cast<float>(e->size().height())});
    QRasterWindow::resizeEvent(e);
  }

 private:
  gui::Window window_;
  // The size and pixel ratio of the frame the backing store holds; none before the first frame, and once
  // the window is hidden or its platform window goes (the platform may let the pixels go).
  struct KeptFrame {
    QSize size;
    qreal ratio;
  };
  std::optional<KeptFrame> kept_frame_;

 public:
  Application* application_ = nullptr;
};

Application::Application(int& argc, char** argv) {
  if (!QGuiApplication::instance()) owned_qt_ = std::make_unique<QGuiApplication>(argc, argv);
}

Application::~Application() {
#ifdef __APPLE__
  mac::remove_application_hooks();
#endif
  windows_.clear();
}

int Application::run(std::function<void(Application&)> on_start) {
  // Closing windows quits only through closed_by_user, where a hidden window still counts as open.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  set_desktop(*this, make_platform_desktop(*this));
  QTimer::singleShot(0, [this, on_start = std::move(on_start)] {
#ifdef __APPLE__
    // The platform has finished launching by now: its own handlers are in place, and ours replace them.
    mac::install_application_hooks(*this);
#endif
    on_start(*this);
  });
  return QGuiApplication::exec();
}

// exit, not quit: Qt's quit first asks every window to close, and a window whose close handler hides it
// instead would cancel quitting.
void Application::quit() {
  QCoreApplication::exit(0);
}

Window& Application::open_window(WindowOptions options, RootBuilder root) {
  auto w = std::make_unique<PlatformWindow>(*this, std::move(options), std::move(root));
  w->application_ = this;
#ifdef __APPLE__
  mac::style_window(*w, w->window().options());
  mac::style_panel(*w, w->window().options());
#endif
  w->show();
  windows_.push_back(std::move(w));
  return windows_.back()->window();
}

void Application::close_window(Window& window) {
  std::erase_if(windows_, [&](const auto& w) { return &w->window() == &window; });
  if (quit_when_no_window_left_ && windows_.empty()) gui::quit(*this);
}

// The window is dropped once its close event has returned: it is still on the stack here.
void Application::closed_by_user(PlatformWindow* window) {
  QTimer::singleShot(0, [this, window] {
    for (auto& w : windows_)
      if (w.get() == window) {
        close_window(w->window());
        return;
      }
  });
}

}  // namespace gui
