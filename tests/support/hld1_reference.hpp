/*
 * Builds B, G and R planes from a mosaic in which even rows and even columns hold B, odd rows and
 * odd columns hold R, and the two mixed sites hold G. It measures horizontal and vertical second
 * differences among same-colour samples and turns their local sums into a per-pixel weight w. Each
 * site keeps its own sample and fills the other two colours from blends of horizontal and vertical
 * interpolations under w.
 */
#pragma once
// The directional demosaic written the plain way, one filter2D per kernel and whole-image blends.
// Tests compare the production HLD1 with it, and the benchmark uses it as the baseline.

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "radiometry/demosaic.hpp"

namespace radcal::testing {

inline cv::Mat hld1_filter(const cv::Mat& input, const cv::Mat& kernel) {
  cv::Mat out;
  // Filters into double with a centred anchor and zeros beyond the border. Every kernel here is
  // symmetric about its centre, so the correlation that filter2D computes equals a convolution.
  cv::filter2D(input, out, CV_64F, kernel, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
  return out;
}

inline DemosaicPlanes hld1_reference(const cv::Mat& mosaic) {
  // ker1 gives 2*in(x) - in(x-2) - in(x+2), a second difference over samples two apart, which
  // share a colour.
  const cv::Mat ker1 = (cv::Mat_<double>(3, 7) << 0, 0, 0, 0, 0, 0, 0,  //
                        0, -1, 0, 2, 0, -1, 0,                          //
                        0, 0, 0, 0, 0, 0, 0);
  // The nonzero weights sit only at even offsets, so the sum gathers responses from sites of the
  // same parity; the weights add up to 8.
  const cv::Mat f_w = (cv::Mat_<double>(5, 5) << 0.5, 0, 1, 0, 0.5,  //
                       0, 0, 0, 0, 0,                                //
                       1, 0, 2, 0, 1,                                //
                       0, 0, 0, 0, 0,                                //
                       0.5, 0, 1, 0, 0.5);
  // GR_f and BR_f each sum to 16 and BGR_f to 4, which are the divisors below, so a flat mosaic
  // gives every estimate the flat value.
  const cv::Mat GR_f = (cv::Mat_<double>(3, 7) << 0, 0, 0, 0, 0, 0, 0,  //
                        1, -4, 7, 8, 7, -4, 1,                          //
                        0, 0, 0, 0, 0, 0, 0);
  const cv::Mat BR_f = (cv::Mat_<double>(3, 7) << 0, -2, 4, -4, 4, -2, 0,  //
                        1, -4, 7, 8, 7, -4, 1,                             //
                        0, -2, 4, -4, 4, -2, 0);
  const cv::Mat BGR_f = (cv::Mat_<double>(7, 3) << 0, 0, 0,  //
                         0.5, 0, 0.5,                        //
                         -1, 0, -1,                          //
                         1, 4, 1,                            //
                         -1, 0, -1,                          //
                         0.5, 0, 0.5,                        //
                         0, 0, 0);

  cv::Mat input;
  mosaic.convertTo(input, CV_64F);

  const cv::Mat H = hld1_filter(input, ker1);
  const cv::Mat V = hld1_filter(input, ker1.t());
  const cv::Mat V_H = hld1_filter(cv::abs(H), f_w);
  const cv::Mat V_V = hld1_filter(cv::abs(V), f_w);

  cv::Mat w(input.size(), CV_64F);
  for (int y = 0; y < w.rows; ++y) {
    for (int x = 0; x < w.cols; ++x) {
      // The weight is a logistic in V_H - V_V. Equal variation gives w = 0.5, while a difference
      // of 1000 gives w = 1/(1+e), about 0.27, which favours the vertical estimates where
      // horizontal variation is larger.
      w.at<double>(y, x) =
          1.0 / (1.0 + std::exp(0.001 * (V_H.at<double>(y, x) - V_V.at<double>(y, x))));
    }
  }
  const cv::Mat one_minus_w = 1.0 - w;

  const cv::Mat gR_H = hld1_filter(input, GR_f) / 16.0;
  const cv::Mat gR_V = hld1_filter(input, GR_f.t()) / 16.0;
  const cv::Mat bR_H = hld1_filter(input, BR_f) / 16.0;
  const cv::Mat bR_V = hld1_filter(input, BR_f.t()) / 16.0;
  const cv::Mat bG_V = hld1_filter(input, BGR_f) / 4.0;
  const cv::Mat rG_H = hld1_filter(input, BGR_f.t()) / 4.0;

  // w weights each horizontal estimate and 1 - w weights each vertical one.
  const cv::Mat Gnew_R = w.mul(gR_H) + one_minus_w.mul(gR_V);
  const cv::Mat Bnew_R = w.mul(bR_H) + one_minus_w.mul(bR_V);
  const cv::Mat Bnew_G1 = w.mul(gR_H) + one_minus_w.mul(bG_V);
  const cv::Mat Rnew_G1 = w.mul(rG_H) + one_minus_w.mul(gR_V);

  DemosaicPlanes out{cv::Mat(input.size(), CV_64F), cv::Mat(input.size(), CV_64F),
                     cv::Mat(input.size(), CV_64F)};
  for (int y = 0; y < input.rows; ++y) {
    for (int x = 0; x < input.cols; ++x) {
      const double in = input.at<double>(y, x);
      double& b = out.B.at<double>(y, x);
      double& g = out.G.at<double>(y, x);
      double& r = out.R.at<double>(y, x);
      // The parity of the site picks the colour measured there. The two G-site parities swap which
      // blend fills b and which fills r.
      if (y % 2 == 0 && x % 2 == 0) {
        b = in, g = Gnew_R.at<double>(y, x), r = Bnew_R.at<double>(y, x);
      } else if (y % 2 == 0) {
        b = Bnew_G1.at<double>(y, x), g = in, r = Rnew_G1.at<double>(y, x);
      } else if (x % 2 == 0) {
        b = Rnew_G1.at<double>(y, x), g = in, r = Bnew_G1.at<double>(y, x);
      } else {
        b = Bnew_R.at<double>(y, x), g = Gnew_R.at<double>(y, x), r = in;
      }
    }
  }
  return out;
}

}  // namespace radcal::testing
