// The library on a machine where GMime and libsecret cannot be loaded: the test runs with stand-ins of their
// sonames first on the library path, which hold none of their functions. Nothing may crash, and every call
// that needs one of them fails and says which.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "mail_core/store/store.hpp"
#include "mail_sync/credentials.hpp"
#include "mail_sync/engine.hpp"
#include "mail_sync/mime/mime.hpp"
#include "mail_sync/smtp/message.hpp"
#include "test_peers/dovecot.hpp"
#include "test_peers/maildir.hpp"
#include "test_peers/memory_credentials.hpp"
#include "test_peers/test_ca.hpp"
#include "test_support/result.hpp"

namespace {

using testing::HasSubstr;
using testing::Not;

// Calls the mail library where its two system libraries give no functions, and checks that each
// failure is an ordinary error naming the library at fault. The first test goes through the MIME
// and message-building calls directly, the second runs a whole sync pass against a real IMAP
// server, and the third tries the keychain. In the sync test the store must end up with no
// messages and an unmoved position, so that a later pass can fetch everything.
constexpr const char* kGMime = "libgmime-3.0.so.0";

// A success becomes "(no error)", which holds no library name, so a call that wrongly succeeds
// fails the substring checks.
template <class T>
std::string error_of(const base::Result<T>& result) {
  return result ? std::string("(no error)") : result.error().to_string();
}

// The port is left out here; the sync test fills in the one its server listens on.
mail_core::models::Account account() {
  mail_core::models::Account a;
  a.id = "ACC-u1";
  a.displayName = "Conto u1";
  a.email = "u1@example.com";
  a.username = "u1";
  a.imapHost = "127.0.0.1";
  return a;
}

TEST(WithoutGMime, NoMessageIsParsedOrBuiltAndEachCallSaysWhy) {
  const std::string raw = "Subject: saluti\r\nContent-Type: text/plain\r\n\r\nciao\r\n";
  const base::FixedClock clock{base::UtcInstant::from_unix(1'800'000'000)};
  const auto mail = mail_sync::smtp::OutgoingMail::from_account(
      account(), {mail_core::models::MailAddress{{}, "a@b.it"}}, "saluti", "ciao");
  // The calls are wrapped in functions so that each one runs inside the loop, under its own trace
  // name.
  const std::pair<const char*, std::function<std::string()>> calls[] = {
      {"parse_body", [&] { return error_of(mail_sync::mime::parse_body(raw)); }},
      {"inline_images", [&] { return error_of(mail_sync::mime::inline_images(raw)); }},
      {"attachment_bytes", [&] { return error_of(mail_sync::mime::attachment_bytes(raw, "1")); }},
      {"parse_addresses", [&] { return error_of(mail_sync::mime::parse_addresses("a@b.it")); }},
      {"build_message", [&] { return error_of(mail_sync::smtp::build_message(account(), mail, clock)); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    const std::string error = call();
    EXPECT_THAT(error, HasSubstr(kGMime));
    EXPECT_THAT(error, Not(HasSubstr(mail_sync::mime::kBadMime))) << "the message is not at fault";
  }
  // The outer message must still say that building failed, next to the library's name checked
  // above.
  EXPECT_THAT(error_of(mail_sync::smtp::build_message(account(), mail, clock)),
              HasSubstr(mail_sync::smtp::kBuildFailed));
  // These two have no error text to compare. The date is well formed, so nullopt here comes from
  // the missing library and not from the input.
  EXPECT_FALSE(mail_sync::mime::HeaderBlock::read(raw).ok());
  EXPECT_EQ(mail_sync::mime::parse_date("Mon, 28 Dec 2026 06:00:00 +0000"), std::nullopt);
}

// Headers that cannot be read are not archived as unreadable: the folder's pass fails, nothing is stored,
// and the next pass (with the library back) starts from the same place.
TEST(WithoutGMime, ASyncPassStoresNoHeaderAndSaysWhy) {
  test_peers::TestCa::shared();
  test_peers::Dovecot::Options options;
  options.users = {{"u1", "secret"}};
  auto server = test_peers::Dovecot::start(options);
  // Mail has to be waiting on the server, or an empty store would prove nothing.
  test_peers::MaildirWriter(server->home("u1") + "/Maildir", "").write(0, 3);

  auto store = test_support::ok(mail_core::store::MailStore::open_in_memory());
  mail_core::models::Account a = account();
  a.imapPort = server->port();
  test_support::ok(store.save_account(a));
  auto credentials = std::make_shared<test_peers::MemoryCredentials>();
  // Stored under the account's id, which is the key the engine looks the password up by.
  credentials->put(a.id, "secret");
  mail_sync::engine::EngineOptions engine_options;
  base::FixedClock clock{base::UtcInstant::from_unix(1'800'000'000)};
  // The engine gets a pointer to the clock, so the clock is declared first and outlives it.
  engine_options.clock = &clock;
  mail_sync::engine::MailSyncEngine engine(credentials, engine_options);

  // The pass as a whole returns a report even though a folder failed; the failure is in its list
  // of errors.
  auto report = test_support::ok(engine.synchronize_all(store));
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_THAT(report.errors[0], HasSubstr(kGMime));
  EXPECT_EQ(report.new_count, 0u);
  for (const auto& folder : test_support::ok(store.folders(a.id))) {
    SCOPED_TRACE(folder.path);
    // A position moved past unread headers would make the next pass skip those messages for good.
    EXPECT_EQ(folder.lastUID, 0);
    mail_core::store::MessageQuery query;
    query.folder_id = folder.id;
    EXPECT_TRUE(test_support::ok(store.messages(query)).empty());
  }
}

TEST(WithoutLibsecret, TheKeychainIsUnavailableAndSaysWhy) {
  // Making the store must work without the library; only its calls fail.
  mail_sync::credentials::SystemCredentialStore keychain;
  const std::string lookup = error_of(keychain.password("ACC-u1"));
  EXPECT_THAT(lookup, HasSubstr(mail_sync::credentials::kStoreUnavailable));
  EXPECT_THAT(lookup, HasSubstr("libsecret-1.so.0"));
  // Writing and deleting must name the library too, so that a password that was not saved is not
  // taken as saved.
  EXPECT_THAT(error_of(keychain.set_password("ACC-u1", mail_core::SecretString{std::string_view("pw")})),
              HasSubstr("libsecret-1.so.0"));
  EXPECT_THAT(error_of(keychain.delete_password("ACC-u1")), HasSubstr("libsecret-1.so.0"));
}

}  // namespace
