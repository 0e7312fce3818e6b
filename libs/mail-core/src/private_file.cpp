// The private-file rules: which folders may hold a private file and which files count as private.

#include "mail_core/private_file.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "mail_core/private_acl_macos.hpp"

namespace mail_core::private_file {

namespace {

bool has_nul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

// mkdir -p with mode 0700 on every level it makes.
int make_directories(const std::string& dir) {
  if (::mkdir(dir.c_str(), kDirectoryMode) == 0) return 0;
  int err = errno;
  if (err == ENOENT) {
    std::string parent = parent_directory(dir);
    if (parent != dir && file_name(dir)) {
      if (int e = make_directories(parent); e != 0) return e;
      if (::mkdir(dir.c_str(), kDirectoryMode) == 0) return 0;
      err = errno;
    }
  }
  if (err == EEXIST) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return EEXIST;
  }
  return err;
}

// The parent of a canonical (absolute, resolved) folder; empty after the root.
std::string canonical_parent(const std::string& dir) {
  if (dir == "/") return {};
  size_t slash = dir.rfind('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return dir.substr(0, slash);
}

}  // namespace

Result<void> prepare_parent(std::string_view path) {
  if (has_nul(path)) return fail(nul_in_path_error());
  if (!file_name(path)) return fail("Private file path must have a filename");
  const std::string dir = parent_directory(path);

  struct stat st;
  const bool existed = ::stat(dir.c_str(), &st) == 0;
  // An existing folder needs no creation attempt; anything else at the path is left to mkdir to report.
  if (!existed || !S_ISDIR(st.st_mode)) {
    if (int err = make_directories(dir); err != 0) return fail(system_error(err));
  }
  // A folder made here starts without inherited grants; one that was there keeps its ACL and is only vetted.
  if (!existed) {
    if (auto r = private_acl_macos::clear(dir); !r) return r;
  }

  char* resolved = ::realpath(dir.c_str(), nullptr);
  if (!resolved) return fail(system_error(errno));
  const std::string canonical(resolved);
  std::free(resolved);

  const uid_t me = ::geteuid();
  for (std::string current = canonical; !current.empty(); current = canonical_parent(current)) {
#if defined(__APPLE__)
    if (auto r = private_acl_macos::check_directory(current, current == canonical); !r) return r;
#endif
    // Elsewhere the ACL check is only this status call (the mode bits tell the whole story), made once.
    if (::stat(current.c_str(), &st) != 0) return fail(system_error(errno));
    if (st.st_uid != 0 && st.st_uid != me)
      return fail("Private directory is owned by another user: " + current);
    if ((st.st_mode & kGroupOtherWrite) != 0 && (st.st_mode & kStickyBit) == 0)
      return fail("Database directory is writable by other users: " + current);
  }
  return {};
}

Result<void> validate_existing(std::string_view path) {
  if (has_nul(path)) return fail(nul_in_path_error());
  const std::string p(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return fail(system_error(errno));
  if (!S_ISREG(st.st_mode)) return fail("Private path must be a regular file: " + p);
  if (st.st_nlink != 1 || st.st_uid != ::geteuid())
    return fail("Private file must belong to this user and have a single link: " + p);
  return {};
}

Result<void> restrict_existing(std::string_view path) {
  if (auto r = validate_existing(path); !r) return r;
  const std::string p(path);
  // Not following a link: should the vetted file be swapped for a symbolic link meanwhile, the change of mode
  // fails instead of landing on whatever the link points to.
  while (::fchmodat(AT_FDCWD, p.c_str(), kFileMode, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == EINTR) continue;
    if (errno != EOPNOTSUPP) return fail(system_error(errno));
    // glibc answers EOPNOTSUPP for a symbolic link, and also for any file when /proc is not mounted; only in
    // the second case is the plain call safe to make.
    if (auto r = validate_existing(p); !r) return r;
    while (::chmod(p.c_str(), kFileMode) != 0) {
      if (errno == EINTR) continue;
      return fail(system_error(errno));
    }
    break;
  }
  return private_acl_macos::clear(p);
}

Result<void> prepare(std::string_view path) {
  if (has_nul(path)) return fail(nul_in_path_error());
  if (auto r = prepare_parent(path); !r) return r;
  const std::string p(path);

  struct stat st;
  if (::stat(p.c_str(), &st) != 0) {
    // Created under a temporary name and moved in without replacing: of two processes preparing the same
    // archive at once, the first to move its file in wins and the other takes that file as it is.
    auto temp = TempFile::create(parent_directory(p));
    if (!temp) return fail(temp.error());
    if (auto r = temp->close(); !r) return r;
    int err = temp->move_to(p, false);
    if (err != 0 && err != EEXIST) return fail(system_error(err));
  }

  for (const std::string& candidate : {p, p + "-wal", p + "-shm"}) {
    if (::lstat(candidate.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return fail(system_error(errno));
    }
    if (auto r = restrict_existing(candidate); !r) return r;
  }
  return {};
}

std::optional<std::string> home_from_user_database() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    int err = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
    return std::string(found->pw_dir);
  }
}

}  // namespace mail_core::private_file
