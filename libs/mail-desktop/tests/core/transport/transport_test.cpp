// The offline transport refuses every operation; the native one keeps the keychain and the archive in step
// when an account is saved.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "corvenzo/transport/desktop_transport.hpp"
#include "corvenzo/transport/native_transport.hpp"
#include "test_peers/memory_credentials.hpp"
#include "test_support/result.hpp"

namespace {

using corvenzo::transport::OfflineTransport;
using mail_core::SecretString;
using mail_core::models::Account;
using mail_core::models::MailMessage;
namespace transport = corvenzo::transport;

// Calls each listed operation through the interface and compares text and error kind in one
// string.
TEST(OfflineTransport, EveryOperationFailsOffline) {
  OfflineTransport offline;
  transport::DesktopTransport& t = offline;
  auto store = std::make_shared<mail_core::store::MailStore>(
      test_support::ok(mail_core::store::MailStore::open_in_memory()));
  // Default-built arguments are enough, since each call is expected to end in the refusal and not
  // to use them.
  MailMessage message;
  Account account;
  SecretString password(std::string_view("x"));
  // Nothing sets this flag, so watch_inbox has to return on its own for the test to end.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The text, and the kind a caller decides on.
  auto error_of = [](const auto& result) {
    if (result) return std::string("success");
    return result.error().to_string() +
           (result.error().kind() == &transport::kOfflineFailure ? "" : " (no kind)");
  };
  // In the interface's order.
  std::vector<std::pair<std::string, std::function<std::string()>>> calls = {
      {"sync_all", [&] { return error_of(t.sync_all(store)); }},
      {"fetch_body", [&] { return error_of(t.fetch_body(store, message)); }},
      {"set_flag",
       [&] { return error_of(t.set_flag(store, {message}, transport::MessageFlag::seen, true)); }},
      {"send", [&] { return error_of(t.send(store, {}, std::nullopt)); }},
      {"save_account", [&] { return error_of(t.save_account(store, account, password)); }},
      {"update_account", [&] { return error_of(t.update_account(store, account, std::nullopt)); }},
      {"remove_account", [&] { return error_of(t.remove_account(store, account)); }},
      {"test_connection", [&] { return error_of(t.test_connection(account, password)); }},
      {"move_messages",
       [&] { return error_of(t.move_messages(store, {message}, mail_core::models::FolderRole::archive)); }},
      {"delete_messages", [&] { return error_of(t.delete_messages(store, {message})); }},
      {"attachment_bytes", [&] { return error_of(t.attachment_bytes(store, message, {})); }},
      {"inline_images", [&] { return error_of(t.inline_images(store, message)); }},
      {"sync_folder", [&] { return error_of(t.sync_folder(store, {})); }},
      {"watch_inbox", [&] { return error_of(t.watch_inbox(store, "A", stop, [] {})); }},
  };
  // Guards the table itself: adding or dropping a row without changing the number stops the test
  // here.
  ASSERT_EQ(calls.size(), 14u);
  for (const auto& [name, call] : calls)
    EXPECT_EQ(call(), "Trasporto offline") << name;
}

// The refused save runs first, while the archive is still empty, so a row found after it could
// only have come from that attempt.
TEST(NativeTransport, SaveAccountKeepsKeychainAndArchiveInStep) {
  auto keychain = std::make_shared<test_peers::MemoryCredentials>();
  // The test keeps its own pointer to the credentials given to the transport, so it can switch
  // refusal on and off and read what was stored.
  transport::NativeTransport native(keychain, {});
  auto store = std::make_shared<mail_core::store::MailStore>(
      test_support::ok(mail_core::store::MailStore::open_in_memory()));
  Account account;
  account.id = "ACC-1";
  account.displayName = "Lavoro";
  account.email = "a@example.com";
  SecretString password(std::string_view("pw"));

  // Keychain refusing: no account row.
  keychain->refuse_writes(true);
  EXPECT_FALSE(native.save_account(store, account, password));
  EXPECT_FALSE(test_support::ok(store->account(account.id)).has_value());

  // Both working.
  keychain->refuse_writes(false);
  test_support::ok(native.save_account(store, account, password));
  EXPECT_TRUE(test_support::ok(store->account(account.id)).has_value());
  // Checks the value and not merely that an entry exists.
  EXPECT_EQ(keychain->stored(account.id), "pw");
}

// Removal deletes the password first and stops if that fails, so archive row, entry and lane must
// all survive the failure. The second half repeats the removal with a willing keychain.
TEST(NativeTransport, RemoveAccountWhoseKeychainDeletionFailsLeavesArchiveAndLane) {
  auto keychain = std::make_shared<test_peers::MemoryCredentials>();
  transport::NativeTransport native(keychain, {});
  auto store = std::make_shared<mail_core::store::MailStore>(
      test_support::ok(mail_core::store::MailStore::open_in_memory()));
  Account account;
  account.id = "ACC-2";
  account.displayName = "Casa";
  account.email = "b@example.com";
  // Row and entry are planted directly, so the test does not depend on save_account working.
  test_support::ok(store->save_account(account));
  keychain->put(account.id, "pw");
  // Kept as the reference for both comparisons: an equal lane later means it survived, a different
  // one means that the removal discarded it and the engine made another.
  auto lane = test_support::ok(native.engine().lane(account.id));

  // Covers deletions too, as the failed removal below shows.
  keychain->refuse_writes(true);
  auto removed = native.remove_account(store, account);
  ASSERT_FALSE(removed);
  // The outermost message must be exactly this one; it names the password step as the one that
  // failed.
  EXPECT_EQ(removed.error().message(), "Impossibile eliminare la password dall'archivio credenziali");
  EXPECT_TRUE(test_support::ok(store->account(account.id)).has_value());
  EXPECT_EQ(keychain->stored(account.id), "pw");
  EXPECT_EQ(test_support::ok(native.engine().lane(account.id)), lane) << "the same lane, not a new one";

  // Once the keychain lets go, everything goes, the lane included.
  keychain->refuse_writes(false);
  // The same call can simply be repeated, because the failed attempt left everything it needs in
  // place.
  test_support::ok(native.remove_account(store, account));
  EXPECT_FALSE(test_support::ok(store->account(account.id)).has_value());
  EXPECT_NE(test_support::ok(native.engine().lane(account.id)), lane);
}

}  // namespace
