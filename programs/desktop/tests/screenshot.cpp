// The window test's look at the X screen: grabs the whole root window of $DISPLAY into a PNG, once something
// has been drawn on it; with --settled, once two grabs in a row are the same (animations have ended); with
// --like REF.png, once a grab matches the reference (a few pixels may differ, as font rasterisation does),
// failing when none does within 30 s. Usage: screenshot OUT.png [--settled | --like REF.png]
#include <QColor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <string>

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

// Every display, not only the primary one: the root window's area relative to this screen.
QImage grab(QScreen* screen) {
  const QRect all = screen->virtualGeometry();
  return screen
      ->grabWindow(0, all.x() - screen->geometry().x(), all.y() - screen->geometry().y(), all.width(),
                   all.height())
      .toImage();
}

// Whether at most 0.5 % of the pixels differ by more than 48 in a channel.
bool alike(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return false;
  const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
  qint64 differing = 0;
  for (int row = 0; row < x.height(); ++row)
    for (int col = 0; col < x.width(); ++col) {
      const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
      if (std::abs(qRed(p) - qRed(q)) > 48 || std::abs(qGreen(p) - qGreen(q)) > 48 ||
          std::abs(qBlue(p) - qBlue(q)) > 48)
        ++differing;
    }
  return differing * 200 <= static_cast<qint64>(x.width()) * x.height();
}

}  // namespace

int main(int argc, char** argv) {
  const bool settled = argc == 3 && std::string(argv[2]) == "--settled";
  const bool like = argc == 4 && std::string(argv[2]) == "--like";
  if (argc != 2 && !settled && !like) {
    std::fprintf(stderr, "usage: screenshot OUT.png [--settled | --like REF.png]\n");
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
    image = grab(screen);
    if (drawn_on(image)) break;
    QThread::msleep(50);
  } while (waited.elapsed() < 10'000);
  if (!drawn_on(image)) {
    std::fprintf(stderr, "screenshot: nothing drawn on the screen after 10 s\n");
    return 1;
  }
  if (settled || like) {
    const QImage reference = like ? QImage(QString::fromLocal8Bit(argv[3])) : QImage();
    if (like && reference.isNull()) {
      std::fprintf(stderr, "screenshot: cannot read %s\n", argv[3]);
      return 1;
    }
    QImage previous = image;
    bool done = false;
    waited.restart();
    while (!done && waited.elapsed() < 30'000) {
      QThread::msleep(100);
      app.processEvents();
      image = grab(screen);
      done = like ? alike(image, reference) : image == previous;
      previous = image;
    }
    image.save(QString::fromLocal8Bit(argv[1]), "PNG");
    if (!done) {
      std::fprintf(
          stderr,
          like ? "screenshot: the screen never looked like %s\n" : "screenshot: the screen kept changing%s\n",
          like ? argv[3] : "");
      return 1;
    }
  }
  if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("screenshot %dx%d: %s\n", image.width(), image.height(), argv[1]);
  return 0;
}
