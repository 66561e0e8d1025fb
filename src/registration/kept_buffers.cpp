#include "registration/kept_buffers.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <opencv2/core.hpp>
#include <unordered_map>

namespace radcal {

namespace {

// Below this an array is served as OpenCV serves it: such buffers come from the heap's own free
// lists without touching fresh pages.
constexpr std::size_t kKeptBytes = std::size_t{1} << 20;
// A step the caller leaves to the allocator (CV_AUTOSTEP of OpenCV's C interface).
constexpr std::size_t kAutoStep = 0x7fffffff;

// Scopes on this thread whose arrays never take kept buffers.
thread_local int not_on_this_thread = 0;

// OpenCV's standard allocator, except that during a SIFT pass buffers of kKeptBytes and more come
// from the kept ones, and go back to them when freed while a scope is active. It is never
// destroyed: arrays it allocated may outlive any scope.
class KeepingAllocator final : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, std::size_t* step,
                         cv::AccessFlag, cv::UMatUsageFlags) const override {
    // The sizes and steps of a continuous array, as the standard allocator lays them out.
    std::size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
      if (step) {
        if (data0 && step[i] != kAutoStep) {
          CV_Assert(total <= step[i]);
          total = step[i];
        } else {
          step[i] = total;
        }
      }
      total *= static_cast<std::size_t>(sizes[i]);
    }
    auto* u = new cv::UMatData(this);
    u->data = u->origdata = data0 ? static_cast<uchar*>(data0) : take(total);
    u->size = total;
    if (data0) u->flags |= cv::UMatData::USER_ALLOCATED;
    return u;
  }

  bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override {
    return u != nullptr;
  }

  void deallocate(cv::UMatData* u) const override {
    if (u == nullptr) return;
    CV_Assert(u->urefcount == 0 && u->refcount == 0);
    if (!(u->flags & cv::UMatData::USER_ALLOCATED)) {
      give_back(u->origdata);
      u->origdata = nullptr;
    }
    delete u;
  }

  void begin() {
    const std::lock_guard lock(mutex_);
    if (scopes_++ == 0) {
      previous_ = cv::Mat::getDefaultAllocator();
      cv::Mat::setDefaultAllocator(this);
    }
  }

  void end() {
    const std::lock_guard lock(mutex_);
    if (--scopes_ > 0) return;
    cv::Mat::setDefaultAllocator(previous_);
    for (const auto& [bytes, block] : kept_) cv::fastFree(block);
    kept_.clear();
    kept_bytes_ = 0;
  }

  void pass_begins() { passes_.fetch_add(1); }
  void pass_ends() { passes_.fetch_sub(1); }

  std::size_t kept_bytes() const {
    const std::lock_guard lock(mutex_);
    return kept_bytes_;
  }

 private:
  // The smallest kept buffer that holds `bytes`, or a new one.
  uchar* take(std::size_t bytes) const {
    if (bytes < kKeptBytes || passes_.load() == 0 || not_on_this_thread > 0)
      return static_cast<uchar*>(cv::fastMalloc(bytes));
    {
      const std::lock_guard lock(mutex_);
      const auto fit = kept_.lower_bound(bytes);
      if (fit != kept_.end()) {
        void* block = fit->second;
        lent_[block] = fit->first;
        kept_bytes_ -= fit->first;
        kept_.erase(fit);
        return static_cast<uchar*>(block);
      }
    }
    void* block = cv::fastMalloc(bytes);
    const std::lock_guard lock(mutex_);
    lent_[block] = bytes;
    return static_cast<uchar*>(block);
  }

  void give_back(void* block) const {
    {
      const std::lock_guard lock(mutex_);
      const auto lent = lent_.find(block);
      if (lent != lent_.end()) {
        const std::size_t bytes = lent->second;
        lent_.erase(lent);
        if (scopes_ > 0) {
          kept_.emplace(bytes, block);
          kept_bytes_ += bytes;
          return;
        }
      }
    }
    cv::fastFree(block);
  }

  mutable std::mutex mutex_;
  std::atomic<int> passes_{0};
  int scopes_ = 0;
  cv::MatAllocator* previous_ = nullptr;
  mutable std::multimap<std::size_t, void*> kept_;       // free buffers by size
  mutable std::unordered_map<void*, std::size_t> lent_;  // buffers in use by size
  mutable std::size_t kept_bytes_ = 0;
};

KeepingAllocator& keeping_allocator() {
  static auto* allocator = new KeepingAllocator;
  return *allocator;
}

}  // namespace

KeptImageBuffers::KeptImageBuffers() {
  keeping_allocator().begin();
}

KeptImageBuffers::~KeptImageBuffers() {
  keeping_allocator().end();
}

std::size_t KeptImageBuffers::kept_bytes() {
  return keeping_allocator().kept_bytes();
}

KeptImageBuffers::Pass::Pass() {
  keeping_allocator().pass_begins();
}

KeptImageBuffers::Pass::~Pass() {
  keeping_allocator().pass_ends();
}

KeptImageBuffers::NotOnThisThread::NotOnThisThread() {
  ++not_on_this_thread;
}

KeptImageBuffers::NotOnThisThread::~NotOnThisThread() {
  --not_on_this_thread;
}

}  // namespace radcal
