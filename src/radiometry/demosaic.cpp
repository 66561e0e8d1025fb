#include "radiometry/demosaic.hpp"

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/messages.hpp"

// The ten filter passes of the method are fused into one sweep down the image that keeps only a
// few rows of the input and of the second-difference balance, and each pixel computes only the
// two estimates its site needs. The kernels are sparse and symmetric, so each is written out as
// sums of mirrored samples:
//   ker1 = [-1 0 2 0 -1] along one axis;
//   f_w = 0.5 u uᵀ with u = [1 0 2 0 1], and V_H - V_V = f_w applied to |H| - |V| by linearity;
//   GR_f = [1 -4 7 8 7 -4 1] along one axis, divided by 16;
//   BR_f = GR_f plus [-2 4 -4 4 -2] on the two neighbouring lines, divided by 16;
//   BGR_f = 4 at the centre plus [0.5 -1 1 -1 0.5] on the two neighbouring lines, divided by 4.
// Full-size temporaries are avoided on purpose: touching fresh pages costs more than the filters.

namespace radcal {

namespace {

// Margin of an input row: the widest estimate reaches three samples out.
constexpr int kPad = 3;
// Margin of a balance row: f_w reaches two samples out.
constexpr int kBalancePad = 2;
// Rows reached from the output row: the balance at +-2 rows needs the input at +-4.
constexpr int kInputRows = 9;
constexpr int kBalanceRows = 5;
// Scale of the weight's exponent, per unit of the input.
constexpr double kWeightScale = 0.001;
constexpr double kSixteenth = 1.0 / 16.0;  // exact: a power of two
constexpr double kQuarter = 0.25;

void check_mosaic(const cv::Mat& mosaic) {
  if (mosaic.empty()) throw Error(Message(MessageId::demosaic_empty));
  if (mosaic.channels() != 1) {
    throw Error(Message(MessageId::demosaic_channels, {}, std::to_string(mosaic.channels())));
  }
}

// A sliding window of input rows in 64-bit floats with a zero margin; rows outside the image
// read as zeros. Row pointers stay valid while the requested rows span at most kInputRows.
class InputRows {
 public:
  explicit InputRows(const cv::Mat& mosaic)
      : mosaic_(mosaic),
        width_(mosaic.cols + 2 * kPad),
        slots_(static_cast<size_t>(kInputRows) * width_, 0.0),
        zeros_(width_, 0.0),
        loaded_(kInputRows, INT_MIN) {}

  // Indexable from -kPad to cols + kPad - 1.
  const double* row(int y) {
    if (y < 0 || y >= mosaic_.rows) return zeros_.data() + kPad;
    const int slot = y % kInputRows;
    double* start = slots_.data() + static_cast<size_t>(slot) * width_ + kPad;
    if (loaded_[slot] != y) {
      cv::Mat target(1, mosaic_.cols, CV_64F, start);
      mosaic_.row(y).convertTo(target, CV_64F);
      loaded_[slot] = y;
    }
    return start;
  }

 private:
  const cv::Mat& mosaic_;
  int width_;
  std::vector<double> slots_;
  std::vector<double> zeros_;
  std::vector<int> loaded_;
};

// A sliding window of rows of |H| - |V|, zero outside the image: f_w sees zeros beyond the
// border, not the second differences of the zero-padded input.
class BalanceRows {
 public:
  BalanceRows(InputRows& input, int rows, int cols)
      : input_(input),
        rows_(rows),
        cols_(cols),
        width_(cols + 2 * kBalancePad),
        slots_(static_cast<size_t>(kBalanceRows) * width_, 0.0),
        zeros_(width_, 0.0),
        loaded_(kBalanceRows, INT_MIN) {}

  // Indexable from -kBalancePad to cols + kBalancePad - 1.
  const double* row(int y) {
    if (y < 0 || y >= rows_) return zeros_.data() + kBalancePad;
    const int slot = y % kBalanceRows;
    double* out = slots_.data() + static_cast<size_t>(slot) * width_ + kBalancePad;
    if (loaded_[slot] != y) {
      const double* up2 = input_.row(y - 2);
      const double* centre = input_.row(y);
      const double* down2 = input_.row(y + 2);
      for (int x = 0; x < cols_; ++x) {
        const double h = 2.0 * centre[x] - centre[x - 2] - centre[x + 2];
        const double v = 2.0 * centre[x] - up2[x] - down2[x];
        out[x] = std::abs(h) - std::abs(v);
      }
      loaded_[slot] = y;
    }
    return out;
  }

