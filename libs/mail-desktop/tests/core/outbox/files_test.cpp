// The attachment copies on disk: written privately, read back only from where they belong, within the
// message's bound, and removed without ever following a link. Then the background send over them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "corvenzo/outbox/queued_mail.hpp"
#include "corvenzo/outbox/send.hpp"
#include "mail_core/models/ids.hpp"
#include "test_support/files.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace corvenzo::outbox {
namespace {

namespace fs = std::filesystem;
using mail_core::outbox::OutboxStatus;

constexpr uint64_t kMiB = 1024 * 1024;

void write_plain(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class OutboxFiles : public ::testing::Test {
 protected:
  test_support::TempDir data{"corvenzo-outbox"};
  std::string outbox = outbox_folder(data.path());
  std::string id = mail_core::models::new_id();
  // What lies outside every item folder and must survive.
  std::string outside = data.file("segreto.txt");

  void SetUp() override { write_plain(outside, "non toccare"); }
};

TEST_F(OutboxFiles, CopyIsWrittenPrivatelyAndOnlyOnce) {
  auto copy = test_support::ok(write_copy(outbox, id, 0, "a.pdf", "%PDF"));
  auto second = test_support::ok(write_copy(outbox, id, 1, "a.pdf", "%PDF-2"));
  EXPECT_EQ(copy.path, copy_path(outbox, id, 0, "a.pdf"));
  EXPECT_EQ(second.path, copy_path(outbox, id, 1, "a.pdf"));
  EXPECT_EQ(copy.name, "a.pdf");
  EXPECT_EQ(copy.size, 4u);
  EXPECT_EQ(test_support::read_file(copy.path), "%PDF");
  EXPECT_EQ(test_support::mode_of(copy.path), 0600u);
  EXPECT_EQ(test_support::mode_of(item_folder(outbox, id)), 0700u);
  // The same name again fails and keeps the first copy.
  EXPECT_FALSE(write_copy(outbox, id, 0, "a.pdf", "other"));
  EXPECT_EQ(test_support::read_file(copy.path), "%PDF");
  // A folder others may write is refused.
  ::chmod(item_folder(outbox, id).c_str(), 0777);
  EXPECT_FALSE(write_copy(outbox, id, 2, "b.txt", "x"));
  EXPECT_FALSE(fs::exists(copy_path(outbox, id, 2, "b.txt")));
  EXPECT_FALSE(write_copy(outbox, "../x", 0, "a", "x"));
}

TEST_F(OutboxFiles, ReadsOnlyCopiesDirectlyInsideTheItemFolder) {
  auto copy = test_support::ok(write_copy(outbox, id, 0, "a.txt", "ciao"));
  const std::string folder = item_folder(outbox, id);
  const std::string other_id = mail_core::models::new_id();
  auto other = test_support::ok(write_copy(outbox, other_id, 0, "b.txt", "altro"));
  fs::create_directories(folder + "/sub");
  write_plain(folder + "/sub/deep.txt", "x");
  ::chmod((folder + "/sub/deep.txt").c_str(), 0600);
  ::symlink(outside.c_str(), (folder + "/1-link.txt").c_str());
  auto linked = test_support::ok(write_copy(outbox, id, 3, "src.txt", "due nomi"));
  ::link(linked.path.c_str(), (folder + "/2-hard.txt").c_str());

  const struct {
    std::string id, path;
  } refused[] = {
      {id, outside},
      {id, folder + "/../" + other_id + "/0-b.txt"},
      {id, other.path},
      {id, folder + "/sub/deep.txt"},
      {id, folder + "/1-link.txt"},
      {id, folder + "/2-hard.txt"},
      {id, linked.path},
      {id, folder},
      {id, folder + "/.."},
      {"../x", outbox + "/../x/segreto.txt"},
      {"../x", outside},
      {id, "0-a.txt"},
  };
  for (const auto& c : refused) {
    auto r = read_copy(outbox, c.id, {c.path, "a.txt", 4}, kMaxAttachmentBytes);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), "Allegato non trovato: a.txt") << c.path;
  }
  EXPECT_EQ(test_support::ok(read_copy(outbox, id, copy, kMaxAttachmentBytes)), "ciao");
  // Lexically the same place is the same place.
  EXPECT_EQ(test_support::ok(read_copy(outbox, id, {folder + "//./0-a.txt", "a.txt", 4}, 10)), "ciao");
  EXPECT_EQ(test_support::ok(read_copy(outbox, id, {folder + "/0-a.txt", "a.txt", 4}, 4)), "ciao");
  auto over = read_copy(outbox, id, copy, 3);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), "Allegato non trovato: a.txt: Il file supera il limite consentito");
}

