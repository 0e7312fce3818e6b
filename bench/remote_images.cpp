// Remote images of mail bodies end to end: 256 distinct images (PNG and JPEG, from about 10 KB to 2 MB)
// served by the loopback HTTPS server, fetched through the image workers (checked resolver, pinned
// connections, sniffing, decoding within a pixel budget), against a raw loop of four threads fetching the
// same addresses with libcurl and decoding them with libpng and libjpeg, in the same run. The ratio is
// printed at the end (target: at most 1.2).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../libs/mail-desktop/tests/core/untrusted_media/image_encoders.hpp"
#include "corvenzo/html/remote_images.hpp"
#include "corvenzo/media_network/media_network.hpp"
#include "mail_platform/http.hpp"
#include "support/timing.hpp"
#include "test_peers/https_server.hpp"
#include "test_peers/test_ca.hpp"

namespace {

namespace enc = image_encoders;
namespace mn = corvenzo::media_network;
namespace um = corvenzo::untrusted_media;
using corvenzo::html::EncodedImage;
using corvenzo::html::ImageJob;
using corvenzo::html::ImageWorkers;
using corvenzo::html::RemoteSource;

constexpr size_t kImages = 256;

// Builds RGBA pixels, four bytes each with no row padding, that depend on w, h and seed alone, so
// each run encodes the same images.
enc::Bytes picture(uint32_t w, uint32_t h, uint32_t seed) {
  enc::Bytes px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // The state wraps modulo 2^32 and runs on from pixel to pixel, so the order of the two loops
      // is part of the result.
      seed = seed * 1664525u + 1013904223u;
      uint8_t* p = px.data() + (size_t{y} * w + x) * 4;
      // The top five bits give a grain of 0 to 31. Near the right edge the gradient reaches about
      // 254, and 254 + 31 = 285 would wrap in a byte, hence the clamp to 255.
      const int grain = static_cast<int>(seed >> 27);
      p[0] = static_cast<uint8_t>(std::min(255, static_cast<int>(x * 255 / w) + grain));
      p[1] = static_cast<uint8_t>(std::min(255, static_cast<int>(y * 255 / h) + grain));
      p[2] = static_cast<uint8_t>(((x ^ y) & 0xff) / 2 + 64);
      p[3] = 255;
    }
  return px;
}

struct Corpus {
  std::vector<std::shared_ptr<const std::string>> files;  // by image index
  size_t bytes = 0;
  // SIZE_MAX lets the first file replace it in the min; an empty corpus would leave it there.
  size_t smallest = SIZE_MAX, largest = 0;
};

const Corpus& corpus() {
  // Encoded once, on the first call. main makes that call before registering the benchmarks, so
  // the encoding is never timed.
  static const Corpus c = [] {
    Corpus out;
    // Sides from 160 to 1180: JPEG files from about 10 KB, PNG files up to about 2 MB.
    for (size_t i = 0; i < kImages; ++i) {
      // 37 is odd, so i * 37 takes every value modulo 256 exactly once and no two sides are equal
      // while kImages is at most 256. For i = 7, 259 % 256 = 3 gives side 172. Every side is a
      // multiple of 4, so the 3/4 height is exact, here 129.
      const uint32_t side = 160 + static_cast<uint32_t>((i * 37) % 256) * 4;
      const auto px = picture(side, side * 3 / 4, static_cast<uint32_t>(i));
      const enc::Bytes file =
          i % 2 ? enc::jpeg(side, side * 3 / 4, enc::rgb_of(px)) : enc::png(side, side * 3 / 4, px);
      out.files.push_back(std::make_shared<const std::string>(file.begin(), file.end()));
      out.bytes += file.size();
      out.smallest = std::min(out.smallest, file.size());
      out.largest = std::max(out.largest, file.size());
    }
    return out;
  }();
  return c;
}

