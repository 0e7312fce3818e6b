// The assistant connector on real files in a temporary home: what each check reports, what each action
// writes, and that every refusal leaves the user's file exactly as it was.
#include "corvenzo/views/settings/connector.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corvenzo/services/write_atomically.hpp"
#include "mail_core/private_file.hpp"
#include "test_support/files.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace corvenzo::views::settings::connector {
namespace {

using mail_platform::AppPaths;
using test_support::mode_of;
using test_support::read_file;

// Uses lstat, so a symbolic link counts as present even when its target is gone. The tests use it
// to show that nothing at all was left under a name.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Builds the environment from a map, so the paths do not depend on the variables of the machine
// running the tests.
AppPaths::Environment environment(
    std::map<std::string, std::string> vars,
    AppPaths::Environment::Layout layout = AppPaths::Environment::Layout::linux) {
  AppPaths::Environment e;
  // Holds its own copy of the map, since the function is called after this one has returned. A
  // missing name gives no value, which stays different from a variable that is set but empty.
  e.variable = [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  // A recognisable answer: if the user database were asked for the home folder, a path under
  // /from/passwd would appear in the results.
  e.user_database_home = [] { return std::optional<std::string>("/from/passwd"); };
  e.layout = layout;
  return e;
}

class ConnectorTest : public ::testing::Test {
 protected:
  // Declared first because the members below are built from it in order, and env in turn from
  // home.
  test_support::TempDir dir{"corvenzo-connector"};
  std::string home = dir.file("home");
  AppPaths::Environment env = environment({{"HOME", home}});
  std::string exe = dir.file("app/corvenzo-mcp");
  std::string archive = dir.file("data/mail.sqlite");
  // These two paths are written out by hand and must agree with what config_path gives for env,
  // since inspect and migrate find the files through env while act and check use these.
  std::string claude = home + "/.config/Claude/claude_desktop_config.json";
  std::string codex = home + "/.codex/config.toml";

  // Makes the home folder and the server but not the applications' folders, so a test can see
  // whether an action created them.
  void SetUp() override {
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    write(exe, "#!/bin/sh\n");
  }
  // The hook outlives a single test, so it is cleared here too in case an assertion ended the test
  // before its own reset.
  void TearDown() override { set_before_save_for_tests(nullptr); }

  static void write(const std::string& path, const std::string& text) {
    test_support::must(services::write_atomically(path, text));
  }
  const std::string& path_of(ConnectorApp app) const { return app == ConnectorApp::Claude ? claude : codex; }
  base::Result<void> act(ConnectorApp app, ConnectorMode mode, const std::string& executable) {
    return apply(app, path_of(app), executable, archive, mode);
  }
  base::Result<void> act(ConnectorApp app, ConnectorMode mode) { return act(app, mode, exe); }
  // Turns a failed check into a status with the message and both flags false, the form inspect
  // reports as well, so a test compares one value in either case.
  ConnectorStatus check(ConnectorApp app, const std::string& executable) {
    auto s = status(app, path_of(app), executable, archive);
    if (!s) return ConnectorStatus{s.error().message(), false, false};
    return *s;
  }
  ConnectorStatus check(ConnectorApp app) { return check(app, exe); }
};

// The first flag says that an entry of ours was found, the second that it is up to date. An entry
// that is switched off, or that names another server or archive, has the first without the second.
const ConnectorStatus kNotLinked{std::nullopt, false, false};
const ConnectorStatus kNeedsUpdate{std::nullopt, true, false};
const ConnectorStatus kLinked{std::nullopt, true, true};

// ---- Where the files are

TEST(ConnectorPaths, EachApplicationsFileFollowsItsOwnVariables) {
  using L = AppPaths::Environment::Layout;
  struct Case {
    std::map<std::string, std::string> vars;
    L layout;
    std::optional<std::string> claude, chatgpt;
  };
  // The two applications are resolved separately: with CODEX_HOME alone ChatGPT's file has a path
  // while Claude's has none. On macOS XDG_CONFIG_HOME has no effect, and a final slash in
  // CODEX_HOME is not doubled.
  const Case cases[] = {
      {{{"HOME", "/h"}}, L::linux, "/h/.config/Claude/claude_desktop_config.json", "/h/.codex/config.toml"},
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}, {"CODEX_HOME", "/c"}},
       L::linux,
       "/x/Claude/claude_desktop_config.json",
       "/c/config.toml"},
      // A relative or empty XDG folder and an empty CODEX_HOME count as missing.
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "rel"}, {"CODEX_HOME", ""}},
       L::linux,
       "/h/.config/Claude/claude_desktop_config.json",
       "/h/.codex/config.toml"},
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", ""}},
       L::linux,
       "/h/.config/Claude/claude_desktop_config.json",
       "/h/.codex/config.toml"},
      // Without HOME the user database is not asked.
      {{}, L::linux, std::nullopt, std::nullopt},
      {{{"HOME", ""}, {"XDG_CONFIG_HOME", "/x"}, {"CODEX_HOME", "/c/"}},
       L::linux,
       "/x/Claude/claude_desktop_config.json",
       "/c/config.toml"},
      {{{"HOME", "/Users/u"}, {"XDG_CONFIG_HOME", "/x"}},
       L::macos,
       "/Users/u/Library/Application Support/Claude/claude_desktop_config.json",
       "/Users/u/.codex/config.toml"},
      {{{"CODEX_HOME", "/c"}}, L::macos, std::nullopt, "/c/config.toml"},
  };
  for (const auto& c : cases) {
    auto e = environment(c.vars, c.layout);
    EXPECT_EQ(config_path(ConnectorApp::Claude, e), c.claude);
    EXPECT_EQ(config_path(ConnectorApp::ChatGPT, e), c.chatgpt);
  }
}

