/*
 * Checks how preferences are turned into a JSON file and back, and that a save leaves either the
 * old file or the new one whole. Most tests write a text or save a record in a private temporary
 * folder, load it and compare the record, the bytes or the chain of error messages. The failure
 * tests work in a forked child: one helper installs a system call filter that makes renaming fail
 * or kills the process, and the last test kills a busy writer at varying moments. The parent then
 * reads what is left on disk. The default text below is shared by the tests of saving, of the
 * array form and of the crash.
 */
#include "mail_platform/preferences.hpp"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "test_support/temp_dir.hpp"

using mail_platform::Preferences;

namespace {

// Compared byte for byte, so the order of the keys, the two-space indent, the ".0" of whole
// floating-point numbers and the missing final newline all count. A new preference has to be added
// here and in the counts of 42 fields and 43 newlines below.
constexpr const char* kDefaultFile = R"({
  "appearance": "system",
  "accent": "blue",
  "language": "it",
  "notificationsEnabled": true,
  "remoteImagesEnabled": false,
  "launchAtLogin": false,
  "startScreen": "home",
  "syncMinutes": 5,
  "dockBadge": true,
  "menuBarIcon": true,
  "notifySound": true,
  "notifyPreview": true,
  "notifyMutedAccounts": [],
  "accessBanner": true,
  "markReadDelay": 0,
  "remoteImages": "ask",
  "messageZoom": 1.0,
  "previewLines": 2,
  "showSenderIcons": true,
  "awaitingReplyDays": 7,
  "sidebarWidth": 260.0,
  "listWidth": 380.0,
  "defaultAccount": null,
  "checkAttachments": true,
  "checkSubject": true,
  "quoteOriginal": true,
  "undoSendSeconds": 5,
  "aiEnabled": true,
  "aiSummaries": true,
  "aiWriting": true,
  "aiAsk": true,
  "aiUseStyle": true,
  "aiLength": "balanced",
  "aiLanguage": "",
  "aiCreativity": "balanced",
  "aiCustomInstructions": "",
  "tasksAutoExtract": true,
  "labelsAutoCatalogue": false,
  "mcpEndpoint": "",
  "updatesChannel": "stable",
  "updatesAutomatic": true,
  "dismissedNotices": []
})";

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

using test_support::temp_names;

// Reports a link itself and not its target; 0 means that the path could not be examined.
mode_t mode_of(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A record with values that are awkward to write: a negative number, a fraction with no exact
// binary form, one large enough for an exponent, a quote, a backslash and a newline inside a
// string, and letters outside ASCII. Fields not set here keep their defaults.
Preferences changed() {
  Preferences p;
  p.appearance = mail_platform::Appearance::dark;
  p.accent = mail_platform::Accent::graphite;
  p.language = "en";
  p.markReadDelay = -1;
  p.messageZoom = 0.1f;
  p.sidebarWidth = 1e20f;
  p.previewLines = 3;
  p.defaultAccount = "ACC-1";
  p.notifyMutedAccounts = {"a", "b\"q\\\n"};
  p.aiLength = mail_platform::AiLength::short_;
  p.aiCustomInstructions = "Scrivi in modo cordiale, senza «formule»";
  p.updatesChannel = mail_platform::UpdateChannel::beta;
  p.dismissedNotices = {"home.hideAIBanner"};
  return p;
}

class PreferencesTest : public ::testing::Test {
 protected:
  // Comes first because the two paths below are initialised from it, in the order of declaration.
  test_support::TempDir tmp_{"preferences"};
  const std::string dir_ = tmp_.path();
  const std::string path_ = tmp_.file("preferences.json");
};

// Runs `body` in a child process that cannot rename: each rename call either fails with EIO or kills the
// process on the spot, as a crash at that moment would. Returns the child's wait status, or -1 when the
// system does not let the child install the filter.
template <class Body>
int run_without_rename(bool kill, Body body) {
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // The low bits of an errno action carry the error number the call will report, here EIO, and
    // the call itself is not carried out.
    const unsigned int action = kill ? SECCOMP_RET_KILL_PROCESS : (SECCOMP_RET_ERRNO | EIO);
    // Loads the number of the system call and compares it with each form of rename. A jump counts
    // from the next instruction: the comparison at index 1 skips 3, the one at 2 skips 2 and the
    // one at 3 skips 1, so all land on index 5, the action; without a match index 4 allows the
    // call. Where the platform has no plain rename, another comparison takes its place so that
    // these distances stay right.
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
#ifdef __NR_rename
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rename, 3, 0),
#else
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 3, 0),
#endif
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, action),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Without extra privileges a process may install a filter only after giving up the chance to
    // gain new ones, so the order of the two calls matters. Status 77 is kept for a refused
    // filter, so `body` must not return it.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
      _exit(77);
    // _exit ends the child here, without running the rest of the test program or its exit handlers
    // a second time.
    _exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return -1;
  // This is the raw status: callers must take it apart with WIFEXITED or WIFSIGNALED, after ruling
  // out -1.
  return status;
}

