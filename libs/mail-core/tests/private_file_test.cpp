/*
 * Exercises the private file functions against real folders, links, pipes and processes. The tests
 * go from splitting a path, through vetting and creating its folders, to checking, creating and
 * replacing the file itself, and end with reading a stream up to a limit. Most build a small scene
 * in a temporary folder, make one call, then compare the exact message and the modes left on disk.
 * Several scenes hand files or folders to another user, so the process must be allowed to change
 * owners. Races and system call filters run in forked children, which report back through their
 * exit status.
 */
#include "mail_core/private_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#ifdef __linux__
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"

namespace pf = mail_core::private_file;

namespace {

constexpr uid_t kNobody = 65534;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The mode is set after the write because the umask would trim it at creation. A failing ASSERT
// only leaves this helper; the calling test is marked as failed but runs on.
void write_file(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << content;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Reads the entry itself, so for a symlink it gives the link's own mode. A missing path gives 0,
// which matches none of the modes expected in the tests.
mode_t mode_of(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A symlink counts as existing even when its target is gone, since lstat does not follow it.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

using test_support::temp_names;

// mkdir applies the umask, which could quietly turn 0775 into 0755, so the wanted mode is set by a
// separate chmod. Changing the owner to someone else needs privileges.
void make_dir(const std::string& path, mode_t mode, uid_t owner = 0) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  ASSERT_EQ(::chown(path.c_str(), owner, 0), 0);
}

std::string message_of(const base::Result<void>& r) {
  return r ? std::string("ok") : r.error().message();
}

// A fresh folder of our own under the system's temporary folder, held by its canonical path.
class PrivateFileTest : public ::testing::Test {
 protected:
  // Joins by text only: a ".." in rel stays in the path and reaches the function under test.
  std::string at(const std::string& rel) const { return base_ + "/" + rel; }
  test_support::TempDir dir_{"private-file"};
  // Must stay declared after dir_: members are built in order of declaration, and this one reads
  // the path from dir_.
  const std::string base_ = dir_.path();
};

// ---------------------------------------------------------------------------------------------------------

TEST(PrivateFilePaths, LexicalPieces) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
    std::string parent;
  };
  // Only the text counts, nothing is looked up on disk. A trailing slash or "/." is dropped, so
  // "a/b/." still names b. A final ".." is not resolved: it gives no name, and "a/.." has the
  // parent a. Where no folder part is left, the parent is ".".
  const Case cases[] = {
      {"mail.sqlite", "mail.sqlite", "."},
      {"/tmp/a/mail.sqlite", "mail.sqlite", "/tmp/a"},
      {"/mail.sqlite", "mail.sqlite", "/"},
      {"a//b", "b", "a"},
      {"a/b/", "b", "a"},
      {"a/b/.", "b", "a"},
      {"./x", "x", "."},
      {"a/..", std::nullopt, "a"},
      {"..", std::nullopt, "."},
      {"/", std::nullopt, "."},
      {"//", std::nullopt, "."},
      {".", std::nullopt, "."},
      {"", std::nullopt, "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pf::file_name(c.path), c.name) << c.path;
    EXPECT_EQ(pf::parent_directory(c.path), c.parent) << c.path;
  }
}

// ---------------------------------------------------------------------------------------------------------
// prepare_parent

TEST_F(PrivateFileTest, CreatesMissingFoldersPrivate) {
  ASSERT_TRUE(pf::prepare_parent(at("a/b/c/file")));
  for (const char* dir : {"a", "a/b", "a/b/c"})
    EXPECT_EQ(mode_of(at(dir)), 0700u) << dir;
  // Only the folders are made; the file itself is left to the caller.
  EXPECT_FALSE(exists(at("a/b/c/file")));
}

TEST_F(PrivateFileTest, RefusesPathsWithoutFileName) {
  for (std::string path : {std::string(""), std::string("/"), at("x/y/.."), std::string(".")}) {
    EXPECT_EQ(message_of(pf::prepare_parent(path)), "Private file path must have a filename") << path;
  }
  // The refused path x/y/.. must fail before any folder is made on its behalf.
  EXPECT_FALSE(exists(at("x")));
  // A C call would stop at the NUL and see only the path ending in "n". The refusal has to come
  // before that, so no folder "n" may appear. The NUL is added as a counted string because a plain
  // literal would end at it.
  auto r = pf::prepare_parent(at("n") + std::string(1, '\0') + "/file");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), pf::nul_in_path_error());
  EXPECT_FALSE(exists(at("n")));
}