TEST(ConnectorPaths, TheToolServerIsBesideTheRunningProgram) {
  // Linux gives the running program's path through this link. Passing no buffer makes realpath
  // allocate one, which has to be freed once it is copied.
  char* self = ::realpath("/proc/self/exe", nullptr);
  ASSERT_NE(self, nullptr);
  const std::string running(self);
  std::free(self);
  // Keeps everything before the last slash, so the server is expected in the same folder as the
  // test program.
  const std::string expected = running.substr(0, running.rfind('/')) + "/corvenzo-mcp";
  EXPECT_EQ(mcp_executable(), expected);
  // The build links the real one there, as it does beside corvenzo.
  EXPECT_TRUE(inspect("/nowhere/mail.sqlite").executable_found);
}

TEST(ConnectorPaths, BackupNamesKeepTheExtension) {
  // The word goes before the last extension, so "a.tar.gz" becomes "a.tar.backup.gz". A name with
  // no extension, one that merely starts with a dot, and one whose extension is not valid text get
  // ".backup.config" instead.
  const std::pair<std::string, std::string> cases[] = {
      {"/h/Claude/claude_desktop_config.json", "/h/Claude/claude_desktop_config.backup.json"},
      {"/h/.codex/config.toml", "/h/.codex/config.backup.toml"},
      {"/h/config", "/h/config.backup.config"},
      {"/h/.hidden", "/h/.hidden.backup.config"},
      {"/h/a.tar.gz", "/h/a.tar.backup.gz"},
      {"/h/x.\xff", "/h/x.backup.config"},
      {"plain.json", "plain.backup.json"},
  };
  for (const auto& [path, backup] : cases)
    EXPECT_EQ(backup_path(path), backup) << path;
}

TEST(ConnectorPaths, PathsCompareByComponents) {
  using mail_core::private_file::same_path;
  // Doubled slashes, a final slash and "." make no difference. A relative path differs from an
  // absolute one, letter case counts, and ".." is compared as written, since a symbolic link
  // before it could lead elsewhere.
  EXPECT_TRUE(same_path("/a/b", "/a/b"));
  EXPECT_TRUE(same_path("/a//b/", "/a/b"));
  EXPECT_TRUE(same_path("/a/./b", "/a/b/."));
  EXPECT_TRUE(same_path("a/b", "a//b"));
  EXPECT_FALSE(same_path("/a/b", "a/b"));
  EXPECT_FALSE(same_path("/a/b", "/a/b/c"));
  EXPECT_FALSE(same_path("/a/../b", "/b")) << "resolving .. needs the file system";
  EXPECT_FALSE(same_path("/a/B", "/a/b"));
}

// ---- Linking, unlinking and what the checks say

TEST_F(ConnectorTest, LinkingWithoutAFileMakesAPrivateFolderAndAFileOfOurEntryOnly) {
  ASSERT_TRUE(act(ConnectorApp::Claude, ConnectorMode::Link));
  // Compared as a whole, so the indentation, the order of the keys and the final newline are all
  // fixed here.
  EXPECT_EQ(read_file(claude), "{\n  \"mcpServers\": {\n    \"corvenzo\": {\n      \"command\": \"" + exe +
                                   "\",\n      \"args\": [],\n      \"disabled\": false,\n      \"env\": {\n"
                                   "        \"CORVENZO_DB_PATH\": \"" +
                                   archive + "\"\n      }\n    }\n  }\n}\n");
  EXPECT_EQ(mode_of(home + "/.config/Claude"), 0700u);
  EXPECT_EQ(mode_of(claude), 0600u);
  // There was no earlier file, so there is nothing to keep a copy of.
  EXPECT_FALSE(exists(backup_path(claude)));

  ASSERT_TRUE(act(ConnectorApp::ChatGPT, ConnectorMode::Link));
  const std::string toml = read_file(codex);
  EXPECT_THAT(toml, ::testing::HasSubstr("[mcp_servers.corvenzo]"));
  EXPECT_THAT(toml, ::testing::HasSubstr("enabled = true"));
  EXPECT_THAT(toml, ::testing::HasSubstr("CORVENZO_DB_PATH = \"" + archive + "\""));
  EXPECT_EQ(mode_of(home + "/.codex"), 0700u);
  EXPECT_EQ(mode_of(codex), 0600u);
  EXPECT_FALSE(exists(backup_path(codex)));

  // Reads both files back through the check and through our_entry, so the writer and the reader
  // have to agree on the format.
  for (ConnectorApp app : kConnectorApps) {
    EXPECT_EQ(check(app), kLinked);
    auto entry = test_support::must(our_entry(app, read_file(path_of(app))));
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, (ConnectorEntry{"corvenzo", exe, archive, true}));
  }
}

TEST_F(ConnectorTest, UnlinkingWithoutAnEntryWritesNothing) {
  for (ConnectorApp app : kConnectorApps) {
    ASSERT_TRUE(act(app, ConnectorMode::Unlink));
    EXPECT_FALSE(exists(path_of(app)));
    // Removing an entry that is not there must not create even the application's folder.
    EXPECT_FALSE(exists(mail_core::private_file::parent_directory(path_of(app))));
    EXPECT_EQ(check(app), kNotLinked);
  }
  // Written compactly, unlike the indented text our writer produces, so a needless rewrite would
  // show in the comparison below.
  const std::string json = "{\"mcpServers\":{\"files\":{\"command\":\"files-mcp\"}}}";
  const std::string toml = "[mcp_servers.files]\ncommand = \"files-mcp\"\n";
  write(claude, json);
  write(codex, toml);
  for (ConnectorApp app : kConnectorApps)
    ASSERT_TRUE(act(app, ConnectorMode::Unlink));
  EXPECT_EQ(read_file(claude), json);
  EXPECT_EQ(read_file(codex), toml);
  EXPECT_FALSE(exists(backup_path(claude)));
  EXPECT_FALSE(exists(backup_path(codex)));
}

