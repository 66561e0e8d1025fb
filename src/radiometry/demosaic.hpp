#pragma once
// HLD1: directional demosaic of a BGGR Bayer mosaic. At every pixel a horizontal and a vertical
// interpolation are blended with a weight that compares the local horizontal and vertical second
// differences, so that edges are interpolated along their direction.

#include <opencv2/core.hpp>

namespace radcal {

// Full-resolution planes of a demosaiced mosaic, CV_64F, each the size of the mosaic.
struct DemosaicPlanes {
  cv::Mat B;
  cv::Mat G;
  cv::Mat R;
};

// Demosaics a single-channel BGGR mosaic of any depth (B at even row and even column, R at odd
// row and odd column) in the mosaic's own units. Samples outside the image count as 0, so the
// three outermost rows and columns are pulled toward 0. At every site the plane of the site's own
// colour holds the input value unchanged. Any size, odd ones included. Throws Error for an empty
// or multi-channel input.
DemosaicPlanes HLD1(const cv::Mat& mosaic);
// The same into `planes`, whose buffers are reused when they have the mosaic's size and CV_64F
// (none of them may share storage with `mosaic`).
void HLD1(const cv::Mat& mosaic, DemosaicPlanes& planes);

// The blending weight w of HLD1 (CV_64F, the mosaic's size): 1 / (1 + exp(0.001 (V_H - V_V))),
// 0.5 where horizontal and vertical variation balance, exactly 0 where the exponential overflows.
cv::Mat HLD1_weight(const cv::Mat& mosaic);

}  // namespace radcal
