#pragma once
// One band of a written stack read through GDAL itself, not through the code's own reader, so a
// test sees what any GIS program sees.

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>

namespace radcal::testing {

// Band `band` (1-based) as CV_64F, the stack's own size. A stack or band that cannot be read is
// a test failure and gives an empty plane.
inline cv::Mat read_float64_band(const std::filesystem::path& stack, int band) {
  GDALAllRegister();
  std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(stack.c_str(), GDAL_OF_RASTER));
  if (!dataset || band < 1 || band > dataset->GetRasterCount()) {
    ADD_FAILURE() << "cannot open band " << band << " of " << stack;
    return {};
  }
  cv::Mat plane(dataset->GetRasterYSize(), dataset->GetRasterXSize(), CV_64F);
  if (dataset->GetRasterBand(band)->RasterIO(GF_Read, 0, 0, plane.cols, plane.rows, plane.ptr(),
                                             plane.cols, plane.rows, GDT_Float64, 0,
                                             0) != CE_None) {
    ADD_FAILURE() << "cannot read band " << band << " of " << stack;
    return {};
  }
  return plane;
}

}  // namespace radcal::testing
