// Send in a composer with three 10 MiB attachments, timed to the stored outbox row (the checks, the draft,
// the bodies, the private copies on the background executor, the row stored), against a plain loop over the
// same files into the same Outbox folder: each read whole, created exclusively, written; in alternating
// rounds of the same run. The copies are flushed to the disk before the row that names them is stored, so
// the loop runs a second time with an fsync of each file, and the copy routine alone is timed as well. Then
// Send with no undo window to the SMTP server's acceptance, through the native transport to aiosmtpd with the
// Sent copy in Dovecot, beside DesktopTransport::send of the same mail, for context: the transport is the
// bulk of that one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/outbox/queued_mail.hpp"
#include "corvenzo/outbox/send.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/transport/native_transport.hpp"
#include "corvenzo/views/composer/composer.hpp"
#include "corvenzo/views/composer/send_files.hpp"
#include "gui/desktop.hpp"
#include "gui/testing.hpp"
#include "gui/testing_desktop.hpp"
#include "mail_core/models/ids.hpp"
#include "test_peers/dovecot.hpp"
#include "test_peers/memory_credentials.hpp"
#include "test_peers/smtp.hpp"
#include "test_peers/test_ca.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace corvenzo;
namespace fs = std::filesystem;
namespace composer = views::composer;
using test_support::must;

constexpr size_t kFileBytes = 10 * 1024 * 1024;

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The main window's state on a virtual dispatcher with the given transport, its Outbox in a fresh folder,
// and three files of bytes that do not compress to nothing.
struct World {
  gui::App cx;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(cx);
  std::shared_ptr<gui::testing::TestDesktop> desktop = gui::testing::TestDesktop::install(cx);
  test_support::TempDir dir{"corvenzo-bench-send"};
  gui::Entity<app::MailApp> app;
  mail_core::models::Account account;
  std::vector<std::string> files;

  World(std::shared_ptr<transport::DesktopTransport> transport, mail_core::models::Account a,
        uint32_t undo_seconds)
      : account(std::move(a)) {
    cx.set_global(theme::Theme::create(false, 0));
    auto store = must(mail_core::store::MailStore::open(dir.file("mail.sqlite")));
    must(store.save_account(account));
    fs::create_directories(dir.file("files"));
    const char* names[] = {"relazione.pdf", "foto.jpg", "dati.zip"};
    for (int f = 0; f < 3; ++f) {
      std::string bytes(kFileBytes, '\0');
      uint64_t x = 0x9E3779B97F4A7C15ull * (f + 1);
      for (auto& c : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
      }
      files.push_back(dir.file(std::string("files/") + names[f]));
      std::ofstream(files.back(), std::ios::binary) << bytes;
    }
    mail_platform::Preferences prefs;
    prefs.undoSendSeconds = undo_seconds;
    app::MailApp::Overrides o;
    o.transport = std::move(transport);
    app = app::MailApp::create(cx, std::move(store), mail_platform::AppPaths::in_folder(dir.path()), prefs,
                               false, o);
    dispatcher->run_until_parked();
  }
  std::string outbox_dir() { return outbox::outbox_folder(dir.path()); }
  // A composer in its own window, ready to send the three files.
  gui::Entity<composer::Composer> ready() {
    gui::WindowOptions wo;
    wo.bounds = {{0, 0}, {760, 680}};
    gui::Window* w = gui::open_window(cx, wo, [](gui::Window&, gui::App&) -> gui::AnyElement { return {}; });
    const app::MailApp& m = app.read(cx);
    auto c =
        composer::Composer::create({m.prefs, m.data().accounts, m.store, app.downgrade(), false}, {}, *w, cx);
    w->set_root_view(c);
    c.read(cx).to.update(cx, [](views::recipients::RecipientField& r, views::recipients::FieldCx& fcx) {
      r.set_addresses({mail_core::models::MailAddress::create(std::nullopt, "bruno@example.org")}, fcx);
    });
    c.read(cx).subject.update(cx,
                              [](input::TextInput& t, input::Cx& icx) { t.set_value(icx, "Tre allegati"); });
    c.read(cx).body.update(cx, [](input::TextInput& t, input::Cx& icx) { t.set_value(icx, "Eccoli."); });
    c.update(cx, [&](composer::Composer& k, gui::Context<composer::Composer>& kcx) {
      k.add_files(files, kcx.app);
    });
    return c;
  }
  void send(const gui::Entity<composer::Composer>& c) {
    c.update(cx,
             [](composer::Composer& k, gui::Context<composer::Composer>& kcx) { k.send_button(kcx.app); });
    dispatcher->run_until_parked();
    if (!c.read(cx).sent) throw std::runtime_error("the composer did not hand the message over");
  }
  // Rows and their folders go between rounds, outside the timing.
  void clear() {
    const auto& store = app.read(cx).store;
    for (const auto& row : must(store->outbox())) {
      must(store->delete_outbox(row.id));
      must(outbox::remove_item_folder(outbox_dir(), row.id));
    }
    dispatcher->run_until_parked();
  }
};

