/*
 * Switches launch at login on and off against a temporary home folder and checks the autostart
 * entry left on disk, then tests the text helpers for the entry and for the macOS agent as plain
 * functions. The fixture points HOME, XDG_CONFIG_HOME and APPIMAGE at known values before each
 * test, since the code under test takes the folder and the program path from them. ScopedEnv puts
 * the old values back when the fixture is destroyed. The file checks rely on Linux paths such as
 * /proc/self/exe.
 */
#include "corvenzo/services/launch_at_login.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace services = corvenzo::services;
using test_support::mode_of;
using test_support::read_file;
using test_support::TempDir;

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  // Only the first call for a name saves the old value. Later calls in the same test would
  // otherwise record a value set by the test and restore that. Passing nullopt unsets the
  // variable, which differs from setting it to "".
  void set(const char* name, std::optional<std::string> value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  // A nullopt value means the variable was not set before, so the destructor unsets it again.
  std::map<std::string, std::optional<std::string>> saved_;
};

class LaunchAtLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home_.path());
    // Cleared so that a value from the developer's session cannot move the entry out of the
    // temporary home.
    env_.set("XDG_CONFIG_HOME", std::nullopt);
    env_.set("APPIMAGE", "/opt/Corvenzo.AppImage");
  }
  std::string entry_path() const {
    return home_.file(".config/autostart/it.belvanti.launch-at-login.desktop");
  }

  TempDir home_{"corvenzo-home"};
  // Declared after home_, so it is destroyed first: HOME is back to its old value before the
  // temporary folder object goes away.
  ScopedEnv env_;
};

TEST_F(LaunchAtLogin, EnableWritesTheEntryAndDisableRemovesIt) {
  ASSERT_TRUE(services::set_launch_at_login(true));
  const std::string expected =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Corvenzo\n"
      "Exec=\"/opt/Corvenzo.AppImage\"\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  EXPECT_EQ(read_file(entry_path()), expected);
  // The entry is readable by its owner only, and so are the two folders above it.
  EXPECT_EQ(mode_of(entry_path()), 0600u);
  EXPECT_EQ(mode_of(home_.file(".config")), 0700u);
  EXPECT_EQ(mode_of(home_.file(".config/autostart")), 0700u);

  // Enabling twice gives the same file.
  ASSERT_TRUE(services::set_launch_at_login(true));
  EXPECT_EQ(read_file(entry_path()), expected);
  // No temporary name may be left beside the entry after it has been written twice.
  EXPECT_TRUE(test_support::temp_names(home_.file(".config/autostart")).empty());

  ASSERT_TRUE(services::set_launch_at_login(false));
  EXPECT_NE(::access(entry_path().c_str(), F_OK), 0);
  // Disabling what is not there succeeds.
  EXPECT_TRUE(services::set_launch_at_login(false));
}