TEST_F(PrivateFileTest, BareFileNameUsesCurrentFolder) {
  // With a null buffer getcwd allocates the result, hence the free further down.
  char* old = ::getcwd(nullptr, 0);
  make_dir(at("cwd"), 0700);
  ASSERT_EQ(::chdir(at("cwd").c_str()), 0);
  // Both results are kept and judged only after the old folder is restored, because the working
  // folder is shared by the whole process.
  auto ok = pf::prepare("mail.sqlite");
  // The same folder turns group-writable between the two calls, so the first has to succeed and
  // the second has to be refused.
  ASSERT_EQ(::chmod(at("cwd").c_str(), 0770), 0);
  auto refused = pf::prepare_parent("mail.sqlite");
  ASSERT_EQ(::chdir(old), 0);
  std::free(old);
  EXPECT_TRUE(ok) << message_of(ok);
  EXPECT_EQ(mode_of(at("cwd/mail.sqlite")), 0600u);
  // The current folder is vetted by its canonical path.
  EXPECT_EQ(message_of(refused), "Database directory is writable by other users: " + at("cwd"));
}

TEST_F(PrivateFileTest, FolderChainRules) {
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
    std::string expected;  // "ok" or the message before the folder's path
  };
  // Writable by others is accepted only with the sticky bit, as on a shared temporary folder,
  // where users cannot remove or rename each other's entries. The bit does not help when the
  // folder belongs to another user.
  const Case cases[] = {
      {"root-0755", 0755, 0, "ok"},
      {"mine-0700", 0700, 0, "ok"},
      {"shared-sticky", 01777, 0, "ok"},
      {"group-writable", 0775, 0, "Database directory is writable by other users: "},
      {"other-writable", 0757, 0, "Database directory is writable by other users: "},
      {"foreign-0755", 0755, kNobody, "Private directory is owned by another user: "},
      // The owner is looked at before the mode.
      {"foreign-0777", 0777, kNobody, "Private directory is owned by another user: "},
      {"foreign-sticky", 01777, kNobody, "Private directory is owned by another user: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = at(c.name);
    make_dir(dir, c.mode, c.owner);
    // The rules hold for the file's own folder and for any folder further up the chain.
    for (const std::string& file : {dir + "/file", dir + "/below/file"}) {
      auto r = pf::prepare_parent(file);
      // The message ends with the folder at fault, even when the file would sit one level further
      // down in "below".
      EXPECT_EQ(message_of(r), c.expected == "ok" ? "ok" : c.expected + dir) << file;
    }
  }
}

TEST_F(PrivateFileTest, SymlinkedFolderIsVettedWhereItLeads) {
  make_dir(at("real"), 0700);
  make_dir(at("loose"), 0775);
  ASSERT_EQ(::symlink(at("real").c_str(), at("to-real").c_str()), 0);
  ASSERT_EQ(::symlink(at("loose").c_str(), at("to-loose").c_str()), 0);
  EXPECT_TRUE(pf::prepare_parent(at("to-real/file")));
  // The message names the real folder, not the link that was passed in.
  EXPECT_EQ(message_of(pf::prepare_parent(at("to-loose/file"))),
            "Database directory is writable by other users: " + at("loose"));
  // A link further up the chain leads the walk the same way.
  make_dir(at("loose/inner"), 0700);
  EXPECT_EQ(message_of(pf::prepare_parent(at("to-loose/inner/file"))),
            "Database directory is writable by other users: " + at("loose"));
}

TEST_F(PrivateFileTest, ParentThatIsAFileFails) {
  write_file(at("plain"), "x");
  auto r = pf::prepare_parent(at("plain/file"));
  ASSERT_FALSE(r);
  // The name wanted for the folder is already taken by a file, and that system error comes back as
  // it is, without a message of its own.
  EXPECT_EQ(r.error(), pf::system_error(EEXIST));
}

// ---------------------------------------------------------------------------------------------------------
// validate_existing and restrict_existing