TEST_F(ConnectorTest, AJsonEntryKeepsItsOwnKeysAndIsEnabledByAnUpdate) {
  // Out of date in three ways: an old command, switched off, and the archive under its earlier
  // key. The timeout and LOG belong to the user and have to survive.
  write(claude,
        R"({"theme":"dark","mcpServers":{"corvenzo":{"timeout":30,"command":"/old/corvenzo-mcp",)"
        R"("disabled":true,"env":{"LOG":"1","QUILLPOST_DB_PATH":"/q.db"}},"files":{"command":"f"}}})");
  EXPECT_EQ(check(ConnectorApp::Claude), kNeedsUpdate);
  ASSERT_TRUE(act(ConnectorApp::Claude, ConnectorMode::Link));
  // Keys replaced in place, the missing "args" at the end, the earlier archive key dropped; our entry last.
  EXPECT_EQ(read_file(claude),
            "{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n    \"files\": {\n"
            "      \"command\": \"f\"\n    },\n    \"corvenzo\": {\n      \"timeout\": 30,\n"
            "      \"command\": \"" +
                exe +
                "\",\n      \"disabled\": false,\n      \"env\": {\n        \"LOG\": \"1\",\n"
                "        \"CORVENZO_DB_PATH\": \"" +
                archive + "\"\n      },\n      \"args\": []\n    }\n  }\n}\n");
  EXPECT_EQ(check(ConnectorApp::Claude), kLinked);
}

TEST_F(ConnectorTest, UnlinkingFillsTheVacatedSlotWithTheLastServer) {
  // Taking out the second of four moves the last one into its place, giving a, c, b. The other
  // servers are plain numbers here, which shows that removing ours does not need them to be valid
  // entries.
  write(claude, R"({"mcpServers":{"a":1,"corvenzo":{"command":"corvenzo-mcp"},"b":2,"c":3}})");
  ASSERT_TRUE(act(ConnectorApp::Claude, ConnectorMode::Unlink));
  EXPECT_EQ(read_file(claude),
            "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"c\": 3,\n    \"b\": 2\n  }\n}\n");
  // The backup is the earlier file byte for byte, in its compact form, and not a reformatted copy.
  EXPECT_EQ(read_file(backup_path(claude)),
            R"({"mcpServers":{"a":1,"corvenzo":{"command":"corvenzo-mcp"},"b":2,"c":3}})");
}

TEST_F(ConnectorTest, ATomlEntrySwitchedOffIsSwitchedOnByLinkingButNotByMigrating) {
  // The command and the archive are already right, so enabled = false is the one reason for the
  // check to ask for an update.
  write(codex, "[mcp_servers.corvenzo]\ncommand = \"" + exe +
                   "\"\nenabled = false\n"
                   "env = { CORVENZO_DB_PATH = \"" +
                   archive + "\" }\n");
  EXPECT_EQ(check(ConnectorApp::ChatGPT), kNeedsUpdate);
  ASSERT_TRUE(act(ConnectorApp::ChatGPT, ConnectorMode::Link));
  EXPECT_THAT(read_file(codex), ::testing::HasSubstr("enabled = true"));
  EXPECT_EQ(check(ConnectorApp::ChatGPT), kLinked);

  write(codex,
        "[mcp_servers.quillpost]\ncommand = \"/old/quillpost-mcp\"\nenabled = false\n"
        "env = { QUILLPOST_DB_PATH = \"/q.db\" }\n");
  ASSERT_TRUE(act(ConnectorApp::ChatGPT, ConnectorMode::Migrate));
  auto entry = test_support::must(our_entry(ConnectorApp::ChatGPT, read_file(codex)));
  // The entry has the new name and the new command but keeps its old archive and stays off.
  EXPECT_EQ(entry, (ConnectorEntry{"corvenzo", exe, "/q.db", false}));
  // Migrating does not bring the entry up to date: it still names /q.db and is still off, so the
  // page goes on offering the update.
  EXPECT_EQ(check(ConnectorApp::ChatGPT), kNeedsUpdate);
}

TEST_F(ConnectorTest, AnotherProgramsCorvenzoEntryFailsEveryCheckAndAction) {
  // Under our own name, an entry counts as somebody else's when its command is another program,
  // when it has no command, and, in the JSON file, when it is not an object.
  const std::pair<ConnectorApp, std::string> files[] = {
      {ConnectorApp::Claude, R"({"mcpServers":{"corvenzo":{"command":"/usr/bin/other-mcp"}}})"},
      {ConnectorApp::Claude, R"({"mcpServers":{"corvenzo":"not an object"}})"},
      {ConnectorApp::Claude, R"({"mcpServers":{"corvenzo":{"args":[]}}})"},
      {ConnectorApp::ChatGPT, "[mcp_servers.corvenzo]\ncommand = \"other-mcp\"\n"},
      {ConnectorApp::ChatGPT, "mcp_servers = { corvenzo = { args = [] } }\n"},
  };
  for (const auto& [app, text] : files) {
    SCOPED_TRACE(text);
    write(path_of(app), text);
    EXPECT_EQ(check(app), (ConnectorStatus{std::string(kNameTakenMessage), false, false}));
    // Unlinking and migrating are refused too, since they would remove or replace an entry that is
    // not ours.
    for (ConnectorMode mode : {ConnectorMode::Link, ConnectorMode::Unlink, ConnectorMode::Migrate}) {
      auto r = act(app, mode);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), kNameTakenMessage);
    }
    EXPECT_EQ(read_file(path_of(app)), text);
    // The statuses are indexed by the application's value, Claude first and ChatGPT second. This
    // goes through env to find the file, so it also checks that the paths agree.
    EXPECT_EQ(inspect(archive, env, exe).statuses[size_t(app)].error, std::string(kNameTakenMessage));
  }
  EXPECT_FALSE(exists(backup_path(claude)));
  EXPECT_FALSE(exists(backup_path(codex)));
}

