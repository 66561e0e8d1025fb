#include "radiometry/mosaic.hpp"

#include <sstream>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/messages.hpp"

namespace radcal {

namespace {

constexpr int kPlaneRows = kMosaicRows / 2;
constexpr int kPlaneCols = kMosaicCols / 2;

[[noreturn]] void throw_singular(const MosaicRecord& a, const std::filesystem::path& file) {
  std::ostringstream matrix;
  matrix << "(" << a.a11 << ", " << a.a12 << ", " << a.a13 << " / " << a.a21 << ", " << a.a22
         << ", " << a.a23 << " / " << a.a31 << ", " << a.a32 << ", " << a.a33 << ")";
  if (!a.source.empty()) matrix << " " << a.source.string();
  throw Error(Message(MessageId::crosstalk_singular, file, matrix.str()));
}

}  // namespace

MosaicRadiance invert_crosstalk(const MosaicRecord& a, DemosaicPlanes&& planes,
                                const std::filesystem::path& file) {
  // L1 and L3 take over the storage of B and R.
  MosaicRadiance out{planes.B, cv::Mat(), planes.R, planes.G};
  invert_crosstalk(a, planes, out, file);
  return out;
}

void invert_crosstalk(const MosaicRecord& a, const DemosaicPlanes& planes, MosaicRadiance& out,
                      const std::filesystem::path& file) {
  const cv::Size size = planes.B.size();
  // Where L1 and L3 share the storage of B and R, each pixel is read before it is overwritten.
  out.L1.create(size, CV_64F);
  out.L2.create(size, CV_64F);
  out.L3.create(size, CV_64F);
  out.G = planes.G;
  const double D = a.a12 * a.a21 - a.a11 * a.a22;

  if (a.a21 != 0.0 && D != 0.0) {
    // The module's elimination, kept in its order of operations so that its results are
    // reproduced to the last bit.
    const double Q2 = (a.a11 * a.a23 - a.a13 * a.a21) / D;
    const double Q4 = -(a.a22 * Q2 + a.a23) / a.a21;
    const double pivot = a.a31 * Q4 + a.a32 * Q2 + a.a33;
    if (pivot == 0.0) throw_singular(a, file);
    for (int y = 0; y < size.height; ++y) {
      const double* B = planes.B.ptr<double>(y);
      const double* G = planes.G.ptr<double>(y);
      const double* R = planes.R.ptr<double>(y);
      double* L1 = out.L1.ptr<double>(y);
      double* L2 = out.L2.ptr<double>(y);
      double* L3 = out.L3.ptr<double>(y);
      for (int x = 0; x < size.width; ++x) {
        const double Q1 = (a.a21 * B[x] - a.a11 * G[x]) / D;
        const double Q3 = (G[x] - a.a22 * Q1) / a.a21;
        const double l3 = (R[x] - a.a31 * Q3 - a.a32 * Q1) / pivot;
        L3[x] = l3;
        L2[x] = Q1 + Q2 * l3;
        L1[x] = Q3 + Q4 * l3;
      }
    }
    return;
  }

  // The elimination divides by a21 and by D; Cramer's rule needs only a non-zero determinant.
  // Row n of the adjugate gives the numerator of L(n+1).
  const double adj[3][3] = {
      {a.a22 * a.a33 - a.a23 * a.a32, a.a13 * a.a32 - a.a12 * a.a33, a.a12 * a.a23 - a.a13 * a.a22},
      {a.a23 * a.a31 - a.a21 * a.a33, a.a11 * a.a33 - a.a13 * a.a31, a.a13 * a.a21 - a.a11 * a.a23},
      {a.a21 * a.a32 - a.a22 * a.a31, a.a12 * a.a31 - a.a11 * a.a32,
       a.a11 * a.a22 - a.a12 * a.a21}};
  const double det = a.a11 * adj[0][0] + a.a12 * adj[1][0] + a.a13 * adj[2][0];
  if (det == 0.0) throw_singular(a, file);
  for (int y = 0; y < size.height; ++y) {
    const double* B = planes.B.ptr<double>(y);
    const double* G = planes.G.ptr<double>(y);
    const double* R = planes.R.ptr<double>(y);
    double* L1 = out.L1.ptr<double>(y);
    double* L2 = out.L2.ptr<double>(y);
    double* L3 = out.L3.ptr<double>(y);
    for (int x = 0; x < size.width; ++x) {
      const double b = B[x], g = G[x], r = R[x];
      L1[x] = (adj[0][0] * b + adj[0][1] * g + adj[0][2] * r) / det;
      L2[x] = (adj[1][0] * b + adj[1][1] * g + adj[1][2] * r) / det;
      L3[x] = (adj[2][0] * b + adj[2][1] * g + adj[2][2] * r) / det;
    }
  }
}

MosaicModel::MosaicModel(MosaicRecord record)
    : record_(std::move(record)),
      maps_(undistortion_maps(record_.lens(), cv::Size(kPlaneCols, kPlaneRows))) {}

MosaicRadiance MosaicModel::radiance(const cv::Mat& counts, const Exposure& exposure,
                                     const std::filesystem::path& file) {
  MosaicRadiance out;
  radiance(counts, exposure, file, out, corrected_);
  return out;
}

void MosaicModel::radiance(const cv::Mat& counts, const Exposure& exposure,
                           const std::filesystem::path& file, MosaicRadiance& out,
                           cv::Mat& scratch) {
  if (counts.empty() || counts.channels() != 1) {
    throw Error(Message(MessageId::mosaic_not_single_channel, file));
  }
  if (counts.rows != kMosaicRows || counts.cols != kMosaicCols) {
    throw Error(Message(MessageId::image_wrong_size, file,
                        std::to_string(counts.rows) + " x " + std::to_string(counts.cols) + " / " +
                            std::to_string(kMosaicRows) + " x " + std::to_string(kMosaicCols)));
  }
  const double ratio = exposure_ratio(exposure, record_.t0, record_.g0, file, record_.source);
  if (NU_.empty()) {
    // The vignetting grid is fixed to the plane size, whatever the image.
    NU_ = vignetting_factor(record_.x0, record_.y0, record_.k, cv::Size(kPlaneCols, kPlaneRows),
                            record_.source.empty() ? file : record_.source);
  }

  // Black level, vignetting and exposure on each plane. Every site of the mosaic belongs to the
  // plane of its row and column parity, so the corrected planes are written in place, already
  // interleaved.
  const double black = static_cast<double>(record_.DN_black);
  scratch.create(kMosaicRows, kMosaicCols, CV_64F);
  cv::Mat& corrected = scratch;
  std::vector<double> row(kMosaicCols);
  cv::Mat row_view(1, kMosaicCols, CV_64F, row.data());
  for (int y = 0; y < kMosaicRows; ++y) {
    counts.row(y).convertTo(row_view, CV_64F);
    const double* NU = NU_.ptr<double>(y / 2);
    double* out = corrected.ptr<double>(y);
    for (int x = 0; x < kMosaicCols; ++x) out[x] = ((row[x] - black) / NU[x / 2]) / ratio;
  }

  out.L1.create(kMosaicRows, kMosaicCols, CV_64F);
  out.L2.create(kMosaicRows, kMosaicCols, CV_64F);
  out.L3.create(kMosaicRows, kMosaicCols, CV_64F);
  out.G.create(kMosaicRows, kMosaicCols, CV_64F);
  if (!maps_.empty()) {
    // One pair of maps serves all four planes. A plane and its undistorted copy are a quarter of
    // L2 each, which is free until the crosstalk inversion.
    const std::size_t plane_values = static_cast<std::size_t>(kPlaneRows) * kPlaneCols;
    cv::Mat plane(kPlaneRows, kPlaneCols, CV_64F, out.L2.ptr<double>());
    cv::Mat undistorted(kPlaneRows, kPlaneCols, CV_64F, out.L2.ptr<double>() + plane_values);
    for (int dy = 0; dy < 2; ++dy) {
      for (int dx = 0; dx < 2; ++dx) {
        for (int i = 0; i < kPlaneRows; ++i) {
          const double* in = corrected.ptr<double>(2 * i + dy);
          double* row = plane.ptr<double>(i);
          for (int j = 0; j < kPlaneCols; ++j) row[j] = in[2 * j + dx];
        }
        undistort(plane, maps_, undistorted);
        for (int i = 0; i < kPlaneRows; ++i) {
          const double* in = undistorted.ptr<double>(i);
          double* row = corrected.ptr<double>(2 * i + dy);
          for (int j = 0; j < kPlaneCols; ++j) row[2 * j + dx] = in[j];
        }
      }
    }
  }

  // B and R are demosaiced into L1 and L3, which the inversion then overwrites in place.
  DemosaicPlanes planes{out.L1, out.G, out.L3};
  HLD1(corrected, planes);
  invert_crosstalk(record_, planes, out, file);
}

}  // namespace radcal
