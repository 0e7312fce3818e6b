#pragma once
// Private files: folders that only the user who runs the program can enter, files that only that user can
// read or change. Every file the programs keep for the user is made and vetted here.
//
//   if (auto r = private_file::prepare(archive_path); !r) return r;         // the archive and its companions
//   if (auto r = private_file::replace_atomically(path, text); !r) return r; // a whole small file
//
// Paths are bytes, as the operating system takes them. Errors are either one of the messages below (most
// followed by the path concerned) or the system error of the failing call, handed on unchanged
// (`system_error`). Nothing keeps state between calls.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "mail_core/foundation.hpp"

namespace mail_core::private_file {

inline constexpr mode_t kDirectoryMode = 0700;
inline constexpr mode_t kFileMode = 0600;
inline constexpr mode_t kGroupOtherWrite = 0022;
// Exempts a shared folder such as the system's temporary folder from the group/other-write refusal.
inline constexpr mode_t kStickyBit = 01000;
inline constexpr std::string_view kTempPrefix = ".tmp";
inline constexpr size_t kTempRandomChars = 6;
// Names tried for a temporary file before giving up with "too many temporary files exist".
inline constexpr int kTempNameAttempts = 65536;
// The most one write call is handed: some systems refuse larger counts outright.
inline constexpr size_t kMaxWriteChunk = 2147483647;

// Gives the random part of a temporary file's name, one per attempt. Tests hand their own.
using NameSource = std::function<Result<std::string>()>;

// Makes sure the folder that will hold the file at `path` exists (missing levels are created with mode 0700),
// then vets it and every folder above it up to the root. The file itself is not touched.
Result<void> prepare_parent(std::string_view path);

// Vets an existing file without following a symbolic link: a regular file of the effective user with
// exactly one link.
Result<void> validate_existing(std::string_view path);

// validate_existing, then mode 0600, then the extended ACL cleared.
Result<void> restrict_existing(std::string_view path);

// The archive file: prepare_parent, an empty file created when none is there (two processes may race; the
// first creator wins and the other accepts its file), then restrict_existing on the file and on its "-wal"
// and "-shm" companions where they exist.
Result<void> prepare(std::string_view path);

// Writes a whole file in one step: prepare_parent, a private temporary file beside the target, the content,
// full synchronisation, a rename over the target and a synchronisation of the folder. On failure the previous
// file stays as it was and no temporary file is left behind. A failed write names the temporary file: the
// system's message, " at path " and its path.
Result<void> replace_atomically(std::string_view path, std::string_view content);
Result<void> replace_atomically(std::string_view path, std::string_view content, const NameSource& names);

// Reads from `fd` to its end, but never more than limit + 1 bytes, so that a caller can tell a content over
// its limit from one at it without holding more. `size_hint` (the size the file's status gave) only decides
// the first allocation: a file may hold more or less than its status says. Read errors are system errors.
Result<std::string> read_capped(int fd, uint64_t limit, uint64_t size_hint = 0);

// ---------------------------------------------------------------------------------------------------------
// Paths, read lexically: separators repeated or at the end and "." components do not count.

// The last component when it is a plain file name; none for "", "/", "." or a path ending in "..".
std::optional<std::string> file_name(std::string_view path);
// The path without its last component; "." when that leaves nothing (a bare file name) or there is no
// last component.
std::string parent_directory(std::string_view path);
// `directory` and `name` with one separator between them.
std::string join(std::string_view directory, std::string_view name);
// Equal bytes, or the same components ("/a//b/./c/" names "/a/b/c"); ".." is a name like any other, since
// resolving it would need the file system.
bool same_path(std::string_view a, std::string_view b);
// The home folder the user database gives for the user (for when HOME is not set); none when it
// has no entry or an empty one.
std::optional<std::string> home_from_user_database();

// ---------------------------------------------------------------------------------------------------------
// Errors

// The system's error for an errno value, as the programs show it: "No such file or directory (os error 2)".
Error system_error(int err);
// A path holding a NUL byte cannot be handed to the system; it is refused before anything is done.
Error nul_in_path_error();

// ---------------------------------------------------------------------------------------------------------
// The calls that differ by platform.
namespace fs {

// Renames without ever replacing an existing `to`. 0 on success, else the errno (EEXIST when `to` exists).
int rename_noreplace(const std::string& from, const std::string& to);
// Flushes the file's data and metadata to the storage device, not just to the drive's cache where the
// system can tell them apart.
Result<void> full_sync(int fd);
// Makes a rename or creation inside `directory` durable.
Result<void> sync_directory(const std::string& directory);

}  // namespace fs

// A new temporary file beside the file it will become, created exclusively with mode 0600 and named
// ".tmp" followed by 6 random letters and digits. Unless it has been moved into place, it is removed and
// closed when the object goes away.
class TempFile {
 public:
  static Result<TempFile> create(std::string_view directory);
  static Result<TempFile> create(std::string_view directory, const NameSource& names);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

  // Every byte, in calls of at most kMaxWriteChunk; a call that takes none fails with "failed to write
  // whole buffer".
  Result<void> write_all(std::string_view data);
  Result<void> sync();
  // Closes the descriptor early; the file stays until it is moved or the object goes away.
  Result<void> close();
  // Moves the file to `target`, replacing what is there (`replace`) or never (`replace` false). 0 on success,
  // after which the file is no longer removed; else the errno, and the file is still this object's.
  int move_to(std::string_view target, bool replace);
  // Removes the file and closes it now.
  void discard();

 private:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
  bool owned_ = true;
};

}  // namespace mail_core::private_file
