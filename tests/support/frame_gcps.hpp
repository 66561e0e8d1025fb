#pragma once
// Ground control points set on a hand-made product through GDAL, apart from the program's own
// writer: WGS 84 with longitude first, as the products carry them.

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <string>
#include <vector>

#include "formats/ground_control.hpp"

namespace radcal::testing {

inline CPLErr set_frame_gcps(GDALDataset& dataset, const GroundControl& control) {
  std::vector<GDAL_GCP> gcps(control.size());
  std::vector<std::string> ids(control.size());
  for (std::size_t k = 0; k < control.size(); ++k) {
    ids[k] = std::to_string(k);
    gcps[k] = {ids[k].data(),
               const_cast<char*>(""),
               control[k].pixel,
               control[k].line,
               control[k].lon,
               control[k].lat,
               0};
  }
  OGRSpatialReference wgs84;
  wgs84.importFromEPSG(4326);
  wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return dataset.SetGCPs(static_cast<int>(gcps.size()), gcps.data(), &wgs84);
}

}  // namespace radcal::testing
