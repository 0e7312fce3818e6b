// The install script run by "/bin/sh" on dummy bundles. The system's mktemp, dirname, rm, mv and touch
// serve as they are; ditto, open and xattr do not exist here (and Debian's "open" is another program), so
// stand-ins log their calls, as does a sleep that returns at once.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "corvenzo/updater/stage.hpp"
#include "test_support/temp_dir.hpp"

namespace corvenzo::updater {
namespace {

namespace fs = std::filesystem;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

size_t lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A process that has ended and been reaped: the application that has quit.
pid_t gone_pid() {
  const pid_t child = ::fork();
  if (child == 0) _exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

class InstallScript : public ::testing::Test {
 protected:
  InstallScript() {
    tool("ditto", "[ -e \"$(dirname \"$0\")/fail-ditto\" ] && exit 1\n/bin/cp -R \"$1\" \"$2\"\n");
    tool("open", "");
    tool("xattr", "");
    tool("sleep", "");
    // mv refuses the final move when asked to, optionally after another process filled the destination.
    tool("mv",
         "case \"$1\" in *replacement.app)\n"
         "  [ -e \"$(dirname \"$0\")/fill-target\" ] && /bin/mkdir \"$2\" && echo other > \"$2/other\"\n"
         "  [ -e \"$(dirname \"$0\")/fail-final-mv\" ] && exit 1;;\n"
         "esac\n"
         "exec /bin/mv \"$@\"\n");
    tools.ditto = dir.file("tools/ditto");
    tools.open = dir.file("tools/open");
    tools.xattr = dir.file("tools/xattr");
    tools.sleep = dir.file("tools/sleep");
    tools.mv = dir.file("tools/mv");
    tools.mktemp = "/usr/bin/mktemp";
    tools.dirname = "/usr/bin/dirname";
    tools.rm = "/bin/rm";
    tools.touch = "/usr/bin/touch";
    write_file(dir.file("script.sh"), install_script(tools), 0600);
    write_file(work + "/extracted/Corvenzo.app/Contents/version", "new");
    write_file(target + "/Contents/version", "old");
  }
  // Each stand-in appends its name and arguments to the log.
  void tool(const std::string& name, const std::string& body) {
    write_file(dir.file("tools/" + name),
               "#!/bin/sh\necho \"" + name + " $*\" >> \"$(dirname \"$0\")/log\"\n" + body, 0755);
  }
  void flag(const std::string& name) { write_file(dir.file("tools/" + name), ""); }
  int run_script(const std::string& relaunch, pid_t pid = gone_pid()) {
    auto done = capture("/bin/sh", {dir.file("script.sh"), std::to_string(pid),
                                    work + "/extracted/Corvenzo.app", target, work, relaunch});
    EXPECT_TRUE(done);
    return done ? done->status : -1;
  }
  std::string log() const { return read_all(dir.file("tools/log")); }
  size_t count(const std::string& word) const {
    std::istringstream in(log());
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(word + " ") || line == word) ++n;
    return n;
  }
  std::vector<std::string> scratch_folders() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.file("Applications")))
      if (e.path().filename().string().starts_with(".corvenzo-install.")) out.push_back(e.path().string());
    return out;
  }

  test_support::TempDir dir{"corvenzo-script"};
  ScriptTools tools;
  std::string work = dir.file("tmp/corvenzo-update-x");
  std::string target = dir.file("Applications/Corvenzo.app");
};

TEST_F(InstallScript, ReplacesTheBundle) {
  for (const char* flag_text : {"1", "0"}) {
    const std::string relaunch = flag_text;
    SCOPED_TRACE(relaunch);
    write_file(work + "/extracted/Corvenzo.app/Contents/version", "new " + relaunch);
    std::remove(dir.file("tools/log").c_str());
    EXPECT_EQ(run_script(relaunch), 0);
    EXPECT_EQ(read_all(target + "/Contents/version"), "new " + relaunch);
    EXPECT_FALSE(fs::exists(work)) << "the staging folder stayed";
    EXPECT_TRUE(scratch_folders().empty()) << "the scratch folder stayed";
    EXPECT_EQ(count("xattr"), 1u) << log();
    EXPECT_NE(log().find("xattr -dr com.apple.quarantine " + target), std::string::npos) << log();
    EXPECT_EQ(count("open"), relaunch == "1" ? 1u : 0u) << log();
  }
  // The scratch folder is private: the script's umask.
  EXPECT_NE(install_script(tools).find("umask 077\n"), std::string::npos);
}

TEST_F(InstallScript, ADiskImageCopyCreatesTheDestination) {
  fs::remove_all(target);
  EXPECT_EQ(run_script("1"), 0);
  EXPECT_EQ(read_all(target + "/Contents/version"), "new");
  EXPECT_TRUE(scratch_folders().empty());
  EXPECT_EQ(count("open"), 1u);
}

