/*
 * Runs write_atomically on a real file system, where each test has its own temporary folder and
 * reads the target back after the call. Besides the contents, the tests look at file and folder
 * modes, error texts and the `.tmp` files that stay behind. Two of them put the writer in a forked
 * child, because a lowered file size limit or a SIGKILL would otherwise hit the test process
 * itself. After every failed or killed write over an existing target, that target must still hold
 * whole contents.
 */
#include "corvenzo/services/write_atomically.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using corvenzo::services::write_atomically;
using test_support::mode_of;
using test_support::read_file;
using test_support::temp_names;
using test_support::TempDir;

// Uses lstat, so a dangling symbolic link counts as existing. Every lstat failure, not only a
// missing entry, gives false.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(WriteAtomically, NewFileThenReplacement) {
  TempDir dir;
  const std::string path = dir.file("conf.json");
  ASSERT_TRUE(write_atomically(path, "first"));
  EXPECT_EQ(read_file(path), "first");
  EXPECT_EQ(mode_of(path), 0600u);
  // An existing file of looser mode is replaced by a private one.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(write_atomically(path, "second"));
  EXPECT_EQ(read_file(path), "second");
  EXPECT_EQ(mode_of(path), 0600u);
  // Empty contents are an ordinary replacement: the file must remain, with zero bytes in it.
  ASSERT_TRUE(write_atomically(path, ""));
  EXPECT_TRUE(exists(path));
  EXPECT_EQ(read_file(path), "");
  EXPECT_TRUE(temp_names(dir.path()).empty());
}

TEST(WriteAtomically, MissingFoldersAreCreatedPrivate) {
  TempDir dir;
  const std::string path = dir.file("a/b/file");
  ASSERT_TRUE(write_atomically(path, "x"));
  // Both levels were missing, so the private mode has to hold for each created folder, not just
  // the innermost.
  EXPECT_EQ(mode_of(dir.file("a")), 0700u);
  EXPECT_EQ(mode_of(dir.file("a/b")), 0700u);
  EXPECT_EQ(read_file(path), "x");
}

TEST(WriteAtomically, PathsWithoutFileNameAreRefused) {
  TempDir dir;
  // "/" has no last component and the other two end in "..", so none of them names a file. The
  // folder "made" does not exist beforehand, which lets the check after the loop show that the
  // refusal came before any folder was created.
  for (const std::string& path : {std::string("/"), dir.file("made/.."), dir.file("made/sub/..")}) {
    auto r = write_atomically(path, "x");
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().to_string(), "Private file path must have a filename") << path;
  }
  EXPECT_FALSE(exists(dir.file("made")));
}

TEST(WriteAtomically, FolderAtTargetFailsAtTheMove) {
  TempDir dir;
  const std::string path = dir.file("target");
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  { std::ofstream(dir.file("target/inside")) << "keep"; }
  auto r = write_atomically(path, "new");
  ASSERT_FALSE(r);
  // A regular file cannot be renamed over a folder, so the system reports an error. Only the start
  // of the suffix is matched, which leaves the number open.
  EXPECT_THAT(r.error().to_string(), ::testing::HasSubstr("(os error "));
  EXPECT_EQ(read_file(dir.file("target/inside")), "keep");
  EXPECT_TRUE(temp_names(dir.path()).empty());
}

