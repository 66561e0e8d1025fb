#include "registration/kept_buffers.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <thread>

namespace radcal {
namespace {

constexpr int kRows = 1000, kCols = 1000;  // 4 MB of floats: large enough to be kept
constexpr std::size_t kBytes = std::size_t{kRows} * kCols * sizeof(float);

// Within a scope, what a SIFT pass frees is kept, and the next array of a pass that fits gets the
// same buffer; arrays outside a pass, small ones and those of an excluded thread do not.
TEST(KeptImageBuffers, ArraysOfAPassReuseTheBuffersOfThePassBefore) {
  cv::MatAllocator* const standard = cv::Mat::getDefaultAllocator();
  cv::Mat outlives_the_scope;
  {
    const KeptImageBuffers scope;
    EXPECT_NE(cv::Mat::getDefaultAllocator(), standard);
    const uchar* first = nullptr;
    {
      const KeptImageBuffers::Pass pass;
      cv::Mat pyramid_layer(kRows, kCols, CV_32F);
      first = pyramid_layer.data;
      cv::Mat small(10, 10, CV_32F);
      outlives_the_scope.create(kRows, kCols, CV_32F);
    }
    EXPECT_EQ(KeptImageBuffers::kept_bytes(), kBytes);

    // Outside a pass the kept buffer stays where it is.
    const cv::Mat elsewhere(kRows, kCols, CV_32F);
    EXPECT_NE(elsewhere.data, first);
    EXPECT_EQ(KeptImageBuffers::kept_bytes(), kBytes);
    {
      const KeptImageBuffers::Pass pass;
      // A thread that opts out gets fresh buffers during another thread's pass.
      std::thread([&] {
        const KeptImageBuffers::NotOnThisThread own;
        const cv::Mat its_own(kRows, kCols, CV_32F);
        EXPECT_NE(its_own.data, first);
      }).join();
      EXPECT_EQ(KeptImageBuffers::kept_bytes(), kBytes);
      // A smaller array of the next pass fits into the kept buffer.
      const cv::Mat next_layer(kRows / 2, kCols, CV_32F);
      EXPECT_EQ(next_layer.data, first);
      EXPECT_EQ(KeptImageBuffers::kept_bytes(), 0u);
    }
    EXPECT_EQ(KeptImageBuffers::kept_bytes(), kBytes);
  }
  // The scope gave its buffers back and the standard allocator is OpenCV's default again; an
  // array made inside it is freed safely after it.
  EXPECT_EQ(cv::Mat::getDefaultAllocator(), standard);
  EXPECT_EQ(KeptImageBuffers::kept_bytes(), 0u);
  outlives_the_scope.release();
  const cv::Mat after(kRows, kCols, CV_32F);
  EXPECT_EQ(KeptImageBuffers::kept_bytes(), 0u);
}

}  // namespace
}  // namespace radcal
