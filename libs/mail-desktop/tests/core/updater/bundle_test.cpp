// The bundle checks with stand-in tools: this system has no plutil, codesign or spctl, so small scripts
// answer as those would, from files in the bundle they are asked about, and log every call.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "corvenzo/updater/updater.hpp"
#include "test_support/temp_dir.hpp"

namespace corvenzo::updater {
namespace {

// Info.plist here is "key=value" lines; "codesign.txt" is what codesign -dv writes to standard error; an
// empty file "bad-signature", "unreadable" or "rejected" makes the matching call fail.
const char* const kPlutil = R"(#!/bin/sh
echo "plutil $*" >> "$(dirname "$0")/log"
line=$(grep "^$2=" "$6") || { echo "no value for $2" >&2; exit 1; }
printf '%s\n' "${line#*=}"
)";
// The bundle path is found by position, fourth for `--verify` and third for `-dv`, so other
// arguments from the updater need a change here. The log keeps only the first argument, which is
// why expected logs show no further flags.
const char* const kCodesign = R"(#!/bin/sh
echo "codesign $1" >> "$(dirname "$0")/log"
if [ "$1" = "--verify" ]; then
  [ -e "$4/bad-signature" ] && { echo "$4: invalid signature" >&2; exit 1; }
  exit 0
fi
[ -e "$3/unreadable" ] && exit 1
cat "$3/codesign.txt" >&2
)";
// The final `exit 0` is needed: without it the script would end with the status of the failed `[
// -e ... ]` test, and a bundle without the flag would count as refused.
const char* const kSpctl = R"(#!/bin/sh
echo "spctl $*" >> "$(dirname "$0")/log"
[ -e "$4/rejected" ] && { echo "$4: rejected" >&2; exit 3; }
exit 0
)";

// Each test starts from a pair of bundles that passes: same identifier, same team, and New.app at
// 1.1. A test then changes something through `bundle`, `mark` or `tools`, runs `check` and
// compares the returned text, or reads `log` to see which tools ran and in what order.
class BundleCheck : public ::testing::Test {
 public:
  BundleCheck() {
    // The scripts are started as programs, so they need the executable bit that the default mode
    // of `write` lacks.
    write(dir.file("tools/plutil"), kPlutil, 0755);
    write(dir.file("tools/codesign"), kCodesign, 0755);
    write(dir.file("tools/spctl"), kSpctl, 0755);
    tools = Tools{dir.file("tools/plutil"), dir.file("tools/codesign"), dir.file("tools/spctl")};
    bundle("Running.app", "it.belvanti.quillpost", "1.0.1", "TeamIdentifier=ABCDE12345");
    bundle("New.app", "it.belvanti.quillpost", "1.1", "TeamIdentifier=ABCDE12345");
  }