TEST_F(PrivateFileTest, ValidateExistingTable) {
  write_file(at("good"), "data");
  ASSERT_EQ(::symlink(at("good").c_str(), at("symlink").c_str()), 0);
  make_dir(at("folder"), 0700);
  // Nobody writes to this fifo, so a check that simply opened it for reading would hang here.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  write_file(at("linked"), "data");
  // After this both names have a link count of 2, so each of them is refused, not just the newer
  // one.
  ASSERT_EQ(::link(at("linked").c_str(), at("linked-2").c_str()), 0);
  write_file(at("foreign"), "data", 0600);
  ASSERT_EQ(::chown(at("foreign").c_str(), kNobody, kNobody), 0);

  const std::string regular = "Private path must be a regular file: ";
  const std::string single = "Private file must belong to this user and have a single link: ";
  struct Case {
    std::string name;
    std::string expected;
  };
  // "good" has mode 0644 and still passes: validation looks at type, owner and links, while
  // tightening the mode is left to restrict_existing.
  const Case cases[] = {
      {"good", "ok"},     {"symlink", regular}, {"folder", regular}, {"fifo", regular},
      {"linked", single}, {"linked-2", single}, {"foreign", single},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(pf::validate_existing(at(c.name))),
              c.expected == "ok" ? "ok" : c.expected + at(c.name))
        << c.name;
  }
  auto missing = pf::validate_existing(at("missing"));
  ASSERT_FALSE(missing);
  // A missing file comes back as plain ENOENT, so it can be told apart from a file that is there
  // but unacceptable.
  EXPECT_EQ(missing.error(), pf::system_error(ENOENT));
}

TEST_F(PrivateFileTest, RestrictExistingSetsModeAndNeverFollowsLinks) {
  write_file(at("file"), "data", 0664);
  ASSERT_TRUE(pf::restrict_existing(at("file")));
  EXPECT_EQ(mode_of(at("file")), 0600u);

  write_file(at("target"), "data", 0644);
  ASSERT_EQ(::symlink(at("target").c_str(), at("link").c_str()), 0);
  EXPECT_FALSE(pf::restrict_existing(at("link")));
  // A plain chmod follows links and would have set the target to 0600, so its mode is checked as
  // well as the refusal.
  EXPECT_EQ(mode_of(at("target")), 0644u);
}

// ---------------------------------------------------------------------------------------------------------
// prepare

TEST_F(PrivateFileTest, PrepareCreatesEmptyPrivateFile) {
  const std::string path = at("data/mail.sqlite");
  ASSERT_TRUE(pf::prepare(path));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(read_file(path), "");
  EXPECT_EQ(mode_of(at("data")), 0700u);
  // No temporary name may be left beside the new file.
  EXPECT_TRUE(temp_names(at("data")).empty());
  // Again on the existing file: nothing changes.
  ASSERT_TRUE(pf::prepare(path));
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(PrivateFileTest, PrepareRestrictsFileAndCompanions) {
  const std::string path = at("mail.sqlite");
  write_file(path, "archive", 0644);
  write_file(path + "-wal", "log", 0666);
  ASSERT_TRUE(pf::prepare(path));
  // An existing archive only has its mode tightened; its content stays.
  EXPECT_EQ(read_file(path), "archive");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path + "-wal"), 0600u);
  // A companion that is missing is no error and is not created.
  EXPECT_FALSE(exists(path + "-shm"));
}

TEST_F(PrivateFileTest, PrepareFailsOnCompanionThatIsALink) {
  const std::string path = at("mail.sqlite");
  write_file(path, "archive", 0644);
  write_file(at("elsewhere"), "x", 0644);
  ASSERT_EQ(::symlink(at("elsewhere").c_str(), (path + "-shm").c_str()), 0);
  EXPECT_EQ(message_of(pf::prepare(path)), "Private path must be a regular file: " + path + "-shm");
  EXPECT_EQ(mode_of(path), 0600u);  // what was done before stays done
  EXPECT_EQ(mode_of(at("elsewhere")), 0644u);
}