// cert must stay declared before server, whose initializer reads the certificate's file names.
struct Peer {
  test_peers::IssuedCertificate cert = test_peers::TestCa::shared().issue({"images.test"}, {"127.0.0.1"});
  test_peers::HttpsServer server{[](const test_peers::HttpRequest& r) {
                                   // Skips the five characters of "/img/", so "/img/17" gives 17.
                                   // Nothing checks the range here: the paths have to come from
                                   // url() with an index below kImages.
                                   const size_t i = std::stoul(r.path.substr(5));
                                   const auto& file = corpus().files[i];
                                   return test_peers::HttpReply{
                                       .headers = {{"Content-Type", i % 2 ? "image/jpeg" : "image/png"}},
                                       .data = file,
                                       .length = file->size()};
                                 },
                                 {cert.cert_file, cert.key_file, "127.0.0.1"}};
  // No port is named, so the URL means 443. Each contender redirects that to the server's real
  // port in its own way: the raw loop with curl options, the pool with LoopbackResolver.
  std::string url(size_t i) const { return "https://images.test/img/" + std::to_string(i); }
};

Peer& peer() {
  static Peer p;
  return p;
}

class LoopbackResolver final : public mn::Resolver {
 public:
  explicit LoopbackResolver(uint16_t port) : port_(port) {}
  base::expected<std::vector<mn::SocketAddress>, mn::Failure> resolve(const mn::Url&, mn::Clock::time_point,
                                                                      const mn::KeepGoing&) const override {
    return std::vector<mn::SocketAddress>{{*mn::IpAddress::parse("127.0.0.1"), port_}};
  }
  std::string debug_text() const override { return "LoopbackResolver"; }

 private:
  uint16_t port_;
};

// ---- the raw loop -----------------------------------------------------------------------------------------

size_t write_into(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  // libcurl treats any count other than the one it passed in as a write error and ends the
  // transfer.
  return size * count;
}

enc::Bytes plain_png(const std::string& file) {
  // A read position over the file in memory. libpng keeps only a pointer to it, so it has to live
  // until the last read below.
  struct Reader {
    const std::string* b;
    size_t at;
  } reader{&file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(p));
    std::memcpy(out, r->b->data() + r->at, n);
    r->at += n;
  });
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  png_set_expand(png);
  // Adds an opaque alpha byte where the file has none, since the buffer below counts on four bytes
  // per pixel. Both transformations must be set before png_read_update_info, which applies them to
  // the row layout.
  png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  enc::Bytes out(size_t{w} * h * 4);
  // The row pointers lead into out, so libpng writes straight into one contiguous image.
  std::vector<png_bytep> rows(h);
  for (png_uint_32 y = 0; y < h; ++y)
    rows[y] = out.data() + size_t{y} * w * 4;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

enc::Bytes plain_jpeg(const std::string& file) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(file.data()), file.size());
  jpeg_read_header(&d, TRUE);
  // Has to come after jpeg_read_header, which sets the default color space, and before
  // jpeg_start_decompress, which fixes it. JCS_EXT_RGBA is a libjpeg-turbo extension.
  d.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&d);
  enc::Bytes out(size_t{d.output_width} * d.output_height * 4);
  while (d.output_scanline < d.output_height) {
    // jpeg_read_scanlines advances output_scanline, so the row address is worked out anew on each
    // pass.
    JSAMPROW row = out.data() + size_t{d.output_scanline} * d.output_width * 4;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

// Four threads draw indexes from one counter. A failed transfer is skipped, not retried, so the
// result falls below kImages and the benchmark reports it.
size_t raw_loop() {
  std::atomic<size_t> next{0}, decoded{0};
  const std::string resolve = "images.test:443:127.0.0.1";
  // Sends connections for images.test:443 to the server's port while the URL, and with it the name
  // checked in the certificate, stays the same.
  const std::string connect_to = "images.test:443:images.test:" + std::to_string(peer().server.port());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // One handle per thread, because an easy handle must not be used by two threads at once.
      // Keeping it across images lets libcurl reuse the connection.
      CURL* h = curl_easy_init();
      // The pin names the real port, not 443, because libcurl looks up the address for the port
      // that CONNECT_TO has put in place.
      curl_slist* pins = curl_slist_append(
          nullptr, ("images.test:" + std::to_string(peer().server.port()) + ":127.0.0.1").c_str());
      curl_slist* hops = curl_slist_append(nullptr, connect_to.c_str());
      std::string body;
      // The atomic increment gives each index to one thread. Every thread also draws one index
      // past the end to stop, so next finishes at 260.
      for (size_t i; (i = next++) < kImages;) {
        body.clear();
        const std::string url = peer().url(i);
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_RESOLVE, pins);
        curl_easy_setopt(h, CURLOPT_CONNECT_TO, hops);
        curl_easy_setopt(h, CURLOPT_CAINFO, test_peers::TestCa::shared().cert_file().c_str());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_into);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(h) != CURLE_OK) continue;
        // A PNG signature starts with 0x89 and a JPEG with 0xFF, so the first byte is enough to
        // choose the decoder.
        const enc::Bytes px = body[0] == '\x89' ? plain_png(body) : plain_jpeg(body);
        decoded += !px.empty();
      }
      curl_slist_free_all(pins);
      curl_slist_free_all(hops);
      curl_easy_cleanup(h);
    });
  for (auto& t : threads)
    t.join();
  return decoded;
}

