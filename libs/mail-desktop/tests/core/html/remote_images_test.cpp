// Fetching remote images through the worker pool from real HTTPS servers on loopback.

#include "corvenzo/html/remote_images.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include <condition_variable>
#include <fstream>
#include <set>
#include <sstream>

#include "../media_network/loopback.hpp"
#include "../untrusted_media/image_encoders.hpp"

namespace corvenzo::html {
namespace {

namespace um = untrusted_media;
using test_peers::HttpReply;
using test_peers::HttpRequest;

std::string text_of(const image_encoders::Bytes& b) {
  return std::string(b.begin(), b.end());
}

// The span only refers to the characters, so the string behind it has to outlive it.
std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The three sample images differ in size, 4 by 3, 5 by 2 and 2 by 6, so the decoded size alone
// tells which body was served.
const std::string& png_4x3() {
  static const std::string png = text_of(image_encoders::png_rgba(4, 3));
  return png;
}
const std::string& jpeg_5x2() {
  static const std::string jpeg =
      text_of(image_encoders::jpeg(5, 2, image_encoders::rgb_of(image_encoders::sample_rgba(5, 2))));
  return jpeg;
}
const std::string& gif_2x6() {
  static const std::string gif = [] {
    image_encoders::GifFrame f;
    f.width = 2;
    f.height = 6;
    // One index per pixel: 2 times 6 is 12.
    f.indices.assign(12, 7);
    return text_of(image_encoders::gif(2, 6, {f}));
  }();
  return gif;
}

// A server whose "/slow/..." answers wait until the test opens the gate.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  // Goes from false to true once and stays there, so requests that come after release() pass
  // without waiting.
  bool open = false;
  // Counts every arrival and is not lowered when a request leaves the gate.
  size_t waiting = 0;

