/*
 * Pins which extended ACL entries are accepted on the database folder and the folders above it.
 * Entries are built by hand as tag, permission bits, flags and holder, then judged one at a time
 * or as a list, so the rules are tested without touching a real ACL. Off Apple platforms a last
 * test runs the folder check on a real temporary folder.
 */
#include "mail_core/private_acl_macos.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail_core/private_file.hpp"
#include "test_support/temp_dir.hpp"

namespace acl = mail_core::private_acl_macos;

namespace {

const acl::Uuid kSelf = {0x10, 0x20, 0x30, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
const acl::Uuid kOther = {0x99, 0x88, 0x77, 0x66, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
const std::string kDir = "/Users/me/Library";
const std::string kUnsafe = "Database directory has unsafe extended ACL grants: " + kDir;

constexpr uint64_t kExecute = 0x8, kReadAttributes = 0x80, kReadExtAttributes = 0x200, kReadSecurity = 0x800,
                   kSynchronize = 1u << 20;

// Folds success and failure into one string, so a table can list "ok" beside the error messages.
std::string verdict(const base::Result<void>& r) {
  return r ? std::string("ok") : r.error().message();
}

TEST(PrivateAcl, EntryRules) {
  struct Case {
    const char* what;
    acl::AclEntry entry;
    bool own_directory;
    std::string expected;
  };
  const uint64_t reads =
      acl::kReadData | kExecute | kReadAttributes | kReadExtAttributes | kReadSecurity | kSynchronize;
  // The tag is looked at before the holder, so an unknown tag fails even for self. Another user's
  // read grant is refused only when it is passed on to new files in the own folder; on an
  // ancestor, or without the inherit flag, it passes.
  const Case cases[] = {
      {"deny of everything to another",
       {acl::kTagExtendedDeny, ~0ull, acl::kFileInherit, kOther},
       true,
       "ok"},
      {"unknown tag", {3, 0, 0, kOther}, false, "Unsupported extended ACL tag"},
      {"unknown tag even for self", {0, 0, 0, kSelf}, false, "Unsupported extended ACL tag"},
      {"other may write", {acl::kTagExtendedAllow, 0x4, 0, kOther}, false, kUnsafe},
      {"other reads only, ancestor", {acl::kTagExtendedAllow, reads, acl::kFileInherit, kOther}, false, "ok"},
      {"other reads, inherited, own folder",
       {acl::kTagExtendedAllow, acl::kReadData, acl::kFileInherit, kOther},
       true,
       kUnsafe},
      {"other reads, not inherited, own folder",
       {acl::kTagExtendedAllow, acl::kReadData, 0, kOther},
       true,
       "ok"},
      {"other inherits search only, own folder",
       {acl::kTagExtendedAllow, kExecute | kReadAttributes, acl::kFileInherit, kOther},
       true,
       "ok"},
      {"self may do anything", {acl::kTagExtendedAllow, ~0ull, acl::kFileInherit, kSelf}, true, "ok"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(verdict(acl::check_entry(c.entry, kSelf, c.own_directory, kDir)), c.expected) << c.what;
}

TEST(PrivateAcl, EveryWritePermissionIsRefused) {
  // Walks single bits from 0x1 to 1 << 40, so a bit with no known meaning is covered too.
  for (uint64_t bit = 1; bit != 0 && bit <= (1ull << 40); bit <<= 1) {
    const acl::AclEntry entry{acl::kTagExtendedAllow, bit, 0, kOther};
    // The mask has eight bits: 0x4, 0x10, 0x20, 0x40, 0x100, 0x400, 0x1000 and 0x2000. Bit 0x8
    // gives 0 and must pass, while 0x4 must be refused.
    const bool is_write = (bit & 0x3574) != 0;
    EXPECT_EQ(verdict(acl::check_entry(entry, kSelf, false, kDir)), is_write ? kUnsafe : "ok")
        << std::hex << bit;
  }
}

TEST(PrivateAcl, EntryLimit) {
  // A deny entry passes the check of single entries, so only the number of entries can make the
  // list fail.
  const acl::AclEntry harmless{acl::kTagExtendedDeny, ~0ull, 0, kOther};
  std::vector<acl::AclEntry> entries(acl::kEntryLimit, harmless);
  EXPECT_TRUE(acl::check_entries(entries, kSelf, true, kDir));
  entries.push_back(harmless);
  EXPECT_EQ(verdict(acl::check_entries(entries, kSelf, true, kDir)), "Extended ACL entry limit exceeded");
  // An unsafe grant among the first 169 is reported as such, before the count is reached.
  entries[5] = {acl::kTagExtendedAllow, 0x2000, 0, kOther};
  EXPECT_EQ(verdict(acl::check_entries(entries, kSelf, true, kDir)), kUnsafe);
  EXPECT_TRUE(acl::check_entries({}, kSelf, true, kDir));
}

#ifndef __APPLE__
// Without extended ACLs the folder only has to be there.
TEST(PrivateAcl, LinuxChecksOnlyThatTheFolderExists) {
  test_support::TempDir tmp("private-acl");
  const std::string dir = tmp.path();
  EXPECT_TRUE(acl::check_directory(dir, true));
  EXPECT_TRUE(acl::clear(dir));
  // rmdir removes only an empty folder, so this also shows that the two calls before it left
  // nothing inside.
  ASSERT_EQ(::rmdir(dir.c_str()), 0);
  auto gone = acl::check_directory(dir, true);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), mail_core::private_file::system_error(ENOENT));
}
#endif

}  // namespace