  static void write(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before the mode is set and before a script is run.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  }
  void bundle(const std::string& name, const std::string& id, const std::string& version,
              const std::string& signature) {
    std::string plist;
    if (!id.empty()) plist += "CFBundleIdentifier=" + id + "\n";
    if (!version.empty()) plist += "CFBundleShortVersionString=" + version + "\n";
    write(dir.file(name + "/Contents/Info.plist"), plist);
    write(dir.file(name + "/codesign.txt"), "Executable=" + dir.file(name) + "\nIdentifier=" + id +
                                                "\nFormat=app bundle\n" + signature +
                                                "\nSealed Resources=none\n");
  }
  void mark(const std::string& name, const std::string& flag) { write(dir.file(name + "/" + flag), ""); }
  std::string check(const std::string& expected = "1.1.0") {
    // The scripts append to the log, so the previous run's calls have to go first. On the first
    // run there is nothing to remove, and the result is ignored.
    std::remove(dir.file("tools/log").c_str());
    auto r = check_bundle(dir.file("New.app"), dir.file("Running.app"), expected, tools);
    return r ? "ok" : r.error().to_string();
  }
  std::string log() const {
    std::ifstream in(dir.file("tools/log"));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  test_support::TempDir dir{"corvenzo-bundle"};
  Tools tools;
};

TEST_F(BundleCheck, APassingBundleGoesThroughEveryStep) {
  // "1.1" in the bundle is the expected "1.1.0".
  EXPECT_EQ(check(), "ok");
  // Comparing the whole log fixes both order and number of calls: the running copy's identifier,
  // the new one's identifier and version, its signature, the two `-dv` reads, and the assessment
  // last.
  EXPECT_EQ(log(),
            "plutil -extract CFBundleIdentifier raw -o - " + dir.file("Running.app/Contents/Info.plist") +
                "\nplutil -extract CFBundleIdentifier raw -o - " + dir.file("New.app/Contents/Info.plist") +
                "\nplutil -extract CFBundleShortVersionString raw -o - " +
                dir.file("New.app/Contents/Info.plist") +
                "\ncodesign --verify\ncodesign -dv\ncodesign -dv\nspctl --assess --type execute " +
                dir.file("New.app") + "\n");
}

TEST_F(BundleCheck, EachFailureWithItsText) {
  const std::string plist = dir.file("New.app/Contents/Info.plist");
  // `expected` is the version handed to `check`, and `error` is compared in full, so a change of
  // wording in the updater shows up here.
  const struct {
    std::string what;
    std::function<void(BundleCheck&)> arrange;
    std::string expected;
    std::string error;
  } cases[] = {
      {"no identifier", [](BundleCheck& t) { t.bundle("New.app", "", "1.1", "TeamIdentifier=ABCDE12345"); },
       "1.1.0", "CFBundleIdentifier mancante in " + plist},
      {"another application",
       [](BundleCheck& t) { t.bundle("New.app", "com.example.other", "1.1", "TeamIdentifier=ABCDE12345"); },
       "1.1.0", "il pacchetto contiene un'altra applicazione"},
      {"no version",
       [](BundleCheck& t) { t.bundle("New.app", "it.belvanti.quillpost", "", "TeamIdentifier=X"); }, "1.1.0",
       "CFBundleShortVersionString mancante in " + plist},
      {"another version",
       [](BundleCheck& t) {
         // 1.2 differs from the expected 1.1, and the message quotes the expected version as it
         // was given, not padded to 1.1.0.
         t.bundle("New.app", "it.belvanti.quillpost", "1.2", "TeamIdentifier=ABCDE12345");
       },
       "1.1", "il pacchetto contiene la versione 1.2, non 1.1"},
      {"bad signature", [](BundleCheck& t) { t.mark("New.app", "bad-signature"); }, "1.1.0",
       "firma del codice non valida"},
      {"running signature unreadable", [](BundleCheck& t) { t.mark("Running.app", "unreadable"); }, "1.1.0",
       "impossibile leggere la firma del codice"},
      {"new signature unreadable", [](BundleCheck& t) { t.mark("New.app", "unreadable"); }, "1.1.0",
       "impossibile leggere la firma del codice"},
      {"another team",
       [](BundleCheck& t) {
         // Identifier and version still match, so the check gets past the plist steps and stops at
         // the team.
         t.bundle("New.app", "it.belvanti.quillpost", "1.1", "TeamIdentifier=ZZZZZ99999");
       },
       "1.1.0", "il pacchetto è firmato da un altro sviluppatore"},
      {"no team",
       [](BundleCheck& t) { t.bundle("New.app", "it.belvanti.quillpost", "1.1", "TeamIdentifier=not set"); },
       "1.1.0", "il pacchetto è firmato da un altro sviluppatore"},
      {"rejected", [](BundleCheck& t) { t.mark("New.app", "rejected"); }, "1.1.0",
       "macOS non accetta il pacchetto (notarizzazione)"},
      {"no plutil", [](BundleCheck& t) { t.tools.plutil = t.dir.file("tools/missing"); }, "1.1.0",
       "No such file or directory: " + dir.file("tools/missing")},
  };
  for (const auto& c : cases) {
    // Removing the directories also removes flags such as `bad-signature`, which `bundle` would
    // leave behind to fail the following rows.
    std::filesystem::remove_all(dir.file("New.app"));
    std::filesystem::remove_all(dir.file("Running.app"));
    bundle("Running.app", "it.belvanti.quillpost", "1.0.1", "TeamIdentifier=ABCDE12345");
    bundle("New.app", "it.belvanti.quillpost", "1.1", "TeamIdentifier=ABCDE12345");
    // A row may repoint a tool in the fixture itself, as the missing plutil does, so the paths are
    // set anew each time.
    tools = Tools{dir.file("tools/plutil"), dir.file("tools/codesign"), dir.file("tools/spctl")};
    c.arrange(*this);
    EXPECT_EQ(check(c.expected), c.error) << c.what;
  }
}

TEST_F(BundleCheck, ARunningCopyWithoutTeamSkipsTheTeamAndTheAssessment) {
  // Three spellings count as no team: the words "not set", nothing, and blanks only.
  for (const char* line : {"TeamIdentifier=not set", "TeamIdentifier=", "TeamIdentifier=  "}) {
    bundle("Running.app", "it.belvanti.quillpost", "1.0.1", line);
    // Neither another team nor a rejection is looked at.
    bundle("New.app", "it.belvanti.quillpost", "1.1", "TeamIdentifier=ZZZZZ99999");
    mark("New.app", "rejected");
    EXPECT_EQ(check(), "ok") << line;
    EXPECT_EQ(log().find("spctl"), std::string::npos) << line;
    // Two `-dv` lines in a row would mean that the new bundle's team was read as well.
    EXPECT_EQ(log().find("codesign -dv\ncodesign -dv"), std::string::npos) << line;
  }
  // No TeamIdentifier line at all: none either.
  write(dir.file("Running.app/codesign.txt"), "Identifier=it.belvanti.quillpost\n");
  auto team = team_identifier(dir.file("Running.app"), tools);
  // The outer result says that the signature could be read; the empty optional inside says that it
  // named no team.
  ASSERT_TRUE(team);
  EXPECT_EQ(*team, std::nullopt);
  write(dir.file("Running.app/codesign.txt"), "TeamIdentifier=  T1  \nTeamIdentifier=T2\n");
  // The first of the two lines wins, and the blanks around its value are trimmed.
  EXPECT_EQ(team_identifier(dir.file("Running.app"), tools).value(), "T1");
}

TEST(ToolRun, StatusAndStandardError) {
  // With `sh -c`, the words after the command become `$0` and `$1`, so they do not change what the
  // script does.
  EXPECT_TRUE(run("/bin/sh", {"-c", "exit 0", "sh", "x"}));
  auto failed = run("/bin/sh", {"-c", "echo '  went wrong \xff ' >&2; echo out; exit 4", "sh", "x"});
  ASSERT_FALSE(failed);
  // The message is the program path and the trimmed standard error. Neither the standard output
  // nor the status 4 appears in it, and the byte 0xff, which is not valid UTF-8, becomes U+FFFD.
  EXPECT_EQ(failed.error().message(), "/bin/sh: went wrong \xEF\xBF\xBD");
  auto missing = run("/nonexistent/ditto", {"a", "b", "c", "d"});
  ASSERT_FALSE(missing);
  // The program never started, so the text is the system's own error followed by the path.
  EXPECT_EQ(missing.error().message(), "No such file or directory: /nonexistent/ditto");
  // Both outputs are drained together: a tool that writes more than a pipe holds to each does not stall.
  auto big = capture("/bin/sh", {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
  ASSERT_TRUE(big);
  // The script fills standard output completely before it writes to standard error. The exact
  // sizes show that nothing is cut off, and that zero bytes do not end the captured text.
  EXPECT_EQ(big->out.size(), 300000u);
  EXPECT_EQ(big->err.size(), 300000u);
}

}  // namespace
}  // namespace corvenzo::updater
