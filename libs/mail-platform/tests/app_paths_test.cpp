/*
 * Checks how the data folder, database path and preferences path are derived from environment
 * variables, the user database and the platform's layout. The table and failure tests pass
 * `AppPaths::resolve` a made-up environment, so they depend on nothing in the machine running
 * them. The last two tests go through the real process environment instead, and change it only
 * through `ScopedEnv`, which restores it when the test ends.
 */
#include "mail_platform/app_paths.hpp"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using mail_platform::AppPaths;
using Layout = AppPaths::Environment::Layout;

namespace {

// Builds an environment whose answers are fixed by the arguments. The lambdas capture copies, so
// the result stays valid after the maps and strings it was built from are gone.
AppPaths::Environment fake(std::map<std::string, std::string> vars, std::optional<std::string> db_home,
                           Layout layout = Layout::linux) {
  AppPaths::Environment env;
  // An absent name gives nullopt while a variable set to "" gives an empty string, so the cases
  // can tell unset from empty.
  env.variable = [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  env.user_database_home = [db_home] { return db_home; };
  env.layout = layout;
  return env;
}

TEST(AppPaths, EnvironmentTable) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> vars;
    std::optional<std::string> db_home;
    Layout layout;
    AppPaths expected;
  };
  const AppPaths home_linux{"/home/u/.local/share/Corvenzo-Next",
                            "/home/u/.local/share/Corvenzo-Next/mail.sqlite",
                            "/home/u/.local/share/Corvenzo-Next/preferences.json"};
  const AppPaths home_macos{"/Users/u/Library/Application Support/Corvenzo-Next",
                            "/Users/u/Library/Application Support/Corvenzo-Next/mail.sqlite",
                            "/Users/u/Library/Application Support/Corvenzo-Next/preferences.json"};
  // A database path given outright also names its preferences: "mail.sqlite" gives
  // "mail.preferences.json", whereas a data folder gives plain "preferences.json".
  const AppPaths db_a{"/tmp/a", "/tmp/a/mail.sqlite", "/tmp/a/mail.preferences.json"};
  const AppPaths dir_d{"/d", "/d/mail.sqlite", "/d/preferences.json"};
  // The first row offers "/elsewhere" as the user database's home to show that a non-empty HOME
  // beats it. The rows on file names fix how the preferences name is formed: only the last
  // extension goes, so "my.mail.sqlite" becomes "my.mail.preferences.json", and a leading dot
  // starts no extension, so ".mail" becomes ".mail.preferences.json". A bare name has "." as its
  // folder.
  const Case cases[] = {
      {"home only", {{"HOME", "/home/u"}}, "/elsewhere", Layout::linux, home_linux},
      {"home, macOS", {{"HOME", "/Users/u"}}, std::nullopt, Layout::macos, home_macos},
      {"home with a trailing separator", {{"HOME", "/home/u/"}}, std::nullopt, Layout::linux, home_linux},
      {"empty HOME falls back to the user database", {{"HOME", ""}}, "/home/u", Layout::linux, home_linux},
      {"no HOME at all", {}, "/Users/u", Layout::macos, home_macos},
      {"XDG data folder",
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/xdg"}},
       std::nullopt,
       Layout::linux,
       {"/xdg/Corvenzo-Next", "/xdg/Corvenzo-Next/mail.sqlite", "/xdg/Corvenzo-Next/preferences.json"}},
      {"XDG without any home",
       {{"XDG_DATA_HOME", "/xdg/"}},
       std::nullopt,
       Layout::linux,
       {"/xdg/Corvenzo-Next", "/xdg/Corvenzo-Next/mail.sqlite", "/xdg/Corvenzo-Next/preferences.json"}},
      {"empty XDG", {{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}}, std::nullopt, Layout::linux, home_linux},
      {"relative XDG",
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "xdg"}},
       std::nullopt,
       Layout::linux,
       home_linux},
      {"XDG means nothing on macOS",
       {{"HOME", "/Users/u"}, {"XDG_DATA_HOME", "/xdg"}},
       std::nullopt,
       Layout::macos,
       home_macos},
      {"data folder", {{"CORVENZO_DATA_DIR", "/d"}, {"HOME", "/home/u"}}, std::nullopt, Layout::linux, dir_d},
      {"empty data folder",
       {{"CORVENZO_DATA_DIR", ""}, {"HOME", "/home/u"}},
       std::nullopt,
       Layout::linux,
       home_linux},
      {"database path", {{"CORVENZO_DB_PATH", "/tmp/a/mail.sqlite"}}, std::nullopt, Layout::linux, db_a},
      {"bare database name",
       {{"CORVENZO_DB_PATH", "archive.db"}},
       std::nullopt,
       Layout::linux,
       {".", "archive.db", "archive.preferences.json"}},
      {"empty database path",
       {{"CORVENZO_DB_PATH", ""}, {"CORVENZO_DATA_DIR", "/d"}},
       std::nullopt,
       Layout::linux,
       dir_d},
      {"old database variable",
       {{"QUILLPOST_DB_PATH", "/tmp/a/mail.sqlite"}},
       std::nullopt,
       Layout::linux,
       db_a},
      {"new database variable first",
       {{"CORVENZO_DB_PATH", "/tmp/a/mail.sqlite"}, {"QUILLPOST_DB_PATH", "/old/q.db"}},
       std::nullopt,
       Layout::linux,
       db_a},
      {"old database variable before the data folder",
       {{"QUILLPOST_DB_PATH", "/tmp/a/mail.sqlite"}, {"CORVENZO_DATA_DIR", "/d"}},
       std::nullopt,
       Layout::linux,
       db_a},
      {"database path decides the data folder",
       {{"CORVENZO_DB_PATH", "/tmp/a/mail.sqlite"}, {"CORVENZO_DATA_DIR", "/d"}, {"HOME", "/home/u"}},
       std::nullopt,
       Layout::macos,
       db_a},
      {"empty new variable leaves the old one",
       {{"CORVENZO_DB_PATH", ""}, {"QUILLPOST_DB_PATH", "/tmp/a/mail.sqlite"}},
       std::nullopt,
       Layout::linux,
       db_a},
      {"name without extension",
       {{"CORVENZO_DB_PATH", "/x/archive"}},
       std::nullopt,
       Layout::linux,
       {"/x", "/x/archive", "/x/archive.preferences.json"}},
      {"name that begins with its only dot",
       {{"CORVENZO_DB_PATH", "/x/.mail"}},
       std::nullopt,
       Layout::linux,
       {"/x", "/x/.mail", "/x/.mail.preferences.json"}},
      {"name with several dots",
       {{"CORVENZO_DB_PATH", "/x/my.mail.sqlite"}},
       std::nullopt,
       Layout::linux,
       {"/x", "/x/my.mail.sqlite", "/x/my.mail.preferences.json"}},
      {"file at the root",
       {{"CORVENZO_DB_PATH", "/mail.sqlite"}},
       std::nullopt,
       Layout::linux,
       {"/", "/mail.sqlite", "/mail.preferences.json"}},
  };
  for (const auto& c : cases) {
    auto r = AppPaths::resolve(fake(c.vars, c.db_home, c.layout));
    // Stops the whole table at the first failed row, because the lines below read through `r`.
    // Their own mismatches let the remaining rows run, and `c.what` tells which row differed.
    ASSERT_TRUE(r) << c.what << ": " << r.error().message();
    EXPECT_EQ(r->data_dir, c.expected.data_dir) << c.what;
    EXPECT_EQ(r->database_path, c.expected.database_path) << c.what;
    EXPECT_EQ(r->preferences_path, c.expected.preferences_path) << c.what;
  }
}