// The same files into the same folder with nothing but the system calls: read whole, create exclusively,
// write.
void raw_copies(const std::vector<std::string>& files, const std::string& outbox_dir, bool sync = false) {
  const std::string folder = outbox_dir + "/" + mail_core::models::new_id();
  if (::mkdir(outbox_dir.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error("mkdir");
  if (::mkdir(folder.c_str(), 0700) != 0) throw std::runtime_error("mkdir item");
  std::string bytes;
  for (size_t i = 0; i < files.size(); ++i) {
    const int in = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    ::fstat(in, &st);
    bytes.resize(static_cast<size_t>(st.st_size));
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::read(in, bytes.data() + at, bytes.size() - at);
      if (n <= 0) throw std::runtime_error("read");
      at += static_cast<size_t>(n);
    }
    ::close(in);
    const std::string path = folder + "/" + std::to_string(i) + "-" + fs::path(files[i]).filename().string();
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) throw std::runtime_error("create");
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(out, bytes.data() + at, bytes.size() - at);
      if (n <= 0) throw std::runtime_error("write");
      at += static_cast<size_t>(n);
    }
    if (sync) ::fsync(out);
    ::close(out);
  }
  benchmark::DoNotOptimize(bytes.data());
}

std::vector<double> send_ms, raw_ms, synced_ms, copy_ms, smtp_send_ms, transport_ms;

void BM_SendToTheStoredRowAgainstRawCopies(benchmark::State& state) {
  mail_core::models::Account a =
      mail_core::models::Account::create("Studio", "studio@example.it", "Studio",
                                         mail_core::models::MailProvider::custom, {}, "studio", "#336699");
  // The transport never runs: the row waits out its undo window on the virtual clock.
  World w(std::make_shared<transport::DesktopTransport>(), a, 5);
  for (auto _ : state) {
    auto c = w.ready();
    auto t0 = std::chrono::steady_clock::now();
    w.send(c);
    send_ms.push_back(ms_since(t0));
    if (must(w.app.read(w.cx).store->outbox()).size() != 1) throw std::runtime_error("no row stored");
    w.clear();
    t0 = std::chrono::steady_clock::now();
    raw_copies(w.files, w.outbox_dir());
    raw_ms.push_back(ms_since(t0));
    fs::remove_all(w.outbox_dir());
    t0 = std::chrono::steady_clock::now();
    raw_copies(w.files, w.outbox_dir(), true);
    synced_ms.push_back(ms_since(t0));
    fs::remove_all(w.outbox_dir());
    std::vector<outbox::QueuedFile> list;
    for (const auto& f : w.files)
      list.push_back({f, fs::path(f).filename().string(), kFileBytes});
    const std::string id = mail_core::models::new_id();
    t0 = std::chrono::steady_clock::now();
    must(composer::copy_attachments(w.outbox_dir(), id, list, 52'428'800));
    copy_ms.push_back(ms_since(t0));
    fs::remove_all(w.outbox_dir());
  }
}
BENCHMARK(BM_SendToTheStoredRowAgainstRawCopies)->Unit(benchmark::kMillisecond)->Iterations(15);

