// Another application to drag from: a window that starts a drag of the URLs it was given as soon as the left
// button goes down in it, so that a test can drive a real drag between programs with xdotool.
//
//   drag_source X,Y /tmp/a.txt /tmp/b.pdf https://example.org/page
//
// The window is 200x200 points with its top-left corner at X,Y on the screen. Arguments that start with
// "http://" or "https://" are dragged as those URLs, the others as local files (absolute paths), all in the
// order given, as one drag. Standard output gets "ready" once the window is on screen, "dragging" when the
// drag starts, and when it has ended "dropped" (a target took it) or "ignored" (released where nothing
// took it). It takes one drag
// and keeps running until stopped: the target reads the dragged data from it after the drop.

#include <cstdio>
#include <string>

#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QUrl>

namespace {

class Source : public QRasterWindow {
 public:
  explicit Source(QList<QUrl> urls) : urls_(std::move(urls)) {}

 protected:
  void exposeEvent(QExposeEvent* e) override {
    QRasterWindow::exposeEvent(e);
    if (isExposed() && !announced_) {
      announced_ = true;
      std::printf("ready\n");
      std::fflush(stdout);
    }
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), height()), QColor(0x33, 0x66, 0xcc));
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || started_) return;
    started_ = true;
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setUrls(urls_);
    drag->setMimeData(data);
    std::printf("dragging\n");
    std::fflush(stdout);
    const Qt::DropAction result = drag->exec(Qt::CopyAction);
    std::printf("%s\n", result == Qt::IgnoreAction ? "ignored" : "dropped");
    std::fflush(stdout);
  }

 private:
  QList<QUrl> urls_;
  bool announced_ = false;
  bool started_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  int x = 0, y = 0;
  if (args.size() < 3 || std::sscanf(args[1].toUtf8().constData(), "%d,%d", &x, &y) != 2) {
    std::fprintf(stderr, "usage: drag_source X,Y FILE-OR-URL...\n");
    return 2;
  }
  QList<QUrl> urls;
  for (qsizetype i = 2; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a.startsWith("http://") || a.startsWith("https://"))
      urls.push_back(QUrl(a));
    else
      urls.push_back(QUrl::fromLocalFile(a));
  }
  Source window(urls);
  window.setFlags(Qt::FramelessWindowHint);
  window.setGeometry(x, y, 200, 200);
  window.show();
  return app.exec();
}
