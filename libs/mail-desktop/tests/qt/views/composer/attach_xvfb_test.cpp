// The composer's attach prompt on a private X server: Qt's own file dialog, two files chosen at once with the
// keyboard as a user would, and the composer's chips that follow. The program side runs in a process of its
// own (this binary with --attach-probe), since the dialog needs the X server as its platform.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "corvenzo/theme/theme.hpp"
#include "corvenzo/views/composer/composer.hpp"
#include "gui/testing.hpp"
#include "gui/widgets/system_services.hpp"
#include "test_peers/xvfb.hpp"
#include "test_support/result.hpp"

namespace corvenzo::views::composer {

// argv: --attach-probe FOLDER. Opens the composer's file picker and prints its attachments as
// "name:size" joined by "|" (or the dialog it shows), then exits.
int run_attach_probe(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string folder = argv[2];
  QApplication qt(argc, argv);
  // The dialog is the probe's only window: closing it must not end the probe before the chosen files arrive.
  QApplication::setQuitOnLastWindowClosed(false);
  gui::App app;
  app.set_system_services(gui::widgets::make_system_services());
  app.set_global(theme::Theme::create(false, 0));
  gui::testing::TestWindow w(app, {760, 680});
  Env env;
  env.store = std::make_shared<mail_core::store::MailStore>(
      test_support::must(mail_core::store::MailStore::open(folder + "/mail.sqlite")));
  auto c = Composer::create(std::move(env), {}, w.window(), app);
  QTimer::singleShot(0, [&] {
    c.update(app, [](Composer& k, gui::Context<Composer>& kcx) { k.pick_attachments(kcx.app); });
  });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const Composer& k = c.read(app);
    if (k.attachments.empty() && !k.dialog) return;
    std::string line;
    for (const auto& f : k.attachments)
      line += (line.empty() ? "" : "|") + f.name + ":" + std::to_string(f.size);
    if (k.dialog) line = "dialog";
    std::cout << line << std::endl;
    QCoreApplication::exit(0);
  });
  poll.start(20);
  return qt.exec();
}

namespace {

TEST(AttachOnX, TheFileDialogAddsTwoFiles) {
  if (!test_peers::Xvfb::available()) GTEST_SKIP() << "needs Xvfb and xdotool";
  auto x = test_peers::Xvfb::start({.screen = "1280x1024x24"});
  char tmpl[] = "/tmp/corvenzo-attach-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = std::filesystem::canonical(tmpl).string();
  for (const char* sub : {"/files", "/home", "/run"})
    std::filesystem::create_directories(dir + sub);
  std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all);
  std::ofstream(dir + "/files/Fattura marzo.pdf") << "%PDF-1";
  std::ofstream(dir + "/files/foto.png") << std::string(1500, 'p');
  const std::string out = dir + "/probe.out";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir((dir + "/files").c_str()) != 0) ::_exit(126);
    ::setenv("DISPLAY", x->display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("HOME", (dir + "/home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("QT_QPA_PLATFORMTHEME");
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    const int err = ::open((out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::execl("/proc/self/exe", "mail_desktop_tests", "--attach-probe", dir.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string id = x->focus_window_of(pid);
  EXPECT_FALSE(id.empty()) << "no dialog appeared";
  if (!id.empty()) {
    // The dialog opens in the working folder: both names typed as Qt's dialog takes several.
    x->xdotool({"type", "--delay", "20", "\"Fattura marzo.pdf\" \"foto.png\""});
    x->xdotool({"key", "Return"});
  }
  int status = 0;
  for (int i = 0; i < 1500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  std::ifstream err_in(out + ".err");
  std::stringstream err;
  err << err_in.rdbuf();
  EXPECT_EQ(text.str(), "Fattura marzo.pdf:6|foto.png:1500\n")
      << "probe status " << status << ": " << err.str();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvenzo::views::composer
