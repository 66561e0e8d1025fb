#include "maps/flight_maps.hpp"

#include <gdal_priv.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>

#include "capture/band_layout.hpp"
#include "capture/listing.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "maps/flight_mosaic.hpp"
#include "maps/footprints.hpp"
#include "maps/gdal_session.hpp"
#include "maps/map_grid.hpp"

namespace radcal {

namespace {

// Where the stacks' mosaic holds band `nm` in `mode`: found through the band layout, as the
// stacks are.
int plane_of(int nm, Mode mode) {
  const std::optional<int> band = band_of_wavelength(nm);
  if (!band) throw Error(Message(MessageId::maps_band_missing, {}, std::to_string(nm)));
  return stack_plane(*band, mode);
}

// GDAL's block cache, shared by the whole process, grows by default to a share of the machine's
// memory, and its overview builder and whole-raster copy read rows the mosaic's width across in
// chunks of up to 10 MiB a band: with the mosaics all of it would grow with the flight. They are
// capped while the maps are made (the chunks on this thread only), so that memory stays that of a
// few tiles. The maps are a run's last stage: nothing else reads through GDAL's cache meanwhile.
constexpr GIntBig kMapsCacheBytes = GIntBig{64} << 20;
constexpr const char* kChunkBytes = "1048576";

//
// glibc raises its threshold for serving large blocks from fresh mappings each time such a block
// is freed; the mosaics' tile and overview buffers then come from the heap, which they fragment
// so that the resident size grows with the number of tiles even though the heap in use does not.
// A fixed threshold keeps those buffers in mappings of their own, returned when freed. It stays
// fixed for the rest of the process: the maps are its last stage.
constexpr int kMmapThresholdBytes = 256 << 10;

class GdalMemoryCap {
 public:
  GdalMemoryCap() : previous_(GDALGetCacheMax64()) {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
#endif
    if (previous_ > kMapsCacheBytes) GDALSetCacheMax64(kMapsCacheBytes);
    CPLSetThreadLocalConfigOption("GDAL_OVR_CHUNK_MAX_SIZE", kChunkBytes);
    CPLSetThreadLocalConfigOption("GDAL_SWATH_SIZE", kChunkBytes);
  }
  ~GdalMemoryCap() {
    CPLSetThreadLocalConfigOption("GDAL_SWATH_SIZE", nullptr);
    CPLSetThreadLocalConfigOption("GDAL_OVR_CHUNK_MAX_SIZE", nullptr);
    GDALSetCacheMax64(previous_);
  }
  GdalMemoryCap(const GdalMemoryCap&) = delete;
  GdalMemoryCap& operator=(const GdalMemoryCap&) = delete;

 private:
  GIntBig previous_;
};

int band_count_of(const fs::path& stack) {
  register_map_drivers();
  GdalFailures failures;
  MapDataset dataset(GDALDataset::Open(stack.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!dataset) throw Error(Message(MessageId::file_not_read, stack, failures.first()));
  return dataset->GetRasterCount();
}

}  // namespace

std::string stack_mosaic_name(StackKind kind) {
  return kind == StackKind::kReflectance ? "反射率.tif" : "辐亮度.tif";
}

FlightMaps make_flight_maps(const FlightGeometry& flight,
                            const std::vector<ExposureProducts>& products, StackKind kind,
                            const fs::path& output_folder, Progress& progress) {
  if (products.size() != flight.exposures.size()) {
    throw Error(
        Message(MessageId::maps_products_count, {},
                std::to_string(flight.exposures.size()) + " / " + std::to_string(products.size())));
  }
  std::vector<std::size_t> mapped;
  for (std::size_t i = 0; i < flight.exposures.size(); ++i) {
    const ExposureGeometry& e = flight.exposures[i];
    if (e.left_out) {
      // Its error.log line comes from georeferencing; here only what the maps do with it.
      progress.append_status(
          "-> " + message_text(Message(MessageId::maps_exposure_left_out, {}, e.prefix)) + "\n");
      continue;
    }
    if (products[i].stack || products[i].sif) mapped.push_back(i);
  }

  register_map_drivers();
  const GdalMemoryCap memory_cap;
  FlightMaps maps;
  std::vector<FootprintAttributes> attributes;
  for (const ExposureProducts& p : products) {
    std::string fallbacks;
    for (const std::string& f : p.fallbacks) fallbacks += (fallbacks.empty() ? "" : "; ") + f;
    attributes.push_back({p.irradiance_761, fallbacks});
  }
  maps.footprints = output_folder / kFootprintsFile;
  write_footprints(maps.footprints, flight, attributes);
  report_progress(progress, 2);

  const fs::path folder = output_folder / kMapFolder;
  const MapGrid grid = map_grid(flight, mapped, folder);
  std::vector<std::optional<fs::path>> stacks, sifs;
  for (const MappedExposure& m : grid.exposures) {
    stacks.push_back(products[m.index].stack);
    sifs.push_back(products[m.index].sif);
  }
  const bool any_stack = std::any_of(stacks.begin(), stacks.end(), [](auto& s) { return !!s; });
  const bool any_sif = std::any_of(sifs.begin(), sifs.end(), [](auto& s) { return !!s; });
  radcal::create_directory(folder);

  const double stack_share = any_sif ? 80 : 98;
  if (any_stack) {
    const auto first = std::find_if(stacks.begin(), stacks.end(), [](auto& s) { return !!s; });
    std::vector<NormalizedDifference> indices;
    if (band_count_of(**first) == band_count(Mode::kAllBand)) {
      const int nir = plane_of(840, Mode::kAllBand);
      indices.push_back({folder / kNdviMosaicName, nir, plane_of(660, Mode::kAllBand), "NDVI"});
      indices.push_back({folder / "NDRE.tif", nir, plane_of(720, Mode::kAllBand), "NDRE"});
    }
    const fs::path path = folder / stack_mosaic_name(kind);
    write_mosaic(grid, flight, stacks, path, indices, progress, 2, 2 + stack_share);
    maps.mosaics.push_back(path);
    for (const NormalizedDifference& index : indices) maps.mosaics.push_back(index.path);
  }
  if (any_sif) {
    const fs::path path = folder / kSifMosaicName;
    write_mosaic(grid, flight, sifs, path, {}, progress, 2 + (any_stack ? stack_share : 0), 100);
    maps.mosaics.push_back(path);
  }
  report_progress(progress, 100);
  return maps;
}

}  // namespace radcal
