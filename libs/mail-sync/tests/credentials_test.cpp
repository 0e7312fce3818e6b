// The keychain against a real gnome-keyring on a private session bus, and without any bus at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "mail_sync/credentials.hpp"
#include "test_peers/keychain.hpp"

namespace {

using mail_core::SecretString;
using mail_sync::credentials::SystemCredentialStore;
using testing::HasSubstr;

// One keyring serves the whole suite and keeps its items between tests, so each test uses account
// names of its own. The store is constructed anew for each test.
class Keychain : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    keychain_ = test_peers::Keychain::start().release();
    // Has to happen before the first call on any store, since the keychain is set up once per
    // process and `store_` is given no bus address of its own.
    keychain_->use_in_this_process();
  }
  static void TearDownTestSuite() {
    delete keychain_;
    keychain_ = nullptr;
  }
  // Reads the item with a separate program and only its attributes, so a mistake made alike in the
  // store's writing and reading would still show. A non-zero exit status counts as no item.
  static std::string lookup(const std::string& account) {
    auto r = keychain_->secret_tool({"lookup", "service", "it.belvanti.quillpost", "account", account});
    return r.status == 0 ? r.output : "<none>";
  }
  static test_peers::Keychain* keychain_;
  SystemCredentialStore store_;
};
test_peers::Keychain* Keychain::keychain_ = nullptr;

// Folds the three results of a lookup into one string: an error, no item, or the password. A
// failed comparison then prints which of them occurred.
std::string read(const SystemCredentialStore& store, const std::string& account) {
  auto r = store.password(account);
  if (!r) return "<error " + r.error().to_string() + ">";
  return *r ? std::string((*r)->view()) : "<none>";
}

TEST_F(Keychain, StoresReplacesAndDeletesOneItemPerAccount) {
  EXPECT_EQ(read(store_, "ACC-1"), "<none>");
  ASSERT_TRUE(store_.delete_password("ACC-1")) << "a missing item counts as deleted";

  // The accented letter checks that bytes outside ASCII come back unchanged.
  ASSERT_TRUE(store_.set_password("ACC-1", SecretString(std::string_view("primo è"))));
  EXPECT_EQ(read(store_, "ACC-1"), "primo è");
  ASSERT_TRUE(store_.set_password("ACC-1", SecretString(std::string_view("secondo"))));
  EXPECT_EQ(read(store_, "ACC-1"), "secondo");
  // One item under the service and account, found by the attributes alone.
  EXPECT_EQ(lookup("ACC-1"), "secondo");
  auto all =
      keychain_->secret_tool({"search", "--all", "service", "it.belvanti.quillpost", "account", "ACC-1"});
  EXPECT_EQ(all.status, 0);
  size_t items = 0;
  // Each item found is listed under its object path in square brackets, so counting "[/" counts
  // items. Had the second set_password added an item instead of replacing the first, the count
  // would be 2.
  for (size_t at = all.output.find("[/"); at != std::string::npos; at = all.output.find("[/", at + 1))
    ++items;
  EXPECT_EQ(items, 1u) << all.output;

  ASSERT_TRUE(store_.delete_password("ACC-1"));
  EXPECT_EQ(read(store_, "ACC-1"), "<none>");
  EXPECT_EQ(lookup("ACC-1"), "<none>");
}

TEST_F(Keychain, TwoAccountsUnderOneServiceStayApart) {
  ASSERT_TRUE(store_.set_password("ACC-A", SecretString(std::string_view("alfa"))));
  ASSERT_TRUE(store_.set_password("ACC-B", SecretString(std::string_view("beta"))));
  EXPECT_EQ(read(store_, "ACC-A"), "alfa");
  EXPECT_EQ(read(store_, "ACC-B"), "beta");
  EXPECT_EQ(lookup("ACC-B"), "beta");
  ASSERT_TRUE(store_.delete_password("ACC-A"));
  EXPECT_EQ(read(store_, "ACC-A"), "<none>");
  // Deleting must match the account as well as the service; matching the service alone would have
  // taken this item too.
  EXPECT_EQ(read(store_, "ACC-B"), "beta");
}

// Runs in a process of its own (the death-test child re-runs only this test), because the outcome of the
// keychain's set-up lasts for the life of the process.
TEST(KeychainWithoutBus, EveryCallFailsWithTheSetUpError) {
  // The child starts the test program afresh. A plain fork could inherit a keychain that the tests
  // above have already set up.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The parent sees only the exit status and stderr of the child, so failures inside are counted
  // and printed instead of being left to EXPECT macros. Both the status 0 and the text "faults=0"
  // must match.
  EXPECT_EXIT(
      {
        test_support::TempDir dir("corvenzo-nobus");
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir.path() + "/no-bus").c_str(), 1);
        unsetenv("DISPLAY");
        SystemCredentialStore store;
        int faults = 0;
        for (int round = 0; round < 2; ++round) {
          // The second round checks that a failed set-up is reported again in the same way, not
          // just on the first call.
          auto p = store.password("ACC");
          // Reading puts one message of its own above the keychain's error, hence two entries:
          // kStoreUnavailable first, the cause second.
          if (p || p.error().message() != mail_sync::credentials::kStoreUnavailable ||
              p.error().chain().size() != 2) {
            fprintf(stderr, "password: %s\n", p ? "succeeded" : p.error().to_string().c_str());
            ++faults;
          }
          auto s = store.set_password("ACC", SecretString(std::string_view("x")));
          // The keychain's own error, with no context of ours above it.
          if (s || s.error().chain().size() != 1 ||
              s.error().message() == mail_sync::credentials::kSaveFailed ||
              s.error().message() != p.error().chain()[1]) {
            fprintf(stderr, "set_password: %s\n", s ? "succeeded" : s.error().to_string().c_str());
            ++faults;
          }
          auto d = store.delete_password("ACC");
          // Deleting, like saving, passes the keychain's error on alone, so its chain has one
          // entry.
          if (d || d.error().chain().size() != 1) ++faults;
        }
        fprintf(stderr, "faults=%d\n", faults);
        _exit(faults == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "faults=0");
}

}  // namespace
