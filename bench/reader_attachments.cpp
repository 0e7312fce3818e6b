// The reader's attachment preview and plain-text analysis, each beside its anchor in the same run:
// - a 20 MiB PDF previewed from Dovecot on loopback (the part downloaded through the program's transport,
//   then written privately under a fresh preview folder) against the same download followed by
//   write_atomically called directly: what the preview adds is the name rules, the clean-up listing and one
//   folder;
// - PlainBody::build of 1 MB of mail text with quotes and links against a raw split of the same text into
//   lines with memchr and a memmem search for the two schemes per line.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "corvenzo/services/write_atomically.hpp"
#include "corvenzo/transport/native_transport.hpp"
#include "corvenzo/views/reader/text.hpp"
#include "mail_core/store/store.hpp"
#include "test_peers/dovecot.hpp"
#include "test_peers/test_ca.hpp"
#include "test_support/result.hpp"

namespace {

using test_support::must;
namespace models = mail_core::models;
namespace reader = corvenzo::views::reader;

// 20,971,520 bytes: the size the PDF is filled to and the amount counted for each iteration, so
// the throughput is in decoded bytes. The base64 text of the message, with its line ends, is over
// a third larger.
constexpr size_t kAttachmentBytes = 20u << 20;

// Gives every account the one password that world() sets for the Dovecot user. The two must match,
// or the login fails and the set-up stops.
class Passwords final : public mail_sync::credentials::CredentialStore {
 public:
  base::Result<std::optional<mail_core::SecretString>> password(std::string_view) const override {
    return std::optional<mail_core::SecretString>(mail_core::SecretString(std::string_view("secret")));
  }
  // Reports success and keeps nothing, as does the delete below, so password() answers the same
  // whatever was called before.
  base::Result<void> set_password(std::string_view, const mail_core::SecretString&) const override {
    return {};
  }
  base::Result<void> delete_password(std::string_view) const override { return {}; }
};

// Turns three bytes into four characters, with a CRLF after each 76 of them, the longest line MIME
// allows. A lone "M" (0x4D) gives n = 0x4D0000, whose first two sextets are 19 and 16, hence
// "TQ==".
std::string base64_lines(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(in.size() * 4 / 3 + in.size() / 38 + 8);
  size_t col = 0;
  for (size_t i = 0; i < in.size(); i += 3) {
    const size_t left = in.size() - i;
    // The cast comes first because char may be signed: a byte of 0x80 or more would otherwise
    // extend its sign into the upper bits and spoil the index of t.
    uint32_t n = uint8_t(in[i]) << 16;
    if (left > 1) n |= uint8_t(in[i + 1]) << 8;
    if (left > 2) n |= uint8_t(in[i + 2]);
    out += t[n >> 18];
    out += t[(n >> 12) & 63];
    out += left > 1 ? t[(n >> 6) & 63] : '=';
    out += left > 2 ? t[n & 63] : '=';
    // col grows by four and 76 is a multiple of four, so the equality cannot be stepped over. A
    // full line holds 19 groups, 57 bytes of input.
    if ((col += 4) == 76) {
      out += "\r\n";
      col = 0;
    }
  }
  // The boundary that follows must begin a line, so the text has to end with a line break even
  // when its last line is short.
  return out + "\r\n";
}

// What both attachment benchmarks share. Members are destroyed in reverse order, so the transport
// and the store go before the server they were used with.
struct World {
  std::unique_ptr<test_peers::Dovecot> dovecot;
  test_peers::TempDir dir{"corvenzo-bench-reader-"};
  corvenzo::transport::Store store;
  std::shared_ptr<corvenzo::transport::NativeTransport> native;
  models::MailMessage message;
  models::AttachmentInfo attachment;
};

// Built at the first call and kept until exit. The benchmarks call it ahead of their loops, which
// leaves the server start, the sync and the body fetch out of the timings.
World& world() {
  static std::unique_ptr<World> w = [] {
    auto made = std::make_unique<World>();
    test_peers::TestCa::shared();
    test_peers::Dovecot::Options o;
    o.users = {{"bench", "secret"}};
    made->dovecot = test_peers::Dovecot::start(o);
    std::string pdf = "%PDF-1.4\n";
    pdf.reserve(kAttachmentBytes);
    // A fixed seed gives the same bytes in every run. Bits 16 to 23 are taken because the low bits
    // of such a generator repeat after short periods; the unsigned product wraps, which is well
    // defined. The header counts towards the size, so the loop ends at exactly kAttachmentBytes.
    uint32_t x = 12345;
    while (pdf.size() < kAttachmentBytes) {
      x = x * 1103515245u + 12345u;
      pdf.push_back(static_cast<char>(x >> 16));
    }
    made->dovecot->doveadm({"save", "-u", "bench", "-m", "INBOX"},
                           "From: a@example.org\r\nTo: bench@example.com\r\nSubject: Grande\r\n"
                           "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                           "--b\r\nContent-Type: text/plain\r\n\r\nIn allegato.\r\n"
                           "--b\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
                           "Content-Disposition: attachment; filename=\"grande.pdf\"\r\n\r\n" +
                               base64_lines(pdf) + "--b--\r\n");
    made->store =
        std::make_shared<mail_core::store::MailStore>(must(mail_core::store::MailStore::open_in_memory()));
    auto account =
        models::Account::create("Bench", "bench@example.com", "Bench", models::MailProvider::custom,
                                {"127.0.0.1", "127.0.0.1", made->dovecot->port(), 465}, "bench", "#336699");
    must(made->store->save_account(account));
    made->native = std::make_shared<corvenzo::transport::NativeTransport>(std::make_shared<Passwords>(),
                                                                          mail_sync::engine::EngineOptions{});
    // The store begins empty in memory: the account must be saved before the sync, and the sync
    // must finish before the query, or listed.at(0) throws.
    must(made->native->sync_all(made->store));
    mail_core::store::MessageQuery q;
    q.limit = 1;
    const auto listed = must(made->store->messages(q));
    // The attachment is taken from the message returned here, not from the listed one, which was
    // read before its body was fetched.
    made->message = must(made->native->fetch_body(made->store, listed.at(0)));
    made->attachment = made->message.attachments.at(0);
    return made;
  }();
  return *w;
}

// Each iteration writes under a folder name of its own, so write_preview finds no earlier preview
// there. The folder is removed with the timer stopped, which also frees the name for when the
// library calls this function again and round restarts at 0.
void PreviewFromServer(benchmark::State& state) {
  World& w = world();
  const base::Clock& clock = base::system_clock();
  size_t round = 0;
  for (auto _ : state) {
    const std::string folder = w.dir.path() + "/previews-" + std::to_string(round++);
    auto bytes = must(w.native->attachment_bytes(w.store, w.message, w.attachment));
    auto path = must(reader::write_preview(folder, w.attachment.filename, bytes, clock));
    benchmark::DoNotOptimize(path);
    state.PauseTiming();
    std::filesystem::remove_all(folder);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAttachmentBytes));
}
// Real time, because the download waits on another process and the CPU time of this thread would
// miss that wait.
BENCHMARK(PreviewFromServer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the same download, then the write alone. Nothing here creates the folder, so the
// call relies on write_atomically to do it.
void BytesAndWriteAtomically(benchmark::State& state) {
  World& w = world();
  size_t round = 0;
  for (auto _ : state) {
    const std::string folder = w.dir.path() + "/direct-" + std::to_string(round++);
    auto bytes = must(w.native->attachment_bytes(w.store, w.message, w.attachment));
    must(corvenzo::services::write_atomically(folder + "/grande.pdf", bytes));
    state.PauseTiming();
    std::filesystem::remove_all(folder);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAttachmentBytes));
}
BENCHMARK(BytesAndWriteAtomically)->Unit(benchmark::kMillisecond)->UseRealTime();

