// The file-system layer of the private-file rules: paths read lexically, system errors, the calls that differ
// between Linux and macOS, and the temporary file from which private files are put in place.

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "mail_core/private_acl_macos.hpp"
#include "mail_core/private_file.hpp"

namespace mail_core::private_file {

// ---------------------------------------------------------------------------------------------------------
// Paths

namespace {

struct Split {
  bool has_last = false;
  std::string_view last;
  // Everything before the last component, separators included ("a//" for "a//b").
  std::string_view before;
};

Split split_last(std::string_view p) {
  size_t end = p.size();
  for (;;) {
    while (end > 1 && p[end - 1] == '/')
      --end;
    if (end >= 2 && p[end - 1] == '.' && p[end - 2] == '/') {
      --end;
      continue;
    }
    break;
  }
  std::string_view head = p.substr(0, end);
  if (head.empty() || head == "/" || head == ".") return {};
  size_t slash = head.rfind('/');
  if (slash == std::string_view::npos) return {true, head, {}};
  return {true, head.substr(slash + 1), head.substr(0, slash + 1)};
}

}  // namespace

std::optional<std::string> file_name(std::string_view path) {
  Split s = split_last(path);
  if (!s.has_last || s.last == "..") return std::nullopt;
  return std::string(s.last);
}

std::string parent_directory(std::string_view path) {
  Split s = split_last(path);
  if (!s.has_last || s.before.empty()) return ".";
  std::string_view before = s.before;
  while (before.size() > 1 && before.back() == '/')
    before.remove_suffix(1);
  return std::string(before);
}

std::string join(std::string_view directory, std::string_view name) {
  std::string out(directory);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

bool same_path(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // An absolute path and a relative one never name the same place lexically.
  if (a.starts_with('/') != b.starts_with('/')) return false;
  auto next = [](std::string_view& rest) -> std::optional<std::string_view> {
    for (;;) {
      while (rest.starts_with('/'))
        rest.remove_prefix(1);
      if (rest.empty()) return std::nullopt;
      const size_t end = std::min(rest.find('/'), rest.size());
      std::string_view part = rest.substr(0, end);
      rest.remove_prefix(end);
      if (part != ".") return part;
    }
  };
  for (;;) {
    auto x = next(a);
    auto y = next(b);
    if (x != y) return false;
    if (!x) return true;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Errors

Error system_error(int err) {
  return Error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

Error nul_in_path_error() {
  return Error("path contains a NUL byte");
}

// ---------------------------------------------------------------------------------------------------------
// Platform calls

namespace fs {

namespace {

// Where the no-replace rename is not offered (older kernels, some network and FUSE file systems), a hard
// link fails on an existing name just the same; the temporary name is dropped afterwards.
int link_then_unlink(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) return errno;
  return 0;
}

}  // namespace

int rename_noreplace(const std::string& from, const std::string& to) {
#if defined(__APPLE__)
  if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return 0;
  const int err = errno;
  if (err != ENOTSUP && err != EINVAL) return err;
  return link_then_unlink(from, to);
#elif defined(__linux__)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  return link_then_unlink(from, to);
#else
  return link_then_unlink(from, to);
#endif
}

Result<void> full_sync(int fd) {
#if defined(__APPLE__)
  // fsync only reaches the drive's cache on macOS; F_FULLFSYNC asks the drive to write it out. File systems
  // that cannot do it refuse it, and then fsync is the best there is.
  for (;;) {
    if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
    if (errno != EINTR) break;
  }
#endif
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    return fail(system_error(errno));
  }
  return {};
}

Result<void> sync_directory(const std::string& directory) {
  if (directory.find('\0') != std::string::npos) return fail(nul_in_path_error());
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(system_error(errno));
  auto r = full_sync(fd);
  ::close(fd);
  // Some file systems cannot flush a folder and say so with EINVAL; their renames are as durable as they get.
  if (!r && r.error() == system_error(EINVAL)) return {};
  return r;
}

}  // namespace fs

// ---------------------------------------------------------------------------------------------------------
// Temporary files

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
Result<std::string> random_suffix() {
  std::string out;
  unsigned char bytes[32];
  while (out.size() < kTempRandomChars) {
    if (::getentropy(bytes, sizeof bytes) != 0) return fail(system_error(errno));
    for (unsigned char b : bytes) {
      // 248 = 4 * 62: taking only bytes below it keeps every character equally likely.
      if (b >= 248) continue;
      out.push_back(kAlphabet[b % kAlphabet.size()]);
      if (out.size() == kTempRandomChars) break;
    }
  }
  return out;
}

}  // namespace

Result<TempFile> TempFile::create(std::string_view directory) {
  return create(directory, random_suffix);
}

Result<TempFile> TempFile::create(std::string_view directory, const NameSource& names) {
  if (directory.find('\0') != std::string_view::npos) return fail(nul_in_path_error());
  for (int attempt = 0; attempt < kTempNameAttempts;) {
    auto suffix = names();
    if (!suffix) return fail(suffix.error());
    std::string name = std::string(kTempPrefix) + *suffix;
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
      return fail(system_error(EINVAL));
    std::string path = directory == "." ? name : join(directory, name);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd >= 0) return TempFile(std::move(path), fd);
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EEXIST) return fail(system_error(err));
    ++attempt;
  }
  return fail("too many temporary files exist");
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), owned_(other.owned_) {
  other.fd_ = -1;
  other.owned_ = false;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    owned_ = other.owned_;
    other.fd_ = -1;
    other.owned_ = false;
  }
  return *this;
}

