/*
 * Vets the extended ACLs of folders that hold private files, and removes such ACLs from a path. On
 * Apple platforms check_directory converts each system entry to an AclEntry and leaves the verdict
 * to check_entry, which makes no system calls; check_entries applies the same rule to a ready
 * list. Elsewhere check_directory only confirms that the path can be examined, and clear changes
 * nothing.
 */
#include "mail_core/private_acl_macos.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "mail_core/private_file.hpp"

#ifdef __APPLE__
#include <membership.h>
#include <sys/acl.h>
#endif

namespace mail_core::private_acl_macos {

Result<void> check_entry(const AclEntry& entry, const Uuid& self, bool own_directory,
                         std::string_view directory) {
  // A deny entry can only take access away, so it passes whoever it names.
  if (entry.tag == kTagExtendedDeny) return {};
  if (entry.tag != kTagExtendedAllow) return fail("Unsupported extended ACL tag");
  if (entry.qualifier == self) return {};
  const bool writes = (entry.mask & kWritePermissions) != 0;
  // Read access matters only on the folder that holds the files, and only if new files inherit it;
  // on a parent folder it is accepted.
  const bool hands_out_reads =
      own_directory && (entry.flags & kFileInherit) != 0 && (entry.mask & kReadData) != 0;
  if (writes || hands_out_reads)
    return fail("Database directory has unsafe extended ACL grants: " + std::string(directory));
  return {};
}

Result<void> check_entries(std::span<const AclEntry> entries, const Uuid& self, bool own_directory,
                           std::string_view directory) {
  for (size_t index = 0; index < entries.size(); ++index) {
    // Exactly kEntryLimit entries are accepted; one more fails, even if it would pass the check
    // itself.
    if (index == kEntryLimit) return fail("Extended ACL entry limit exceeded");
    if (auto r = check_entry(entries[index], self, own_directory, directory); !r) return r;
  }
  return {};
}

namespace {

Result<std::string> checked(std::string_view path) {
  // c_str() would end at an embedded NUL, and the system calls would then act on a shorter path
  // than the one given.
  if (path.find('\0') != std::string_view::npos) return fail(private_file::nul_in_path_error());
  return std::string(path);
}

}  // namespace

#ifdef __APPLE__

namespace {

// Frees both ACLs and entry qualifiers, as acl_free accepts either.
struct AclHandle {
  void* p = nullptr;
  ~AclHandle() {
    if (p) acl_free(p);
  }
};

}  // namespace

Result<void> check_directory(std::string_view directory, bool own_directory) {
  auto path = checked(directory);
  if (!path) return fail(path.error());
  AclHandle acl{acl_get_file(path->c_str(), ACL_TYPE_EXTENDED)};
  if (!acl.p) {
    // Saved at once, since later calls may overwrite errno.
    const int err = errno;
    if (err != ENOENT) return fail(private_file::system_error(err));
    // No extended ACL at all; the folder still has to be there.
    struct stat st;
    if (::stat(path->c_str(), &st) != 0) return fail(private_file::system_error(errno));
    return {};
  }

  Uuid self{};
  if (mbr_uid_to_uuid(geteuid(), self.data()) != 0) return fail("Cannot determine private ACL identity");

  acl_entry_t entry;
  // On macOS 0 means an entry was found, so an ACL without entries ends here as acceptable.
  if (acl_get_entry(static_cast<acl_t>(acl.p), ACL_FIRST_ENTRY, &entry) != 0) return {};
  for (int index = 0;;) {
    if (static_cast<size_t>(index) == kEntryLimit) return fail("Extended ACL entry limit exceeded");
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0) return fail(private_file::system_error(errno));
    acl_permset_mask_t mask;
    if (acl_get_permset_mask_np(entry, &mask) != 0) return fail(private_file::system_error(errno));
    acl_flagset_t flagset;
    if (acl_get_flagset_np(entry, &flagset) != 0) return fail(private_file::system_error(errno));

    AclEntry e;
    e.tag = static_cast<int>(tag);
    e.mask = static_cast<uint64_t>(mask);
    // Only allow entries need the identity they name; check_entry settles the others by their tag
    // alone.
    if (tag == ACL_EXTENDED_ALLOW) {
      AclHandle qualifier{acl_get_qualifier(entry)};
      if (!qualifier.p) return fail(private_file::system_error(errno));
      const auto* bytes = static_cast<const unsigned char*>(qualifier.p);
      std::copy(bytes, bytes + e.qualifier.size(), e.qualifier.begin());
      // The inherit flag is read only for other identities, because the user's own grants pass
      // regardless.
      if (e.qualifier != self) {
        const int inherit = acl_get_flag_np(flagset, ACL_ENTRY_FILE_INHERIT);
        if (inherit < 0) return fail(private_file::system_error(errno));
        if (inherit) e.flags |= kFileInherit;
      }
    }
    if (auto r = check_entry(e, self, own_directory, directory); !r) return r;

    // The first entry was index 0, so the count of entries handled is also the index of the next
    // one.
    ++index;
    if (acl_get_entry(static_cast<acl_t>(acl.p), index, &entry) != 0) return {};
  }
}

Result<void> clear(std::string_view path) {
  auto p = checked(path);
  if (!p) return fail(p.error());
  // Setting an ACL with no entries replaces the existing one, which drops all its grants.
  AclHandle empty{acl_init(0)};
  if (!empty.p) return fail(private_file::system_error(errno));
  if (acl_set_file(p->c_str(), ACL_TYPE_EXTENDED, static_cast<acl_t>(empty.p)) != 0)
    return fail(private_file::system_error(errno));
  return {};
}

#else

// own_directory plays no part here, since no ACL entries are examined.
Result<void> check_directory(std::string_view directory, bool /*own_directory*/) {
  auto path = checked(directory);
  if (!path) return fail(path.error());
  struct stat st;
  if (::stat(path->c_str(), &st) != 0) return fail(private_file::system_error(errno));
  return {};
}

// Nothing on disk is touched, but a path with an embedded NUL is still refused, as on Apple
// platforms.
Result<void> clear(std::string_view path) {
  auto p = checked(path);
  if (!p) return fail(p.error());
  return {};
}

#endif

}  // namespace mail_core::private_acl_macos