TEST_F(OutboxFiles, SymlinkedItemFolderIsNotReadOrRemoved) {
  const std::string elsewhere = data.file("elsewhere");
  fs::create_directories(elsewhere);
  write_plain(elsewhere + "/0-a.txt", "fuori");
  ::chmod((elsewhere + "/0-a.txt").c_str(), 0600);
  fs::create_directories(outbox);
  ::symlink(elsewhere.c_str(), item_folder(outbox, id).c_str());

  auto r = read_copy(outbox, id, {item_folder(outbox, id) + "/0-a.txt", "a.txt", 5}, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Allegato non trovato: a.txt: Percorso allegato non valido");
  EXPECT_FALSE(remove_item_folder(outbox, id));
  EXPECT_EQ(test_support::read_file(elsewhere + "/0-a.txt"), "fuori");
  EXPECT_TRUE(fs::is_symlink(item_folder(outbox, id)));
}

TEST_F(OutboxFiles, RemovingAFolderRemovesLinksNotTargets) {
  test_support::ok(write_copy(outbox, id, 0, "a.txt", "ciao"));
  const std::string folder = item_folder(outbox, id);
  const std::string target_dir = data.file("target");
  fs::create_directories(target_dir);
  write_plain(target_dir + "/keep.txt", "resta");
  ::symlink(outside.c_str(), (folder + "/file-link").c_str());
  ::symlink(target_dir.c_str(), (folder + "/dir-link").c_str());
  fs::create_directories(folder + "/a/b");
  write_plain(folder + "/a/b/c.txt", "x");

  test_support::ok(remove_item_folder(outbox, id));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(test_support::read_file(outside), "non toccare");
  EXPECT_EQ(test_support::read_file(target_dir + "/keep.txt"), "resta");
  // Gone already, and ids not of the folder form, are handled without touching anything.
  EXPECT_TRUE(remove_item_folder(outbox, id));
  EXPECT_FALSE(remove_item_folder(outbox, "../x"));
  EXPECT_FALSE(remove_item_folder(outbox, ".."));
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(OutboxFiles, OrphansGoPlainFilesAndOwnedFoldersStay) {
  const std::string owned = mail_core::models::new_id();
  const std::string orphan = mail_core::models::new_id();
  test_support::ok(write_copy(outbox, owned, 0, "a.txt", "mio"));
  test_support::ok(write_copy(outbox, orphan, 0, "a.txt", "orfano"));
  fs::create_directories(outbox + "/non-un-id/x");
  write_plain(outbox + "/appunti.txt", "resta");
  const std::string target_dir = data.file("target");
  fs::create_directories(target_dir);
  write_plain(target_dir + "/keep.txt", "resta");
  ::symlink(target_dir.c_str(), (outbox + "/link-dir").c_str());
  ::symlink(outside.c_str(), (outbox + "/link-file").c_str());
  fs::create_directories(outbox + "/\xff\xfe");

  test_support::ok(remove_orphans(outbox, {owned}));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(outbox))
    left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{owned, "appunti.txt"}));
  EXPECT_EQ(test_support::read_file(target_dir + "/keep.txt"), "resta");
  EXPECT_EQ(test_support::read_file(outside), "non toccare");
  EXPECT_FALSE(remove_orphans(data.file("missing"), {}));
}

// ---- The background send

struct RecordingTransport : transport::DesktopTransport {
  std::vector<mail_sync::smtp::OutgoingMail> sent;
  std::vector<std::optional<std::string>> replied_ids;
  std::optional<std::string> fail_with;
  std::vector<std::string> warnings;
  base::Result<mail_sync::delivery::DeliveryOutcome> send(
      const transport::Store&, const mail_sync::smtp::OutgoingMail& mail,
      const std::optional<mail_core::models::MailMessage>& replied) override {
    sent.push_back(mail);
    replied_ids.push_back(replied ? std::optional(replied->id) : std::nullopt);
    if (fail_with) return base::fail(*fail_with);
    mail_sync::delivery::DeliveryOutcome o;
    o.message_id = "<m@x>";
    o.warnings = warnings;
    return o;
  }
};

class BackgroundSend : public OutboxFiles {
 protected:
  transport::Store store = std::make_shared<mail_core::store::MailStore>(
      test_support::ok(mail_core::store::MailStore::open_in_memory()));
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();

  SendJob job(const QueuedMail& mail) {
    auto row = item("ACC", base::UtcInstant::from_unix(1), false, mail, "{}", id);
    row.status = OutboxStatus::sending;
    test_support::ok(store->save_outbox(row));
    return SendJob{id, "ACC", row.mail, true, outbox, store, transport};
  }
  std::string error_of(const SendJob& j) {
    auto r = send_in_background(j);
    return r ? "sent" : r.error().to_string();
  }
  bool row_kept() { return test_support::ok(store->outbox_item(id)).has_value(); }
};

