// The outbox queue on the real MailApp: recovery at creation, rows arriving with the data snapshot, a send
// through the application's transport, and a message taken back while no composer can open.
#include "corvenzo/outbox/app.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "../app/app_fixture.hpp"
#include "corvenzo/outbox/queued_mail.hpp"
#include "mail_core/models/ids.hpp"

namespace corvenzo::app::testing {
namespace {

namespace fs = std::filesystem;
using mail_core::outbox::OutboxStatus;

// Rows are written and read back through `seed`, so a check on stored() sees what the archive
// holds, while m() shows what the application has in its state.
class OutboxOnApp : public AppTest {
 protected:
  std::string outbox_dir() { return corvenzo::outbox::outbox_folder(dir.path()); }
  // `offset` counts seconds from kNow: -60 is a minute overdue, 0 is due at once, and 30 leaves
  // time for an undo window.
  mail_core::outbox::OutboxItem row(std::string subject, int64_t offset, bool scheduled = false) {
    corvenzo::outbox::QueuedMail m;
    m.to = {{std::nullopt, "anna@example.com"}};
    m.subject = std::move(subject);
    return corvenzo::outbox::item("ACC", base::UtcInstant::from_unix(kNow + offset), scheduled, m, "{}",
                                  mail_core::models::new_id(), *clock);
  }
  std::optional<mail_core::outbox::OutboxItem> stored(const std::string& id) {
    return test_support::must(seed->outbox_item(id));
  }
};

TEST_F(OutboxOnApp, CreationRecoversAndTheSnapshotBringsTheRows) {
  // A row still marked sending stands for a run that ended in the middle of a send. It must be in
  // the archive before start(), because recovery happens while the application is created.
  auto interrupted = row("Interrotto", -60);
  interrupted.status = OutboxStatus::sending;
  test_support::must(seed->save_outbox(interrupted));
  const std::string orphan = mail_core::models::new_id();
  test_support::must(corvenzo::outbox::write_copy(outbox_dir(), orphan, 0, "a.txt", "a"));

  start();
  settle();
  // The row ends as failed and not as queued: it is already a minute overdue, so a queued one
  // would go out again by itself.
  EXPECT_EQ(stored(interrupted.id)->status, OutboxStatus::failed);
  EXPECT_EQ(stored(interrupted.id)->error, std::string(corvenzo::outbox::kInterrupted));
  EXPECT_FALSE(fs::exists(corvenzo::outbox::item_folder(outbox_dir(), orphan)));
  ASSERT_EQ(m().outbox.items.size(), 1u);
  EXPECT_EQ(m().outbox.items[0].id, interrupted.id);
}

TEST_F(OutboxOnApp, ADueRowGoesThroughTheTransportAndAFailureIsShown) {
  start();
  settle();
  auto r = row("Subito", 0);
  bool stored_row = false;
  // The result leaves the lambda in a flag, so that the check after it runs in the test body.
  with([&](MailApp& a, MailApp::Cx& c) { stored_row = corvenzo::outbox::enqueue(a, r, c).has_value(); });
  EXPECT_TRUE(stored_row);
  settle();
  // The fixture's transport has no send: it answers as the offline one does.
  EXPECT_EQ(stored(r.id)->status, OutboxStatus::failed);
  EXPECT_EQ(stored(r.id)->error, "Trasporto offline");
  EXPECT_EQ(toast_text(), "Invio non riuscito: Trasporto offline · Il messaggio è in «In uscita».");
  EXPECT_FALSE(m().outbox.sending);
}

TEST_F(OutboxOnApp, ReopenWithoutAComposerKeepsTheMessage) {
  start();
  settle();
  auto r = row("Ripreso", 30);
  with([&](MailApp& a, MailApp::Cx& c) {
    // ASSERT_TRUE returns from the lambda only, so the checks below would still run after a
    // failure here.
    ASSERT_TRUE(corvenzo::outbox::enqueue(a, r, c));
    EXPECT_TRUE(a.outbox.undo);
    corvenzo::outbox::reopen(a, r.id, c);
  });
  EXPECT_EQ(toast_text(), "Impossibile aprire il compositore");
  auto kept = stored(r.id);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, OutboxStatus::failed);
  EXPECT_EQ(kept->error, "Impossibile aprire il compositore");
  // Only the mail is compared, since the status and the error have changed on purpose.
  EXPECT_EQ(kept->mail, r.mail);
  EXPECT_FALSE(m().outbox.undo);
}

TEST_F(OutboxOnApp, WhenSpeaksTheInterfaceLanguage) {
  start();
  settle();
  std::string today, later;
  with([&](MailApp& a, MailApp::Cx& c) {
    // One minute after 14:13 is still today, while 5 * 86'400 seconds is five whole days: the same
    // time of day on the 26th, written as a long date.
    today = corvenzo::outbox::when(a, base::UtcInstant::from_unix(kNow + 60), c);
    later = corvenzo::outbox::when(a, base::UtcInstant::from_unix(kNow + 5 * 86'400), c);
  });
  // 2026-09-21 14:13 UTC.
  EXPECT_EQ(today, "oggi alle 14:14");
  EXPECT_EQ(later, "sabato 26 settembre 2026 alle 14:13");
}

}  // namespace
}  // namespace corvenzo::app::testing
