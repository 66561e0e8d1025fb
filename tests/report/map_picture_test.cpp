// The report's map picture of a hand-made mosaic: a 200 m x 100 m UTM raster whose western quarter
// is no-data and whose values rise evenly eastwards, under a footprint and a track given in
// longitude and latitude. The footprint is drawn where its corners lie on the mosaic, no-data is
// grey, the colour scale's ends are round numbers around the values, and a file that cannot be read
// is refused naming it.

#include "report/map_picture.hpp"

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

namespace fs = std::filesystem;

constexpr int kUtm33North = 32633;
constexpr double kWest = 500000, kNorth = 5000100;  // the mosaic's top-left corner, m
constexpr int kWidth = 200, kHeight = 100;          // 1 m pixels
constexpr int kNoDataColumns = 50;                  // the western quarter

struct Closer {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};
using Dataset = std::unique_ptr<GDALDataset, Closer>;

// Values (column - 50) / 15 east of the no-data quarter: 0 to 9.93, evenly spread.
void write_mosaic(const fs::path& path) {
  GDALAllRegister();
  Dataset d(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), kWidth, kHeight,
                                                                     1, GDT_Float32, nullptr));
  double gt[6] = {kWest, 1, 0, kNorth, 0, -1};
  d->SetGeoTransform(gt);
  OGRSpatialReference utm;
  utm.importFromEPSG(kUtm33North);
  d->SetSpatialRef(&utm);
  std::vector<float> values(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      values[y * kWidth + x] = x < kNoDataColumns ? std::nanf("") : (x - kNoDataColumns) / 15.0f;
  ASSERT_EQ(d->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, kWidth, kHeight, values.data(), kWidth,
                                          kHeight, GDT_Float32, 0, 0),
            CE_None);
  d->GetRasterBand(1)->SetNoDataValue(std::nan(""));
}

// A footprint over the ground rectangle x 500100..500150, y 5000030..5000090 (UTM) and a track
// across it, both written in longitude and latitude as the footprints file keeps them; neither is
// symmetric about the mosaic's middle, so that a picture upside down or mirrored moves them.
void write_footprints(const fs::path& path) {
  GDALAllRegister();
  Dataset d(GetGDALDriverManager()->GetDriverByName("GPKG")->Create(path.c_str(), 0, 0, 0,
                                                                    GDT_Unknown, nullptr));
  OGRSpatialReference utm, wgs84;
  utm.importFromEPSG(kUtm33North);
  wgs84.importFromEPSG(4326);
  wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  const std::unique_ptr<OGRCoordinateTransformation> to_wgs84(
      OGRCreateCoordinateTransformation(&utm, &wgs84));
  const auto add = [&](const char* name, OGRwkbGeometryType type, OGRGeometry& g) {
    OGRLayer* layer = d->CreateLayer(name, &wgs84, type, nullptr);
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(g.transform(to_wgs84.get()), OGRERR_NONE);
    OGRFeature feature(layer->GetLayerDefn());
    feature.SetGeometry(&g);
    ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
  };
  OGRLinearRing ring;
  for (const auto& [x, y] : {std::pair{500100.0, 5000090.0},
                             {500150.0, 5000090.0},
                             {500150.0, 5000030.0},
                             {500100.0, 5000030.0},
                             {500100.0, 5000090.0}})
    ring.addPoint(x, y);
  OGRPolygon polygon;
  polygon.addRing(&ring);
  add("footprints", wkbPolygon, polygon);
  OGRLineString track;
  track.addPoint(500080.0, 5000060.0);
  track.addPoint(500170.0, 5000060.0);
  add("track", wkbLineString, track);
}

class MapPictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_mosaic(mosaic());
    write_footprints(gpkg());
  }
  fs::path mosaic() const { return dir_.path() / "SIF.tif"; }
  fs::path gpkg() const { return dir_.path() / "足迹.gpkg"; }
  testing::TempDir dir_;
};

// Within a pixel of (u, v) some pixel has `colour`.
bool near(const cv::Mat& picture, double u, double v, const cv::Vec3b& colour) {
  for (int dv = -1; dv <= 1; ++dv)
    for (int du = -1; du <= 1; ++du) {
      const int pu = static_cast<int>(std::floor(u)) + du,
                pv = static_cast<int>(std::floor(v)) + dv;
      if (pu >= 0 && pv >= 0 && pu < picture.cols && pv < picture.rows &&
          picture.at<cv::Vec3b>(pv, pu) == colour)
        return true;
    }
  return false;
}

