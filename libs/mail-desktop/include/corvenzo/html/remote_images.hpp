#pragma once
// Remote images of mail bodies, fetched off the main thread: a fixed pool of four workers ("mail-image-0"
// to "3") takes jobs from one queue of at most 256 waiting jobs, fetches each through the image agent and
// decodes it within its document's pixel budget. A document that is let go sets its budget to 0: its
// waiting jobs are dropped unfetched and its running transfers stop.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "corvenzo/html/remote_source.hpp"
#include "corvenzo/media_network/media_network.hpp"
#include "corvenzo/untrusted_media/untrusted_media.hpp"

namespace corvenzo::html {

using EncodedImage = std::shared_ptr<const untrusted_media::MailImage>;

inline constexpr size_t kImageQueueCapacity = 256;
inline constexpr size_t kImageWorkers = 4;
inline constexpr size_t kMaxImageBody = 15'728'640;

// The format the leading bytes announce, if any.
std::optional<untrusted_media::DeclaredFormat> sniff(std::span<const uint8_t> bytes);

// The agent of every image fetch: 20 s, user agent "Corvenzo", http and https.
std::shared_ptr<const media_network::Agent> image_agent();

// GET the source's address ("Accept: image/*"), read at most 15 MiB, recognise and decode within the
// budget. Null on any failure. `keep_going` is asked while the transfer runs.
EncodedImage fetch_image(const RemoteSource& source, const media_network::Agent& agent,
                         const std::function<bool()>& keep_going = {});

// A queued fetch. Dropping it without calling `send` tells the receiver that nothing comes.
struct ImageJob {
  RemoteSource source;
  std::function<bool()> has_receiver;
  std::function<void(EncodedImage)> send;
};

class ImageWorkers {
 public:
  explicit ImageWorkers(std::shared_ptr<const media_network::Agent> agent, size_t threads = kImageWorkers,
                        size_t capacity = kImageQueueCapacity);
  // Closes the queue, stops the running transfers and joins the workers.
  ~ImageWorkers();
  ImageWorkers(const ImageWorkers&) = delete;
  ImageWorkers& operator=(const ImageWorkers&) = delete;

  // The process's pool, started on first use; null when no worker thread could be started.
  static ImageWorkers* shared();

  // Queues the job without waiting. False when the queue is full or closed (the job is dropped).
  bool offer(ImageJob job);
  size_t running_threads() const { return threads_.size(); }

 private:
  void run();

  std::shared_ptr<const media_network::Agent> agent_;
  size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ImageJob> queue_;
  bool closed_ = false;
  std::atomic<bool> quitting_{false};
  std::vector<std::thread> threads_;
};

}  // namespace corvenzo::html
