// Synchronisation passes against Dovecot on loopback, beside mbsync on the same server and mail in the same
// run: seven folders, a 10,000-message inbox of ~4 KiB messages. mbsync pulls into a Maildir of its own with
// MaxMessages 300 (it fetches whole messages; we fetch headers only), so its first pull is context, not a
// like-for-like anchor; its no-change run is the anchor of our no-change pass.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mail_core/store/store.hpp"
#include "mail_sync/engine.hpp"
#include "test_peers/dovecot.hpp"
#include "test_peers/maildir.hpp"
#include "test_peers/test_ca.hpp"
#include "test_support/result.hpp"

namespace {

using mail_core::store::MailStore;
using mail_sync::engine::MailSyncEngine;
using test_support::must;

constexpr int kInbox = 10'000;
constexpr int kOtherFolder = 300;
constexpr int kDrainBase = 300;
constexpr int kDrain = 3'000;

class Passwords final : public mail_sync::credentials::CredentialStore {
 public:
  base::Result<std::optional<mail_core::SecretString>> password(std::string_view) const override {
    return std::optional<mail_core::SecretString>(mail_core::SecretString(std::string_view("secret")));
  }
  base::Result<void> set_password(std::string_view, const mail_core::SecretString&) const override {
    return {};
  }
  base::Result<void> delete_password(std::string_view) const override { return {}; }
};

struct World {
  std::unique_ptr<test_peers::Dovecot> dovecot;
  test_peers::TempDir dir{"corvenzo-bench-sync-"};
  std::string mbsync_config;
};

World& world() {
  // Destroyed at exit, which stops the server.
  static std::unique_ptr<World> w = [] {
    auto made = std::make_unique<World>();
    const auto& ca = test_peers::TestCa::shared();
    test_peers::Dovecot::Options o;
    o.users = {{"alice", "secret"}, {"bob", "secret"}};
    made->dovecot = test_peers::Dovecot::start(o);
    const std::string maildir = made->dovecot->home("alice") + "/Maildir";
    test_peers::MaildirWriter(maildir, "").write(0, kInbox);
    for (const char* f : {"Sent", "Drafts", "Trash", "Junk", "Archive", "Progetti"})
      test_peers::MaildirWriter(maildir, f).write(0, kOtherFolder);
    test_peers::MaildirWriter(made->dovecot->home("bob") + "/Maildir", "").write(0, kDrainBase + kDrain);
    made->mbsync_config = made->dir.path() + "/mbsyncrc";
    test_peers::write_file(
        made->mbsync_config,
        "IMAPAccount bench\nHost localhost\nPort " + std::to_string(made->dovecot->port()) +
            "\nUser alice\nPass secret\nSSLType IMAPS\nCertificateFile " + ca.cert_file() +
            "\n\nIMAPStore remote\nAccount bench\n\n"
            "MaildirStore local\nPath " +
            made->dir.path() + "/local/\nInbox " + made->dir.path() +
            "/local/INBOX\nSubFolders Verbatim\n\n"
            "Channel bench\nFar :remote:\nNear :local:\nPatterns *\nCreate Near\nSync Pull\n"
            "MaxMessages 300\nExpireUnread yes\nSyncState *\n");
    return made;
  }();
  return *w;
}

mail_core::models::Account account(const std::string& user) {
  mail_core::models::Account a;
  a.id = "BENCH-" + user;
  a.displayName = user;
  a.imapHost = "127.0.0.1";
  a.imapPort = world().dovecot->port();
  a.username = user;
  return a;
}

MailStore archive_of(const std::string& user) {
  MailStore store = must(MailStore::open_in_memory());
  must(store.save_account(account(user)));
  return store;
}

MailSyncEngine& engine() {
  static MailSyncEngine e(std::make_shared<Passwords>());
  return e;
}

void synchronize(MailStore& store, benchmark::State& state, uint64_t& new_count) {
  auto report = must(engine().synchronize_all(store));
  if (!report.errors.empty()) {
    state.SkipWithError(report.errors[0].c_str());
    return;
  }
  new_count += report.new_count;
}

void run_mbsync(benchmark::State& state) {
  auto r = test_peers::run_program({"mbsync", "-q", "-c", world().mbsync_config, "bench"});
  if (r.status != 0) state.SkipWithError("mbsync failed");
}

void reset_mbsync() {
  std::filesystem::remove_all(world().dir.path() + "/local");
  std::filesystem::create_directories(world().dir.path() + "/local");
}

// Our first pass of the whole account: the recent window of every folder but the one of role other.
void BM_OursFirstPass(benchmark::State& state) {
  world();
  uint64_t new_count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MailStore store = archive_of("alice");
    state.ResumeTiming();
    synchronize(store, state, new_count);
  }
}

// mbsync's first pull of the same account (the newest 300 whole messages of each folder).
void BM_MbsyncFirstPull(benchmark::State& state) {
  world();
  for (auto _ : state) {
    state.PauseTiming();
    reset_mbsync();
    state.ResumeTiming();
    run_mbsync(state);
  }
}

// A pass that finds nothing new, on an archive already in step.
void BM_OursNoChangePass(benchmark::State& state) {
  world();
  MailStore store = archive_of("alice");
  uint64_t new_count = 0;
  synchronize(store, state, new_count);
  synchronize(store, state, new_count);
  for (auto _ : state)
    synchronize(store, state, new_count);
  if (new_count != 0) state.SkipWithError("a no-change pass found new mail");
}

void BM_MbsyncNoChange(benchmark::State& state) {
  world();
  reset_mbsync();
  run_mbsync(state);
  run_mbsync(state);
  for (auto _ : state)
    run_mbsync(state);
}

// 3,000 new inbox messages drained in ten passes of 300.
void BM_OursDrain3000InTenPasses(benchmark::State& state) {
  world();
  for (auto _ : state) {
    state.PauseTiming();
    MailStore store = archive_of("bob");
    uint64_t ignored = 0;
    synchronize(store, state, ignored);
    // The archive as it stood when the server had only its first 300 messages.
    auto inbox = must(store.folder("BENCH-bob", mail_core::models::FolderRole::inbox));
    must(store.remove_missing(inbox->id, {}, 0));
    mail_core::models::Folder f = *inbox;
    f.lastUID = kDrainBase;
    must(store.save_folder(f));
    must(store.recount_folder(f.id));
    state.ResumeTiming();
    uint64_t drained = 0;
    for (int pass = 0; pass < 10; ++pass)
      synchronize(store, state, drained);
    if (drained != kDrain) state.SkipWithError("the ten passes did not drain 3,000");
  }
}

}  // namespace

BENCHMARK(BM_OursNoChangePass)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MbsyncNoChange)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OursFirstPass)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MbsyncFirstPull)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OursDrain3000InTenPasses)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