// About 1 MB of replies: paragraphs, quoted levels, links in the text and in quotes.
const std::string& mail_text() {
  static const std::string text = [] {
    const char* block =
        "Ciao Marco,\r\n"
        "ti mando il resoconto della riunione di ieri, lo trovi qui: "
        "https://intranet.example.com/r?id=42.\r\n"
        "Fammi sapere se ci sono correzioni da fare prima di venerdì.\r\n"
        "\r\n"
        "Il giorno 3 marzo 2026 alle 09:12 Anna Rossi <anna@example.org> ha scritto:\r\n"
        "> Va bene, ma ricordati del calendario condiviso (http://cal.example.org/team).\r\n"
        "> Ho aggiornato anche la pagina del progetto.\r\n"
        ">> Il documento originale è su https://docs.example.net/d/abc123/edit, versione 4.\r\n"
        "\r\n";
    std::string out;
    // Whole blocks only, so the text passes 1,000,000 bytes by less than one block and ends with a
    // line break.
    while (out.size() < 1'000'000)
      out += block;
    return out;
  }();
  return text;
}

void PlainBodyBuild(benchmark::State& state) {
  const std::string& text = mail_text();
  for (auto _ : state) {
    auto body = reader::PlainBody::build(text);
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(PlainBodyBuild)->Unit(benchmark::kMillisecond);

void RawLineSplitMemmem(benchmark::State& state) {
  const std::string& text = mail_text();
  for (auto _ : state) {
    size_t lines = 0, schemes = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      // A last line without a line break runs to the end of the text. A carriage return before the
      // break stays in the line.
      const char* line_end = nl ? nl : end;
      for (const char* s = p;;) {
        const void* a = memmem(s, static_cast<size_t>(line_end - s), "http://", 7);
        const void* b = memmem(s, static_cast<size_t>(line_end - s), "https://", 8);
        if (!a && !b) break;
        // The nearer match is taken, so a link of the other scheme that stands between here and
        // the farther one is not skipped.
        const char* first = static_cast<const char*>(!a ? b : !b ? a : std::min(a, b));
        ++schemes;
        s = first + 1;
      }
      ++lines;
      // After a final line break p equals end, so no empty extra line is counted. Without one p
      // passes end by one, and the loop stops as well.
      p = line_end + 1;
    }
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(schemes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(RawLineSplitMemmem)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