TEST_F(PrivateFileTest, PrepareRefusesForeignOrLinkedArchive) {
  write_file(at("foreign.sqlite"), "", 0644);
  ASSERT_EQ(::chown(at("foreign.sqlite").c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(message_of(pf::prepare(at("foreign.sqlite"))),
            "Private file must belong to this user and have a single link: " + at("foreign.sqlite"));
  // Still 0644, so the owner is checked before the mode is touched.
  EXPECT_EQ(mode_of(at("foreign.sqlite")), 0644u);

  write_file(at("target.sqlite"), "", 0644);
  // The target would pass on its own; it is the link as the archive's name that is refused.
  ASSERT_EQ(::symlink(at("target.sqlite").c_str(), at("link.sqlite").c_str()), 0);
  EXPECT_EQ(message_of(pf::prepare(at("link.sqlite"))),
            "Private path must be a regular file: " + at("link.sqlite"));
}

// Two processes prepare the same missing archive at the same moment, many times over: both must succeed and
// leave one empty private file and no temporary file.
TEST_F(PrivateFileTest, TwoProcessesPrepareTheSameFile) {
  for (int round = 0; round < 40; ++round) {
    // Each round has a folder that does not exist yet, so the two processes race to create the
    // folder as well as the file.
    const std::string dir = at("race" + std::to_string(round));
    const std::string path = dir + "/mail.sqlite";
    // Starting gate: both children block reading from the pipe and are let go together when the
    // last write end closes. Each child closes its own copy of the write end first, or its read
    // would never return.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    pid_t children[2];
    for (pid_t& child : children) {
      child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(gate[1]);
        char c;
        (void)::read(gate[0], &c, 1);  // returns when the parent closes its end
        // _exit ends the child here, so it neither runs on into the parent's part of the test nor
        // flushes output buffers copied by the fork.
        _exit(pf::prepare(path) ? 0 : 1);
      }
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // WIFEXITED comes first because a child killed by a signal has no exit status to read.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(read_file(path), "");
    EXPECT_TRUE(temp_names(dir).empty()) << "round " << round;
  }
}

// ---------------------------------------------------------------------------------------------------------
// replace_atomically

TEST_F(PrivateFileTest, ReplaceAtomicallyWritesPrivateFile) {
  const std::string path = at("conf/settings.json");
  ASSERT_TRUE(pf::replace_atomically(path, "first"));
  ASSERT_TRUE(pf::replace_atomically(path, "second"));
  // The second call replaces the content rather than adding to it, and the missing folder conf was
  // made by the first.
  EXPECT_EQ(read_file(path), "second");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(at("conf")), 0700u);
  EXPECT_TRUE(temp_names(at("conf")).empty());
}

TEST_F(PrivateFileTest, ReplaceAtomicallyFailedRenameLeavesNoTemporaryFile) {
  // A non-empty folder where the file should be: the rename cannot replace it.
  make_dir(at("target"), 0700);
  write_file(at("target/inside"), "keep");
  auto r = pf::replace_atomically(at("target"), "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(at("target/inside")), "keep");
  // The target's parent is base_ here, so a leftover temporary file is looked for there and not
  // inside the target.
  EXPECT_TRUE(temp_names(base_).empty());
}

// Concurrent writers of one file: the file always holds one writer's whole content.
TEST_F(PrivateFileTest, ConcurrentReplacementsNeverMix) {
  const std::string path = at("shared.json");
  // Different letters and lengths make a mix visible: b written over a in place would leave 150000
  // b followed by 50000 a.
  const std::string contents[2] = {std::string(200000, 'a'), std::string(150000, 'b')};
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    children[i] = ::fork();
    ASSERT_GE(children[i], 0);
    if (children[i] == 0) {
      for (int n = 0; n < 20; ++n)
        if (!pf::replace_atomically(path, contents[i])) _exit(1);
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Which writer came last is open, so either whole content is right.
  const std::string final_content = read_file(path);
  EXPECT_TRUE(final_content == contents[0] || final_content == contents[1]);
  EXPECT_TRUE(temp_names(base_).empty());
}

TEST_F(PrivateFileTest, NoReplaceRenameKeepsExistingFile) {
  write_file(at("from"), "new");
  write_file(at("to"), "old");
  // The result is the errno value itself, with 0 for success.
  EXPECT_EQ(pf::fs::rename_noreplace(at("from"), at("to")), EEXIST);
  EXPECT_EQ(read_file(at("to")), "old");
  // This can only work if the refused rename before it left the source in place.
  EXPECT_EQ(pf::fs::rename_noreplace(at("from"), at("fresh")), 0);
  EXPECT_EQ(read_file(at("fresh")), "new");
  EXPECT_FALSE(exists(at("from")));
}

#ifdef __linux__
// File systems without the no-replace rename answer EINVAL; the hard-link way must keep the same promise.
TEST_F(PrivateFileTest, NoReplaceFallbackWhereTheRenameIsNotOffered) {
  write_file(at("from"), "new");
  write_file(at("to"), "old");
  const std::string base = base_;
  // A system call filter cannot be taken off again, so it is installed in a child and the test
  // process stays unrestricted.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Loads the system call number and compares it with renameat2. On a match the next statement
    // answers EINVAL; otherwise one statement is skipped and the call is allowed.
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Without extra privileges the kernel accepts a filter only after no_new_privs is set, so the
    // order matters. Exit status 77 means that filters cannot be used here and turns into a skip.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
      _exit(77);
    // The exit statuses 1 to 3 tell which step failed, since a gtest failure in the child would
    // not reach the parent.
    if (pf::fs::rename_noreplace(base + "/from", base + "/to") != EEXIST) _exit(1);
    if (pf::fs::rename_noreplace(base + "/from", base + "/fresh") != 0) _exit(2);
    if (!pf::prepare(base + "/db/mail.sqlite")) _exit(3);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "system call filters are not available";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(at("to")), "old");
  EXPECT_EQ(read_file(at("fresh")), "new");
  EXPECT_FALSE(exists(at("from")));
  struct stat st;
  ASSERT_EQ(::stat(at("db/mail.sqlite").c_str(), &st), 0);
  // The hard-link way gives the file two names for a moment. If the temporary one stayed, the
  // count would be 2 and validate_existing would refuse the file.
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_TRUE(temp_names(at("db")).empty());
}
#endif

// ---------------------------------------------------------------------------------------------------------
// read_capped

// A stream that gives no size grows its buffer as it goes and still stops one byte past the limit.
TEST(ReadCapped, StreamsWithoutASizeStopPastTheLimit) {
  // The writer meets a closed pipe when the read stops early; that must be an error for it, not a signal.
  auto* previous = ::signal(SIGPIPE, SIG_IGN);
  struct Case {
    size_t written;
    uint64_t limit;
    size_t expected;
  };
  // A result one byte longer than the limit tells the caller that there was more: limit 200000
  // gives 200001 bytes, while exactly 300000 of 300000 gives no extra byte. With UINT64_MAX, limit
  // + 1 would wrap to 0, yet the whole stream must still arrive.
  const Case cases[] = {
      {300000, 200000, 200001}, {300000, UINT64_MAX, 300000}, {300000, 300000, 300000}, {0, 0, 0}, {5, 0, 1},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string content(c.written, '\0');
    // The pattern repeats every 251 bytes, which does not divide usual block sizes: 4096 leaves a
    // rest of 80. A lost, doubled or swapped block therefore shows up in the comparison.
    for (size_t i = 0; i < content.size(); ++i)
      content[i] = static_cast<char>(i % 251);
    // A pipe holds far less than 300000 bytes, so writing from the same thread before reading
    // would block for good.
    std::thread writer([&] {
      size_t done = 0;
      while (done < content.size()) {
        ssize_t n = ::write(fds[1], content.data() + done, content.size() - done);
        if (n <= 0) break;  // the reader stopped early and closed its end
        done += static_cast<size_t>(n);
      }
      ::close(fds[1]);
    });
    auto r = pf::read_capped(fds[0], c.limit);
    ::close(fds[0]);
    // The read end has to be closed before this join. A writer stuck on a full pipe only wakes up
    // with an error once no reader is left.
    writer.join();
    // Judged only after the join: a failing ASSERT returns at once, and destroying a thread that
    // is not joined ends the program.
    ASSERT_TRUE(r) << c.limit;
    EXPECT_EQ(r->size(), c.expected) << c.limit;
    EXPECT_EQ(*r, content.substr(0, c.expected)) << c.limit;
  }
  ::signal(SIGPIPE, previous);
}

}  // namespace