TempFile::~TempFile() {
  discard();
}

void TempFile::discard() {
  if (owned_) ::unlink(path_.c_str());
  owned_ = false;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<void> TempFile::write_all(std::string_view data) {
  if (fd_ < 0) return fail(system_error(EBADF));
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), std::min(data.size(), kMaxWriteChunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error(errno));
    }
    if (n == 0) return fail("failed to write whole buffer");
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> TempFile::sync() {
  if (fd_ < 0) return fail(system_error(EBADF));
  return fs::full_sync(fd_);
}

Result<void> TempFile::close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  // The descriptor is gone whatever close answers; EINTR does not mean it can be closed again.
  if (::close(fd) != 0 && errno != EINTR) return fail(system_error(errno));
  return {};
}

int TempFile::move_to(std::string_view target, bool replace) {
  if (!owned_) return ENOENT;
  if (target.find('\0') != std::string_view::npos) return EINVAL;
  std::string to(target);
  int err = 0;
  if (replace) {
    if (::rename(path_.c_str(), to.c_str()) != 0) err = errno;
  } else {
    err = fs::rename_noreplace(path_, to);
  }
  if (err == 0) owned_ = false;
  return err;
}

// ---------------------------------------------------------------------------------------------------------
// Whole-file replacement

Result<void> replace_atomically(std::string_view path, std::string_view content) {
  return replace_atomically(path, content, random_suffix);
}

Result<void> replace_atomically(std::string_view path, std::string_view content, const NameSource& names) {
  if (path.find('\0') != std::string_view::npos) return fail(nul_in_path_error());
  if (auto r = prepare_parent(path); !r) return r;
  const std::string directory = parent_directory(path);
  auto temp = TempFile::create(directory, names);
  if (!temp) return fail(temp.error());
  // restrict_existing, with the mode set through the descriptor held: the file cannot have changed
  // identity since it was vetted.
  if (auto r = validate_existing(temp->path()); !r) return r;
  while (::fchmod(temp->fd(), kFileMode) != 0)
    if (errno != EINTR) return fail(system_error(errno));
  if (auto r = private_acl_macos::clear(temp->path()); !r) return r;
  // The temporary file's name says where the disk filled up or the quota ran out.
  if (auto r = temp->write_all(content); !r) return fail(r.error().to_string() + " at path " + temp->path());
  if (auto r = temp->sync(); !r) return r;
  if (int err = temp->move_to(path, true); err != 0) return fail(system_error(err));
  temp->discard();
  return fs::sync_directory(directory);
}

// ---------------------------------------------------------------------------------------------------------
// Capped reads

Result<std::string> read_capped(int fd, uint64_t limit, uint64_t size_hint) {
  std::string data;
  // limit + 1 without overflowing, and never beyond what a string can hold.
  const uint64_t cap = std::min<uint64_t>(limit, data.max_size() - 1) + 1;
  // Room for the size the status gave and one byte more, so that reaching the end costs no second
  // allocation; files that report no size (/proc, pipes) start small and grow.
  constexpr uint64_t kFirstChunk = 64 * 1024;
  uint64_t room = std::min(cap, std::max(size_hint, kFirstChunk - 1) + 1);
  // The room is filled by read() before anything looks at it: no need to clear it first. The size asked for
  // is returned, not the one handed to the callback: libstdc++ 12 hands it the whole capacity.
  auto grow = [&data](size_t size) {
#if defined(__cpp_lib_string_resize_and_overwrite)
    data.resize_and_overwrite(size, [size](char*, size_t) { return size; });
#else
    data.resize(size);
#endif
  };
  grow(static_cast<size_t>(room));
  size_t have = 0;
  for (;;) {
    if (have == data.size()) {
      if (data.size() >= cap) break;
      grow(static_cast<size_t>(std::min<uint64_t>(cap, uint64_t(data.size()) * 2)));
    }
    ssize_t n = ::read(fd, data.data() + have, data.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error(errno));
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  data.resize(have);
  return data;
}

}  // namespace mail_core::private_file
