/*
 * Checks the GeoTIFF stack writer and reader from the outside. Planes built from a position
 * formula are written with write_stack, then read back through GDAL alone and compared against the
 * same formula for sample type, band count, size, band names, nodata, compression and chosen
 * samples. A second test drives each refusal of write_stack and read_stack_counts. It checks the
 * catalogue id, the file named in the Error, and that a refused write leaves no file at the target
 * path.
 */
#include "formats/geotiff_stack.hpp"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

// The sizes are odd and unequal, so a transposed raster shows: GDAL's X size must equal kCols (7)
// and its Y size kRows (5).
constexpr int kRows = 5;
constexpr int kCols = 7;

// A value for every plane, row and column, so that a swapped plane, a transposed band or a
// shifted row shows; the same formula gives the expected values when read back.
double sample(int plane, int row, int col) {
  // Worked example: plane 1, row 2, column 5 gives 2000 + 20 + 5 + 0.375 = 2025.375. With 5 rows
  // and 7 columns the row and column terms stay below 50, far under the 1000 step between planes,
  // and the column term never reaches the row's tens.
  return 1000.0 * (plane + 1) + 10.0 * row + col + 0.375;
}

// The plane is built in double first, so every depth starts from the same exact values, and
// convertTo then brings them to the target depth.
cv::Mat plane_of(int plane, int depth) {
  cv::Mat values(kRows, kCols, CV_64F);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) values.at<double>(r, c) = sample(plane, r, c);
  cv::Mat out;
  // convertTo rounds to nearest, which for a .375 fraction equals the floor the read-back expects.
  values.convertTo(out, depth);  // 16-bit counts drop the fraction
  return out;
}

// Deleter that lets unique_ptr close the dataset with GDALClose, even when an ASSERT leaves the
// loop body early.
struct GdalDatasetCloser {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};

