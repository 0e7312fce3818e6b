#pragma once
// An unbounded channel from any number of threads to one receiver on the main thread: sends queue values
// and call the receiver's waker; once the receiver has closed it, sends fail and queue nothing.
//
//   auto channel = std::make_shared<Channel<std::string>>();
//   Sender<std::string> sender{channel};   // cloned into every producer
//   channel->set_waker([] { /* schedule the receiver on the main thread */ });

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace corvenzo::services {

template <class T>
class Channel {
 public:
  // False when the receiver has closed the channel.
  bool send(T value) {
    std::function<void()> waker;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(value));
      waker = waker_;
    }
    // Outside the lock: a waker may run the receiver at once.
    if (waker) waker();
    return true;
  }
  // The next value, if one is waiting.
  std::optional<T> try_receive() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // Called after each accepted send.
  void set_waker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
  }

 private:
  std::function<void()> waker_;
  mutable std::mutex mutex_;
  std::deque<T> queue_;
  bool closed_ = false;
};

// A sending end; an empty one fails every send and counts as closed.
template <class T>
struct Sender {
  std::shared_ptr<Channel<T>> channel;
  bool send(T value) const { return channel && channel->send(std::move(value)); }
  bool closed() const { return !channel || channel->closed(); }
  bool operator==(const Sender& o) const { return channel == o.channel; }
};

}  // namespace corvenzo::services