TEST_F(ConnectorTest, AnEarlierNameEntryOfOursInEachMode) {
  struct Case {
    ConnectorApp app;
    std::string file;
  };
  const Case cases[] = {
      {ConnectorApp::Claude,
       R"({"mcpServers":{"quillpost":{"command":"/old/quillpost-mcp","env":{"QUILLPOST_DB_PATH":"/q.db"}},)"
       R"("files":{"command":"f"}}})"},
      {ConnectorApp::ChatGPT,
       "[mcp_servers.quillpost]\ncommand = \"/old/quillpost-mcp\"\nenv = { QUILLPOST_DB_PATH = \"/q.db\" "
       "}\n\n"
       "[mcp_servers.files]\ncommand = \"f\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(display_name(c.app)));
    const std::string& path = path_of(c.app);
    // Reads the file again at each call, so it shows the state after the latest action.
    auto entry_now = [&] { return test_support::must(our_entry(c.app, read_file(path))); };

    // The file is put back before each mode, so none of them sees the result of the one before.
    write(path, c.file);
    EXPECT_EQ(check(c.app), kNeedsUpdate);
    ASSERT_TRUE(act(c.app, ConnectorMode::Link));
    // Linking sets the current archive in place of /q.db; the migration further down keeps /q.db.
    EXPECT_EQ(entry_now(), (ConnectorEntry{"corvenzo", exe, archive, true}));
    // The earlier name stood in the key, the command and the archive variable, and none of them
    // may remain.
    EXPECT_THAT(read_file(path), ::testing::Not(::testing::HasSubstr("quillpost")));
    EXPECT_THAT(read_file(path), ::testing::HasSubstr("files"));

    write(path, c.file);
    ASSERT_TRUE(act(c.app, ConnectorMode::Unlink));
    // Unlinking also removes an entry of ours that still has the earlier name, with no need to
    // link or migrate first.
    EXPECT_EQ(entry_now(), std::nullopt);
    EXPECT_THAT(read_file(path), ::testing::HasSubstr("files"));

    // The migration keeps the entry's archive and does not switch anything on.
    write(path, c.file);
    ASSERT_TRUE(act(c.app, ConnectorMode::Migrate));
    auto migrated = entry_now();
    ASSERT_TRUE(migrated);
    EXPECT_EQ(migrated->name, "corvenzo");
    EXPECT_EQ(migrated->command, exe);
    EXPECT_EQ(migrated->archive_path, "/q.db");
    // The old entry had no switch, so none may be added: an added one would mean the migration had
    // decided whether the server runs.
    EXPECT_THAT(read_file(path), ::testing::Not(::testing::AnyOf(::testing::HasSubstr("QUILLPOST_DB_PATH"),
                                                                 ::testing::HasSubstr("disabled"),
                                                                 ::testing::HasSubstr("enabled"))));
    // Once migrated, migrating again writes nothing.
    const std::string once = read_file(path);
    ASSERT_TRUE(act(c.app, ConnectorMode::Migrate));
    EXPECT_EQ(read_file(path), once);
  }
}

TEST_F(ConnectorTest, MigratingKeepsACurrentArchiveKeyOverTheEarlierOne) {
  // Holds both archive keys. The command is recognised as ours with an ".exe" ending and without a
  // folder, and the TOML below has its variables in a table of their own instead of an inline one.
  write(claude, R"({"mcpServers":{"quillpost":{"command":"quillpost-mcp.exe",)"
                R"("env":{"CORVENZO_DB_PATH":"/new.db","QUILLPOST_DB_PATH":"/q.db"}}}})");
  write(codex,
        "[mcp_servers.quillpost]\ncommand = 'quillpost-mcp'\n[mcp_servers.quillpost.env]\n"
        "CORVENZO_DB_PATH = '/new.db'\nQUILLPOST_DB_PATH = '/q.db'\n");
  for (ConnectorApp app : kConnectorApps) {
    ASSERT_TRUE(act(app, ConnectorMode::Migrate));
    auto entry = test_support::must(our_entry(app, read_file(path_of(app))));
    // The current key wins and the earlier one is dropped together with its value. Neither file
    // switches the entry off, so it reads as enabled.
    EXPECT_EQ(entry, (ConnectorEntry{"corvenzo", exe, "/new.db", true}));
    EXPECT_THAT(read_file(path_of(app)), ::testing::Not(::testing::HasSubstr("/q.db")));
  }
}

TEST_F(ConnectorTest, AnotherProgramsEarlierNameEntryIsLeftAlone) {
  // The key is our earlier name but the program is quillpost-server and not quillpost-mcp, so the
  // entry belongs to someone else.
  const std::string json = R"({"mcpServers":{"quillpost":{"command":"/usr/bin/quillpost-server"}}})";
  const std::string toml = "[mcp_servers.quillpost]\ncommand = \"/usr/bin/quillpost-server\"\n";
  write(claude, json);
  write(codex, toml);
  for (ConnectorApp app : kConnectorApps) {
    // This is simply not linked, and no error: the current name is still free, unlike an entry of
    // another program under "corvenzo".
    EXPECT_EQ(check(app), kNotLinked);
    ASSERT_TRUE(act(app, ConnectorMode::Migrate));
    ASSERT_TRUE(act(app, ConnectorMode::Unlink));
  }
  EXPECT_EQ(read_file(claude), json);
  EXPECT_EQ(read_file(codex), toml);
  // Linking adds our entry beside the other program's, which stays in the file.
  for (ConnectorApp app : kConnectorApps) {
    ASSERT_TRUE(act(app, ConnectorMode::Link));
    EXPECT_EQ(check(app), kLinked);
    EXPECT_THAT(read_file(path_of(app)), ::testing::HasSubstr("/usr/bin/quillpost-server"));
  }
}

TEST_F(ConnectorTest, TheBackupHoldsTheFileAsItWasBeforeTheLatestChange) {
  const std::string first = R"({"mcpServers":{}})";
  write(claude, first);
  // Starts readable by others, so the modes checked below come from our write and not from the
  // file as it was.
  ASSERT_TRUE(::chmod(claude.c_str(), 0644) == 0);
  ASSERT_TRUE(act(ConnectorApp::Claude, ConnectorMode::Link));
  const std::string linked = read_file(claude);
  EXPECT_EQ(read_file(backup_path(claude)), first);
  const std::string other_exe = dir.file("moved/corvenzo-mcp");
  write(other_exe, "");
  // Another server path makes this link change the file a second time. The backup then moves on
  // from the first text to the first linked one: it holds one step back, not the original.
  ASSERT_TRUE(act(ConnectorApp::Claude, ConnectorMode::Link, other_exe));
  EXPECT_EQ(read_file(backup_path(claude)), linked);
  EXPECT_EQ(mode_of(claude), 0600u);
  EXPECT_EQ(mode_of(backup_path(claude)), 0600u);
  // No temporary file may be left beside the settings once the saves are done.
  EXPECT_TRUE(test_support::temp_names(mail_core::private_file::parent_directory(claude)).empty());

  write(codex, "# mine\n");
  ASSERT_TRUE(act(ConnectorApp::ChatGPT, ConnectorMode::Link));
  const std::string toml_linked = read_file(codex);
  ASSERT_TRUE(act(ConnectorApp::ChatGPT, ConnectorMode::Unlink));
  EXPECT_EQ(read_file(home + "/.codex/config.backup.toml"), toml_linked);
  // Adding and then removing our table gives back the user's text exactly, comment included.
  EXPECT_EQ(read_file(codex), "# mine\n");
}

TEST_F(ConnectorTest, AnInlineServersTableStaysInline) {
  write(codex, "model = \"o3\" # mine\nmcp_servers = { files = { command = \"f\" } }\n");
  ASSERT_TRUE(act(ConnectorApp::ChatGPT, ConnectorMode::Link));
  const std::string text = read_file(codex);
  // The user's text up to our entry has to match byte for byte, so the comment and the spacing are
  // kept and ours is added inside the same braces.
  EXPECT_TRUE(
      text.starts_with("model = \"o3\" # mine\nmcp_servers = { files = { command = \"f\" }, corvenzo = {"))
      << text;
  // A table header for the servers would define mcp_servers a second time, which TOML does not
  // allow next to the inline table.
  EXPECT_EQ(text.find("[mcp_servers"), std::string::npos) << text;
  EXPECT_EQ(check(ConnectorApp::ChatGPT), kLinked);
}

TEST_F(ConnectorTest, AnotherFormOfTheSamePathIsUpToDateAndAMovedApplicationIsNot) {
  const std::string doubled = dir.file("data//mail.sqlite");
  const std::string trailing = archive + "/";
  for (const std::string& form : {doubled, trailing}) {
    // The entry has neither "args" nor "disabled" and still counts as linked: what matters is the
    // command, the archive and that nothing switches it off.
    write(claude, R"({"mcpServers":{"corvenzo":{"command":")" + exe + R"(","env":{"CORVENZO_DB_PATH":")" +
                      form + "\"}}}}");
    EXPECT_EQ(check(ConnectorApp::Claude), kLinked) << form;
  }
  const std::string moved = dir.file("elsewhere/corvenzo-mcp");
  write(moved, "");
  // The file names the earlier place of the server, so the check made from the moved one asks for
  // an update.
  EXPECT_EQ(check(ConnectorApp::Claude, moved), kNeedsUpdate);
  ASSERT_TRUE(act(ConnectorApp::Claude, ConnectorMode::Link, moved));
  EXPECT_EQ(check(ConnectorApp::Claude, moved), kLinked);
  // After linking from the new place the same check from the old one fails, which shows that the
  // command follows the program that did the linking.
  EXPECT_EQ(check(ConnectorApp::Claude), kNeedsUpdate);
}

