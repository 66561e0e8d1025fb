/*
 * Writes and reads band stacks as GeoTIFF files through GDAL. Each entry point first runs
 * register_drivers, then create makes an empty GTiff, write_band fills one band per plane, and
 * close_checked turns deferred write errors into Error. Datasets sit in a unique_ptr that closes
 * them on every exit, a throw included.
 */
#include "products/stack_file.hpp"

#include <gdal_priv.h>

#include <memory>
#include <mutex>

#include "common/error.hpp"

namespace radcal {

namespace {

void register_drivers() {
  static std::once_flag once;
  // call_once registers the drivers only once, even when several threads call at the same time.
  // With GDAL quiet, its messages reach callers only through CPLGetLastErrorMsg.
  std::call_once(once, [] {
    GDALAllRegister();
    // Quiet GDAL's own printing; failures surface as errors below.
    CPLSetErrorHandler(CPLQuietErrorHandler);
  });
}

struct DatasetCloser {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

Dataset create(const fs::path& path, const cv::Size& size, int bands, GDALDataType type) {
  register_drivers();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  if (driver == nullptr) throw Error(path, "the GTiff driver of GDAL is not available");
  std::error_code ignored;
  // Any old file is removed first. A failed removal is ignored, so Create reports whatever blocks
  // the path.
  fs::remove(path, ignored);
  Dataset dataset(driver->Create(path.c_str(), size.width, size.height, bands, type, nullptr));
  if (!dataset) throw Error(path, std::string("cannot be created: ") + CPLGetLastErrorMsg());
  return dataset;
}

void write_band(GDALDataset& dataset, int band, const cv::Mat& plane, GDALDataType type,
                const fs::path& path) {
  // RasterIO reads the buffer as packed rows, so a strided plane such as a submatrix is first
  // copied into contiguous memory.
  const cv::Mat continuous = plane.isContinuous() ? plane : plane.clone();
  const CPLErr err = dataset.GetRasterBand(band)->RasterIO(GF_Write, 0, 0, plane.cols, plane.rows,
                                                           const_cast<uchar*>(continuous.ptr()),
                                                           plane.cols, plane.rows, type, 0, 0);
  if (err != CE_None) throw Error(path, std::string("cannot be written: ") + CPLGetLastErrorMsg());
}

void close_checked(Dataset dataset, const fs::path& path) {
  // The reset keeps an earlier error from looking like a failure of this close. Errors raised
  // while flushing, such as a full disk, appear only in this state.
  CPLErrorReset();
  dataset->FlushCache();
  GDALClose(dataset.release());
  if (CPLGetLastErrorType() >= CE_Failure) {
    throw Error(path, std::string("cannot be written: ") + CPLGetLastErrorMsg());
  }
}

}  // namespace

void write_stack(const fs::path& path, const std::vector<cv::Mat>& planes, StackType type) {
  if (planes.empty()) throw Error(path, "a stack needs at least one plane");
  // Only kUInt16 maps to 16-bit; any other StackType becomes 64-bit float.
  const GDALDataType gdal_type = type == StackType::kUInt16 ? GDT_UInt16 : GDT_Float64;
  const int depth = type == StackType::kUInt16 ? CV_16U : CV_64F;
  // The first plane fixes the size and band count; band k+1 holds planes[k], so three planes give
  // bands 1 to 3.
  auto dataset = create(path, planes[0].size(), static_cast<int>(planes.size()), gdal_type);
  for (std::size_t k = 0; k < planes.size(); ++k) {
    // A mismatch is found only after the file exists, so the throw leaves that partly written file
    // behind.
    if (planes[k].depth() != depth || planes[k].channels() != 1 ||
        planes[k].size() != planes[0].size()) {
      throw Error(path, "plane " + std::to_string(k) + " does not match the stack's type or size");
    }
    write_band(*dataset, static_cast<int>(k) + 1, planes[k], gdal_type, path);
  }
  close_checked(std::move(dataset), path);
}

std::vector<cv::Mat> read_stack_counts(const fs::path& path) {
  register_drivers();
  Dataset dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!dataset) throw Error(path, std::string("cannot be read: ") + CPLGetLastErrorMsg());
  const int width = dataset->GetRasterXSize();
  const int height = dataset->GetRasterYSize();
  std::vector<cv::Mat> planes;
  for (int band = 1; band <= dataset->GetRasterCount(); ++band) {
    GDALRasterBand* raster = dataset->GetRasterBand(band);
    // A band of any other type fails the whole read; nothing is converted.
    if (raster->GetRasterDataType() != GDT_UInt16) {
      throw Error(path, "band " + std::to_string(band) + " is not 16-bit unsigned");
    }
    cv::Mat plane(height, width, CV_16U);
    if (raster->RasterIO(GF_Read, 0, 0, width, height, plane.ptr(), width, height, GDT_UInt16, 0,
                         0) != CE_None) {
      throw Error(path, std::string("cannot be read: ") + CPLGetLastErrorMsg());
    }
    planes.push_back(plane);
  }
  return planes;
}

void write_float_tiff(const fs::path& path, const cv::Mat& plane) {
  if (plane.type() != CV_32FC1) throw Error(path, "a float image must be one 32-bit plane");
  auto dataset = create(path, plane.size(), 1, GDT_Float32);
  write_band(*dataset, 1, plane, GDT_Float32, path);
  close_checked(std::move(dataset), path);
}

}  // namespace radcal
