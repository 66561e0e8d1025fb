#pragma once
// OpenCV's SIFT builds its scale pyramids afresh for every image: some 300 MB of new arrays for a
// 1280 x 1080 band, given back when the pass ends and faulted in again, page by page, by the
// next one. No interface lets a caller hand SIFT its buffers, so while a KeptImageBuffers lives,
// the large arrays (1 MB and more) that a SIFT pass makes are kept when freed and handed to the
// next such array that fits: pass after pass then works in the same pages. Arrays made outside a
// pass, and smaller ones, come and go as usual; the caller keeps its own buffers itself.

#include <cstddef>

namespace radcal {

class KeptImageBuffers {
 public:
  // Makes the keeping allocator OpenCV's default for image arrays. Scopes may nest and may live
  // on different threads; the first to begin and the last to end count.
  KeptImageBuffers();
  // The last scope to end puts the previous default back and gives the kept buffers back to the
  // system; arrays still alive are freed when they are released.
  ~KeptImageBuffers();
  KeptImageBuffers(const KeptImageBuffers&) = delete;
  KeptImageBuffers& operator=(const KeptImageBuffers&) = delete;

  // Bytes of freed buffers kept for reuse now.
  static std::size_t kept_bytes();

  // Marks a SIFT pass (detect_features makes one); passes may run on several threads at once.
  class Pass {
   public:
    Pass();
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
  };

  // While it lives, the arrays its thread makes come and go as usual, also during a pass on
  // another thread: for a thread whose arrays would take kept buffers SIFT needs next.
  class NotOnThisThread {
   public:
    NotOnThisThread();
    ~NotOnThisThread();
    NotOnThisThread(const NotOnThisThread&) = delete;
    NotOnThisThread& operator=(const NotOnThisThread&) = delete;
  };
};

}  // namespace radcal