TEST_F(ConnectorTest, AFileOfTheLimitIsReadAndOneByteMoreIsNot) {
  // {"pad":"xxx...","mcpServers":{}} with the padding that makes it exactly the limit.
  const std::string head = R"({"mcpServers":{},"pad":")";
  // The padding is the limit less the opening text and less the two closing bytes, so the total
  // comes out at exactly kMaxConfigBytes.
  const std::string at_limit = head + std::string(kMaxConfigBytes - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(at_limit.size(), kMaxConfigBytes);
  write(claude, at_limit);
  EXPECT_EQ(test_support::must(read_config(claude)), at_limit);
  EXPECT_EQ(check(ConnectorApp::Claude), kNotLinked);
  // Linking would write more than the limit: refused, the file as it was.
  auto grown = act(ConnectorApp::Claude, ConnectorMode::Link);
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error().message(), kUnreadableMessage);
  EXPECT_EQ(read_file(claude), at_limit);

  // A space after the last brace is still valid JSON, so the size alone can be the reason for this
  // refusal.
  write(claude, at_limit + " ");
  auto over = read_config(claude);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), kUnreadableMessage);
  EXPECT_EQ(check(ConnectorApp::Claude), (ConnectorStatus{std::string(kUnreadableMessage), false, false}));
}

