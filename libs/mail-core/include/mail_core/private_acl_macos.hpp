#pragma once
// Extended ACLs of private folders and files. macOS lets an ACL grant another identity access that the mode
// bits do not show, so the folder walk of the private-file rules reads each folder's ACL and refuses grants
// that would let someone else change the folder or read the files it hands out. The rules are a pure
// function over the entries, so they are tested on every platform; only reading and replacing an ACL needs
// the system. Elsewhere (Linux) the mode bits tell the whole story: a POSIX ACL's mask shows in the group
// bits, so `check_directory` only makes sure the folder is there and `clear` has nothing to do.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "mail_core/foundation.hpp"

namespace mail_core::private_acl_macos {

inline constexpr int kAclTypeExtended = 0x100;
inline constexpr int kTagExtendedAllow = 1;
inline constexpr int kTagExtendedDeny = 2;
// Write data/add file, delete, append data/add subfolder, delete child, write attributes, write extended
// attributes, write security, change owner.
inline constexpr uint64_t kWritePermissions = 0x3574;
// Read data/list folder.
inline constexpr uint64_t kReadData = 0x2;
inline constexpr uint32_t kFileInherit = 0x20;
inline constexpr size_t kEntryLimit = 169;

using Uuid = std::array<unsigned char, 16>;

// One entry as the system reports it. `qualifier` is the identity the entry is about (its membership UUID).
struct AclEntry {
  int tag = kTagExtendedAllow;
  uint64_t mask = 0;
  uint32_t flags = 0;
  Uuid qualifier{};
};

// Vets one entry of `directory`'s ACL for the user `self`. `own_directory` is true for the folder that
// directly holds the private file: there a grant of read access that new files inherit is refused too.
Result<void> check_entry(const AclEntry& entry, const Uuid& self, bool own_directory,
                         std::string_view directory);

// Vets a whole ACL, its entries in the system's order; an ACL with more than 169 entries is refused when the
// walk reaches the 170th.
Result<void> check_entries(std::span<const AclEntry> entries, const Uuid& self, bool own_directory,
                           std::string_view directory);

// Vets the extended ACL of one folder.
Result<void> check_directory(std::string_view directory, bool own_directory);

// Removes every extended ACL entry of a file or folder.
Result<void> clear(std::string_view path);

}  // namespace mail_core::private_acl_macos