TEST_F(LaunchAtLogin, ConfigFolderFromXdgOnlyWhenAbsolute) {
  TempDir config{"corvenzo-config"};
  env_.set("XDG_CONFIG_HOME", config.path());
  ASSERT_TRUE(services::set_launch_at_login(true));
  EXPECT_EQ(::access(config.file("autostart/it.belvanti.launch-at-login.desktop").c_str(), F_OK), 0);

  // A relative or empty value is ignored and the path falls back to .config under HOME. Only the
  // path is computed here, so nothing is written under "relative/config".
  env_.set("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(*services::launch_at_login_path(), entry_path());
  env_.set("XDG_CONFIG_HOME", "");
  EXPECT_EQ(*services::launch_at_login_path(), entry_path());
}

TEST_F(LaunchAtLogin, ProgramPathAndHomeFallbacks) {
  char exe[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe);
  ASSERT_GT(n, 0);
  // An empty APPIMAGE counts as unset: both give the path of the running binary.
  env_.set("APPIMAGE", "");
  EXPECT_EQ(*services::login_program_path(), std::string(exe, static_cast<size_t>(n)));
  env_.set("APPIMAGE", std::nullopt);
  EXPECT_EQ(*services::login_program_path(), std::string(exe, static_cast<size_t>(n)));
  // An invalid byte is replaced by U+FFFD, so the path returned is valid UTF-8 but no longer names
  // the same file.
  env_.set("APPIMAGE", std::string("/opt/bad\xff.AppImage"));
  EXPECT_EQ(*services::login_program_path(), "/opt/bad\xEF\xBF\xBD.AppImage");

  // Without HOME the user database answers.
  env_.set("HOME", "");
  auto home = services::home_folder();
  ASSERT_TRUE(home);
  EXPECT_FALSE(home->empty());
  EXPECT_NE(*home, home_.path());
}

TEST_F(LaunchAtLogin, FailuresLeaveThePreviousStateAndSayWhy) {
  ASSERT_TRUE(services::set_launch_at_login(true));
  const std::string before = read_file(entry_path());

  // A folder others can write: enabling is refused and the entry stays as it was.
  ASSERT_EQ(::chmod(home_.file(".config/autostart").c_str(), 0777), 0);
  // The program path changes before the refused call, so a write that slipped through would alter
  // the Exec line and show in the comparison with "before".
  env_.set("APPIMAGE", "/opt/Other");
  auto r = services::set_launch_at_login(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "Database directory is writable by other users: " + home_.file(".config/autostart"));
  EXPECT_EQ(read_file(entry_path()), before);
  // The mode goes back to 0700 so that the next failure comes from the directory standing in the
  // entry's place and not from the folder's permissions.
  ASSERT_EQ(::chmod(home_.file(".config/autostart").c_str(), 0700), 0);

  // Something that cannot be removed as a file stands where the entry goes.
  ASSERT_EQ(::unlink(entry_path().c_str()), 0);
  // The directory gets a file inside, so it could not be removed as an empty directory either. The
  // text of error 21 has to reach the caller.
  ASSERT_EQ(::mkdir(entry_path().c_str(), 0700), 0);
  { std::ofstream(entry_path() + "/x") << ""; }
  r = services::set_launch_at_login(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Is a directory (os error 21)");
}

// Paths a shell or the launcher would read otherwise: the entry must stay valid and give the path back.
TEST_F(LaunchAtLogin, AwkwardProgramPathsStayOneArgument) {
  const bool have_validator = ::access("/usr/bin/desktop-file-validate", X_OK) == 0;
  const std::string paths[] = {
      "/opt/Corvenzo & Co/corvenzo",
      "/opt/\"quoted\"/it's/corvenzo",
      "/home/u/My Apps/corvenzo",
      "/opt/$HOME/`id`/corvenzo",
      "/opt/100%/%f %U/corvenzo",
      "/opt/back\\slash\\/corvenzo",
      "/opt/tab\there/<x>;|*?#()~/corvenzo",
  };
  for (const std::string& path : paths) {
    env_.set("APPIMAGE", path);
    ASSERT_TRUE(services::set_launch_at_login(true)) << path;
    const std::string text = read_file(entry_path());
    // The leading newline ties the match to the start of a line. The value then runs to the next
    // newline, which works because exec_quote writes a newline in a path as the two characters \n.
    const std::string prefix = "\nExec=";
    size_t start = text.find(prefix) + prefix.size();
    std::string value = text.substr(start, text.find('\n', start) - start);
    // Reading the value back must give the exact path, which proves the quoting loses nothing even
    // where no validator is installed.
    EXPECT_EQ(services::exec_unquote(value), path) << value;
    if (have_validator) {
      // Error output is folded into the pipe, so the check on an empty report also catches
      // warnings printed with exit status 0.
      std::string command = "/usr/bin/desktop-file-validate '" + entry_path() + "' 2>&1";
      FILE* out = ::popen(command.c_str(), "r");
      ASSERT_NE(out, nullptr);
      std::string report;
      char buf[256];
      while (size_t n = std::fread(buf, 1, sizeof buf, out))
        report.append(buf, n);
      int status = ::pclose(out);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && report.empty())
          << path << " -> " << value << "\n"
          << report;
    }
  }
  // The skip comes last, so the round trips above have already run and their failures still count.
  if (!have_validator) GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
}

// Only &, < and > are escaped. Quotes stay as they are, which XML allows in element text.
TEST(LaunchAgentPlist, ExactText) {
  EXPECT_EQ(
      services::launch_agent_plist("it.belvanti.launch-at-login", "/Applications/A&B <x> \"q\" 'a'.app"),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "    <key>Label</key>\n"
      "    <string>it.belvanti.launch-at-login</string>\n"
      "    <key>ProgramArguments</key>\n"
      "    <array>\n"
      "        <string>/Applications/A&amp;B &lt;x&gt; \"q\" 'a'.app</string>\n"
      "    </array>\n"
      "    <key>RunAtLoad</key>\n"
      "    <true/>\n"
      "    <key>ProcessType</key>\n"
      "    <string>Interactive</string>\n"
      "</dict>\n"
      "</plist>\n");
  // Escaping runs "&" first, so an entity already in the text is escaped once more, not taken as written.
  EXPECT_EQ(services::xml_escape("&lt;&"), "&amp;lt;&amp;");
}

// Two layers of escaping apply. A quote first becomes \" for the argument, then the entry's string
// rule doubles the backslash, giving two backslashes and the quote. A backslash ends up as four
// for the same reason. A percent sign is doubled because a single one starts a field code.
TEST(ExecQuote, EscapesAndRefusals) {
  EXPECT_EQ(services::exec_quote("/a b"), "\"/a b\"");
  EXPECT_EQ(services::exec_quote("a\"b"), "\"a\\\\\"b\"");
  EXPECT_EQ(services::exec_quote("a\\b"), "\"a\\\\\\\\b\"");
  EXPECT_EQ(services::exec_quote("$`%"), "\"\\\\$\\\\`%%\"");
  EXPECT_EQ(services::exec_quote("a\nb"), "\"a\\nb\"");
  // exec_unquote accepts one quoted argument and nothing else. It refuses missing quotes, a bare
  // quote inside, a lone percent sign, an unfinished or unknown escape, and two arguments in a
  // row.
  for (const char* bad : {"", "\"", "noquotes", "\"a\"b\"", "\"50%\"", "\"a\\\"", "\"\\q\"", "\"a\"\"b\""})
    EXPECT_EQ(services::exec_unquote(bad), std::nullopt) << bad;
}

}  // namespace