// ---------------------------------------------------------------------------------------------------------

TEST_F(PreferencesTest, MissingFileGivesDefaults) {
  auto p = Preferences::load(path_);
  ASSERT_TRUE(p);
  // A missing file is an ordinary answer, not an error. The values that follow are spelled out
  // because a comparison with defaults() alone would not notice a default that changed.
  EXPECT_EQ(*p, Preferences::defaults());
  EXPECT_EQ(p->language, "it");
  EXPECT_EQ(p->syncMinutes, 5u);
  EXPECT_EQ(p->undoSendSeconds, 5u);
  EXPECT_EQ(p->sidebarWidth, 260.0f);
  EXPECT_EQ(p->listWidth, 380.0f);
  EXPECT_EQ(p->previewLines, 2);
  EXPECT_EQ(p->awaitingReplyDays, 7u);
  EXPECT_EQ(p->messageZoom, 1.0f);
  EXPECT_FALSE(std::filesystem::exists(path_));  // loading creates nothing
}

TEST_F(PreferencesTest, DefaultFileByteForByte) {
  // The folder "new" does not exist yet, so the save has to create it, and the modes checked below
  // are the ones it chose.
  ASSERT_TRUE(Preferences::defaults().save(dir_ + "/new/preferences.json"));
  const std::string text = read_file(dir_ + "/new/preferences.json");
  EXPECT_EQ(text, kDefaultFile);
  // One newline after the opening brace and one after each of the 42 fields; the closing brace has
  // none.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 43);
  EXPECT_EQ(mode_of(dir_ + "/new"), 0700u);
  EXPECT_EQ(mode_of(dir_ + "/new/preferences.json"), 0600u);
  EXPECT_TRUE(temp_names(dir_ + "/new").empty());
}

TEST_F(PreferencesTest, SavedFileReadsBack) {
  const Preferences p = changed();
  ASSERT_TRUE(p.save(path_));
  const std::string text = read_file(path_);
  // The fragments include the line breaks and commas around a value, so extra digits would show:
  // 0.1f must be written as 0.1 and not as its longer exact value.
  for (const char* fragment :
       {"\n  \"markReadDelay\": -1,\n", "\n  \"messageZoom\": 0.1,\n", "\n  \"sidebarWidth\": 1e20,\n",
        "\n  \"defaultAccount\": \"ACC-1\",\n",
        "\n  \"notifyMutedAccounts\": [\n    \"a\",\n    \"b\\\"q\\\\\\n\"\n  ],\n",
        "\n  \"aiCustomInstructions\": \"Scrivi in modo cordiale, senza «formule»\",\n",
        "\n  \"dismissedNotices\": [\n    \"home.hideAIBanner\"\n  ]\n}"})
    EXPECT_NE(text.find(fragment), std::string::npos) << fragment;
  auto back = Preferences::load(path_);
  ASSERT_TRUE(back) << back.error().to_string();
  // Exact equality holds for the floating-point fields too: the short decimal form must read back
  // as the very same float.
  EXPECT_EQ(*back, p);
}