 private:
  InputRows& input_;
  int rows_;
  int cols_;
  int width_;
  std::vector<double> slots_;
  std::vector<double> zeros_;
  std::vector<int> loaded_;
};

// The weight w of image row y: f_w along the columns, then along the row, then the logistic.
// `column_sum` is scratch of cols + 2 kBalancePad values.
void weight_row(BalanceRows& balance, int y, int cols, std::vector<double>& column_sum,
                double* weight) {
  const double* up2 = balance.row(y - 2) - kBalancePad;
  const double* centre = balance.row(y) - kBalancePad;
  const double* down2 = balance.row(y + 2) - kBalancePad;
  const int width = cols + 2 * kBalancePad;
  for (int x = 0; x < width; ++x) column_sum[x] = up2[x] + 2.0 * centre[x] + down2[x];
  const double* s = column_sum.data() + kBalancePad;
  for (int x = 0; x < cols; ++x) {
    const double difference = 0.5 * (s[x - 2] + 2.0 * s[x] + s[x + 2]);
    // exp overflows to infinity for large differences, giving exactly 0.
    weight[x] = 1.0 / (1.0 + std::exp(kWeightScale * difference));
  }
}

inline double blend(double w, double one_minus_w, double along, double across) {
  return w * along + one_minus_w * across;
}

}  // namespace

cv::Mat HLD1_weight(const cv::Mat& mosaic) {
  check_mosaic(mosaic);
  InputRows input(mosaic);
  BalanceRows balance(input, mosaic.rows, mosaic.cols);
  cv::Mat weight(mosaic.rows, mosaic.cols, CV_64F);
  std::vector<double> column_sum(mosaic.cols + 2 * kBalancePad);
  for (int y = 0; y < mosaic.rows; ++y) {
    weight_row(balance, y, mosaic.cols, column_sum, weight.ptr<double>(y));
  }
  return weight;
}

DemosaicPlanes HLD1(const cv::Mat& mosaic) {
  DemosaicPlanes planes;
  HLD1(mosaic, planes);
  return planes;
}

void HLD1(const cv::Mat& mosaic, DemosaicPlanes& planes) {
  check_mosaic(mosaic);
  const int rows = mosaic.rows;
  const int cols = mosaic.cols;
  InputRows input(mosaic);
  BalanceRows balance(input, rows, cols);

  planes.B.create(rows, cols, CV_64F);
  planes.G.create(rows, cols, CV_64F);
  planes.R.create(rows, cols, CV_64F);
  std::vector<double> column_sum(cols + 2 * kBalancePad);
  std::vector<double> weight(cols);

  for (int y = 0; y < rows; ++y) {
    weight_row(balance, y, cols, column_sum, weight.data());

    const double* m3 = input.row(y - 3);
    const double* m2 = input.row(y - 2);
    const double* m1 = input.row(y - 1);
    const double* r0 = input.row(y);
    const double* p1 = input.row(y + 1);
    const double* p2 = input.row(y + 2);
    const double* p3 = input.row(y + 3);

    // gR_H and gR_V, times 16.
    const auto gR_H16 = [&](int x) {
      return (r0[x - 3] + r0[x + 3]) - 4.0 * (r0[x - 2] + r0[x + 2]) +
             7.0 * (r0[x - 1] + r0[x + 1]) + 8.0 * r0[x];
    };
    const auto gR_V16 = [&](int x) {
      return (m3[x] + p3[x]) - 4.0 * (m2[x] + p2[x]) + 7.0 * (m1[x] + p1[x]) + 8.0 * r0[x];
    };
    // Sum of the two neighbouring rows at column x, and of the two neighbouring columns in row r.
    const auto rows_around = [&](int x) { return m1[x] + p1[x]; };
    const auto cols_around = [](const double* r, int x) { return r[x - 1] + r[x + 1]; };

    // At chroma sites `own` is the plane of the site's colour (B on even rows, R on odd rows);
    // at green sites it is the chroma of the site's own row, which is the same plane.
    const bool odd_row = (y & 1) != 0;
    double* own = (odd_row ? planes.R : planes.B).ptr<double>(y);
    double* other = (odd_row ? planes.B : planes.R).ptr<double>(y);
    double* green = planes.G.ptr<double>(y);
    const double* w = weight.data();

    // Chroma sites: Gnew_R and Bnew_R.
    for (int x = odd_row ? 1 : 0; x < cols; x += 2) {
      const double one_minus_w = 1.0 - w[x];
      const double gh16 = gR_H16(x);
      const double gv16 = gR_V16(x);
      const double bR_H16 = gh16 - 2.0 * (rows_around(x - 2) + rows_around(x + 2)) +
                            4.0 * (rows_around(x - 1) + rows_around(x + 1)) - 4.0 * rows_around(x);
      const double bR_V16 = gv16 - 2.0 * (cols_around(m2, x) + cols_around(p2, x)) +
                            4.0 * (cols_around(m1, x) + cols_around(p1, x)) -
                            4.0 * cols_around(r0, x);
      own[x] = r0[x];
      green[x] = blend(w[x], one_minus_w, gh16 * kSixteenth, gv16 * kSixteenth);
      other[x] = blend(w[x], one_minus_w, bR_H16 * kSixteenth, bR_V16 * kSixteenth);
    }

    // Green sites: Bnew_G1 (the chroma of the site's own row) and Rnew_G1 (that of the
    // neighbouring rows).
    for (int x = odd_row ? 0 : 1; x < cols; x += 2) {
      const double one_minus_w = 1.0 - w[x];
      const double rG_H4 = 4.0 * r0[x] + 0.5 * (rows_around(x - 2) + rows_around(x + 2)) -
                           (rows_around(x - 1) + rows_around(x + 1)) + rows_around(x);
      const double bG_V4 = 4.0 * r0[x] + 0.5 * (cols_around(m2, x) + cols_around(p2, x)) -
                           (cols_around(m1, x) + cols_around(p1, x)) + cols_around(r0, x);
      green[x] = r0[x];
      own[x] = blend(w[x], one_minus_w, gR_H16(x) * kSixteenth, bG_V4 * kQuarter);
      other[x] = blend(w[x], one_minus_w, rG_H4 * kQuarter, gR_V16(x) * kSixteenth);
    }
  }
}

}  // namespace radcal