TEST_F(MapPictureTest, DrawsTheFootprintWhereItLiesOnTheMosaicNorthUp) {
  const report::MapPicture m = report::map_picture(mosaic(), gpkg(), report::MapColours::kSif);
  const cv::Mat picture =
      cv::imdecode(std::vector<uchar>(m.png.begin(), m.png.end()), cv::IMREAD_COLOR);
  // The longer side at the picture's size: 4 picture pixels a metre.
  ASSERT_EQ(picture.cols, report::kMapPictureSide);
  ASSERT_EQ(picture.rows, report::kMapPictureSide / 2);
  EXPECT_EQ(m.width, picture.cols);
  EXPECT_DOUBLE_EQ(m.ground_width_m, 200);
  EXPECT_DOUBLE_EQ(m.ground_height_m, 100);
  constexpr double kPerMetre = 4;
  const auto u = [](double x) { return (x - kWest) * kPerMetre; };
  const auto v = [](double y) { return (kNorth - y) * kPerMetre; };

  const cv::Vec3b white(255, 255, 255), magenta(255, 0, 255), grey(160, 160, 160);
  // The footprint's corners and points on its edges off the track, in white; north at the top,
  // east to the right.
  const std::pair<double, double> outline[] = {
      {500100, 5000090}, {500150, 5000090}, {500150, 5000030}, {500100, 5000030},
      {500125, 5000090}, {500150, 5000075}, {500125, 5000030}, {500100, 5000040}};
  for (const auto& [x, y] : outline) {
    SCOPED_TRACE(::testing::Message() << x << ", " << y);
    EXPECT_TRUE(near(picture, u(x), v(y), white));
  }
  // Inside the footprint, away from its edges and the track: the mosaic, not white.
  EXPECT_NE(picture.at<cv::Vec3b>(static_cast<int>(v(5000045)), static_cast<int>(u(500125))),
            white);
  // The track across it, at both ends, over the no-data quarter and over the data.
  EXPECT_TRUE(near(picture, u(500080), v(5000060), magenta));
  EXPECT_TRUE(near(picture, u(500170), v(5000060), magenta));
  // The no-data quarter is grey, away from the track and the corner boxes.
  EXPECT_EQ(picture.at<cv::Vec3b>(static_cast<int>(v(5000080)), static_cast<int>(u(500025))), grey);
  EXPECT_NE(picture.at<cv::Vec3b>(static_cast<int>(v(5000080)), static_cast<int>(u(500120))), grey);
}

// The values run from 0 to 9.93, their 2nd and 98th percentiles 0.2 and 9.73: in steps of 5 (a
// quarter of the span, rounded up to 1, 2 or 5 times a power of ten) the scale is 0 to 10.
TEST_F(MapPictureTest, TheColourScaleEndsOnRoundNumbersAroundTheValues) {
  const report::MapPicture m =
      report::map_picture(mosaic(), std::nullopt, report::MapColours::kIndex);
  EXPECT_DOUBLE_EQ(m.low, 0);
  EXPECT_DOUBLE_EQ(m.high, 10);
  EXPECT_FALSE(cv::imdecode(std::vector<uchar>(m.colour_bar_png.begin(), m.colour_bar_png.end()),
                            cv::IMREAD_COLOR)
                   .empty());
}

TEST_F(MapPictureTest, AFileThatCannotBeReadIsNamed) {
  const fs::path garbage = dir_.path() / "garbage.tif";
  std::ofstream(garbage) << "not a raster";
  // A TIFF with no coordinate system.
  const fs::path plain = dir_.path() / "plain.tif";
  {
    Dataset d(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(plain.c_str(), 4, 4, 1,
                                                                       GDT_Float32, nullptr));
  }
  const struct {
    const char* name;
    fs::path mosaic, footprints, named;
  } cases[] = {
      {"mosaic not a raster", garbage, gpkg(), garbage},
      {"mosaic without georeferencing", plain, gpkg(), plain},
      {"footprints not a GeoPackage", mosaic(), garbage, garbage},
      {"footprints without their layers", mosaic(), mosaic(), mosaic()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      report::map_picture(c.mosaic, c.footprints, report::MapColours::kSif);
      ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
      ASSERT_NE(e.message(), nullptr);
      EXPECT_EQ(e.message()->id, MessageId::report_map_unreadable);
      EXPECT_EQ(e.message()->file, c.named);
    }
  }
}

}  // namespace
}  // namespace radcal