TEST_F(PreferencesTest, ReadingRules) {
  using P = Preferences;
  struct Good {
    std::string text;
    std::function<void(P&)> change;  // applied to the defaults
  };
  // These show what reading forgives: white space around the value, unknown keys whatever they
  // hold, whole numbers for floating-point fields, a choice written as a map from its name to
  // null, and an array that gives the fields by position. An array may stop early, as in ["dark",
  // "teal"], which sets the first two fields.
  const Good good[] = {
      {"{}", [](P&) {}},
      {"  {}  \n\t", [](P&) {}},
      {R"({"syncMinutes": 1})", [](P& p) { p.syncMinutes = 1; }},
      {R"({"future": [1, {"x": null}], "accent": "teal"})",
       [](P& p) { p.accent = mail_platform::Accent::teal; }},
      {R"({"markReadDelay": -1})", [](P& p) { p.markReadDelay = -1; }},
      {R"({"defaultAccount": null})", [](P&) {}},
      {R"({"defaultAccount": "X"})", [](P& p) { p.defaultAccount = "X"; }},
      {R"({"appearance": {"dark": null}})", [](P& p) { p.appearance = mail_platform::Appearance::dark; }},
      {R"({"messageZoom": 2, "listWidth": 300.5})",
       [](P& p) {
         p.messageZoom = 2.0f;
         p.listWidth = 300.5f;
       }},
      {R"({"messageZoom": 0.1})", [](P& p) { p.messageZoom = 0.1f; }},
      {R"(["dark", "teal"])",
       [](P& p) {
         p.appearance = mail_platform::Appearance::dark;
         p.accent = mail_platform::Accent::teal;
       }},
      {"[]", [](P&) {}},
  };
  for (const auto& c : good) {
    write_file(path_, c.text);
    auto r = Preferences::load(path_);
    ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
    // Starts from the defaults, so a field the text does not mention must come out with its
    // default value.
    Preferences expected;
    c.change(expected);
    EXPECT_EQ(*r, expected) << c.text;
  }

  // The array form with every value, and with one more.
  auto values = base::json::parse(kDefaultFile);
  // The array form has no names, so it depends on the values being taken in the order of the
  // default file.
  ASSERT_TRUE(values);
  base::json::Json array = base::json::Json::array();
  for (const auto& [key, value] : values->items())
    array.push_back(value);
  ASSERT_EQ(array.size(), 42u);
  const std::string full_array = base::json::write(array);
  // One value more than there are fields, to show that a surplus is refused and not ignored.
  array.push_back(true);
  const std::string long_array = base::json::write(array);

  struct Bad {
    std::string text;
    std::string cause;
  };
  // The numbers sit just outside their types: 4294967296 is one past the largest u32, 256 one past
  // u8 and 2147483648 one past i32. A column counts from 1 and for a wrong value is that of its
  // last character: in {"syncMinutes": -1} the 1 is at column 18. The 1e39 case has no position;
  // it is valid JSON but too large for a float. The long array ends in "true]", five characters,
  // so the surplus value starts at its length minus 4.
  const Bad bad[] = {
      {R"({"syncMinutes": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 18"},
      {R"({"syncMinutes": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 26"},
      {R"({"previewLines": 256})", "invalid value: integer `256`, expected u8 at line 1 column 20"},
      {R"({"undoSendSeconds": 5.5})", "invalid type: floating point `5.5`, expected u32 at line 1 column 23"},
      {R"({"undoSendSeconds": 5.0})", "invalid type: floating point `5.0`, expected u32 at line 1 column 23"},
      {R"({"markReadDelay": 2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 28"},
      {R"({"appearance": "Dark"})",
       "unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 1 column 21"},
      {R"({"appearance": {"dark": 1}})",
       "invalid type: integer `1`, expected unit variant at line 1 column 25"},
      {R"({"appearance": 0})", "expected a string or a map with a single key at line 1 column 16"},
      {R"({"language": null})", "invalid type: null, expected a string at line 1 column 17"},
      {R"({"language": 5})", "invalid type: integer `5`, expected a string at line 1 column 14"},
      {R"({"dockBadge": "true"})", "invalid type: string \"true\", expected a boolean at line 1 column 20"},
      {R"({"dockBadge": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 15"},
      {R"({"notifyMutedAccounts": [1]})", "invalid type: integer `1`, expected a string at line 1 column 26"},
      {R"({"notifyMutedAccounts": null})", "invalid type: null, expected a sequence at line 1 column 28"},
      {R"({"messageZoom": "1.0"})", "invalid type: string \"1.0\", expected f32 at line 1 column 21"},
      {R"({"messageZoom": 1e39})", "`messageZoom` is not a finite single-precision number"},
      {R"({"syncMinutes": 1, "syncMinutes": 2})", "duplicate field `syncMinutes` at line 1 column 33"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"\"preferences\"",
       "invalid type: string \"preferences\", expected struct Preferences at line 1 column 13"},
      {long_array, "trailing characters at line 1 column " + std::to_string(long_array.size() - 4)},
  };
  for (const auto& c : bad) {
    write_file(path_, c.text);
    auto r = Preferences::load(path_);
    ASSERT_FALSE(r) << c.text;
    // The first message is the same for each text here; the second tells the causes apart.
    EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"Preferenze non valide", c.cause})) << c.text;
  }

  // The same array without the surplus value is accepted, so the refusal above is due to that one
  // value alone.
  write_file(path_, full_array);
  auto r = Preferences::load(path_);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, Preferences::defaults());
}

