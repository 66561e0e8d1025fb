/*
 * Turns ground control points into two GeoTIFF entries for a hand-built TIFF directory: a table of
 * doubles for the tie points and a key directory of shorts, both held as little-endian TiffEntry
 * bytes.
 */
#include "formats/ground_control.hpp"

#include <bit>
#include <cstdint>

namespace radcal {

namespace {

constexpr std::uint16_t kModelTiepointTag = 33922;
constexpr std::uint16_t kGeoKeyDirectoryTag = 34735;
constexpr std::uint16_t kGtModelTypeGeoKey = 1024, kGtRasterTypeGeoKey = 1025,
                        kGeographicTypeGeoKey = 2048;
constexpr std::uint16_t kModelTypeGeographic = 2, kRasterPixelIsArea = 1, kWgs84 = 4326;

// Writes the double's bits low half first, which gives the 8-byte little-endian form of a TIFF
// DOUBLE.
void put_double(Bytes& out, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  put_le32(out, static_cast<std::uint32_t>(bits & 0xFFFFFFFFu));
  put_le32(out, static_cast<std::uint32_t>(bits >> 32));
}

}  // namespace

std::vector<TiffEntry> geotiff_control_entries(const GroundControl& control) {
  if (control.empty()) return {};
  // Count is in doubles, six per point: two points give 12 doubles, or 96 bytes, which the
  // directory stores out of line.
  TiffEntry tiepoints{
      kModelTiepointTag, kTiffDouble, static_cast<std::uint32_t>(control.size() * 6), {}};
  for (const ControlPoint& p : control)
    for (const double v : {p.pixel, p.line, 0.0, p.lon, p.lat, p.height})
      put_double(tiepoints.value, v);
  // Version 1.1.0 and three keys, in ascending key order.
  const std::vector<std::uint16_t> keys = {1,
                                           1,
                                           0,
                                           3,
                                           kGtModelTypeGeoKey,
                                           0,
                                           1,
                                           kModelTypeGeographic,
                                           kGtRasterTypeGeoKey,
                                           0,
                                           1,
                                           kRasterPixelIsArea,
                                           kGeographicTypeGeoKey,
                                           0,
                                           1,
                                           kWgs84};
  // Each key is four shorts: id, location 0 so the value sits in the key itself, count 1, then the
  // value; 4 header shorts plus 3 keys give 16.
  TiffEntry directory{kGeoKeyDirectoryTag, kTiffShort, static_cast<std::uint32_t>(keys.size()), {}};
  for (const std::uint16_t k : keys) put_le16(directory.value, k);
  return {std::move(tiepoints), std::move(directory)};
}

}  // namespace radcal