TEST_F(ConnectorTest, UnreadableFilesAreReportedAndKept) {
  // The cases cover broken syntax, a root or a servers value of the wrong type, a list where env
  // should be an object, and bytes that are not UTF-8. In TOML a number under our name is
  // unreadable, while the JSON file reports a text there as a name already taken.
  const std::pair<ConnectorApp, std::string> files[] = {
      {ConnectorApp::Claude, "{\"mcpServers\": "},
      {ConnectorApp::Claude, "[1, 2]"},
      {ConnectorApp::Claude, R"({"mcpServers":[]})"},
      {ConnectorApp::Claude, R"({"mcpServers":{"quillpost":{"command":"quillpost-mcp","env":[]}}})"},
      {ConnectorApp::ChatGPT, "mcp_servers = 3\n"},
      {ConnectorApp::ChatGPT, "[mcp_servers\n"},
      {ConnectorApp::ChatGPT, "x = \"\xff\"\n"},
      {ConnectorApp::ChatGPT, "mcp_servers.corvenzo = 1\n"},
  };
  for (const auto& [app, text] : files) {
    SCOPED_TRACE(text);
    write(path_of(app), text);
    for (ConnectorMode mode : {ConnectorMode::Link, ConnectorMode::Migrate}) {
      auto r = act(app, mode);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), kUnreadableMessage);
      // At least two levels: the page's message on top and the reader's own reason below it.
      EXPECT_GE(r.error().chain().size(), 2u) << "the cause stays under the page's message";
    }
    EXPECT_EQ(read_file(path_of(app)), text);
  }
}

// ---- Refusals

TEST_F(ConnectorTest, FilesThatAreNotPlainlyOursAreRefusedUntouched) {
  const std::string original = R"({"mcpServers":{}})";
  // Lies outside the application's folder. The links in the cases lead to it, so a write that
  // followed one would change this file.
  const std::string real = dir.file("real.json");
  struct Case {
    const char* name;
    std::function<void()> prepare;
    // Just the beginning of the message, since the path follows it.
    std::string message_start;
  };
  const Case cases[] = {
      {"symbolic link", [&] { ASSERT_EQ(::symlink(real.c_str(), claude.c_str()), 0); },
       "Private path must be a regular file: "},
      {"hard link", [&] { ASSERT_EQ(::link(real.c_str(), claude.c_str()), 0); },
       "Private file must belong to this user and have a single link: "},
      {"another user's file",
       [&] {
         write(claude, original);
         ASSERT_EQ(::chown(claude.c_str(), 65534, 65534), 0);
       },
       "Private file must belong to this user and have a single link: "},
      {"a folder", [&] { ASSERT_EQ(::mkdir(claude.c_str(), 0700), 0); },
       "Private path must be a regular file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "another user's file" && ::geteuid() != 0) continue;  // chown needs root
    // Clears what the case before left under the name, be it a link, a file or a folder. Removing
    // a link leaves its target alone, and the error code keeps a missing file from throwing.
    std::error_code ec;
    std::filesystem::remove_all(claude, ec);
    std::filesystem::remove(real, ec);
    std::filesystem::create_directories(home + "/.config/Claude");
    write(real, original);
    // Runs after the folder and the real file exist, because a hard link needs its target and all
    // the cases need the folder.
    c.prepare();
    EXPECT_THAT(check(ConnectorApp::Claude).error.value_or(""), ::testing::StartsWith(c.message_start));
    // The content has no entry of ours, so unlinking or migrating would have nothing to do. They
    // fail all the same, which shows that the file is checked before its content.
    for (ConnectorMode mode : {ConnectorMode::Link, ConnectorMode::Unlink, ConnectorMode::Migrate}) {
      auto r = act(ConnectorApp::Claude, mode);
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error().message(), ::testing::StartsWith(c.message_start));
    }
    EXPECT_EQ(read_file(real), original);
    EXPECT_FALSE(exists(backup_path(claude)));
  }
}

TEST_F(ConnectorTest, AFolderOthersCanWriteIsRefusedForChanges) {
  const std::string folder = home + "/.codex";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // Set separately because the mode given to mkdir is reduced by the process's umask, which could
  // take away the group's write permission.
  ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
  // The folder is judged when something has to be saved, so an action with nothing to change still
  // succeeds here.
  ASSERT_TRUE(act(ConnectorApp::ChatGPT, ConnectorMode::Unlink));  // nothing to write
  auto r = act(ConnectorApp::ChatGPT, ConnectorMode::Link);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Database directory is writable by other users: " + folder);
  EXPECT_FALSE(exists(codex));
}

TEST_F(ConnectorTest, PathsThatAreNotTextAndAMissingServerAreRefused) {
  const std::string original = R"({"mcpServers":{"quillpost":{"command":"quillpost-mcp"}}})";
  write(claude, original);
  // The byte c3 begins a two-byte UTF-8 character but a bracket follows, so the path cannot be
  // written as text in the settings.
  auto bad = apply(ConnectorApp::Claude, claude, exe, dir.file("arch\xc3(ive"), ConnectorMode::Link);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), kBadPathMessage);

  const std::string missing = dir.file("gone/corvenzo-mcp");
  auto link = act(ConnectorApp::Claude, ConnectorMode::Link, missing);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message(), kNoExecutableMessage);
  // There is an entry to migrate, but pointing it at a server that does not exist would break it,
  // so the file stays as it is and no error is returned.
  ASSERT_TRUE(act(ConnectorApp::Claude, ConnectorMode::Migrate, missing)) << "ends quietly";
  EXPECT_EQ(read_file(claude), original);
  auto found = inspect(archive, env, missing);
  EXPECT_FALSE(found.executable_found);
  // The missing server is reported by its own flag, while the status still describes the entry
  // found in the file.
  EXPECT_EQ(found.statuses[0], kNeedsUpdate);

  ASSERT_TRUE(act(ConnectorApp::Claude, ConnectorMode::Unlink, missing)) << "removing needs no server";
  // The empty servers object stays; only our entry is taken out.
  EXPECT_EQ(read_file(claude), "{\n  \"mcpServers\": {}\n}\n");
}

