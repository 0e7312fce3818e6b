// The update package download against our HTTPS server on loopback: 256 MiB through `download` (the
// address rule, the fetch by hand, a new 0600 file, SHA-256 while writing, one full sync) against a raw
// libcurl loop that receives the same bytes in the same 256 KiB pieces, hashes them with OpenSSL and writes
// them to a file that it syncs once, in the same run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "corvenzo/updater/updater.hpp"
#include "test_peers/https_server.hpp"
#include "test_peers/test_ca.hpp"
#include "test_support/temp_dir.hpp"

namespace {

// Generates the package in memory once, serves it, and times two ways of fetching the same URL
// into a fresh file. The fixture computes the size and digest from the generated bytes. Building
// it and removing the previous file stay outside the timed part, and a failed download throws
// instead of yielding a time.
constexpr uint64_t kSize = 256ull * 1024 * 1024;

// Two characters per byte, high half first: 0xA3 gives a3, and a 32-byte SHA-256 gives 64
// characters.
std::string hex(const unsigned char* md, unsigned n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

struct Fixture {
  std::shared_ptr<const std::string> data;
  std::unique_ptr<test_peers::HttpsServer> server;
  corvenzo::updater::Payload payload;
  test_support::TempDir dir{"bench-update-download"};

  Fixture() {
    auto bytes = std::make_shared<std::string>(kSize, '\0');
    // A xorshift generator with a fixed seed gives the same bytes on each run. A zero seed would
    // leave every word zero. Each step fills 8 bytes, and kSize is a multiple of 8, so no tail is
    // left.
    uint64_t x = 0x2545F4914F6CDD1DULL;
    for (uint64_t i = 0; i + 8 <= kSize; i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(bytes->data() + i, &x, 8);
    }
    data = bytes;
    server = std::make_unique<test_peers::HttpsServer>(test_peers::HttpsServer::ranges_of(data));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(data->data(), data->size(), md, &n, EVP_sha256(), nullptr);
    payload = {server->url("/update.zip"), kSize, hex(md, n), "c2ln"};
  }
};

// Both benchmarks make this call before their loop, so the first-use construction is not timed.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_UpdateDownload(benchmark::State& state) {
  auto& f = fixture();
  const corvenzo::updater::RequestOptions options{{test_peers::TestCa::shared().cert_file()}};
  const std::string path = f.dir.file("update.zip");
  std::atomic<uint64_t> progress{0};
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
    auto r = corvenzo::updater::download(f.payload, path, progress, options);
    if (!r) throw std::runtime_error(r.error().to_string());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

struct Raw {
  int fd = -1;
  EVP_MD_CTX* digest = nullptr;
  uint64_t total = 0;
};

// libcurl stops the transfer when the return value differs from n. write may accept only part of a
// piece, hence the loop: if 100,000 of 262,144 bytes go out, the next call starts there with
// 162,144 left.
size_t raw_write(char* data, size_t size, size_t count, void* user) {
  auto* raw = static_cast<Raw*>(user);
  const size_t n = size * count;
  EVP_DigestUpdate(raw->digest, data, n);
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(raw->fd, data + done, n - done);
    if (w <= 0) return 0;
    done += static_cast<size_t>(w);
  }
  raw->total += n;
  return n;
}

void BM_RawLibcurl(benchmark::State& state) {
  auto& f = fixture();
  const std::string path = f.dir.file("raw.zip");
  curl_global_init(CURL_GLOBAL_DEFAULT);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
    Raw raw;
    // O_EXCL needs the old file gone, hence the removal above. If open fails, fd is -1, the first
    // write fails and the check at the end throws.
    raw.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    raw.digest = EVP_MD_CTX_new();
    EVP_DigestInit_ex(raw.digest, EVP_sha256(), nullptr);
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, f.payload.url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, test_peers::TestCa::shared().cert_file().c_str());
    // Ignores proxy settings from the environment, so the request goes straight to loopback.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 262'144L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, raw_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &raw);
    const CURLcode code = curl_easy_perform(h);
    curl_easy_cleanup(h);
    ::fsync(raw.fd);
    ::close(raw.fd);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(raw.digest, md, &n);
    EVP_MD_CTX_free(raw.digest);
    // CURLE_OK alone is not enough: without CURLOPT_FAILONERROR an HTTP error page also counts as
    // success, and the size and digest catch it.
    if (code != CURLE_OK || raw.total != kSize || hex(md, n) != f.payload.sha256)
      throw std::runtime_error("raw libcurl download failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// Waiting for the socket and the disk uses no CPU time, so real time is the measure. Five
// iterations move 1,280 MiB per registration.
BENCHMARK(BM_UpdateDownload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_RawLibcurl)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
// The second pair repeats the first, so a drift in machine speed shows as a gap between two
// results of the same function.
BENCHMARK(BM_UpdateDownload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_RawLibcurl)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