  void pass() {
    std::unique_lock lock(mutex);
    ++waiting;
    // The same condition variable serves the test in wait_for() and the requests held here, so
    // notifying just one waiter could wake the wrong side.
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  void wait_for(size_t n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return waiting >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

struct Fixture {
  // Members are destroyed in reverse order. The gate and the big body stand before the server
  // because its handler uses them, and the agent comes after the server whose options it takes.
  Gate gate;
  // Four signature bytes plus kMaxImageBody - 3 zeros come to exactly one byte more than
  // kMaxImageBody.
  std::string big = std::string("\x89PNG", 4) + std::string(kMaxImageBody - 3, '\0');
  media_network::testing::Loopback net{[this](const HttpRequest& r) { return serve(r); }};
  std::shared_ptr<const media_network::Agent> agent =
      media_network::agent(std::chrono::seconds(20), "Corvenzo", false, net.options());

  // Runs before any member is destroyed. Without it a test that ends early would leave handlers
  // blocked in pass() while the server is being taken down.
  ~Fixture() { gate.release(); }

  HttpReply serve(const HttpRequest& r) {
    const std::string& p = r.path;
    auto typed = [](std::string body, std::string type, int status = 200) {
      return HttpReply{
          .status = status, .headers = {{"Content-Type", std::move(type)}}, .body = std::move(body)};
    };
    // The gate only delays the answer. The path then falls through to the PNG at the end, as do
    // all paths not named here.
    if (p.starts_with("/slow/")) gate.pass();
    if (p == "/jpeg-as-png") return typed(jpeg_5x2(), "image/png");
    if (p == "/svg-as-text")
      return typed(R"(<svg xmlns="http://www.w3.org/2000/svg" width="3" height="7"/>)", "text/plain");
    if (p == "/png-as-octets") return typed(png_4x3(), "application/octet-stream");
    // The 600-byte comment pushes the svg tag beyond the leading bytes that sniff() looks at, so
    // the Content-Type has to decide. The untyped twin below has the same body and fails.
    if (p == "/late-svg")
      return typed("<?xml version=\"1.0\"?><!--" + std::string(600, 'x') +
                       R"(--><svg xmlns="http://www.w3.org/2000/svg" width="6" height="2"/>)",
                   "IMAGE/SVG+XML; charset=UTF-8");
    if (p == "/late-svg-untyped")
      return typed("<?xml version=\"1.0\"?><!--" + std::string(600, 'x') +
                       R"(--><svg xmlns="http://www.w3.org/2000/svg" width="6" height="2"/>)",
                   "text/plain");
    if (p == "/gif-404") return typed(gif_2x6(), "text/html", 404);
    if (p == "/html-404") return typed("<html>not here</html>", "text/html", 404);
    if (p == "/gif-garbage") return typed("GIF8garbage", "image/gif");
    if (p == "/jpeg-3") return typed("\xFF\xD8\xFF", "image/jpeg");
    if (p == "/over-limit") return {.data = std::make_shared<std::string>(big), .length = big.size()};
    // The body is announced as an image but held back after 100 bytes, so the transfer is still
    // running when a test cancels it.
    if (p == "/stall-body")
      return {
          .headers = {{"Content-Type", "image/png"}}, .body = std::string(1 << 20, 'x'), .stall_after = 100};
    return typed(png_4x3(), "image/png");
  }

  // Each source gets a budget of its own unless the test passes one in, which it does to share a
  // budget between jobs or to exhaust it later.
  RemoteSource source(const std::string& path, um::SharedPixelBudget budget = nullptr) {
    return {"https://images.test" + path, budget ? budget : std::make_shared<um::PixelBudget>()};
  }

  size_t requests_for(std::string_view prefix) const {
    size_t n = 0;
    for (const auto& r : net.public_server.requests())
      n += r.path.starts_with(prefix);
    return n;
  }
};

TEST(Sniff, LeadingBytes) {
  using F = um::DeclaredFormat;
  // Texts with NUL bytes are built with an explicit length, since they would otherwise end at the
  // first NUL. WebP needs 13 bytes, one more than its RIFF header, while "BM" is enough for BMP.
  // The svg tag has to be in lower case and begin within the first 512 bytes.
  const std::pair<std::string, std::optional<F>> cases[] = {
      {"\x89PNG", F::Png},
      {"\xFF\xD8\xFF\xE0", F::Jpeg},
      {"\xFF\xD8\xFF", F::Jpeg},
      {"\xFF\xD8", std::nullopt},
      {"GIF89a", F::Gif},
      {std::string("RIFF\0\0\0\0WEBPV", 13), F::WebP},
      {std::string("RIFF\0\0\0\0WEBP", 12), std::nullopt},
      {"BM", F::Bmp},
      {"BMx", F::Bmp},
      {"BMxy", F::Bmp},
      {std::string("\0\0\1\0", 4), F::Ico},
      {std::string("II\x2A\0", 4), F::Tiff},
      {std::string("MM\0\x2A", 4), F::Tiff},
      {"<?xml?><svg/>", F::Svg},
      {"\xff\xfe<svg", F::Svg},
      {"<SVG>", std::nullopt},
      {std::string(512, ' ') + "<svg>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(sniff(bytes(text)), want) << text;
}

// A missing size means that fetch_image returns null. A wrong Content-Type or a 404 status does
// not stop a body that sniffs as an image, while a known signature with a broken body still fails.
TEST(FetchImage, TheContentDecidesThenTheContentType) {
  Fixture f;
  const std::pair<std::string, std::optional<std::pair<uint32_t, uint32_t>>> cases[] = {
      {"/a.png", std::pair{4u, 3u}},       {"/jpeg-as-png", std::pair{5u, 2u}},
      {"/svg-as-text", std::pair{3u, 7u}}, {"/png-as-octets", std::pair{4u, 3u}},
      {"/late-svg", std::pair{6u, 2u}},    {"/late-svg-untyped", std::nullopt},
      {"/gif-404", std::pair{2u, 6u}},     {"/html-404", std::nullopt},
      {"/gif-garbage", std::nullopt},      {"/jpeg-3", std::nullopt},
      {"/over-limit", std::nullopt},
  };
  for (const auto& [path, size] : cases) {
    const EncodedImage image = fetch_image(f.source(path), *f.agent);
    ASSERT_EQ(image != nullptr, size.has_value()) << path;
    if (image) {
      EXPECT_EQ(std::pair(image->width, image->height), *size) << path;
    }
  }
  // One request for each row shows that failed fetches are not tried again.
  EXPECT_EQ(f.requests_for("/"), std::size(cases));
  EXPECT_EQ(f.net.public_server.requests().front().header("accept"), "image/*");

  // With a budget of zero the fetch has to give up before it connects, so the request count stays
  // as it was.
  auto spent = std::make_shared<um::PixelBudget>(0);
  EXPECT_EQ(fetch_image(f.source("/a.png", spent), *f.agent), nullptr);
  EXPECT_EQ(f.requests_for("/"), std::size(cases)) << "an exhausted budget asks nothing";
}

// Jobs whose completions the test counts.
struct Completions {
  // The completions run on worker threads while the test waits, so both sides take this mutex to
  // reach the list.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, EncodedImage>> done;

  ImageJob job(RemoteSource source) {
    // Copied first because the source is moved into the job below, before the completion captures
    // the address.
    const std::string url = source.url;
    return {std::move(source), [] { return true; },
            [this, url](EncodedImage image) {
              std::lock_guard lock(mutex);
              done.emplace_back(url, std::move(image));
              changed.notify_all();
            }};
  }
  void wait_for(size_t n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return done.size() >= n; });
  }
};

// Whether the kernel has begun to end the task: a joined thread may still be listed for a moment after
// pthread_join returned (the kernel wakes the joiner before it unlists the task), but it is exiting by then.
bool exiting(const std::string& task) {
  std::ifstream stat("/proc/self/task/" + task + "/stat");
  std::string line;
  // A file that cannot be opened or read means that the task is already gone.
  if (!std::getline(stat, line)) return true;
  // After "(comm)": state ppid pgrp session tty_nr tpgid flags.
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  std::string skip;
  unsigned long flags = 0;
  for (int i = 0; i < 6; ++i)
    fields >> skip;
  fields >> flags;
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  return (flags & kExiting) != 0;
}

// The names of the live worker threads of this process.
std::set<std::string> thread_names() {
  std::set<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* e = readdir(dir)) {
    const std::string task = e->d_name;
    std::ifstream comm("/proc/self/task/" + task + "/comm");
    std::string name;
    // The prefix also rules out the two dot entries: "." has no comm file, and ".." leads to the
    // name of the process itself.
    if (std::getline(comm, name) && name.starts_with("mail-image-") && !exiting(task)) names.insert(name);
  }
  closedir(dir);
  return names;
}

TEST(ImageWorkers, AFullQueueRefusesAtOnceAndTakesJobsAgainOnceASlotFrees) {
  Fixture f;
  // Declared before the pool, and so destroyed after it, because the workers' completions write
  // into this object.
  Completions c;
  {
    ImageWorkers pool(f.agent);
    EXPECT_EQ(thread_names(),
              (std::set<std::string>{"mail-image-0", "mail-image-1", "mail-image-2", "mail-image-3"}));
    for (int i = 0; i < 4; ++i)
      ASSERT_TRUE(pool.offer(c.job(f.source("/slow/" + std::to_string(i)))));
    // All four workers have to be held at the gate first. A slow job still in the queue would take
    // up a slot, and the filling below would fail too early.
    f.gate.wait_for(4);
    for (size_t i = 0; i < kImageQueueCapacity; ++i)
      ASSERT_TRUE(pool.offer(c.job(f.source("/q/" + std::to_string(i))))) << i;
    // Every worker is busy and every slot is taken, so this offer has to return false without
    // blocking.
    EXPECT_FALSE(pool.offer(c.job(f.source("/refused"))));
    f.gate.release();
    c.wait_for(4 + kImageQueueCapacity);
    EXPECT_TRUE(pool.offer(c.job(f.source("/refused"))));
    c.wait_for(4 + kImageQueueCapacity + 1);
    EXPECT_EQ(f.requests_for("/q/"), kImageQueueCapacity);
    // The refused offer left no request behind; the one counted here belongs to the second offer.
    EXPECT_EQ(f.requests_for("/refused"), 1u);
    // The last entry is the second "/refused" job, as it was offered only after all the others had
    // completed.
    EXPECT_NE(c.done.back().second, nullptr);
  }
  EXPECT_TRUE(thread_names().empty()) << "the workers were joined";
}

TEST(ImageWorkers, AReleasedDocumentMakesNoRequestsAndStopsItsRunningTransfer) {
  Fixture f;
  Completions c;
  ImageWorkers pool(f.agent);
  auto released = std::make_shared<um::PixelBudget>();
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(pool.offer(c.job(f.source("/slow/" + std::to_string(i)))));
  f.gate.wait_for(4);
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(pool.offer(c.job(f.source("/doc/" + std::to_string(i), released))));
  // Has to come before the gate opens: with all four workers held, the ten jobs sharing this
  // budget are still in the queue.
  released->exhaust();
  f.gate.release();
  c.wait_for(4);

  auto slow = std::make_shared<um::PixelBudget>();
  ASSERT_TRUE(pool.offer(c.job(f.source("/stall-body", slow))));
  // Waits until the request has reached the server, so that exhausting the budget hits a running
  // transfer and not a queued job.
  while (f.requests_for("/stall-body") == 0)
    std::this_thread::yield();
  slow->exhaust();
  c.wait_for(5);
  EXPECT_EQ(c.done.back().second, nullptr);
  EXPECT_LT(f.net.public_server.body_bytes_sent(), 1u << 20) << "closed before the body was sent";
  // Checked only after a job offered later has finished, so a late request for one of the ten
  // would have had time to show up.
  EXPECT_EQ(f.requests_for("/doc/"), 0u);
}

TEST(ImageWorkers, QuittingStopsRunningTransfersAndJoins) {
  Fixture f;
  Completions c;
  {
    ImageWorkers pool(f.agent);
    ASSERT_TRUE(pool.offer(c.job(f.source("/stall-body"))));
    // The pool must be destroyed in the middle of a transfer, so the block may not end before the
    // server has seen the request.
    while (f.requests_for("/stall-body") == 0)
      std::this_thread::yield();
  }
  EXPECT_TRUE(thread_names().empty());
  // The list is read without the mutex, which is fine once the pool's threads have been joined.
  EXPECT_TRUE(c.done.empty()) << "nothing is delivered after quitting";
}

}  // namespace
}  // namespace corvenzo::html
