/*
 * Downloads remote images on a pool of worker threads and works out their format from the bytes
 * received. A job accepted by `offer` waits in `queue_` until a thread in `run` takes it, passes
 * it to `fetch_image`, and hands the result to the job's `send` on that same thread. `mutex_`
 * guards the queue and `closed_` once workers run, while `quitting_` is read without it so that a
 * transfer under way can notice shutdown.
 */
#include "corvenzo/html/remote_images.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <system_error>

#include "base/unicode.hpp"

namespace corvenzo::html {

namespace um = untrusted_media;

std::optional<um::DeclaredFormat> sniff(std::span<const uint8_t> b) {
  auto starts = [&](std::string_view prefix, size_t at = 0) {
    return b.size() >= at + prefix.size() && std::memcmp(b.data() + at, prefix.data(), prefix.size()) == 0;
  };
  if (b.size() >= 4) {
    if (starts("\x89PNG")) return um::DeclaredFormat::Png;
    if (starts("\xFF\xD8\xFF")) return um::DeclaredFormat::Jpeg;
    if (starts("GIF8")) return um::DeclaredFormat::Gif;
    if (b.size() >= 13 && starts("RIFF") && starts("WEBP", 8)) return um::DeclaredFormat::WebP;
    if (starts("BM")) return um::DeclaredFormat::Bmp;
    // The explicit length matters: built from the bare literal, the view would end at the first
    // zero byte, and an empty prefix matches everything.
    if (starts(std::string_view("\x00\x00\x01\x00", 4))) return um::DeclaredFormat::Ico;
    if (starts(std::string_view("II\x2A\x00", 4)) || starts(std::string_view("MM\x00\x2A", 4)))
      return um::DeclaredFormat::Tiff;
  } else if (b.size() == 3 && starts("\xFF\xD8\xFF")) {
    return um::DeclaredFormat::Jpeg;
  } else if ((b.size() == 3 || b.size() == 2) && starts("BM")) {
    return um::DeclaredFormat::Bmp;
  }
  // An "<svg" that begins later than this is not found, which leaves the choice to the content
  // type in `fetch_image`.
  const size_t n = std::min<size_t>(b.size(), 512);
  const std::string head =
      base::unicode::make_valid_utf8(std::string_view(reinterpret_cast<const char*>(b.data()), n));
  if (head.find("<svg") != std::string::npos) return um::DeclaredFormat::Svg;
  return std::nullopt;
}

std::shared_ptr<const media_network::Agent> image_agent() {
  static const auto agent = media_network::agent(std::chrono::seconds(20), "Corvenzo", false);
  return agent;
}

namespace {

// The media type of a visible-ASCII content type, lower case, without parameters.
std::optional<std::string> media_type(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  // One bad byte rejects the whole header, even in the parameters; otherwise " Image/PNG; q=1"
  // becomes "image/png".
  for (char c : *header) {
    const auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 32 && u <= 126))) return std::nullopt;
  }
  std::string_view v = header->substr(0, header->find(';'));
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
    v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
    v.remove_suffix(1);
  std::string out(v);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

}  // namespace

EncodedImage fetch_image(const RemoteSource& source, const media_network::Agent& agent,
                         const std::function<bool()>& keep_going) {
  if (!source.pixel_budget || source.pixel_budget->remaining() == 0) return nullptr;
  media_network::Request request;
  request.headers = {{"Accept", "image/*"}};
  request.max_body = kMaxImageBody;
  request.keep_going = [&] { return source.pixel_budget->remaining() > 0 && (!keep_going || keep_going()); };
  auto reply = agent.get(source.url, request);
  if (!reply) return nullptr;
  const auto content_type = media_type(reply->header("content-type"));
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(reply->body.data()),
                                       reply->body.size());
  // The bytes win over the header: a body starting with "GIF8" but declared image/png is handled
  // as Gif.
  auto format = sniff(bytes);
  if (!format && content_type) format = um::format_for_media_type(*content_type);
  if (!format) return nullptr;
  return um::mail_image_with_budget(*format, bytes, *source.pixel_budget);
}

ImageWorkers::ImageWorkers(std::shared_ptr<const media_network::Agent> agent, size_t threads, size_t capacity)
    : agent_(std::move(agent)), capacity_(capacity) {
  for (size_t i = 0; i < threads; ++i) {
    try {
      // The thread may enter `run` before this constructor returns, so whatever `run` reads must
      // be initialised by then.
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      continue;  // fewer workers; none at all leaves remote images unloaded
    }
    const std::string name = "mail-image-" + std::to_string(i);
    pthread_setname_np(threads_.back().native_handle(), name.c_str());
  }
  if (threads_.empty()) closed_ = true;
}

ImageWorkers::~ImageWorkers() {
  {
    // Setting `closed_` under the mutex keeps a worker from missing the wake-up between testing
    // the condition and going to sleep. Jobs cleared here never get their `send` called.
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }
  quitting_ = true;
  ready_.notify_all();
  for (std::thread& t : threads_)
    t.join();
}

ImageWorkers* ImageWorkers::shared() {
  // Lives until the program ends; its destructor then stops the transfers and joins the threads.
  static ImageWorkers pool(image_agent());
  return pool.running_threads() > 0 ? &pool : nullptr;
}

// Never waits for room: a full or closed queue returns false, and the job, taken by value, is
// gone.
bool ImageWorkers::offer(ImageJob job) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(job));
  }
  ready_.notify_one();
  return true;
}

void ImageWorkers::run() {
  for (;;) {
    ImageJob job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
      // The wait ends with an empty queue only once `closed_` is set, so this is the thread's way
      // out.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    auto wanted = [&] { return !quitting_ && (!job.has_receiver || job.has_receiver()); };
    if (!wanted() || !job.source.pixel_budget || job.source.pixel_budget->remaining() == 0) continue;
    EncodedImage image = fetch_image(job.source, *agent_, wanted);
    // A failed fetch is still reported, as a null image; a job skipped above or no longer wanted
    // gets no call.
    if (job.send && wanted()) job.send(std::move(image));
  }
}

}  // namespace corvenzo::html