TEST(WriteAtomically, UnsafeFolderIsRefusedAndNothingIsWritten) {
  TempDir dir;
  const std::string shared = dir.file("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  // mkdir applies the umask to its mode; the separate chmod guarantees that the folder really is
  // writable by others.
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  auto r = write_atomically(shared + "/f", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Database directory is writable by other users: " + shared);
  EXPECT_FALSE(exists(shared + "/f"));
}

TEST(WriteAtomically, NameExhaustionWithAnInjectedNameSource) {
  TempDir dir;
  const std::string path = dir.file("target");
  ASSERT_TRUE(write_atomically(path, "old"));
  { std::ofstream(dir.file(".tmpTAKEN0")) << ""; }
  int calls = 0;
  // The name source returns only the part after ".tmp", so "TAKEN0" collides with the file planted
  // above on every attempt.
  auto r = write_atomically(path, "new", [&]() -> base::Result<std::string> {
    ++calls;
    return std::string("TAKEN0");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "too many temporary files exist");
  // One name is asked for per attempt, and the attempts are bounded: a source that never yields a
  // free name ends in an error instead of an endless loop.
  EXPECT_EQ(calls, 65536);
  EXPECT_EQ(read_file(path), "old");

  // A name that is free on a later attempt is taken.
  calls = 0;
  // Calls 1 and 2 return the occupied name and call 3 returns "FREE00", so the write succeeds on
  // its third attempt.
  ASSERT_TRUE(write_atomically(path, "new", [&]() -> base::Result<std::string> {
    return std::string(++calls < 3 ? "TAKEN0" : "FREE00");
  }));
  EXPECT_EQ(read_file(path), "new");
  // `.tmpFREE00` is gone because it became the target. The planted file stays, since the writer
  // must not delete a temporary file it did not create.
  EXPECT_EQ(temp_names(dir.path()), std::vector<std::string>{".tmpTAKEN0"});
}

// Runs `body` in a child; what it writes to the pipe comes back.
template <class F>
std::string in_child(F body, int* status_out) {
  int fds[2];
  // On this path `status_out` is not written, so the caller has to initialise it; the returned
  // text then fails the caller's comparison.
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // Test assertions made in the child would not reach the parent's results, so `body` reports
    // its outcome as text.
    std::string out = body();
    (void)!::write(fds[1], out.data(), out.size());
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or be flushed a second time.
    _exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[512];
  // The read ends only when no write end is open any more, which is why the parent closes its own
  // copy first. Reaping comes after the loop, so a child blocked on a full pipe can still finish.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  ::waitpid(child, status_out, 0);
  return got;
}

TEST(WriteAtomically, FailingWriteNamesTheTemporaryFile) {
  TempDir dir;
  const std::string path = dir.file("big");
  ASSERT_TRUE(write_atomically(path, "old"));
  int status = 0;
  std::string error = in_child(
      [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit of 4096 bytes is far below the 100000 to be written. With SIGXFSZ ignored,
        // crossing it makes the write fail with an error instead of killing the child. The limit
        // covers files, not the pipe that carries the result back.
        struct rlimit limit = {4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
        auto r = write_atomically(path, std::string(100000, 'z'));
        return r ? std::string("succeeded") : r.error().to_string();
      },
      &status);
  ASSERT_TRUE(WIFEXITED(status));
  // The path in the message is that of the temporary file, ".tmp" plus six letters or digits, and
  // not that of the target.
  EXPECT_THAT(error, ::testing::MatchesRegex("File too large \\(os error 27\\) at path " + dir.path() +
                                             "/\\.tmp[A-Za-z0-9]{6}"));
  EXPECT_EQ(read_file(path), "old");
  EXPECT_TRUE(temp_names(dir.path()).empty());
}

// A writer killed at any moment leaves the target holding one of the contents whole. Only a kill can leave
// a temporary file behind.
TEST(WriteAtomically, KilledWriterNeverLeavesAPartialTarget) {
  TempDir dir;
  const std::string path = dir.file("state");
  // The two contents differ in both length and letter, so a truncated file or a mixture of them
  // equals neither.
  const std::string contents[2] = {std::string(1 << 20, 'a'), std::string(700000, 'b')};
  ASSERT_TRUE(write_atomically(path, contents[0]));
  // Kills spread over about three replacements: some land in the middle of one, some between two.
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(write_atomically(path, contents[i % 2]));
  const auto one_write =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started) / 4;
  // The unit is microseconds. If one write takes 2000, the delays range from 0 to 6100; the added
  // 100 keeps the range open even when the measured time rounds to 0.
  std::uniform_int_distribution<int64_t> delay(0, 3 * one_write.count() + 100);
  // The fixed seed repeats the same generator sequence on each run, although the delays still
  // scale with the measured write time.
  std::mt19937 random(12345);
  int seen_second = 0;
  for (int round = 0; round < 200; ++round) {
    // The child sends one byte through this pipe once it runs, so the delay is counted from there
    // and not from the fork.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      (void)!::write(ready[1], "r", 1);
      // Even rounds start with contents[0] and odd rounds with contents[1]. The loop has no normal
      // end: a failed write exits with 1, which the parent tells apart from the kill through
      // WIFSIGNALED.
      for (unsigned i = static_cast<unsigned>(round);; ++i)
        if (!write_atomically(path, contents[i % 2])) _exit(1);
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(delay(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    // The child is reaped before the target is read, so no writer is still at work during the
    // checks.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the writer failed";
    const std::string now = read_file(path);
    ASSERT_TRUE(now == contents[0] || now == contents[1])
        << "round " << round << ": " << now.size() << " bytes";
    EXPECT_EQ(mode_of(path), 0600u);
    if (now == contents[1]) ++seen_second;
  }
  // How often the kill fell after a finished replacement, and how many writes it cut short.
  RecordProperty("second_content_rounds", seen_second);
  // Neither figure is asserted, because both depend on where the kills happened to land.
  RecordProperty("temporaries_left", static_cast<int>(temp_names(dir.path()).size()));
}

}  // namespace