TEST_F(ConnectorTest, InspectWithoutAHomeReportsTheMissingFolder) {
  // With no variables at all neither file has a path, and the status carries the missing-folder
  // message instead of passing for not linked.
  auto found = inspect(archive, environment({}), exe);
  EXPECT_TRUE(found.executable_found);
  for (const auto& s : found.statuses)
    EXPECT_EQ(s, (ConnectorStatus{std::string(kNoFolderMessage), false, false}));
  // Gives the archive as a dotted key, a third way to write it in TOML beside the inline table and
  // the separate one.
  write(codex,
        "[mcp_servers.corvenzo]\ncommand = \"" + exe + "\"\nenv.CORVENZO_DB_PATH = \"" + archive + "\"\n");
  found = inspect(archive, env, exe);
  EXPECT_EQ(found.statuses[0], kNotLinked);
  EXPECT_EQ(found.statuses[1], kLinked);
}

// ---- A file changed while an action runs

TEST_F(ConnectorTest, AFileChangedBetweenReadAndSaveIsRefusedAndTheBackupKept) {
  write(claude, R"({"mcpServers":{}})");
  ASSERT_TRUE(act(ConnectorApp::Claude, ConnectorMode::Link));
  // The copy left by the link just made. A refused save must leave this very text, so the backup
  // cannot be replaced before the change is noticed.
  const std::string backup = read_file(backup_path(claude));
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
  };
  // The first change keeps the length, so comparing sizes would miss it. The second adds a space
  // that does not alter the JSON's meaning and is still refused, so what counts is the bytes.
  const Case cases[] = {
      {"same length",
       [](const std::string& p) {
         std::string t = read_file(p);
         t[t.find("sqlite")] = 'S';
         write(p, t);
       }},
      {"longer", [](const std::string& p) { write(p, read_file(p) + " "); }},
      {"removed", [](const std::string& p) { ASSERT_EQ(::unlink(p.c_str()), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = read_file(claude);
    std::string after;
    // The hook runs after the action has read the file and before it saves, which puts the other
    // program's change exactly in that window.
    set_before_save_for_tests([&](const std::string& p) {
      c.change(p);
      after = read_file(p);
    });
    auto r = act(ConnectorApp::Claude, ConnectorMode::Unlink);
    set_before_save_for_tests(nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kChangedMessage);
    // The other program's version stays, with nothing of ours merged into it.
    EXPECT_EQ(read_file(claude), after);
    EXPECT_EQ(read_file(backup_path(claude)), backup);
    // The removed case leaves no file, so the linked text is put back for any case that follows.
    if (!exists(claude)) write(claude, before);
  }
  // A file that appears meanwhile is not replaced either.
  ASSERT_EQ(::unlink(codex.c_str()), -1);
  set_before_save_for_tests([](const std::string& p) { write(p, "# theirs\n"); });
  auto r = act(ConnectorApp::ChatGPT, ConnectorMode::Link);
  set_before_save_for_tests(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kChangedMessage);
  EXPECT_EQ(read_file(codex), "# theirs\n");
}

// Another process keeps rewriting the file (by rename, as editors and the assistants do) while we link:
// an attempt that meets a change in its window is refused with the backup as it was; whatever happens,
// the file always holds one whole version, theirs or ours.
TEST_F(ConnectorTest, ARealConcurrentWriterIsDetected) {
  const std::string folder = home + "/.config/Claude";
  std::string big = R"({"mcpServers":{"files":{"command":"f"}},"history":[)";
  // Twenty thousand records make reading and rewriting the file take longer, so that the other
  // process has a fair chance of a change in between.
  for (int i = 0; i < 20000; ++i)
    big += (i ? "," : "") + std::string(R"({"n":)") + std::to_string(i) + R"(,"t":"entry text"})";
  const std::string a = big + "]}";
  // Differs from the first version by one more list element, so both are valid JSON and can be
  // told apart at the end.
  const std::string b = big + ",0]}";
  write(dir.file("a.json"), a);
  write(dir.file("b.json"), b);
  write(claude, a);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  // The child must not return into the test run: it becomes the shell, and if that fails it leaves
  // through _exit without running the parent's clean-up.
  if (writer == 0) {
    // Copies to a temporary name in the same folder and then renames it, so a reader finds one
    // whole version or the other and not a half-written file.
    const std::string script = "while :; do cp '" + dir.file("a.json") + "' '" + folder + "/w.tmp' && mv '" +
                               folder + "/w.tmp' '" + claude + "'; cp '" + dir.file("b.json") + "' '" +
                               folder + "/w.tmp' && mv '" + folder + "/w.tmp' '" + claude + "'; done";
    ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int refused = 0, linked = 0;
  // Three refusals are enough; otherwise it gives up after 400 attempts.
  for (int attempt = 0; attempt < 400 && refused < 3; ++attempt) {
    // Taken anew for each attempt, since a successful link in between replaces the backup.
    const std::string backup_before = read_file(backup_path(claude));
    auto r = act(ConnectorApp::Claude, ConnectorMode::Link);
    if (r) {
      ++linked;
      continue;
    }
    ++refused;
    EXPECT_EQ(r.error().message(), kChangedMessage);
    EXPECT_EQ(read_file(backup_path(claude)), backup_before);
    // Any other error has already been recorded above, so there is no use in repeating it for the
    // remaining attempts.
    if (r.error().message() != kChangedMessage) break;
  }
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  EXPECT_GE(refused, 1) << linked << " attempts linked, none refused";
  // Read once the writer has been killed and waited for, so nothing changes the file any more.
  const std::string last = read_file(claude);
  EXPECT_TRUE(last == a || last == b || base::json::parse(last)) << "a torn file";
  const std::string backup = read_file(backup_path(claude));
  // Empty when no link succeeded. Otherwise the backup has to be one of the writer's two texts,
  // whole.
  EXPECT_TRUE(backup.empty() || backup == a || backup == b) << "a backup of a version nobody wrote";
}

// ---- The JSON text we write

TEST_F(ConnectorTest, NumbersTextAndRepeatedKeysAreWrittenAsTheReaderHoldsThem) {
  // The repeated "a" keeps its first place and takes the last value, 2.5. The number one above the
  // 64-bit limit is held as a floating-point value and comes out as 18446744073709551616.0, while
  // the largest one that fits stays exact. The escaped letter is written as the letter itself.
  write(claude,
        "{\"a\": 1e3, \"b\": 1.50, \"big\": 18446744073709551617, \"neg\": -12, \"max\": "
        "18446744073709551615,\n \"name\": \"Caffè ☕ \\u00e8\", \"a\": 2.5, \"mcpServers\": {}}");
  ASSERT_TRUE(act(ConnectorApp::Claude, ConnectorMode::Link));
  EXPECT_EQ(read_file(claude),
            "{\n  \"a\": 2.5,\n  \"b\": 1.5,\n  \"big\": 18446744073709551616.0,\n"
            "  \"neg\": -12,\n  \"max\": 18446744073709551615,\n  \"name\": \"Caffè ☕ è\",\n"
            "  \"mcpServers\": {\n    \"corvenzo\": {\n      \"command\": \"" +
                exe +
                "\",\n      \"args\": [],\n      \"disabled\": false,\n      \"env\": {\n"
                "        \"CORVENZO_DB_PATH\": \"" +
                archive + "\"\n      }\n    }\n  }\n}\n");
  write(claude, "{\"x\": 1e3, \"mcpServers\": {}}");
  ASSERT_TRUE(act(ConnectorApp::Claude, ConnectorMode::Link));
  // A number written with an exponent is a floating-point one, so it keeps a decimal part: 1e3
  // becomes 1000.0.
  EXPECT_THAT(read_file(claude), ::testing::StartsWith("{\n  \"x\": 1000.0,\n"));
}

// ---- The migration at start

TEST_F(ConnectorTest, MigrationMovesEarlierEntriesAndReportsARefusedFileInOneLine) {
  std::vector<std::string> lines;
  // Collects the lines, so the test can count them as well as read them.
  auto sink = [&](const std::string& line) { lines.push_back(line); };
  // Missing files: nothing written, not even a folder.
  migrate(archive, env, exe, sink);
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(exists(home + "/.config"));
  EXPECT_FALSE(exists(home + "/.codex"));

  write(claude,
        R"({"mcpServers":{"quillpost":{"command":"/o/quillpost-mcp","env":{"QUILLPOST_DB_PATH":"/q.db"}}}})");
  write(codex,
        "[mcp_servers.quillpost]\ncommand = \"/o/quillpost-mcp\"\nenv = { QUILLPOST_DB_PATH = \"/q.db\" }\n");
  migrate(archive, env, exe, sink);
  EXPECT_TRUE(lines.empty());
  for (ConnectorApp app : kConnectorApps)
    EXPECT_EQ(test_support::must(our_entry(app, read_file(path_of(app)))),
              (ConnectorEntry{"corvenzo", exe, "/q.db", true}));

  // A symbolic link for Claude's file: one line, and ChatGPT's is still done.
  const std::string real = dir.file("real.json");
  write(real, R"({"mcpServers":{"quillpost":{"command":"quillpost-mcp"}}})");
  ASSERT_EQ(::unlink(claude.c_str()), 0);
  ASSERT_EQ(::symlink(real.c_str(), claude.c_str()), 0);
  // Written again as an old entry, since the earlier run had migrated it and there would be
  // nothing left to show that this file is still handled.
  write(codex, "[mcp_servers.quillpost]\ncommand = \"quillpost-mcp\"\n");
  migrate(archive, env, exe, sink);
  ASSERT_EQ(lines.size(), 1u);
  // The line names the application, then the reason with the path, and carries its own newline.
  EXPECT_EQ(lines[0], "[corvenzo] Claude MCP entry not migrated: Private path must be a regular file: " +
                          claude + "\n");
  EXPECT_THAT(read_file(codex), ::testing::HasSubstr("[mcp_servers.corvenzo]"));

  // The causes follow the message, joined by ": ".
  lines.clear();
  ASSERT_EQ(::unlink(claude.c_str()), 0);
  // The entry is ours by its command but its env is a number, so the failure has two levels: the
  // page's message and the exact cause.
  write(claude, R"({"mcpServers":{"quillpost":{"command":"quillpost-mcp","env":3}}})");
  migrate(archive, env, exe, sink);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[corvenzo] Claude MCP entry not migrated: " + std::string(kUnreadableMessage) +
                          ": The entry's env is not an object\n");
}

TEST_F(ConnectorTest, TheProcessMigrationWritesItsLineToStandardError) {
  const std::string real = dir.file("real.toml");
  write(real, "[mcp_servers.quillpost]\ncommand = \"quillpost-mcp\"\n");
  const std::string folder = dir.file("codex");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(real.c_str(), (folder + "/config.toml").c_str()), 0);
  // Keeps the process's own values so they can be put back. A name that was not set has no entry
  // here and reads as empty in the loop below.
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* name : {"CODEX_HOME", "XDG_CONFIG_HOME"}) {
    if (const char* v = std::getenv(name)) saved[name] = v;
  }
  ::setenv("CODEX_HOME", folder.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", dir.file("xdg").c_str(), 1);
  ::testing::internal::CaptureStderr();
  // The form without an environment, a server or a sink takes the real variables and writes to
  // standard error. Both variables therefore point into the temporary folder by now.
  migrate(archive);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Put back before the result is compared, so the variables are restored whether or not the
  // comparison holds.
  for (const char* name : {"CODEX_HOME", "XDG_CONFIG_HOME"}) {
    if (saved[name]) {
      ::setenv(name, saved[name]->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  EXPECT_EQ(err, "[corvenzo] ChatGPT MCP entry not migrated: Private path must be a regular file: " + folder +
                     "/config.toml\n");
}

}  // namespace
}  // namespace corvenzo::views::settings::connector