TEST(AppPaths, NoHomeFolderFails) {
  // An empty home from the user database must count as none. With an empty HOME and a relative
  // XDG_DATA_HOME no source is left, and all four combinations of home and layout must give the
  // same error.
  for (const auto& db_home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    for (Layout layout : {Layout::linux, Layout::macos}) {
      auto r = AppPaths::resolve(fake({{"HOME", ""}, {"XDG_DATA_HOME", "relative"}}, db_home, layout));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "Impossibile individuare la cartella dati dell'utente");
    }
  }
}

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  // A null `value` removes the variable, which differs from setting it to "".
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // The old value is copied before the change, since the pointer from getenv may not survive
    // setenv or unsetenv.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // Restores newest first, because a name may be set more than once. If CORVENZO_DATA_DIR goes
    // to "/srv/corvenzo" and is then unset, the second entry holds "/srv/corvenzo" and the first
    // the value from before the test; going backwards ends on the latter.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(AppPaths, ReadsTheProcessEnvironment) {
  ScopedEnv env;
  // Both database variables outrank the data folder, so one inherited from the caller's shell
  // would change the result.
  env.set("CORVENZO_DB_PATH", nullptr);
  env.set("QUILLPOST_DB_PATH", nullptr);
  env.set("CORVENZO_DATA_DIR", "/srv/corvenzo");
  auto r = AppPaths::resolve();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (AppPaths{"/srv/corvenzo", "/srv/corvenzo/mail.sqlite", "/srv/corvenzo/preferences.json"}));

  // Without HOME the user database gives the home folder.
  env.set("CORVENZO_DATA_DIR", nullptr);
  env.set("XDG_DATA_HOME", nullptr);
  env.set("HOME", nullptr);
  auto home = AppPaths::Environment::system().user_database_home();
  auto fallback = AppPaths::resolve();
  // Whether the account running the test has a home in the user database depends on the machine,
  // so either outcome is accepted as long as `resolve` agrees with it.
  if (home && !home->empty()) {
    ASSERT_TRUE(fallback);
    // `rfind` from position 0 tests for a prefix; what follows the home depends on the platform's
    // layout.
    EXPECT_EQ(fallback->data_dir.rfind(*home, 0), 0u) << fallback->data_dir;
  } else {
    EXPECT_FALSE(fallback);
  }
}