// Each stack read back with GDAL alone: sample type, band count, band names, no nodata value,
// no compression, and samples at corners and inside, plane by plane.
TEST(GeoTiffStack, ReadBackWithGdal) {
  // One row per stack kind. Planes and descriptions go to write_stack as they are, and gdal_type
  // is what every band must report when read back.
  const struct {
    const char* name;
    StackType type;
    int depth;
    GDALDataType gdal_type;
    int planes;
    std::vector<std::string> descriptions;  // empty: bands left unnamed
  } cases[] = {
      {"radiance stack", StackType::kUInt16, CV_16U, GDT_UInt16, 3, {}},
      {"reflectance stack", StackType::kFloat64, CV_64F, GDT_Float64, 2, {}},
      {"single-band radiance with a flat field",
       StackType::kFloat32,
       CV_32F,
       GDT_Float32,
       1,
       {"L"}},
      {"mosaic radiance", StackType::kFloat64, CV_64F, GDT_Float64, 4, {"L1", "L2", "L3", "G"}},
  };
  // Registers GDAL's drivers so that GDALDataset::Open below can recognise the file as GTiff.
  GDALAllRegister();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory per case, so a file left by one case never answers for the next.
    testing::TempDir dir;
    const fs::path path = dir / "stack.tif";
    std::vector<cv::Mat> planes;
    for (int k = 0; k < c.planes; ++k) planes.push_back(plane_of(k, c.depth));
    write_stack(path, planes, c.type, c.descriptions);

    // The dataset is opened read-only after write_stack has returned, so everything checked below
    // comes from the file on disk.
    std::unique_ptr<GDALDataset, GdalDatasetCloser> dataset(
        GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    ASSERT_TRUE(dataset);
    EXPECT_STREQ(dataset->GetDriver()->GetDescription(), "GTiff");
    // ASSERT rather than EXPECT, because the band loop indexes up to c.planes and GetRasterBand
    // gives null past the real count.
    ASSERT_EQ(dataset->GetRasterCount(), c.planes);
    EXPECT_EQ(dataset->GetRasterXSize(), kCols);
    EXPECT_EQ(dataset->GetRasterYSize(), kRows);
    // GDAL reports a COMPRESSION item in the IMAGE_STRUCTURE domain only for compressed TIFFs, so
    // null means the samples are stored uncompressed.
    EXPECT_EQ(dataset->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE"), nullptr);
    for (int k = 0; k < c.planes; ++k) {
      SCOPED_TRACE("band " + std::to_string(k + 1));
      // GDAL numbers bands from 1, so plane k is band k + 1.
      GDALRasterBand* band = dataset->GetRasterBand(k + 1);
      EXPECT_EQ(band->GetRasterDataType(), c.gdal_type);
      // An unnamed band reads back with an empty description, which is what this compares against
      // when no names were given.
      EXPECT_EQ(std::string(band->GetDescription()),
                c.descriptions.empty() ? "" : c.descriptions[static_cast<std::size_t>(k)]);
      int has_nodata = 0;
      band->GetNoDataValue(&has_nodata);
      EXPECT_FALSE(has_nodata);
      // Two opposite corners plus two inner points whose row and column differ, so a transpose, a
      // flip or an off-by-one shows.
      for (const auto& [row, col] : {std::pair{0, 0}, {kRows - 1, kCols - 1}, {2, 5}, {4, 1}}) {
        double value = 0;
        // Reads one sample converted to Float64 whatever the band type. Values such as 2025.375
        // are exact in float and double, so the comparison below can be exact.
        ASSERT_EQ(band->RasterIO(GF_Read, col, row, 1, 1, &value, 1, 1, GDT_Float64, 0, 0),
                  CE_None);
        // Counts keep the whole part: the fraction .375 rounds down.
        const double expected =
            c.type == StackType::kUInt16 ? std::floor(sample(k, row, col)) : sample(k, row, col);
        EXPECT_EQ(value, expected) << "row " << row << ", column " << col;
      }
    }
  }
}

// What the writer and the reader refuse, each by its catalogue entry and naming the file; a
// refusal before the write leaves no file.
TEST(GeoTiffStack, RefusalsNameTheFile) {
  // One directory and one target path shared by the write cases. Each refusal must leave that path
  // absent, so every case starts from the same state.
  testing::TempDir dir;
  const fs::path path = dir / "stack.tif";
  // A valid 16-bit plane that several cases pair with a bad one, so a refusal must come from
  // checking every plane, not only the first.
  const cv::Mat counts = plane_of(0, CV_16U);
  // Each case gives the path it writes to and the catalogue entry its Error must carry; only the
  // missing-folder case writes elsewhere.
  const struct {
    const char* name;
    std::vector<cv::Mat> planes;
    StackType type;
    std::vector<std::string> descriptions;
    fs::path path;
    MessageId refusal;
  } cases[] = {
      {"no plane", {}, StackType::kUInt16, {}, path, MessageId::stack_needs_plane},
      {"float plane in a 16-bit stack",
       {counts, plane_of(1, CV_32F)},
       StackType::kUInt16,
       {},
       path,
       MessageId::stack_plane_mismatch},
      {"16-bit plane in a float stack",
       {counts},
       StackType::kFloat32,
       {},
       path,
       MessageId::stack_plane_mismatch},
      {"planes of two sizes",
       {counts, cv::Mat(kRows + 1, kCols, CV_16U, cv::Scalar(1))},
       StackType::kUInt16,
       {},
       path,
       MessageId::stack_plane_mismatch},
      {"two-channel plane",
       {cv::Mat(kRows, kCols, CV_16UC2)},
       StackType::kUInt16,
       {},
       path,
       MessageId::stack_plane_mismatch},
      {"a name short",
       {counts, counts},
       StackType::kUInt16,
       {"L"},
       path,
       MessageId::stack_description_count},
      {"missing folder",
       {counts},
       StackType::kUInt16,
       {},
       dir / "missing" / "stack.tif",
       MessageId::file_not_created},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      write_stack(c.path, c.planes, c.type, c.descriptions);
      // Reached only if write_stack returned; the check that no file exists still runs afterwards.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      // ASSERT stops this case when the Error carries no catalogue message, since the next line
      // dereferences it.
      ASSERT_TRUE(e.message());
      EXPECT_EQ(e.message()->id, c.refusal);
      EXPECT_EQ(e.file(), c.path);
    }
    // Runs after both outcomes, including the file-not-created case, whose folder does not exist.
    EXPECT_FALSE(fs::exists(c.path));
  }

  // A valid Float64 stack at the shared path, so the first read case finds a real stack whose
  // bands are not UInt16.
  write_stack(path, {plane_of(0, CV_64F)}, StackType::kFloat64);
  const struct {
    const char* name;
    fs::path path;
    MessageId refusal;
  } reads[] = {
      {"float stack read as counts", path, MessageId::stack_band_not_uint16},
      {"no such file", dir / "none.tif", MessageId::file_not_read},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(c.name);
    try {
      // read_stack_counts accepts 16-bit counts only, so the Float64 stack is refused by its band
      // type rather than by a failed open.
      read_stack_counts(c.path);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      ASSERT_TRUE(e.message());
      EXPECT_EQ(e.message()->id, c.refusal);
      EXPECT_EQ(e.file(), c.path);
    }
  }
}

}  // namespace
}  // namespace radcal