// ---- through the pool -------------------------------------------------------------------------------------

size_t through_pool(ImageWorkers& pool) {
  // The callbacks hold references to these locals, so the function may return only after all
  // kImages callbacks have run.
  std::mutex mutex;
  std::condition_variable done;
  size_t finished = 0, images = 0;
  for (size_t i = 0; i < kImages; ++i) {
    // Every image its own budget, as if each came with a message of its own.
    ImageJob job{RemoteSource{peer().url(i), std::make_shared<um::PixelBudget>()}, [] { return true; },
                 [&](EncodedImage image) {
                   std::lock_guard lock(mutex);
                   ++finished;
                   // A null image still counts as finished, so a failure ends the wait normally
                   // and shows up only as a lower return value.
                   images += image != nullptr;
                   // Notifying under the lock keeps the waiter from returning and destroying done
                   // while this call is still using it.
                   done.notify_all();
                 }};
    // A refused job could leave finished short of kImages and the wait below without an end.
    if (!pool.offer(std::move(job))) std::abort();
  }
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return finished == kImages; });
  return images;
}

// The pool against the raw loop, once both have run.
void print_ratio(const std::map<std::string, double>& ms) {
  // UseRealTime appends "/real_time" to the registered name, so these keys must change along with
  // the names in main.
  const auto ours = ms.find("pool/256/real_time"), raw = ms.find("raw/256/real_time");
  // A benchmark filter may have left one of the two out.
  if (ours == ms.end() || raw == ms.end()) return;
  std::printf("\n%zu images, %.1f MB (%.1f KB to %.2f MB)\n", kImages, corpus().bytes / 1e6,
              corpus().smallest / 1e3, corpus().largest / 1e6);
  std::printf("%-10s %10s %10s %7s %7s\n", "", "pool ms", "raw ms", "ratio", "target");
  std::printf("%-10s %10.1f %10.1f %7.3f %7.2f\n", "256", ours->second, raw->second,
              ours->second / raw->second, 1.2);
}

}  // namespace

int main(int argc, char** argv) {
  mail_platform::http::global_init();
  (void)corpus();
  (void)peer();
  benchmark::RegisterBenchmark("raw/256",
                               [](benchmark::State& state) {
                                 for (auto _ : state)
                                   if (raw_loop() != kImages) state.SkipWithError("the raw loop lost images");
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("pool/256",
                               [](benchmark::State& state) {
                                 // The agent and the pool are made once, outside the timed loop,
                                 // and serve all iterations. is_public accepts every address
                                 // because the test server listens on loopback.
                                 const auto agent = mn::agent(
                                     std::chrono::seconds(20), "Corvenzo", false,
                                     {.resolver = std::make_shared<LoopbackResolver>(peer().server.port()),
                                      .is_public = [](const mn::IpAddress&) { return true; },
                                      .ca_file = test_peers::TestCa::shared().cert_file()});
                                 ImageWorkers pool(agent);
                                 for (auto _ : state)
                                   if (through_pool(pool) != kImages)
                                     state.SkipWithError("the pool lost images");
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  bench_support::RealTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratio(reporter.times);
  benchmark::Shutdown();
  return 0;
}