TEST_F(PreferencesTest, UnknownKeysAreDroppedAtTheNextSave) {
  write_file(path_, R"({"syncMinutes": 1, "retired": true})");
  auto p = Preferences::load(path_);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->save(path_));
  const std::string text = read_file(path_);
  EXPECT_EQ(text.find("retired"), std::string::npos);
  // The same count as for the default file: the save writes the full set of fields, not just the
  // one the old file had, and no line for the key it did not know.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 43);
  EXPECT_NE(text.find("\"syncMinutes\": 1,"), std::string::npos);
}

TEST_F(PreferencesTest, SizeLimit) {
  std::string text = "{}";
  // Spaces after the object are valid JSON, so nothing but the length can decide. A file of
  // exactly the limit is still read, and one byte more is refused.
  text.resize(mail_platform::kMaxPreferencesBytes, ' ');
  write_file(path_, text);
  EXPECT_TRUE(Preferences::load(path_));
  text.push_back(' ');
  write_file(path_, text);
  auto r = Preferences::load(path_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "File preferenze troppo grande");
}

TEST_F(PreferencesTest, OnlyTheUsersOwnRegularFileIsRead) {
  const std::string good = dir_ + "/good.json";
  write_file(good, "{}");
  ASSERT_EQ(::symlink(good.c_str(), (dir_ + "/link.json").c_str()), 0);
  ASSERT_EQ(::mkdir((dir_ + "/folder.json").c_str(), 0700), 0);
  // Opening a pipe for reading normally blocks until somebody writes, so this case also shows that
  // the load does not wait for a writer.
  ASSERT_EQ(::mkfifo((dir_ + "/fifo.json").c_str(), 0600), 0);
  write_file(dir_ + "/linked.json", "{}");
  // Gives the file a second name. Its content and its owner are fine, and the link count alone
  // makes the load refuse it.
  ASSERT_EQ(::link((dir_ + "/linked.json").c_str(), (dir_ + "/linked-2.json").c_str()), 0);
  write_file(dir_ + "/foreign.json", "{}");
  // Giving a file to another user takes root's privilege, so the test needs to run with it.
  ASSERT_EQ(::chown((dir_ + "/foreign.json").c_str(), 65534, 65534), 0);

  struct Case {
    const char* name;
    std::string message;
  };
  // The first message answers for the kind of file; the second covers regular files with another
  // owner or a second name. The good file shows that the folder itself is no obstacle.
  const Case cases[] = {
      {"good.json", "ok"},
      {"link.json", "Le preferenze devono essere un file regolare"},
      {"folder.json", "Le preferenze devono essere un file regolare"},
      {"fifo.json", "Le preferenze devono essere un file regolare"},
      {"linked.json", "Impossibile leggere le preferenze"},
      {"foreign.json", "Impossibile leggere le preferenze"},
  };
  for (const auto& c : cases) {
    auto r = Preferences::load(dir_ + "/" + c.name);
    EXPECT_EQ(r ? std::string("ok") : r.error().message(), c.message) << c.name;
  }
  // Here a regular file stands where a folder should be. The path cannot exist, yet this must be
  // an error and not count as a missing file, which would quietly give the defaults.
  auto under_file = Preferences::load(good + "/preferences.json");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().message(), "Impossibile leggere le preferenze");
  EXPECT_EQ(under_file.error().chain().size(), 2u);
}

TEST_F(PreferencesTest, SaveRefusesUnsafeFolder) {
  ASSERT_EQ(::mkdir((dir_ + "/shared").c_str(), 0700), 0);
  // chmod is not reduced by the umask as mkdir's mode is, so the folder really is writable by
  // everyone.
  ASSERT_EQ(::chmod((dir_ + "/shared").c_str(), 0777), 0);
  auto r = Preferences::defaults().save(dir_ + "/shared/preferences.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Database directory is writable by other users: " + dir_ + "/shared");
  // The refusal leaves nothing behind, neither the file nor a temporary one.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/shared"));
}