struct Peers {
  std::unique_ptr<test_peers::Dovecot> dovecot;
  std::unique_ptr<test_peers::SmtpPeer> smtp;
  std::shared_ptr<transport::NativeTransport> transport;
  mail_core::models::Account account;
};

void BM_SendToSmtpAcceptanceAgainstTransportSend(benchmark::State& state) {
  test_peers::TestCa::shared();
  Peers p;
  p.dovecot = test_peers::Dovecot::start({});
  p.smtp = test_peers::SmtpPeer::start({.mode = test_peers::SmtpPeer::Mode::implicit_tls});
  auto keychain = std::make_shared<test_peers::MemoryCredentials>();
  p.transport = std::make_shared<transport::NativeTransport>(keychain, mail_sync::engine::EngineOptions{});
  p.account = mail_core::models::Account::create(
      "Lavoro", "alice@example.com", "Alice", mail_core::models::MailProvider::custom,
      {"127.0.0.1", p.smtp->address(), p.dovecot->port(), p.smtp->port()}, "alice", "#336699");
  keychain->put(p.account.id, "secret");
  World w(p.transport, p.account, 0);
  for (auto _ : state) {
    const size_t before = p.smtp->received().size();
    auto c = w.ready();
    auto t0 = std::chrono::steady_clock::now();
    w.send(c);
    smtp_send_ms.push_back(ms_since(t0));
    if (p.smtp->received().size() != before + 1) throw std::runtime_error("the server got no message");
    // The same mail handed to the transport directly, from copies made outside the timing.
    const std::string id = mail_core::models::new_id();
    outbox::QueuedMail mail;
    mail.to = {mail_core::models::MailAddress::create(std::nullopt, "bruno@example.org")};
    mail.subject = "Tre allegati";
    mail.body = "Eccoli.";
    for (size_t i = 0; i < w.files.size(); ++i) {
      std::ifstream in(w.files[i], std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), {});
      mail.attachments.push_back(
          must(outbox::write_copy(w.outbox_dir(), id, i, fs::path(w.files[i]).filename().string(), bytes)));
    }
    const auto outgoing = must(outbox::outgoing_mail(p.account.id, mail, w.outbox_dir(), id));
    const auto& store = w.app.read(w.cx).store;
    t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(must(p.transport->send(store, outgoing, std::nullopt)));
    transport_ms.push_back(ms_since(t0));
    must(outbox::remove_item_folder(w.outbox_dir(), id));
  }
}
BENCHMARK(BM_SendToSmtpAcceptanceAgainstTransportSend)->Unit(benchmark::kMillisecond)->Iterations(5);

void summary() {
  std::printf("\nSend with three 10 MiB attachments (medians)\n");
  if (!send_ms.empty()) {
    const double send = median(send_ms), raw = median(raw_ms);
    std::printf("  Send to the stored row:                 %.1f ms\n", send);
    std::printf("  raw read, exclusive create, write:      %.1f ms\n", raw);
    std::printf("  ratio:                                  %.2fx (at most 1.20x)\n", send / raw);
    std::printf("  the same loop with fsync of each copy:  %.1f ms (ratio %.2fx)\n", median(synced_ms),
                send / median(synced_ms));
    std::printf("  of which copy_attachments alone:        %.1f ms\n", median(copy_ms));
  }
  if (!smtp_send_ms.empty()) {
    const double send = median(smtp_send_ms), direct = median(transport_ms);
    std::printf("  Send to SMTP acceptance (undo 0):       %.1f ms\n", send);
    std::printf("  DesktopTransport::send of the same mail: %.1f ms\n", direct);
    std::printf("  ratio (context):                        %.2fx\n", send / direct);
  }
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  summary();
  return 0;
}
