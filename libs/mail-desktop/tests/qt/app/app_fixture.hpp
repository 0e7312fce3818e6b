/*
 * Lets a test fill an archive, start the application on it and move its asynchronous work by hand.
 * Accounts, folders and messages go in through `seed`; start() then opens a second store on the
 * same file and builds the application with the test's clock, transport and loader. Queued work
 * moves when settle() runs the dispatcher, and timers when a test advances it. The two stores
 * share only the file, so what is seeded after start() reaches the snapshot with a later load.
 * Preferences must be set before start(), while the transport's answers can change at any moment
 * between calls.
 */
#pragma once
// A MailApp on a virtual clock and dispatcher, over a real archive file, with a transport that records
// what it is asked and answers as each test sets it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "gui/services.hpp"
#include "gui/testing.hpp"
#include "test_support/clock.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace corvenzo::app::testing {

namespace models = mail_core::models;
using transport::MessageFlag;
using transport::SyncReport;

// Each operation first logs its call, then asks failure(), then answers. A call that was made to
// fail is therefore in `calls` too.
struct RecordingTransport : transport::DesktopTransport {
  struct Call {
    std::string op;
    std::vector<std::string> ids;
    // Of use for sync_folder and move_messages, which pass a real role. Other callers of record()
    // get `other`, while the operations that write {} store the enumeration's zero value.
    models::FolderRole role = models::FolderRole::other;
  };
  std::vector<Call> calls;
  // When set, the next call of any operation fails with this chain (outermost first).
  std::vector<std::string> fail_with;
  // Replaces the empty report of sync_all when set; it is not reached when `fail_with` is.
  std::function<base::Result<SyncReport>(const transport::Store&)> on_sync;
  // What inline_images and attachment_bytes answer (by MIME section).
  std::vector<mail_sync::mime::InlineImage> images;
  // A section absent from this map is answered with an error, not with empty bytes.
  std::map<std::string, std::string> attachment_parts;
  // The new-message count of a folder's synchronisation; 0 when unset.
  std::function<uint64_t(const models::Folder&)> on_sync_folder;

  // Shared by the operations that take a list of messages: keeps their ids in the given order and
  // returns the planned failure, if there is one.
  base::Result<void> record(std::string op, const std::vector<models::MailMessage>& messages,
                            models::FolderRole role = models::FolderRole::other) {
    Call c{std::move(op), {}, role};
    for (const auto& m : messages)
      c.ids.push_back(m.id);
    calls.push_back(std::move(c));
    return failure();
  }
  // Builds the chain from the inside out: {"a", "b"} starts as an error "b" and then gets the
  // context "a", which reads "a: b".
  base::Result<void> failure() {
    if (fail_with.empty()) return {};
    base::Error e(fail_with.back());
    for (auto it = fail_with.rbegin() + 1; it != fail_with.rend(); ++it)
      e.context(*it);
    // Cleared before returning, so exactly one call fails and the one after it succeeds.
    fail_with.clear();
    return base::fail(std::move(e));
  }
  base::Result<SyncReport> sync_all(const transport::Store& store) override {
    calls.push_back({"sync_all", {}, {}});
    if (auto f = failure(); !f) return base::fail(std::move(f.error()));
    return on_sync ? on_sync(store) : SyncReport{};
  }
  base::Result<uint64_t> sync_folder(const transport::Store&, const models::Folder& folder) override {
    calls.push_back({"sync_folder", {folder.id}, folder.role});
    if (auto f = failure(); !f) return base::fail(std::move(f.error()));
    return on_sync_folder ? on_sync_folder(folder) : 0;
  }
  // Stores a short body, as the real download does, and returns the updated message.
  base::Result<models::MailMessage> fetch_body(const transport::Store& store,
                                               const models::MailMessage& message) override {
    calls.push_back({"fetch_body", {message.id}, {}});
    if (auto f = failure(); !f) return base::fail(std::move(f.error()));
    // Written through the caller's own store, so the body stays in the archive, and then read back
    // so that the answer is the stored row and not a patched copy of the argument.
    if (auto r = store->update_body(message.id, "Ciao Marco,\nti mando il file.\nA presto", std::nullopt, {});
        !r)
      return base::fail(std::move(r.error()));
    auto updated = store->message(message.id);
    if (!updated) return base::fail(std::move(updated.error()));
    // The message must be in the archive: value() throws when the lookup found nothing.
    return updated->value();
  }
  base::Result<void> set_flag(const transport::Store&, const std::vector<models::MailMessage>& messages,
                              MessageFlag, bool) override {
    // Only the ids are kept; which flag was set, and to what, is not recorded.
    return record("set_flag", messages);
  }
  base::Result<void> move_messages(const transport::Store&, const std::vector<models::MailMessage>& messages,
                                   models::FolderRole role) override {
    return record("move_messages", messages, role);
  }
  base::Result<void> delete_messages(const transport::Store&,
                                     const std::vector<models::MailMessage>& messages) override {
    return record("delete_messages", messages);
  }
  base::Result<std::vector<mail_sync::mime::InlineImage>> inline_images(
      const transport::Store&, const models::MailMessage& message) override {
    calls.push_back({"inline_images", {message.id}, {}});
    if (auto f = failure(); !f) return base::fail(std::move(f.error()));
    return images;
  }
  base::Result<std::string> attachment_bytes(const transport::Store&, const models::MailMessage& message,
                                             const models::AttachmentInfo& attachment) override {
    calls.push_back({"attachment_bytes", {message.id}, {}});
    if (auto f = failure(); !f) return base::fail(std::move(f.error()));
    auto it = attachment_parts.find(attachment.section);
    if (it == attachment_parts.end()) return base::fail("Sezione non trovata: " + attachment.section);
    return it->second;
  }
  base::Result<void> remove_account(const transport::Store&, const models::Account& account) override {
    calls.push_back({"remove_account", {account.id}, {}});
    return failure();
  }
  // The names of the operations in call order, failed ones included, for comparing with one
  // expected list.
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      out.push_back(c.op);
    return out;
  }
};

