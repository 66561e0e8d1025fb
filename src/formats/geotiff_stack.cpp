/*
 * Writes stacks of equal-sized single-channel planes through GDAL's GTiff driver and reads them
 * back as one cv::Mat per band. write_stack checks the planes against the sample type, the
 * descriptions and the georeferencing, then creates the dataset and writes each band. It adds band
 * metadata and ground control points and closes the file. It judges the write by any failure GDAL
 * reported meanwhile and by the file's size. The readers open the file read-only and require every
 * band to be stored as the type asked for: 16-bit counts or 64-bit reflectance.
 */
#include "formats/geotiff_stack.hpp"

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <memory>
#include <mutex>
#include <sstream>

#include "common/error.hpp"
#include "common/messages.hpp"

namespace radcal {

namespace {

void register_drivers() {
  // Registration and the quiet handler happen once per process, however many callers get here.
  static std::once_flag once;
  std::call_once(once, [] {
    GDALAllRegister();
    // Quiet GDAL's own printing; failures surface as errors below.
    CPLSetErrorHandler(CPLQuietErrorHandler);
  });
}

// Every failure GDAL reports while a file is written, wherever it surfaces: a full disk may show
// only when the block cache is flushed or the file closed, which the calls themselves do not
// return, so the first failure is collected and the whole write judged by it.
class GdalFailures {
 public:
  // The constructor pushes and the destructor pops, so the handler is active exactly for the
  // object's scope.
  GdalFailures() { CPLPushErrorHandlerEx(&GdalFailures::collect, this); }
  ~GdalFailures() { CPLPopErrorHandler(); }
  GdalFailures(const GdalFailures&) = delete;
  GdalFailures& operator=(const GdalFailures&) = delete;

  void throw_if_any(const fs::path& path) const {
    if (failed_) throw Error(Message(MessageId::file_not_written, path, first_));
  }

 private:
  static void CPL_STDCALL collect(CPLErr level, CPLErrorNum, const char* message) {
    // GDAL hands back the user data of the handler on top of the stack, which is this object while
    // it is pushed.
    auto* self = static_cast<GdalFailures*>(CPLGetErrorHandlerUserData());
    // Warnings and below are ignored; later failures do not replace the first message.
    if (level < CE_Failure || self->failed_) return;
    self->failed_ = true;
    self->first_ = message != nullptr ? message : "unknown GDAL failure";
  }

