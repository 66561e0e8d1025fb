#pragma once
// A first-in, first-out queue of bounded length between two threads of a pipeline: the producer
// waits while it is full, the consumer while it is empty. Items come out in the order they went
// in. Either side can end the exchange: close() after the last item lets the consumer drain what
// is there, shut() makes every wait return at once (a side that stops on a failure).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace radcal {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  // Waits for room; false, dropping the item, once the queue is shut or closed.
  bool push(T item) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return ended() || items_.size() < capacity_; });
    if (ended()) return false;
    items_.push_back(std::move(item));
    filled_.notify_one();
    return true;
  }

  // Waits for an item; none once the queue is shut, or closed and drained.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    filled_.wait(lock, [&] { return shut_ || closed_ || !items_.empty(); });
    if (shut_ || items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    room_.notify_one();
    return item;
  }

  // No item will follow.
  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    filled_.notify_all();
    room_.notify_all();
  }

  // Ends the exchange at once: waiting and later calls return without an item.
  void shut() {
    const std::lock_guard lock(mutex_);
    shut_ = true;
    filled_.notify_all();
    room_.notify_all();
  }

 private:
  bool ended() const { return shut_ || closed_; }

  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::condition_variable filled_;
  std::deque<T> items_;
  bool closed_ = false;
  bool shut_ = false;
};

}  // namespace radcal