class AppTest : public ::testing::Test {
 protected:
  static constexpr auto kNow = 1'790'000'000;  // 2026-09-21

  // Members are built in this order and destroyed in reverse. The dispatcher and the services need
  // `cx`, `seed` needs `dir` and `clock`, and `app` comes last so that it goes before everything
  // it uses.
  gui::App cx;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(cx);
  // The system's services as a record: the launcher count, notifications and beeps.
  std::shared_ptr<gui::testing::RecordingServices> system_services = [this] {
    auto s = std::make_shared<gui::testing::RecordingServices>();
    cx.set_system_services(s);
    return s;
  }();
  test_support::TempDir dir{"corvenzo-app"};
  std::shared_ptr<base::FixedClock> clock =
      std::make_shared<base::FixedClock>(base::UtcInstant::from_unix(kNow));
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  std::shared_ptr<mail_core::store::MailStore> seed = std::make_shared<mail_core::store::MailStore>(
      test_support::must(mail_core::store::MailStore::open(dir.file("mail.sqlite"), clock)));
  mail_platform::Preferences prefs;
  int loads = 0;
  // Runs after each load, before its result goes back: lets a test change the archive in between.
  std::function<void(int)> after_load;
  gui::Entity<MailApp> app;

  // Demo mode keeps its own transport, the one that works on the archive; every other start records.
  void start(bool demo = false) {
    // May be called again in the same test: the new application takes the place of the old one on
    // the same file.
    MailApp::Overrides o;
    if (!demo) o.transport = transport;
    o.clock = clock;
    // `after_load` gets the count starting from 1 and runs when the result is already taken, so
    // what it writes to the archive is missing from that result.
    o.loader = [this](const mail_core::store::MailStore& s, uint32_t days) {
      auto r = AppData::load(s, days);
      ++loads;
      if (after_load) after_load(loads);
      return r;
    };
    auto store = test_support::must(mail_core::store::MailStore::open(dir.file("mail.sqlite"), clock));
    app =
        MailApp::create(cx, std::move(store), mail_platform::AppPaths::in_folder(dir.path()), prefs, demo, o);
  }
  void settle() { dispatcher->run_until_parked(); }
  // Work handed to services::blocking runs on a real thread the virtual dispatcher does not know of; its
  // answer reaches the main thread only once that thread is done, so settling alone can miss it.
  void settle_until(const std::function<bool()>& done) {
    // Measured on the real clock, because virtual time would not move here. Running out of time is
    // no failure in itself: the test must check its condition afterwards.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < give_up) {
      settle();
      std::this_thread::yield();
    }
    // One more round for what was queued while `done` was becoming true.
    settle();
  }
  const MailApp& m() { return app.read(cx); }
  template <class F>
  void with(F&& f) {
    app.update(cx, [&](MailApp& a, MailApp::Cx& c) { f(a, c); });
  }
  // Empty when there is no toast, so it can be compared without a check first.
  std::string toast_text() { return m().toast ? *m().toast->text : std::string(); }

  // One name fills several fields, and the address is always at example.com. The account exists in
  // the archive only, until the next load.
  models::Account add_account(std::string name, int64_t sort = 0) {
    auto a = models::Account::create(name, name + "@example.com", name, models::MailProvider::custom,
                                     {"imap.example.com", "smtp.example.com", 993, 465}, name, "#336699");
    a.sortOrder = sort;
    test_support::must(seed->save_account(a));
    return a;
  }
  models::Folder add_folder(const models::Account& a, models::FolderRole role, std::string name) {
    // The account's id is part of the folder's, so two accounts can both have an "INBOX"; the same
    // name twice in one account gives the same id.
    models::Folder f{a.id + "/" + name, a.id, name, name, role};
    test_support::must(seed->save_folder(f));
    return f;
  }
  // The age counts back from kNow: 60 is a message one minute old on the fixed clock.
  models::MailMessage add_message(const models::Folder& f, int64_t uid, int64_t age_seconds,
                                  bool seen = false, std::string from = "someone@example.org") {
    models::NewMessage n;
    n.accountId = f.accountId;
    n.folderId = f.id;
    n.folderRole = f.role;
    n.uid = uid;
    n.subject = "Message " + std::to_string(uid);
    n.from = {std::nullopt, from};
    n.date = base::UtcInstant::from_unix(kNow - age_seconds);
    n.isSeen = seen;
    auto message = models::MailMessage::create(std::move(n));
    test_support::must(seed->save_messages({message}));
    return message;
  }
};

}  // namespace corvenzo::app::testing
