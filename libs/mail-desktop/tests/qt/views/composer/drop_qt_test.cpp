// Files dropped on the composer's real Qt window, as another application hands them over: Qt's drag
// events with two local file URLs, sent to the window object the platform made.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <fstream>

#include "corvenzo/theme/theme.hpp"
#include "corvenzo/views/composer/composer.hpp"
#include "gui/application.hpp"
#include "gui/desktop.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace corvenzo::views::composer {
namespace {

// Runs a whole application around one composer window and works on it from a zero-delay timer,
// once the event loop is turning. The events go to the platform window in the order of a real
// drag: enter, move, drop. A frame is rendered after the move and after the drop, so the overlay's
// bounds can be read in both states. The results land in locals outside the loop and are checked
// after run returns, with 0 expected and 3 meaning that the guard ended the wait.
TEST(ComposerQtDrop, TwoLocalFilesBecomeTwoChips) {
  test_support::TempDir dir;
  const std::string one = dir.file("uno.pdf"), two = dir.file("due.txt");
  std::ofstream(one) << "12345";
  std::ofstream(two) << "ab";
  int argc = 1;
  char name[] = "mail_desktop_tests";
  char* argv[] = {name, nullptr};
  gui::Application app(argc, argv);
  std::vector<std::string> names;
  // Both flags start at the value that fails the checks below, so a timer body that stops early
  // cannot pass as a good drop.
  bool overlay_while_over = false, overlay_after = true;
  QTimer guard;  // a drop that never arrives must not hang the test
  const int code = app.run([&](gui::Application& cx) {
    cx.set_global(theme::Theme::create(false, 0));
    gui::Window& w = cx.open_window({"composer-drop", {{0, 0}, {760, 680}}, {}},
                                    [](gui::Window&, gui::App&) { return gui::into_any(gui::div()); });
    Env env;
    env.store = std::make_shared<mail_core::store::MailStore>(
        test_support::must(mail_core::store::MailStore::open(dir.file("mail.sqlite"))));
    auto composer = Composer::create(std::move(env), {}, w, cx);
    w.set_root_view(composer);
    // The composer handle is captured by value because the local one goes away when this callback
    // returns, before the timer fires.
    QTimer::singleShot(0, [&, composer] {
      QWindow* target = nullptr;
      for (QWindow* q : QGuiApplication::topLevelWindows())
        if (q->title() == QString::fromUtf8(w.options().title.c_str())) target = q;
      // A failed ASSERT leaves just this lambda: the window stays open and the guard then ends the
      // run with code 3.
      ASSERT_NE(target, nullptr);
      w.render_image();
      // The three events point at this object without owning it, so it must outlive them;
      // sendEvent delivers before it returns, which makes a local enough.
      QMimeData data;
      data.setUrls({QUrl::fromLocalFile(QString::fromStdString(one)),
                    QUrl::fromLocalFile(QString::fromStdString(two))});
      const QPointF at(380, 400);
      QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &enter);
      QDragMoveEvent move(at.toPoint() + QPoint(5, 5), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &move);
      w.render_image();
      const auto shown = w.bounds_of("composer-drop-overlay");
      overlay_while_over = shown && shown->size.width > 0;
      QDropEvent drop(at + QPointF(5, 5), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &drop);
      w.render_image();
      const auto after = w.bounds_of("composer-drop-overlay");
      // No bounds and a width of zero both count as no overlay.
      overlay_after = after && after->size.width > 0;
      for (const auto& f : composer.read(cx).attachments)
        names.push_back(f.name);
      gui::close_window(cx, w);
    });
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    guard.start(10000);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(overlay_while_over);
  EXPECT_FALSE(overlay_after);
  EXPECT_EQ(names, (std::vector<std::string>{"uno.pdf", "due.txt"}));
}

}  // namespace
}  // namespace corvenzo::views::composer
