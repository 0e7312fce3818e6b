// Qt's file dialog behind the prompts, on a private X server and driven with xdotool as a user would:
// a typed path, Escape, two files at once, and a typed name in the save dialog. Without a platform theme
// Qt shows its own widget dialog there.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include "test_peers/xvfb.hpp"

#include "gui/entity.hpp"
#include "gui/widgets/system_services.hpp"

namespace gui::widgets {

// argv: --prompt-probe open|open-many|folder|save FOLDER. Prints the answer and exits.
int run_prompt_probe(int argc, char** argv) {
  // Four arguments are needed, counting the program name and the flag; with fewer the exit code is
  // 2.
  if (argc < 4) return 2;
  const std::string mode = argv[2], folder = argv[3];
  QApplication qt(argc, argv);
  App app;
  app.set_system_services(make_system_services());
  // Prints the one line that the parent process reads, flushes it, and ends the event loop, which
  // lets the process exit.
  auto finish = [](const std::string& line) {
    std::cout << line << std::endl;
    QCoreApplication::exit(0);
  };
  // Deferred until qt.exec() is running, because exit() has no effect before the loop starts and
  // an immediate answer would leave the probe hanging. The captured locals live until exec()
  // returns.
  QTimer::singleShot(0, [&] {
    if (mode == "save") {
      // The answer has two layers: an error, or an optional that is empty when the dialog was
      // cancelled.
      app.prompt_for_new_path(folder, "report.txt", [&](App&, NewPathAnswer a) {
        finish(!a ? "error: " + a.error().message() : *a ? "path " + **a : "none");
      });
      return;
    }
    // Only "folder" asks for directories and only "open-many" allows several files; another mode,
    // such as "open", asks for a single file.
    const bool folders = mode == "folder";
    app.prompt_for_paths(
        {.files = !folders, .directories = folders, .multiple = mode == "open-many", .prompt = "Attach"},
        [&](App&, PathsAnswer a) {
          if (!a) return finish("error: " + a.error().message());
          if (!*a) return finish("none");
          // Paths are joined with bars, so /d/a and /d/b print as "paths|/d/a|/d/b".
          std::string s = "paths";
          for (const auto& p : **a)
            s += "|" + p;
          finish(s);
        });
  });
  return qt.exec();
}

namespace {

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test its own X server and temporary folder. The dialog runs in a child process, so
// its display, home and platform plugin can differ from those of the test process, which may be
// running offscreen.
class PromptsOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves dir_ empty, which TearDown checks before removing anything.
    if (!test_peers::Xvfb::available()) GTEST_SKIP() << "needs Xvfb and xdotool";
    x_ = test_peers::Xvfb::start({.screen = "1280x1024x24"});
    // mkdtemp writes the final name into this buffer, so it must be a writable array.
    char tmpl[] = "/tmp/corvenzo-prompts-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // Links in the path are resolved so that the expected strings can match the paths the dialog
    // returns.
    dir_ = std::filesystem::canonical(tmpl).string();
    std::filesystem::create_directories(dir_ + "/files");
    std::filesystem::create_directories(dir_ + "/home");
    std::filesystem::create_directories(dir_ + "/run");
    // Serves as XDG_RUNTIME_DIR, which must be accessible to its owner alone.
    std::filesystem::permissions(dir_ + "/run", std::filesystem::perms::owner_all);
    for (const char* name : {"a b.txt", "c.txt"})
      std::ofstream(dir_ + "/files/" + name) << "x";
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Runs the probe with the prompt open in the files folder, does `keys` (xdotool commands) on its dialog,
  // and returns what the probe printed.
  std::string answer(const std::string& mode, const std::vector<std::vector<std::string>>& keys) {
    const std::string out = dir_ + "/probe.out";
    // The child runs this same executable again, and main sends the flag to run_prompt_probe
    // before GoogleTest starts. Failures there leave through _exit, so the copied process never
    // goes on to run tests.
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir((dir_ + "/files").c_str()) != 0) ::_exit(126);
      ::setenv("DISPLAY", x_->display().c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      ::setenv("HOME", (dir_ + "/home").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      ::unsetenv("QT_QPA_PLATFORMTHEME");
      // The probe's standard output goes to a file, named by an absolute path because the child
      // has changed its folder.
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::execl("/proc/self/exe", "gui_widgets_tests", "--prompt-probe", mode.c_str(),
              (dir_ + "/files").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // A missing dialog is recorded without returning, so that the child is still waited for below.
    const std::string id = x_->focus_window_of(pid);
    EXPECT_FALSE(id.empty()) << "no dialog appeared";
    if (!id.empty())
      for (const auto& k : keys)
        x_->xdotool(k);
    // The probe ends once it has printed the answer; a dialog that did not close is stopped.
    int status = 0;
    // Waits up to 1500 times 20 ms, about 30 seconds. waitpid gives 0 while the child runs and its
    // pid once it has ended.
    for (int i = 0; i < 1500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // If the loop already collected the child, this call gives -1, not 0, and the kill is skipped.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return "still open";
    }
    // Read only after the child has ended, so the output is complete; the newline from the probe
    // is then removed.
    std::string text = slurp(out);
    while (!text.empty() && text.back() == '\n')
      text.pop_back();
    return text;
  }

  std::unique_ptr<test_peers::Xvfb> x_;
  std::string dir_;
};

TEST_F(PromptsOnX, ATypedPathIsTheAnswer) {
  const std::string file = dir_ + "/files/a b.txt";
  // The space in the name needs no quotes when the dialog takes a single file.
  EXPECT_EQ(answer("open", {{"type", "--delay", "20", file}, {"key", "Return"}}), "paths|" + file);
}

// Covers both prompt functions, each with its own probe process.
TEST_F(PromptsOnX, EscapeAnswersNone) {
  EXPECT_EQ(answer("open", {{"key", "Escape"}}), "none");
  EXPECT_EQ(answer("save", {{"key", "Escape"}}), "none");
}

TEST_F(PromptsOnX, TwoFilesAtOnce) {
  // Several names are typed in quotes and relative to the probe's working folder; the answer still
  // holds full paths, in the order typed.
  EXPECT_EQ(answer("open-many", {{"type", "--delay", "20", "\"a b.txt\" \"c.txt\""}, {"key", "Return"}}),
            "paths|" + dir_ + "/files/a b.txt|" + dir_ + "/files/c.txt");
}

TEST_F(PromptsOnX, AFolderPromptTakesATypedFolder) {
  std::filesystem::create_directories(dir_ + "/files/sub folder");
  EXPECT_EQ(answer("folder", {{"type", "--delay", "20", dir_ + "/files/sub folder"}, {"key", "Return"}}),
            "paths|" + dir_ + "/files/sub folder");
}

TEST_F(PromptsOnX, TheSaveDialogOpensInTheFolderWithTheNameAndTakesATypedOne) {
  // Return alone accepts the suggestion, which shows that both the folder and report.txt reached
  // the dialog. In the second run ctrl+a selects the suggested name so that typing replaces it.
  EXPECT_EQ(answer("save", {{"key", "Return"}}), "path " + dir_ + "/files/report.txt");
  EXPECT_EQ(answer("save", {{"key", "ctrl+a"}, {"type", "--delay", "20", "new name.txt"}, {"key", "Return"}}),
            "path " + dir_ + "/files/new name.txt");
}

TEST(Prompts, ThePlatformServicesWithoutWidgetsAnswerAnError) {
  // Without Qt Widgets there is no file dialog to show.
  App app;
  // Uses the platform services directly, without the Qt dialog layer, and a bus address that leads
  // nowhere.
  app.set_system_services(make_platform_services({"Test", "test", "test"}, "unix:path=/nonexistent/bus"));
  // The outer optional tells whether an answer came; the inner value tells whether it is an error.
  std::optional<PathsAnswer> heard;
  app.prompt_for_paths({}, [&](App&, PathsAnswer a) { heard = std::move(a); });
  // The answer may arrive through the event loop, so events are processed in up to 100 rounds of
  // at most about 10 ms.
  for (int i = 0; i < 100 && !heard; ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_TRUE(heard.has_value());
  EXPECT_FALSE(heard->has_value());
}

}  // namespace
}  // namespace gui::widgets
