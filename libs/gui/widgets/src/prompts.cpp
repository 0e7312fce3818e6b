// Prompts for paths on Qt's file dialog. The dialog is opened with open(), not exec(): the static
// QFileDialog calls and exec() run an event loop of their own inside the caller, where the layer's
// dispatch and timers would run nested. Qt hands the dialog to the desktop's own (GTK, KDE or the portal)
// where the platform theme asks for that, and shows its own widget dialog elsewhere.
#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QWindow>

#include "gui/widgets/system_services.hpp"

namespace gui::widgets {

namespace {

#ifndef __APPLE__
QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// Over the window that has the focus, so that the window manager keeps it in front and centres it there.
void place_over_focus(QFileDialog& dialog) {
  QWindow* focus = QGuiApplication::focusWindow();
  if (!focus) return;
  dialog.winId();
  if (QWindow* own = dialog.windowHandle()) own->setTransientParent(focus);
}

// Opens the dialog and calls done with what it chose (empty when cancelled) when it closes; the dialog
// deletes itself.
void open_dialog(QFileDialog* dialog, std::function<void(QStringList)> done) {
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
    done(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList());
  });
  place_over_focus(*dialog);
  dialog->open();
}

base::unexpected<base::Error> no_widgets() {
  return base::fail("No file dialog: the application was not started with widgets (QApplication)");
}

class WidgetServices : public SystemServices {
 public:
  explicit WidgetServices(std::shared_ptr<SystemServices> platform) : platform_(std::move(platform)) {}

  void prompt_for_paths(const PathPromptOptions& options, std::function<void(PathsAnswer)> answer) override {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
      answer(no_widgets());
      return;
    }
    auto* dialog = new QFileDialog;
    // Qt's dialog picks either files or folders; folders alone make it a folder dialog, which takes one.
    if (options.directories && !options.files) {
      dialog->setFileMode(QFileDialog::Directory);
      dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
      dialog->setFileMode(options.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (!options.prompt.empty()) {
      dialog->setWindowTitle(qs(options.prompt));
      dialog->setLabelText(QFileDialog::Accept, qs(options.prompt));
    }
    open_dialog(dialog, [answer = std::move(answer)](QStringList chosen) {
      if (chosen.isEmpty()) {
        answer(std::nullopt);
        return;
      }
      std::vector<std::string> paths;
      for (const QString& p : chosen)
        paths.push_back(p.toStdString());
      answer(std::move(paths));
    });
  }

  void prompt_for_new_path(const std::string& folder, const std::string& name,
                           std::function<void(NewPathAnswer)> answer) override {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
      answer(no_widgets());
      return;
    }
    auto* dialog = new QFileDialog;
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDirectory(qs(folder));
    dialog->selectFile(qs(name));
    open_dialog(dialog, [answer = std::move(answer)](QStringList chosen) {
      if (chosen.isEmpty())
        answer(std::nullopt);
      else
        answer(chosen.front().toStdString());
    });
  }

  void reveal_path(const std::string& path, std::function<void(std::string)> open_folder) override {
    platform_->reveal_path(path, std::move(open_folder));
  }
  void show_notification(const SystemNotification& notification) override {
    platform_->show_notification(notification);
  }
  void has_notification_server(std::function<void(bool)> answer) override {
    platform_->has_notification_server(std::move(answer));
  }
  void set_launcher_count(uint64_t count) override { platform_->set_launcher_count(count); }
  void beep() override { QApplication::beep(); }

 private:
  std::shared_ptr<SystemServices> platform_;
};
#endif

}  // namespace

std::shared_ptr<SystemServices> make_system_services(ApplicationIdentity identity,
                                                     std::optional<std::string> bus_address) {
  auto platform = make_platform_services(std::move(identity), std::move(bus_address));
#ifdef __APPLE__
  // AppKit's panels and beep need no widgets.
  return platform;
#else
  return std::make_shared<WidgetServices>(std::move(platform));
#endif
}

}  // namespace gui::widgets
