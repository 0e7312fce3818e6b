// Unpacking and walking an update package: a 20,000-file, 200 MB bundle in a ZIP, through `unpack` (the
// entry checks, libarchive's secure extraction) then `single_app` and `walk_bundle`, against `bsdtar -xf` of
// the same file in the same run (the same library without our checks, plus a process start). The signature
// checks of the description are timed as context: they come before any byte is downloaded.
#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "corvenzo/updater/stage.hpp"
#include "support/ratio_reporter.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace updater = corvenzo::updater;

constexpr size_t kFiles = 20'000;
constexpr size_t kFileSize = 10'000;  // 200 MB in all
// Files go to folders by index modulo this number, so each folder ends up with 20,000 / 200 = 100
// files.
constexpr size_t kFolders = 200;

// Writes the ZIP once, in the constructor, and then hands out a new folder for each extraction.
// `dir` has to stay the first member, because the initialiser of `zip` already calls it.
struct Fixture {
  test_support::TempDir dir{"bench-update-stage"};
  std::string zip = dir.file("update.zip");
  int run = 0;

  Fixture() {
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_filename(a, zip.c_str());
    // The fixed seed gives the same file contents on every run, so timings of different runs are
    // about the same data.
    std::mt19937_64 rng(7);
    std::string bytes(kFileSize, '\0');
    // A null `content` marks a folder: no size is set and no data follows. For a file the size
    // must be set before the header is written, and the header before the data.
    auto add = [&](const std::string& name, int type, const std::string* content) {
      struct archive_entry* e = archive_entry_new();
      archive_entry_set_pathname(e, name.c_str());
      archive_entry_set_filetype(e, static_cast<unsigned>(type));
      archive_entry_set_perm(e, type == AE_IFDIR ? 0755 : 0644);
      if (content) archive_entry_set_size(e, static_cast<la_int64_t>(content->size()));
      archive_write_header(a, e);
      if (content) archive_write_data(a, content->data(), content->size());
      archive_entry_free(e);
    };
    add("Corvenzo.app/", AE_IFDIR, nullptr);
    add("Corvenzo.app/Contents/", AE_IFDIR, nullptr);
    for (size_t d = 0; d < kFolders; ++d)
      add("Corvenzo.app/Contents/Resources/r" + std::to_string(d) + "/", AE_IFDIR, nullptr);
    for (size_t i = 0; i < kFiles; ++i) {
      // Half random, half text-like, so that deflate has something to do and something it cannot shrink.
      for (size_t k = 0; k < kFileSize / 2; k += 8) {
        // Eight random bytes at a time. Half a file is 5,000 bytes, a multiple of 8, so the last
        // copy ends exactly where the text-like half begins.
        const uint64_t x = rng();
        std::memcpy(bytes.data() + k, &x, 8);
      }
      // The letters repeat every 26 bytes, and `i` shifts the start from file to file. In file 0,
      // byte 5,000 is 'a' + 155,000 % 26 = 'a' + 14, an 'o'.
      for (size_t k = kFileSize / 2; k < kFileSize; ++k)
        bytes[k] = static_cast<char>('a' + (k * 31 + i) % 26);
      // Neighbouring files land in different folders: file 205 becomes r5/f205. The folder entries
      // were all added before this loop, so a parent comes before its files in the archive.
      add("Corvenzo.app/Contents/Resources/r" + std::to_string(i % kFolders) + "/f" + std::to_string(i),
          AE_IFREG, &bytes);
    }
    // Closing writes the ZIP's central directory, which has to be in place before either benchmark
    // opens the file.
    archive_write_close(a);
    archive_write_free(a);
  }
  // The counter goes up before use, giving x1, x2 and so on. Both extraction benchmarks draw from
  // it, so neither unpacks into a folder the other has used.
  std::string fresh_folder() {
    const std::string out = dir.file("x" + std::to_string(++run));
    fs::create_directories(out);
    return out;
  }
};

// Built on the first call, which both callers make before their timed loop, so writing the archive
// is paid once and never counted.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Ours(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string into = f.fresh_folder();
    state.ResumeTiming();
    auto unpacked = updater::unpack(f.zip, into);
    // A failed step ends the program, since a refused package would otherwise show up as a very
    // fast extraction.
    if (!unpacked) throw std::runtime_error(unpacked.error().to_string());
    auto app = updater::single_app(into);
    if (!app || !updater::walk_bundle(*app)) throw std::runtime_error("walk failed");
    state.PauseTiming();
    // Removing 20,000 files is slow, so it happens with the clock stopped, as does making the
    // folder.
    fs::remove_all(into);
    state.ResumeTiming();
  }
}

void BM_Bsdtar(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string into = f.fresh_folder();
    state.ResumeTiming();
    // Starting the process and waiting for it to end both fall inside the timed part.
    auto done = updater::capture("/usr/bin/bsdtar", {"-xf", f.zip, "-C", into});
    if (!done || done->status != 0) throw std::runtime_error("bsdtar failed");
    state.PauseTiming();
    fs::remove_all(into);
    state.ResumeTiming();
  }
}

// The key pair, the signature and the encoded payload are made once before the loop, so only
// `verify_payload` is timed.
void BM_Signature(benchmark::State& state) {
  EVP_PKEY* pair = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  // A raw Ed25519 public key is 32 bytes and a signature 64. OpenSSL reads the buffer size from
  // the length argument and writes back the length used.
  std::string raw(32, '\0');
  size_t n = raw.size();
  EVP_PKEY_get_raw_public_key(pair, reinterpret_cast<unsigned char*>(raw.data()), &n);
  const std::string digest(64, 'a');
  // Version, size and digest must match those given to the payload and to `verify_payload` below,
  // or the signature would not fit the text being checked.
  const std::string text = updater::signed_text("1.2", 200'000'000, digest);
  std::string sig(64, '\0');
  size_t s = sig.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // No digest is named because Ed25519 does its own hashing; it also needs the one-shot
  // `EVP_DigestSign` instead of update calls.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pair);
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &s,
                 reinterpret_cast<const unsigned char*>(text.data()), text.size());
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pair);
  const updater::Payload payload{"https://u.example/p.zip", 200'000'000, digest, updater::base64_encode(sig)};
  const std::string key = updater::base64_encode(raw);
  for (auto _ : state)
    if (!updater::verify_payload(payload, "1.2", key)) throw std::runtime_error("signature refused");
}

// Real time is needed for a fair ratio: bsdtar works in a child process, whose CPU time would not
// appear in this one's.
BENCHMARK(BM_Ours)->Name("ours/unpack_and_walk")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Bsdtar)
    ->Name("library/unpack_and_walk")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
// The second registration gives the order ours, library, ours, library, so a drift in the state of
// the disk cache does not fall on one side alone.
BENCHMARK(BM_Ours)->Name("ours/unpack_and_walk")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Bsdtar)
    ->Name("library/unpack_and_walk")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_Signature)->Name("context/signature_checks")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The lambda ignores the name it receives and answers 1.2 for every benchmark.
  bench_support::RatioReporter reporter("ms", 18, [](const std::string&) { return 1.2; });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
