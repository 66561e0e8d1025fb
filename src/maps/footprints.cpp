/*
 * Writes a flight's footprints, its track and its panel points as one GeoPackage with three WGS 84
 * layers. The file is built in a uniquely named in-memory file inside one transaction. Its bytes
 * are then copied into a PendingFile and committed under the final name. Each helper throws Error
 * naming the output path with the first GDAL failure seen, so a failed layer, field or feature
 * leaves nothing under that name. `attributes` must run parallel to `flight.exposures`.
 */
#include "maps/footprints.hpp"

#include <cpl_vsi.h>
#include <ogrsf_frmts.h>

#include <atomic>
#include <string>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/pending_file.hpp"
#include "maps/gdal_session.hpp"

namespace radcal {

namespace {

// Traditional GIS axis order makes points go in as lon then lat, which is the order the addPoint
// calls below use.
OGRLayer& create_layer(GDALDataset& dataset, const char* name, OGRwkbGeometryType type,
                       const fs::path& path, const GdalFailures& failures) {
  OGRSpatialReference wgs84;
  wgs84.importFromEPSG(4326);
  wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  OGRLayer* layer = dataset.CreateLayer(name, &wgs84, type, nullptr);
  if (layer == nullptr) throw Error(Message(MessageId::file_not_written, path, failures.first()));
  return *layer;
}

void add_field(OGRLayer& layer, const char* name, OGRFieldType type, const fs::path& path,
               const GdalFailures& failures) {
  OGRFieldDefn field(name, type);
  if (layer.CreateField(&field) != OGRERR_NONE) {
    throw Error(Message(MessageId::file_not_written, path, failures.first()));
  }
}

void add_feature(OGRLayer& layer, OGRFeature& feature, const fs::path& path,
                 const GdalFailures& failures) {
  if (layer.CreateFeature(&feature) != OGRERR_NONE) {
    throw Error(Message(MessageId::file_not_written, path, failures.first()));
  }
}

}  // namespace

void write_footprints(const fs::path& path, const FlightGeometry& flight,
                      const std::vector<FootprintAttributes>& attributes) {
  // Attributes are looked up by exposure index, so a length mismatch is refused before any file is
  // made.
  if (attributes.size() != flight.exposures.size()) {
    throw Error(Message(
        MessageId::maps_products_count, {},
        std::to_string(flight.exposures.size()) + " / " + std::to_string(attributes.size())));
  }
  GDALDriver& driver = map_driver("GPKG", path);
  // GDAL makes a GeoPackage only where no file is, so it is made in memory (a few hundred bytes
  // an exposure) and its bytes go into the PendingFile.
  static std::atomic<unsigned> made{0};
  // The counter gives each call, concurrent or repeated, its own memory path: calls 0, 1 and 2 use
  // "_0.gpkg", "_1.gpkg" and "_2.gpkg".
  const std::string memory_path = "/vsimem/radcal_footprints_" + std::to_string(made++) + ".gpkg";
  // Unlinks the memory file on every exit, whether by throw or by return. It only refers to
  // `memory_path`, which is declared before it and so outlives it.
  struct MemoryFile {
    const std::string& path;
    ~MemoryFile() { VSIUnlink(path.c_str()); }
  } remove_memory_file{memory_path};
  PendingFile pending(path);
  GdalFailures failures;
  {
    MapDataset dataset(driver.Create(memory_path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!dataset) throw Error(Message(MessageId::file_not_created, path, failures.first()));
    // One transaction: a GeoPackage commits each feature on its own otherwise, slowly.
    dataset->StartTransaction();

    OGRLayer& footprints = create_layer(*dataset, kFootprintLayer, wkbPolygon, path, failures);
    add_field(footprints, "prefix", OFTString, path, failures);
    add_field(footprints, "time", OFTString, path, failures);
    add_field(footprints, "line", OFTInteger, path, failures);
    add_field(footprints, "height_m", OFTReal, path, failures);
    add_field(footprints, "yaw_deg", OFTReal, path, failures);
    add_field(footprints, "irradiance_761", OFTReal, path, failures);
    add_field(footprints, "fallbacks", OFTString, path, failures);
    for (std::size_t i = 0; i < flight.exposures.size(); ++i) {
      const ExposureGeometry& e = flight.exposures[i];
      // Left-out exposures get no feature, and neither do outlines under three points, which
      // cannot form a polygon; their attributes go unused.
      if (e.left_out || e.outline.size() < 3) continue;
      OGRFeature feature(footprints.GetLayerDefn());
      feature.SetField("prefix", e.prefix.c_str());
      feature.SetField("time", e.time.c_str());
      feature.SetField("line", e.line);
      feature.SetField("height_m", e.height_m);
      feature.SetField("yaw_deg", e.yaw_deg);
      // Without a measured irradiance the field is null rather than 0, so it cannot be read as a
      // real measurement.
      if (attributes[i].irradiance_761) {
        feature.SetField("irradiance_761", *attributes[i].irradiance_761);
      } else {
        feature.SetFieldNull(feature.GetFieldIndex("irradiance_761"));
      }
      feature.SetField("fallbacks", attributes[i].fallbacks.c_str());
      OGRLinearRing ring;
      for (const GroundPoint& p : e.outline) ring.addPoint(p.lon, p.lat);
      // closeRings repeats the first point at the end, so a four-corner outline becomes a closed
      // ring of five points.
      ring.closeRings();
      OGRPolygon polygon;
      polygon.addRing(&ring);
      feature.SetGeometry(&polygon);
      add_feature(footprints, feature, path, failures);
    }

    OGRLayer& track = create_layer(*dataset, kTrackLayer, wkbLineString, path, failures);
    // A line needs two positions; with fewer, the layer is still created but left empty. Left-out
    // exposures still count toward the track.
    if (flight.exposures.size() >= 2) {
      OGRLineString line;
      for (const ExposureGeometry& e : flight.exposures)
        line.addPoint(e.position.lon, e.position.lat);
      OGRFeature feature(track.GetLayerDefn());
      feature.SetGeometry(&line);
      add_feature(track, feature, path, failures);
    }

    OGRLayer& panels = create_layer(*dataset, kPanelLayer, wkbPoint, path, failures);
    for (const GroundPoint& p : flight.panel_captures) {
      OGRFeature feature(panels.GetLayerDefn());
      OGRPoint point(p.lon, p.lat);
      feature.SetGeometry(&point);
      add_feature(panels, feature, path, failures);
    }
    if (dataset->CommitTransaction() != OGRERR_NONE) {
      throw Error(Message(MessageId::file_not_written, path, failures.first()));
    }
  }  // closed here: the GeoPackage is whole in memory
  // Catches failures that GDAL reports only while closing the dataset, after the transaction has
  // already committed.
  failures.throw_if_any(path);
  vsi_l_offset size = 0;
  // With FALSE the memory file keeps its buffer, so the bytes stay valid through the write below,
  // until the guard unlinks it.
  const GByte* bytes = VSIGetMemFileBuffer(memory_path.c_str(), &size, FALSE);
  if (bytes == nullptr) throw Error(Message(MessageId::file_not_written, path, failures.first()));
  pending.write({reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)});
  pending.commit();
}

}  // namespace radcal