  bool failed_ = false;
  std::string first_;
};

// Lets unique_ptr close the dataset with GDALClose on every way out, exceptions included.
struct DatasetCloser {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

Dataset create(const fs::path& path, const cv::Size& size, int bands, GDALDataType type) {
  register_drivers();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  if (driver == nullptr) throw Error(Message(MessageId::gdal_driver_missing, path));
  // No creation options are given, so the file takes the driver's defaults; the size check in
  // write_stack counts on the samples being stored uncompressed.
  Dataset dataset(driver->Create(path.c_str(), size.width, size.height, bands, type, nullptr));
  if (!dataset) throw Error(Message(MessageId::file_not_created, path, CPLGetLastErrorMsg()));
  return dataset;
}

struct SampleType {
  GDALDataType gdal;
  int depth;
  std::size_t bytes;
};

// kFloat64 falls out of the switch to the shared return, and so does any value outside the enum.
SampleType sample_type(StackType type) {
  switch (type) {
    case StackType::kUInt16:
      return {GDT_UInt16, CV_16U, 2};
    case StackType::kFloat32:
      return {GDT_Float32, CV_32F, 4};
    case StackType::kFloat64:
      break;
  }
  return {GDT_Float64, CV_64F, 8};
}

void write_band(GDALDataset& dataset, int band, const cv::Mat& plane, GDALDataType type,
                const fs::path& path) {
  // RasterIO below reads the buffer as packed rows (zero spacings), so a plane with row padding is
  // copied first.
  const cv::Mat continuous = plane.isContinuous() ? plane : plane.clone();
  const CPLErr err = dataset.GetRasterBand(band)->RasterIO(GF_Write, 0, 0, plane.cols, plane.rows,
                                                           const_cast<uchar*>(continuous.ptr()),
                                                           plane.cols, plane.rows, type, 0, 0);
  if (err != CE_None) throw Error(Message(MessageId::file_not_written, path, CPLGetLastErrorMsg()));
}

// The classic locale rules out a decimal comma, and 15 significant digits print 10 as "10" and
// 0.01 as "0.01".
std::string number_text(double value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.precision(15);
  out << value;
  return out.str();
}

void describe_bands(GDALDataset& dataset, const StackGeoreferencing& georef) {
  for (std::size_t k = 0; k < georef.bands.size(); ++k) {
    const StackBand& b = georef.bands[k];
    GDALRasterBand* band = dataset.GetRasterBand(static_cast<int>(k) + 1);
    band->SetDescription((std::to_string(b.wavelength_nm) + " nm").c_str());
    band->SetMetadataItem("wavelength", std::to_string(b.wavelength_nm).c_str());
    band->SetMetadataItem("wavelength_units", "Nanometers");
    band->SetMetadataItem("fwhm", number_text(b.width_nm).c_str());
    // Each band gets both units: nanometre keys in the default domain and micrometre values in the
    // IMAGERY domain, so a width of 10 nm gives FWHM_UM "0.01".
    band->SetMetadataItem("CENTRAL_WAVELENGTH_UM", number_text(b.wavelength_nm / 1000.0).c_str(),
                          "IMAGERY");
    band->SetMetadataItem("FWHM_UM", number_text(b.width_nm / 1000.0).c_str(), "IMAGERY");
    band->SetNoDataValue(georef.no_data);
  }
  // Without control points the stack gets band metadata only, and no GCPs.
  if (georef.control.empty()) return;
  OGRSpatialReference wgs84;
  wgs84.importFromEPSG(4326);
  // Traditional GIS order makes X longitude and Y latitude, matching the assignments below.
  wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::vector<GDAL_GCP> gcps(georef.control.size());
  // Init fills the fields not set below; Deinit releases them once SetGCPs has been called.
  GDALInitGCPs(static_cast<int>(gcps.size()), gcps.data());
  for (std::size_t k = 0; k < gcps.size(); ++k) {
    const ControlPoint& p = georef.control[k];
    gcps[k].dfGCPPixel = p.pixel;
    gcps[k].dfGCPLine = p.line;
    gcps[k].dfGCPX = p.lon;
    gcps[k].dfGCPY = p.lat;
    gcps[k].dfGCPZ = p.height;
  }
  dataset.SetGCPs(static_cast<int>(gcps.size()), gcps.data(), &wgs84);
  GDALDeinitGCPs(static_cast<int>(gcps.size()), gcps.data());
}

}  // namespace

void write_stack(const fs::path& path, const std::vector<cv::Mat>& planes, StackType type,
                 const std::vector<std::string>& descriptions,
                 const std::optional<StackGeoreferencing>& georef) {
  // planes[0] also fixes the size and count that the dataset is created with.
  if (planes.empty()) throw Error(Message(MessageId::stack_needs_plane, path));
  const SampleType sample = sample_type(type);
  for (std::size_t k = 0; k < planes.size(); ++k) {
    if (planes[k].depth() != sample.depth || planes[k].channels() != 1 ||
        planes[k].size() != planes[0].size()) {
      throw Error(Message(MessageId::stack_plane_mismatch, path, std::to_string(k)));
    }
  }
  // Descriptions are optional, but when given there must be one per plane.
  if (!descriptions.empty() && descriptions.size() != planes.size()) {
    throw Error(
        Message(MessageId::stack_description_count, path,
                std::to_string(planes.size()) + " / " + std::to_string(descriptions.size())));
  }
  // The georeferencing needs one StackBand per plane; a mismatch is reported with the same message
  // as for descriptions.
  if (georef && georef->bands.size() != planes.size()) {
    throw Error(
        Message(MessageId::stack_description_count, path,
                std::to_string(planes.size()) + " / " + std::to_string(georef->bands.size())));
  }
  // Created before the dataset and destroyed after it, so failures raised while the dataset closes
  // at the brace are still collected.
  GdalFailures failures;
  {
    auto dataset = create(path, planes[0].size(), static_cast<int>(planes.size()), sample.gdal);
    for (std::size_t k = 0; k < planes.size(); ++k) {
      const int band = static_cast<int>(k) + 1;
      if (!descriptions.empty())
        dataset->GetRasterBand(band)->SetDescription(descriptions[k].c_str());
      write_band(*dataset, band, planes[k], sample.gdal, path);
    }
    if (georef) describe_bands(*dataset, *georef);
    dataset->FlushCache(true);
  }  // closed here: the last blocks reach the file
  // Checked only after the close, because a failure while closing is reported there and not by any
  // call above.
  failures.throw_if_any(path);

  // Uncompressed, the file holds at least every sample; less means the system lost some.
  const auto samples = static_cast<std::uintmax_t>(planes[0].total()) * planes.size();
  // e.g. 5 UInt16 planes of 1280 x 960: 1,228,800 x 5 x 2 = 12,288,000 bytes at least.
  const std::uintmax_t data_bytes = samples * sample.bytes;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  // A size that cannot be read is reported as 0.
  if (ec || size < data_bytes) {
    throw Error(Message(MessageId::stack_file_short, path,
                        std::to_string(ec ? 0 : size) + " / " + std::to_string(data_bytes)));
  }
}

namespace {

// Every band of the stack as `type`, which each band must be stored as.
std::vector<cv::Mat> read_stack(const fs::path& path, GDALDataType type, int depth,
                                MessageId wrong_type) {
  register_drivers();
  Dataset dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!dataset) throw Error(Message(MessageId::file_not_read, path, CPLGetLastErrorMsg()));
  const int width = dataset->GetRasterXSize();
  const int height = dataset->GetRasterYSize();
  std::vector<cv::Mat> planes;
  // GDAL numbers bands from 1; plane k of the result is band k + 1.
  for (int band = 1; band <= dataset->GetRasterCount(); ++band) {
    GDALRasterBand* raster = dataset->GetRasterBand(band);
    // No conversion is done; the error names the first band stored as another type.
    if (raster->GetRasterDataType() != type) {
      throw Error(Message(wrong_type, path, std::to_string(band)));
    }
    // A freshly allocated Mat is continuous, so RasterIO can fill it as one packed buffer with
    // default spacings.
    cv::Mat plane(height, width, depth);
    if (raster->RasterIO(GF_Read, 0, 0, width, height, plane.ptr(), width, height, type, 0, 0) !=
        CE_None) {
      throw Error(Message(MessageId::file_not_read, path, CPLGetLastErrorMsg()));
    }
    planes.push_back(plane);
  }
  return planes;
}

}  // namespace

std::vector<cv::Mat> read_stack_counts(const fs::path& path) {
  return read_stack(path, GDT_UInt16, CV_16U, MessageId::stack_band_not_uint16);
}

std::vector<cv::Mat> read_stack_reflectance(const fs::path& path) {
  return read_stack(path, GDT_Float64, CV_64F, MessageId::stack_band_not_float64);
}

}  // namespace radcal