TEST_F(InstallScript, AFailedCopyLeavesTheTarget) {
  flag("fail-ditto");
  EXPECT_EQ(run_script("1"), 1);
  EXPECT_EQ(read_all(target + "/Contents/version"), "old");
  EXPECT_TRUE(scratch_folders().empty());
  EXPECT_TRUE(fs::exists(work));
  EXPECT_EQ(count("open"), 1u) << "the old version is reopened";
  EXPECT_EQ(count("xattr"), 0u);
}

TEST_F(InstallScript, AFailedFinalMoveRestoresThePrevious) {
  flag("fail-final-mv");
  EXPECT_EQ(run_script("0"), 0);
  EXPECT_EQ(read_all(target + "/Contents/version"), "old");
  // Scratch and staging folders stay for a later look.
  EXPECT_EQ(scratch_folders().size(), 1u);
  EXPECT_TRUE(fs::exists(work));
  EXPECT_EQ(count("open"), 0u);
}

TEST_F(InstallScript, ADestinationFilledMeanwhileIsLeftAlone) {
  flag("fill-target");
  flag("fail-final-mv");
  EXPECT_EQ(run_script("0"), 0);
  // Neither moved into the newcomer nor put over it: it holds only its own file; the previous bundle
  // waits in the scratch folder.
  EXPECT_EQ(read_all(target + "/other"), "other\n");
  EXPECT_FALSE(fs::exists(target + "/Contents"));
  EXPECT_FALSE(fs::exists(target + "/replacement.app"));
  const auto scratch = scratch_folders();
  ASSERT_EQ(scratch.size(), 1u);
  EXPECT_EQ(read_all(scratch[0] + "/previous.app/Contents/version"), "old");
  EXPECT_TRUE(fs::exists(work));
}

TEST_F(InstallScript, AnApplicationThatNeverQuits) {
  EXPECT_EQ(run_script("1", ::getpid()), 1);
  EXPECT_EQ(count("sleep"), static_cast<size_t>(kScriptWaitPasses));
  EXPECT_EQ(lines(log()), static_cast<size_t>(kScriptWaitPasses)) << "something besides sleep ran";
  EXPECT_EQ(read_all(target + "/Contents/version"), "old");
  EXPECT_TRUE(scratch_folders().empty());
  EXPECT_TRUE(fs::exists(work));
}

// The launch writes the script privately and starts it detached: a stand-in shell reports what it got
// through a FIFO, which the test reads without any timer.
TEST(InstallLaunch, WritesAndStartsTheScript) {
  test_support::TempDir dir{"corvenzo-launch"};
  const std::string fifo = dir.file("report");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_file(dir.file("sh"),
             "#!/bin/sh\n"
             "script=\"$1\"; shift\n"
             "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
             "{ echo \"$*\"; stat -c %a \"$script\"; head -1 \"$script\";\n"
             "  cut -d' ' -f5 /proc/$$/stat; echo $$;\n"
             "  echo \"$in\"; echo \"$out\"; echo \"$err\"; } > " +
                 fifo + "\n",
             0755);
  fs::create_directories(dir.file("work"));
  const Staged staged{"1.2", Staged::Unpacked{dir.file("work/extracted/Corvenzo.app"),
                                              "/Applications/Corvenzo.app", dir.file("work")}};
  ASSERT_TRUE(launch(staged, false, LaunchOptions{dir.file("sh"), {}}));
  const std::string report = read_all(fifo);
  std::istringstream in(report);
  std::vector<std::string> got;
  for (std::string line; std::getline(in, line);)
    got.push_back(line);
  ASSERT_EQ(got.size(), 8u) << report;
  EXPECT_EQ(got[0], std::to_string(::getpid()) + " " + dir.file("work/extracted/Corvenzo.app") +
                        " /Applications/Corvenzo.app " + dir.file("work") + " 0");
  EXPECT_EQ(got[1], "600");
  EXPECT_EQ(got[2], "umask 077");
  EXPECT_EQ(got[3], got[4]) << "not a process group of its own";
  EXPECT_EQ(got[5], "/dev/null");
  EXPECT_EQ(got[6], "/dev/null");
  EXPECT_EQ(got[7], "/dev/null");
  // One script per launch, named after a UUID.
  size_t scripts = 0;
  for (const auto& e : fs::directory_iterator(dir.file("work"))) {
    const auto name = e.path().filename().string();
    EXPECT_TRUE(name.starts_with("install-") && name.ends_with(".sh") && name.size() == 8 + 36 + 3) << name;
    ++scripts;
  }
  EXPECT_EQ(scripts, 1u);
  // A simulated update launches nothing; a staging folder that is gone is the system's error.
  EXPECT_TRUE(launch(Staged{"1.1", std::nullopt}, true, LaunchOptions{dir.file("sh"), {}}));
  auto gone = launch(Staged{"1.2", Staged::Unpacked{"a", "b", dir.file("missing")}}, true);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(
      gone.error().to_string().starts_with("No such file or directory (" + dir.file("missing/install-")))
      << gone.error().to_string();
}

}  // namespace
}  // namespace corvenzo::updater