TEST_F(PreferencesTest, SaveOfAValueTheFileCannotHoldChangesNothing) {
  ASSERT_TRUE(changed().save(path_));
  const std::string before = read_file(path_);
  Preferences p;
  // JSON has no way to write NaN, so the record cannot be turned into text.
  p.messageZoom = std::numeric_limits<float>::quiet_NaN();
  auto r = p.save(path_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Preferenze non valide");
  // The old record differs from the defaults, so a save that had replaced it would show here.
  EXPECT_EQ(read_file(path_), before);
}

TEST_F(PreferencesTest, FailedRenameKeepsOldFileAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(changed().save(path_));
  const std::string before = read_file(path_);
  const std::string path = path_;
  // The child cannot report through the test framework of its parent, so its exit status names the
  // check that failed: 1 for a save that succeeded, 2 for the wrong message, 3 for the wrong
  // cause. Error 5 is the EIO the filter hands out.
  int status = run_without_rename(false, [&] {
    auto r = Preferences::defaults().save(path);
    if (r) return 1;
    if (r.error().message() != "Impossibile salvare le preferenze") return 2;
    if (r.error().chain().size() != 2 || r.error().chain()[1].find("(os error 5)") == std::string::npos)
      return 3;
    return 0;
  });
  if (status == -1) GTEST_SKIP() << "system call filters are not available";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(path_), before);
  // The filter stops renames alone, so the save can still delete its temporary file after the
  // failure.
  EXPECT_TRUE(temp_names(dir_).empty());
}

TEST_F(PreferencesTest, RenameOntoAFolderFails) {
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
  // A rename cannot replace a folder with a file. The file inside shows that the save did not
  // clear the folder to make room either.
  write_file(path_ + "/keep", "x");
  auto r = Preferences::defaults().save(path_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Impossibile salvare le preferenze");
  EXPECT_EQ(r.error().chain().size(), 2u);
  EXPECT_EQ(read_file(path_ + "/keep"), "x");
  EXPECT_TRUE(temp_names(dir_).empty());
}

// A crash after the new content is written and synchronised but before the rename: the preferences file is
// still the old one, whole.
TEST_F(PreferencesTest, CrashBeforeRenameLeavesOldFileWhole) {
  ASSERT_TRUE(changed().save(path_));
  const std::string before = read_file(path_);
  const std::string path = path_;
  // The child should die at the rename, so neither status is expected to come back.
  int status = run_without_rename(true, [&] { return Preferences::defaults().save(path) ? 0 : 1; });
  if (status == -1) GTEST_SKIP() << "system call filters are not available";
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  // SIGSYS is the signal of a process killed by its filter; another one would mean that the child
  // died for a different reason.
  EXPECT_EQ(WTERMSIG(status), SIGSYS);
  EXPECT_EQ(read_file(path_), before);
  auto p = Preferences::load(path_);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, changed());
  // The crash left its temporary file, already holding the whole new text.
  auto temps = temp_names(dir_);
  ASSERT_EQ(temps.size(), 1u);
  // The temporary file already holds the full default text, so the content was written before the
  // rename was tried.
  EXPECT_EQ(read_file(dir_ + "/" + temps[0]), kDefaultFile);
}

// A writer killed at random moments, many times: whatever moment it dies, the file reads as one of the
// records it was writing.
TEST_F(PreferencesTest, KilledWriterNeverLeavesAPartialFile) {
  Preferences big = changed();
  big.aiCustomInstructions = std::string(300000, 'x');  // long enough for a kill to land mid-write
  const Preferences small = Preferences::defaults();
  // Puts a whole record in place first, so a child killed before its first save finishes still
  // leaves one of the two.
  ASSERT_TRUE(small.save(path_));
  for (int round = 0; round < 20; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Saves the two records in turn without end, `big` at even n and `small` at odd, until the
      // kill arrives. The process ends by itself only when a save fails.
      for (int n = 0;; ++n)
        if (!(n % 2 ? small : big).save(path_)) _exit(1);
    }
    ::usleep(1000 + 1500 * round);
    ::kill(child, SIGKILL);
    // The delay above grows from 1 ms in round 0 to 29.5 ms in round 19, so the kills land at
    // different points of the write.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own in round " << round;
    auto p = Preferences::load(path_);
    ASSERT_TRUE(p) << "round " << round << ": " << p.error().to_string();
    // Which of the two is found depends on the moment of the kill; a mixture or a cut-off text
    // would fail to load or match neither.
    EXPECT_TRUE(*p == big || *p == small) << "round " << round;
    // A killed writer cannot remove its temporary file, so the leftovers are cleared here before
    // the next round.
    for (const auto& t : temp_names(dir_))
      std::filesystem::remove(dir_ + "/" + t);
  }
}

}  // namespace
