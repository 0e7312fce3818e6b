// The attachment flows with the platform's own parts on a private X server: the real save dialog, answered
// with a path typed by xdotool, and the system's URL opener, which finds an xdg-open stub first on PATH and
// is handed the preview copy's URL. The program side runs in a child process of this test binary
// (--reader-probe), a MailApp over a real archive whose transport answers the attachment's bytes.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <QApplication>
#include <QTimer>
#include <QUrl>

#include "../../app/app_fixture.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/views/reader/reader.hpp"
#include "gui/widgets/system_services.hpp"
#include "test_peers/xvfb.hpp"

namespace corvenzo::views::reader {

namespace models = mail_core::models;

// argv: --reader-probe save|preview FOLDER. Prints the toast it ends with (save) and exits; the preview
// probe is stopped by the test once the opener was called.
int run_reader_probe(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[2], folder = argv[3];
  QApplication qt(argc, argv);
  // The save dialog is the only window: closing it must not end the probe before the write is told.
  qt.setQuitOnLastWindowClosed(false);
  gui::App cx;
  cx.set_system_services(gui::widgets::make_system_services());
  cx.set_global(theme::Theme::create(false, 0));
  auto store = test_support::must(mail_core::store::MailStore::open(folder + "/mail.sqlite"));
  auto account =
      models::Account::create("casa", "casa@example.com", "casa", models::MailProvider::custom,
                              {"imap.example.com", "smtp.example.com", 993, 465}, "casa", "#336699");
  test_support::must(store.save_account(account));
  models::Folder inbox{account.id + "/INBOX", account.id, "INBOX", "INBOX", models::FolderRole::inbox};
  test_support::must(store.save_folder(inbox));
  models::NewMessage n;
  n.accountId = account.id;
  n.folderId = inbox.id;
  n.folderRole = inbox.role;
  n.uid = 1;
  n.subject = "Fattura";
  n.from = {std::nullopt, "anna@example.org"};
  n.date = base::UtcInstant::from_unix(1'790'000'000);
  const auto message = models::MailMessage::create(std::move(n));
  test_support::must(store.save_messages({message}));

  auto transport = std::make_shared<app::testing::RecordingTransport>();
  transport->attachment_parts = {{"2", "%PDF-1 fattura"}};
  app::MailApp::Overrides o;
  o.transport = transport;
  auto app =
      app::MailApp::create(cx, std::move(store), mail_platform::AppPaths::in_folder(folder), {}, false, o);
  const models::AttachmentInfo pdf{"2", "Fattura 12/2026.pdf", "application/pdf", 14};
  QTimer::singleShot(0, [&] {
    app.update(cx, [&](app::MailApp& m, app::MailApp::Cx& c) {
      fetch_attachment(m, message, pdf, mode == "save" ? DownloadMode::Save : DownloadMode::Preview, c);
    });
  });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const auto& m = app.read(cx);
    if (!m.toast) return;
    std::cout << *m.toast->text << std::endl;
    QCoreApplication::exit(0);
  });
  poll.start(20);
  return qt.exec();
}

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

class ReaderOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_peers::Xvfb::available()) GTEST_SKIP() << "needs Xvfb and xdotool";
    x_ = test_peers::Xvfb::start({.screen = "1280x1024x24"});
    for (const char* sub : {"data", "home/Downloads", "run", "bin"})
      std::filesystem::create_directories(dir_.path() + "/" + sub);
    std::filesystem::permissions(dir_.path() + "/run", std::filesystem::perms::owner_all);
    // The opener's stub: it writes the URL it was given where the test reads it, beside its own folder.
    const std::string stub = dir_.path() + "/bin/xdg-open";
    std::ofstream(stub)
        << "#!/bin/sh\nd=\"$(dirname \"$0\")/..\"\n"
        << "printf '%s\\n' \"$1\" > \"$d/opened.tmp\" && mv \"$d/opened.tmp\" \"$d/opened\"\n";
    std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
  }

  // Starts the probe; `act` runs against it while it lives. What it printed, or "still open".
  std::string probe(const std::string& mode, const std::function<void(pid_t)>& act) {
    const std::string out = dir_.path() + "/probe.out";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("DISPLAY", x_->display().c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      ::setenv("HOME", (dir_.path() + "/home").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (dir_.path() + "/run").c_str(), 1);
      ::setenv("PATH",
               (dir_.path() + "/bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")).c_str(),
               1);
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      ::unsetenv("QT_QPA_PLATFORMTHEME");
      ::unsetenv("XDG_CURRENT_DESKTOP");
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::execl("/proc/self/exe", "mail_desktop_tests", "--reader-probe", mode.c_str(),
              (dir_.path() + "/data").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    act(pid);
    int status = 0;
    for (int i = 0; i < 1500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return "still open";
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return slurp(out) + "[probe ended with status " + std::to_string(status) + "]";
    return slurp(out);
  }

  std::unique_ptr<test_peers::Xvfb> x_;
  test_support::TempDir dir_{"corvenzo-reader-x"};
};

TEST_F(ReaderOnX, TheSaveDialogTakesATypedPath) {
  const std::string target = dir_.path() + "/home/Downloads/Fattura copia.pdf";
  const std::string printed = probe("save", [&](pid_t pid) {
    ASSERT_FALSE(x_->focus_window_of(pid).empty()) << "no dialog appeared";
    x_->xdotool({"key", "ctrl+a"});
    x_->xdotool({"type", "--delay", "20", target});
    x_->xdotool({"key", "Return"});
  });
  EXPECT_EQ(printed, "Allegato salvato: Fattura copia.pdf");
  EXPECT_EQ(slurp(target), "%PDF-1 fattura");
}

TEST_F(ReaderOnX, ThePreviewGoesToTheSystemsOpener) {
  const std::string opened = dir_.path() + "/opened";
  const std::string printed = probe("preview", [&](pid_t pid) {
    for (int i = 0; i < 1500 && !std::filesystem::exists(opened); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(pid, SIGTERM);
  });
  ASSERT_TRUE(std::filesystem::exists(opened)) << printed;
  const std::string url = slurp(opened);
  const std::string path = QUrl(QString::fromStdString(url)).toLocalFile().toStdString();
  EXPECT_TRUE(path.starts_with(dir_.path() + "/data/Previews/")) << url;
  EXPECT_EQ(std::filesystem::path(path).filename(), "Fattura 12_2026.pdf");
  EXPECT_EQ(slurp(path), "%PDF-1 fattura");
}

}  // namespace
}  // namespace corvenzo::views::reader