// The archive both programs open, through the process's environment: the first rule whose variable is set
// and not empty wins, and a path is taken as it is written.
TEST(AppPaths, FirstNonEmptyRuleWins) {
  ScopedEnv env;
  for (const char* name :
       {"CORVENZO_DB_PATH", "QUILLPOST_DB_PATH", "CORVENZO_DATA_DIR", "XDG_DATA_HOME", "HOME"})
    env.set(name, nullptr);
  // Folds a failure into the returned string, so a failed comparison prints the error message.
  const auto database = [] {
    auto r = AppPaths::resolve();
    return r ? r->database_path : "error: " + r.error().message();
  };
  // The variables are added from the weakest rule to the strongest and the earlier ones stay set,
  // so each new answer shows the added rule beating those below it. The relative XDG_DATA_HOME and
  // the empty CORVENZO_DB_PATH are the exceptions: they must leave the previous answer unchanged.
  env.set("HOME", "/home/anna");
  EXPECT_EQ(database(), "/home/anna/.local/share/Corvenzo-Next/mail.sqlite");
  env.set("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(database(), "/home/anna/.local/share/Corvenzo-Next/mail.sqlite");
  env.set("XDG_DATA_HOME", "/data");
  EXPECT_EQ(database(), "/data/Corvenzo-Next/mail.sqlite");
  env.set("CORVENZO_DATA_DIR", "/srv/mail");
  EXPECT_EQ(database(), "/srv/mail/mail.sqlite");
  env.set("QUILLPOST_DB_PATH", "/old/archive.db");
  EXPECT_EQ(database(), "/old/archive.db");
  env.set("CORVENZO_DB_PATH", "");
  EXPECT_EQ(database(), "/old/archive.db");
  env.set("CORVENZO_DB_PATH", " file:x?mode=ro ");
  EXPECT_EQ(database(), " file:x?mode=ro ");  // taken as is, never trimmed
}

}  // namespace
