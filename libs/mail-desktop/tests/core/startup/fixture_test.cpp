/*
 * Checks how install_fixture puts an HTML file into the newest stored message, and that a refused
 * file changes nothing. These tests use an in-memory store filled through the helpers of the test
 * class. The last test takes the whole route instead: prepare gets the demo arguments, seeds its
 * own archive and applies the fixture to it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corvenzo/startup/prepare.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace corvenzo::startup {
namespace {

namespace models = mail_core::models;
using test_support::must;

// The framework builds a new object for each test, so every test starts with an empty store and
// its own folder.
struct FixtureTest : ::testing::Test {
  mail_core::store::MailStore store = must(mail_core::store::MailStore::open_in_memory());
  test_support::TempDir dir{"corvenzo-fixture"};

  models::MailMessage add_message(int64_t uid, int64_t unix_seconds) {
    auto a = models::Account::create("Studio", "studio@example.com", "Studio", models::MailProvider::custom,
                                     {"imap.example.com", "smtp.example.com", 993, 465}, "studio", "#336699");
    // The fixed id matches the folder's account below. Repeated calls therefore save the same
    // account and folder again and add only a message.
    a.id = "acct";
    must(store.save_account(a));
    models::Folder f{"acct/INBOX", "acct", "INBOX", "INBOX", models::FolderRole::inbox};
    must(store.save_folder(f));
    models::NewMessage n;
    n.accountId = f.accountId;
    n.folderId = f.id;
    n.folderRole = f.role;
    n.uid = uid;
    n.subject = "Message " + std::to_string(uid);
    n.from = {std::nullopt, "someone@example.org"};
    n.date = base::UtcInstant::from_unix(unix_seconds);
    // Set so that a test can see the flag survive when the fixture replaces the subject and
    // bodies.
    n.isFlagged = true;
    auto message = models::MailMessage::create(std::move(n));
    must(store.save_messages({message}));
    return message;
  }
  // Each call overwrites the same file. The stream is a temporary that closes at the end of its
  // statement, so the bytes are written out before the path is returned.
  std::string write(size_t bytes) {
    std::string path = dir.file("fixture.html");
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'a');
    return path;
  }
};

TEST_F(FixtureTest, LargestFixtureBecomesTheNewestMessagesBody) {
  add_message(1, 1'700'000'000);
  // Dated 100 seconds after the first message, which makes this one the newest.
  auto newest = add_message(2, 1'700'000'100);
  // Exactly kFixtureMaxBytes is still accepted; the refusal test below uses one byte more.
  must(install_fixture(store, write(kFixtureMaxBytes)));
  auto stored = must(store.message(newest.id));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->subject, "Reader layout fixture");
  EXPECT_EQ(stored->textBody, std::optional<std::string>("Synthetic reader layout fixture"));
  ASSERT_TRUE(stored->htmlBody);
  EXPECT_EQ(stored->htmlBody->size(), kFixtureMaxBytes);
  EXPECT_TRUE(stored->isFlagged);
}

TEST_F(FixtureTest, RefusalsLeaveTheArchiveAsItWas) {
  // The file is acceptable here, but the store holds no message that could take it.
  EXPECT_EQ(install_fixture(store, write(10)).error().message(), "Messaggio demo mancante");
  auto message = add_message(1, 1'700'000'000);
  EXPECT_EQ(install_fixture(store, write(kFixtureMaxBytes + 1)).error().message(),
            "Fixture HTML demo troppo grande");
  // These two bytes are not valid UTF-8, so the file is refused for its content and not its size.
  std::ofstream(dir.file("bad.html"), std::ios::binary) << "\xff\xfe";
  EXPECT_FALSE(install_fixture(store, dir.file("bad.html")));
  EXPECT_FALSE(install_fixture(store, dir.file("missing.html")));
  EXPECT_EQ(must(store.message(message.id))->subject, "Message 1");
}

TEST(DemoPrepare, SeedsTheArchiveAndTheFixtureTakesItsNewestMessage) {
  test_support::TempDir dir{"corvenzo-fixture"};
  const std::string path = dir.file("fixture.html");
  std::ofstream(path, std::ios::binary) << std::string(kFixtureMaxBytes, 'b');
  const std::vector<std::string> args = {"--demo", "--demo-html", path};
  auto prepared = must(prepare(args));
  mail_core::store::MessageQuery query;
  // Well above the 28 messages expected, so that surplus ones would show up in the count.
  query.limit = 300;
  auto messages = must(prepared.store->messages(query));
  ASSERT_EQ(messages.size(), 28u);
  // The query lists the newest message first, and that is the one the fixture took.
  EXPECT_EQ(messages.front().subject, "Reader layout fixture");
  EXPECT_EQ(messages.front().folderId, "demo-studio|INBOX");
  EXPECT_EQ(messages.front().htmlBody.value_or("").size(), kFixtureMaxBytes);
  EXPECT_EQ(prepared.options.message, std::optional<std::string>("Reader layout fixture"));
  // A demo start must not create the data folder that it reports.
  EXPECT_FALSE(std::filesystem::exists(prepared.paths.data_dir));
}

}  // namespace
}  // namespace corvenzo::startup