TEST_F(BackgroundSend, BuildsTheMessageAndClearsUpAfterIt) {
  mail_core::models::AgentDraft draft;
  draft.id = "DRAFT-1";
  draft.agentName = "Tu";
  test_support::ok(store->save_agent_draft(draft));
  QueuedMail m;
  m.to = {{"Anna", "anna@example.com"}};
  m.bcc = {{std::nullopt, "b@example.com"}};
  m.subject = "Oggetto";
  m.body = "Testo";
  m.html_body = "<p>Testo</p>";
  m.in_reply_to = "<r@x>";
  m.references = {"<q@x>", "<r@x>"};
  m.original_id = "missing|1";
  m.draft_id = "DRAFT-1";
  m.attachments = {test_support::ok(write_copy(outbox, id, 0, "Fattura.PDF", "pdf")),
                   test_support::ok(write_copy(outbox, id, 1, "a.tar.gz", "gz"))};
  transport->warnings = {"uno", "due"};

  auto sent = test_support::ok(send_in_background(job(m)));
  EXPECT_TRUE(sent.scheduled);
  EXPECT_EQ(sent.outcome.warnings, (std::vector<std::string>{"uno", "due"}));
  ASSERT_EQ(transport->sent.size(), 1u);
  const auto& out = transport->sent[0];
  EXPECT_EQ(out.accountId, "ACC");
  EXPECT_EQ(out.to, m.to);
  EXPECT_EQ(out.bcc, m.bcc);
  EXPECT_EQ(out.subject, "Oggetto");
  EXPECT_EQ(out.html, m.html_body);
  EXPECT_EQ(out.inReplyTo, m.in_reply_to);
  EXPECT_EQ(out.references, m.references);
  ASSERT_EQ(out.attachments.size(), 2u);
  EXPECT_EQ(out.attachments[0].filename, "Fattura.PDF");
  EXPECT_EQ(out.attachments[0].mimeType, "application/pdf");
  EXPECT_EQ(out.attachments[0].bytes, "pdf");
  EXPECT_EQ(out.attachments[1].mimeType, "application/octet-stream");
  EXPECT_EQ(transport->replied_ids[0], std::nullopt);  // a missing original counts as none
  EXPECT_FALSE(row_kept());
  EXPECT_FALSE(fs::exists(item_folder(outbox, id)));
  EXPECT_EQ(test_support::ok(store->agent_drafts())[0].status, mail_core::models::DraftStatus::sent);
}

TEST_F(BackgroundSend, FailuresKeepRowFilesAndDraft) {
  mail_core::models::AgentDraft draft;
  draft.id = "DRAFT-1";
  test_support::ok(store->save_agent_draft(draft));
  QueuedMail m;
  m.to = {{std::nullopt, "anna@example.com"}};
  m.draft_id = "DRAFT-1";
  m.attachments = {test_support::ok(write_copy(outbox, id, 0, "a.txt", "a"))};
  transport->fail_with = "Invio SMTP non riuscito";
  EXPECT_EQ(error_of(job(m)), "Invio SMTP non riuscito");
  EXPECT_TRUE(row_kept());
  EXPECT_TRUE(fs::exists(m.attachments[0].path));
  EXPECT_EQ(test_support::ok(store->agent_drafts())[0].status, mail_core::models::DraftStatus::pending);

  auto unreadable = job(m);
  unreadable.mail = "";
  EXPECT_EQ(error_of(unreadable).rfind("Messaggio in coda illeggibile: ", 0), 0u) << error_of(unreadable);
  EXPECT_EQ(transport->sent.size(), 1u);
}

TEST_F(BackgroundSend, CopiesShareOneBound) {
  QueuedMail m;
  m.to = {{std::nullopt, "anna@example.com"}};
  m.attachments = {test_support::ok(write_copy(outbox, id, 0, "grande.bin", std::string(30 * kMiB, 'a'))),
                   test_support::ok(write_copy(outbox, id, 1, "secondo.bin", std::string(25 * kMiB, 'b')))};
  EXPECT_EQ(error_of(job(m)), "Allegato non trovato: secondo.bin: Il file supera il limite consentito");
  EXPECT_TRUE(transport->sent.empty());
  // 30 + 20 MiB is exactly the bound.
  m.attachments[1] = test_support::ok(write_copy(outbox, id, 2, "terzo.bin", std::string(20 * kMiB, 'c')));
  EXPECT_EQ(error_of(job(m)), "sent");
}

TEST_F(BackgroundSend, MissingOrMisplacedCopiesFailBeforeSending) {
  QueuedMail m;
  m.to = {{std::nullopt, "anna@example.com"}};
  auto copy = test_support::ok(write_copy(outbox, id, 0, "a.txt", "a"));
  fs::remove(copy.path);
  m.attachments = {copy};
  EXPECT_EQ(error_of(job(m)).rfind("Allegato non trovato: a.txt: ", 0), 0u);

  m.attachments = {{outside, "segreto.txt", 11}};
  EXPECT_EQ(error_of(job(m)), "Allegato non trovato: segreto.txt: Percorso allegato non valido");

  // A row whose id is not of the folder form reads nothing and, sent without attachments, removes nothing.
  const std::string victim = data.file("x");
  fs::create_directories(victim);
  write_plain(victim + "/keep", "k");
  fs::create_directories(outbox);
  m.attachments = {{victim + "/keep", "keep", 1}};
  auto bad = job(m);
  bad.id = "../x";
  EXPECT_EQ(error_of(bad), "Allegato non trovato: keep: Percorso allegato non valido");
  m.attachments.clear();
  bad = job(m);
  bad.id = "../x";
  EXPECT_EQ(error_of(bad), "sent");
  EXPECT_EQ(test_support::read_file(victim + "/keep"), "k");
  EXPECT_TRUE(transport->sent.size() == 1u);
}

}  // namespace
}  // namespace corvenzo::outbox
