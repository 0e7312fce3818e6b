// The model download against our HTTPS server on loopback: 256 MiB through `fetch` (16 MiB ranges, 256 KiB
// reads, one full sync at the end) against the `curl` program fetching the same ranges into files in the
// same run; the verification of the same file (size, signature, SHA-256) is timed apart.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mail_ai/download.hpp"
#include "test_peers/https_server.hpp"
#include "test_peers/support.hpp"
#include "test_peers/test_ca.hpp"
#include "test_support/temp_dir.hpp"

namespace {

// Compares a 256 MiB download by the project's fetch with the same download by the curl program,
// and times the file check separately. One shared fixture makes the data, serves it over HTTPS and
// describes it in a model entry whose size, hash and address match. Each benchmark turns a failure
// into an exception, so a failed transfer is never counted as a fast one.
constexpr uint64_t kSize = 256ull * 1024 * 1024;

struct Fixture {
  std::shared_ptr<const std::string> data;
  std::unique_ptr<test_peers::HttpsServer> server;
  mail_ai::model::ModelSpec entry = mail_ai::model::ModelSpec::builtin();
  test_support::TempDir dir{"bench-model-download"};

  Fixture() {
    auto bytes = std::make_shared<std::string>(kSize, '\0');
    // The shifts below turn a non-zero state into another non-zero one; starting from 0 it would
    // stay 0 and the file would be all zeros. The fixed start gives the same file in each run.
    uint64_t x = 0x2545F4914F6CDD1DULL;
    for (uint64_t i = 0; i + 8 <= kSize; i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(bytes->data() + i, &x, 8);
    }
    // Overwrites the first four bytes with the signature. It has to happen before the digest,
    // which covers them.
    bytes->replace(0, 4, "GGUF");
    data = bytes;
    server = std::make_unique<test_peers::HttpsServer>(test_peers::HttpsServer::ranges_of(data));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data->data(), data->size(), md, &n, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    // The built-in entry brings its own hash, so it is cleared first. Each byte becomes two
    // lower-case digits: 0xA7 gives 10 and 7, written "a7".
    entry.sha256.clear();
    for (unsigned i = 0; i < n; ++i) {
      entry.sha256.push_back(kHex[md[i] >> 4]);
      entry.sha256.push_back(kHex[md[i] & 15]);
    }
    entry.file = "bench.gguf";
    entry.size = kSize;
    // The address is known once the server exists, so the entry is completed last.
    entry.url = server->url("/bench.gguf");
  }
  std::string models() const { return dir.file("Models"); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DownloadFetch(benchmark::State& state) {
  auto& f = fixture();
  mail_ai::model::DownloadOptions options;
  // The loopback server's certificate comes from the test authority, which the system does not
  // know.
  options.http.extra_ca_files = {test_peers::TestCa::shared().cert_file()};
  std::atomic<bool> cancel{false};
  const std::string partial = f.entry.partial_path(f.models());
  std::filesystem::create_directories(f.models());
  std::filesystem::permissions(f.models(), std::filesystem::perms::owner_all);
  for (auto _ : state) {
    state.PauseTiming();
    // Removed with the clock stopped, so each iteration starts without the previous download. A
    // missing file is no error here.
    std::filesystem::remove(partial);
    state.ResumeTiming();
    auto r = mail_ai::model::fetch(f.entry, partial, 0, cancel, nullptr, options);
    if (!r) throw std::runtime_error(r.error().to_string());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_CurlProgram(benchmark::State& state) {
  auto& f = fixture();
  const std::string out = f.dir.file("curl");
  std::filesystem::create_directories(out);
  std::vector<std::string> argv = {"curl", "-sS", "--fail"};
  int part = 0;
  for (uint64_t first = 0; first < kSize; first += mail_ai::model::kRangeBytes, ++part) {
    // Range ends are inclusive, hence the -1: with 16 MiB ranges the first is 0-16777215, and 16
    // of them cover the file. The minimum would shorten a last partial range.
    const uint64_t last = std::min(first + mail_ai::model::kRangeBytes, kSize) - 1;
    // curl resets its per-transfer options at --next, so the certificate, proxy, range and output
    // are given again for each range.
    if (part > 0) argv.push_back("--next");
    argv.insert(argv.end(), {"--cacert", test_peers::TestCa::shared().cert_file(), "--noproxy", "*", "-r",
                             std::to_string(first) + "-" + std::to_string(last), "-o",
                             out + "/part" + std::to_string(part), f.entry.url});
  }
  for (auto _ : state) {
    auto r = test_peers::run_program(argv);
    if (r.status != 0) throw std::runtime_error("curl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_Verify(benchmark::State& state) {
  auto& f = fixture();
  const std::string path = f.dir.file("Models/verify.gguf");
  std::filesystem::create_directories(f.models());
  {
    // Written and closed before the loop, so that verify reads a complete file and the writing is
    // not timed.
    FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(f.data->data(), 1, f.data->size(), out);
    std::fclose(out);
  }
  std::filesystem::permissions(path,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    auto r = mail_ai::model::verify(f.entry, path, cancel);
    if (!r) throw std::runtime_error(r.error().to_string());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// fetch and curl are each registered twice in turn, so a drift in the machine's speed shows up
// between the two results of one program. Wall time is used because curl does its work in another
// process, which this process's CPU time would miss.
BENCHMARK(BM_DownloadFetch)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CurlProgram)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_DownloadFetch)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CurlProgram)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
