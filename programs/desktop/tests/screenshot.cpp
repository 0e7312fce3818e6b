// The window test's look at the X screen: grabs the whole root window of $DISPLAY into a PNG, once something
// has been drawn on it. Usage: screenshot OUT.png
#include <QColor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QThread>
#include <cstdio>

namespace {

// An empty screen is one colour; a mapped window may still be that until its first frame arrives.
bool drawn_on(const QImage& image) {
  if (image.isNull()) return false;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4)
      if (image.pixel(x, y) != first) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: screenshot OUT.png\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    std::fprintf(stderr, "screenshot: no screen\n");
    return 1;
  }
  QImage image;
  QElapsedTimer waited;
  waited.start();
  do {
    app.processEvents();
    // Every display, not only the primary one: the root window's area relative to this screen.
    const QRect all = screen->virtualGeometry();
    image = screen
                ->grabWindow(0, all.x() - screen->geometry().x(), all.y() - screen->geometry().y(),
                             all.width(), all.height())
                .toImage();
    if (drawn_on(image)) break;
    QThread::msleep(50);
  } while (waited.elapsed() < 10'000);
  if (!drawn_on(image)) {
    std::fprintf(stderr, "screenshot: nothing drawn on the screen after 10 s\n");
    return 1;
  }
  if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("screenshot %dx%d: %s\n", image.width(), image.height(), argv[1]);
  return 0;
}
