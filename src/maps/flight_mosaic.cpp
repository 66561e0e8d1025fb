#include "maps/flight_mosaic.hpp"

#include <gdal_alg.h>
#include <gdalwarper.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/pending_file.hpp"
#include "maps/gdal_session.hpp"

namespace radcal {

namespace {

constexpr float kNoData = std::numeric_limits<float>::quiet_NaN();
// The warper's error bound when it interpolates the transformation between exact points, in
// source pixels: its own default, far below a nearest-neighbour pick's half pixel.
constexpr double kApproxErrorPixels = 0.125;
// The Cloud-Optimized files' tile; their smallest overview fits in one.
constexpr int kCogBlock = 256;

struct CplStrings {
  char** list = nullptr;
  CplStrings() = default;
  CplStrings(CplStrings&& other) noexcept : list(std::exchange(other.list, nullptr)) {}
  CplStrings(const CplStrings&) = delete;
  CplStrings& operator=(const CplStrings&) = delete;
  ~CplStrings() { CSLDestroy(list); }
  CplStrings& set(const char* name, const char* value) {
    list = CSLSetNameValue(list, name, value);
    return *this;
  }
};

// A product of one exposure, placed by that exposure's ground control points rather than by what
// the file may carry, so that the maps follow the geometry given (a DEM given later included).
// The VRT reads the file through `file`, which therefore closes after it.
struct PlacedSource {
  MapDataset file;
  MapDataset placed;
};

PlacedSource place_source(const fs::path& path, const GroundControl& control) {
  register_map_drivers();
  GdalFailures failures;
  PlacedSource source;
  source.file.reset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!source.file) throw Error(Message(MessageId::file_not_read, path, failures.first()));
  GDALDriver& vrt = map_driver("VRT", path);
  source.placed.reset(vrt.CreateCopy("", source.file.get(), FALSE, nullptr, nullptr, nullptr));
  if (!source.placed) throw Error(Message(MessageId::file_not_read, path, failures.first()));

  std::vector<GDAL_GCP> gcps(control.size());
  std::vector<std::string> ids(control.size());
  for (std::size_t k = 0; k < control.size(); ++k) {
    ids[k] = std::to_string(k + 1);
    gcps[k].pszId = ids[k].data();
    gcps[k].pszInfo = const_cast<char*>("");
    gcps[k].dfGCPPixel = control[k].pixel;
    gcps[k].dfGCPLine = control[k].line;
    gcps[k].dfGCPX = control[k].lon;
    gcps[k].dfGCPY = control[k].lat;
    gcps[k].dfGCPZ = control[k].height;
  }
  OGRSpatialReference wgs84;
  wgs84.importFromEPSG(4326);
  wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  if (source.placed->SetGCPs(static_cast<int>(gcps.size()), gcps.data(), &wgs84) != CE_None) {
    throw Error(Message(MessageId::file_not_read, path, failures.first()));
  }
  return source;
}

struct SourceShape {
  int bands = 0;
  std::vector<std::string> descriptions;
  std::vector<CplStrings> metadata;
};

SourceShape shape_of(GDALDataset& dataset) {
  SourceShape shape;
  shape.bands = dataset.GetRasterCount();
  for (int b = 1; b <= shape.bands; ++b) {
    GDALRasterBand* band = dataset.GetRasterBand(b);
    shape.descriptions.emplace_back(band->GetDescription());
    shape.metadata.emplace_back().list = CSLDuplicate(band->GetMetadata());
  }
  return shape;
}

// A tiled GeoTIFF under a hidden temporary name, on the grid: the tiles land here, and the
// Cloud-Optimized copy (which GDAL writes only from a whole dataset) is made from it.
struct Intermediate {
  std::unique_ptr<PendingFile> file;
  MapDataset dataset;
};

Intermediate create_intermediate(const MapGrid& grid, const std::string& utm_wkt,
                                 const fs::path& final_path, int bands) {
  GDALDriver& gtiff = map_driver("GTiff", final_path);
  Intermediate out;
  out.file = std::make_unique<PendingFile>(final_path);
  CplStrings options;
  options.set("TILED", "YES")
      .set("BLOCKXSIZE", std::to_string(kMosaicTile).c_str())
      .set("BLOCKYSIZE", std::to_string(kMosaicTile).c_str())
      .set("SPARSE_OK", "TRUE")
      .set("INTERLEAVE", "BAND")
      .set("BIGTIFF", "IF_SAFER");
  GdalFailures failures;
  out.dataset.reset(gtiff.Create(out.file->path().c_str(), grid.width, grid.height, bands,
                                 GDT_Float32, options.list));
  if (!out.dataset) throw Error(Message(MessageId::file_not_created, final_path, failures.first()));
  double transform[6] = {grid.x0, grid.pixel_m, 0, grid.y0, 0, -grid.pixel_m};
  out.dataset->SetGeoTransform(transform);
  out.dataset->SetProjection(utm_wkt.c_str());
  for (int b = 1; b <= bands; ++b) out.dataset->GetRasterBand(b)->SetNoDataValue(kNoData);
  return out;
}

struct Tile {
  int x = 0, y = 0, width = 0, height = 0;  // grid pixels
};

// The mosaic's bands over one tile, band by band: bands[b][pixel], and what it is made with. All
// of it is kept from tile to tile, so that the mosaic allocates no fresh tile-sized buffers.
struct TileData {
  std::vector<std::vector<float>> bands;
  std::vector<double> best_distance2;      // squared ground distance to the chosen exposure's nadir
  MapDataset warped;                       // one exposure warped onto the tile, its alpha band last
  std::vector<std::vector<float>> values;  // read back from `warped`
};

// Warps `source` onto `tile` of the grid and takes, pixel by pixel, what it has where its nadir is
// nearer than that of the exposure chosen so far.
void warp_into(const MapGrid& grid, const std::string& utm_wkt, const Tile& tile,
               PlacedSource& source, const MapPoint& nadir, TileData& data,
               const fs::path& source_path) {
  const int bands = static_cast<int>(data.bands.size());
  GdalFailures failures;
  GDALDataset* warped = data.warped.get();
  // Zero alpha: a pixel the warper does not reach has no data from this exposure.
  for (int b = 1; b <= bands + 1; ++b) {
    if (warped->GetRasterBand(b)->Fill(0) != CE_None) {
      throw Error(Message(MessageId::file_not_read, source_path, failures.first()));
    }
  }
  double transform[6] = {grid.x0 + tile.x * grid.pixel_m,
                         grid.pixel_m,
                         0,
                         grid.y0 - tile.y * grid.pixel_m,
                         0,
                         -grid.pixel_m};
  warped->SetGeoTransform(transform);
  warped->SetProjection(utm_wkt.c_str());

  // The GCP transformer GDAL picks for the source (its polynomial order by the number of points).
  CplStrings transformer_options;
  transformer_options.set("SRC_METHOD", "GCP_POLYNOMIAL");
  void* exact =
      GDALCreateGenImgProjTransformer2(source.placed.get(), warped, transformer_options.list);
  if (exact == nullptr)
    throw Error(Message(MessageId::file_not_read, source_path, failures.first()));
  void* approx = GDALCreateApproxTransformer(GDALGenImgProjTransform, exact, kApproxErrorPixels);
  GDALApproxTransformerOwnsSubtransformer(approx, TRUE);
  struct TransformerCloser {
    void* t;
    ~TransformerCloser() { GDALDestroyApproxTransformer(t); }
  } close_transformer{approx};

  GDALWarpOptions* options = GDALCreateWarpOptions();
  struct OptionsCloser {
    GDALWarpOptions* o;
    ~OptionsCloser() { GDALDestroyWarpOptions(o); }
  } close_options{options};
  options->hSrcDS = source.placed.get();
  options->hDstDS = warped;
  options->nBandCount = bands;
  options->panSrcBands = static_cast<int*>(CPLMalloc(sizeof(int) * bands));
  options->panDstBands = static_cast<int*>(CPLMalloc(sizeof(int) * bands));
  for (int b = 0; b < bands; ++b) options->panSrcBands[b] = options->panDstBands[b] = b + 1;
  options->nDstAlphaBand = bands + 1;
  options->eResampleAlg = GRA_NearestNeighbour;
  options->eWorkingDataType = GDT_Float32;
  int has_nodata = FALSE;
  const double nodata = source.placed->GetRasterBand(1)->GetNoDataValue(&has_nodata);
  if (has_nodata) {
    options->padfSrcNoDataReal = static_cast<double*>(CPLMalloc(sizeof(double) * bands));
    for (int b = 0; b < bands; ++b) options->padfSrcNoDataReal[b] = nodata;
  }
  options->pfnTransformer = GDALApproxTransform;
  options->pTransformerArg = approx;

  GDALWarpOperation operation;
  if (operation.Initialize(options) != CE_None ||
      operation.ChunkAndWarpImage(0, 0, tile.width, tile.height) != CE_None) {
    throw Error(Message(MessageId::file_not_read, source_path, failures.first()));
  }

  std::vector<std::vector<float>>& values = data.values;
  for (int b = 0; b <= bands; ++b) {
    if (warped->GetRasterBand(b + 1)->RasterIO(GF_Read, 0, 0, tile.width, tile.height,
                                               values[b].data(), tile.width, tile.height,
                                               GDT_Float32, 0, 0) != CE_None) {
      throw Error(Message(MessageId::file_not_read, source_path, failures.first()));
    }
  }
  const std::vector<float>& alpha = values[static_cast<std::size_t>(bands)];
  for (int row = 0; row < tile.height; ++row) {
    for (int column = 0; column < tile.width; ++column) {
      const std::size_t p = static_cast<std::size_t>(row) * tile.width + column;
      if (!(alpha[p] > 0)) continue;
      bool any_value = false;
      for (int b = 0; b < bands && !any_value; ++b) any_value = !std::isnan(values[b][p]);
      if (!any_value) continue;
      const MapPoint ground = grid.centre(tile.x + column, tile.y + row);
      const double d2 =
          (ground.x - nadir.x) * (ground.x - nadir.x) + (ground.y - nadir.y) * (ground.y - nadir.y);
      if (d2 >= data.best_distance2[p]) continue;
      data.best_distance2[p] = d2;
      for (int b = 0; b < bands; ++b) data.bands[b][p] = values[b][p];
    }
  }
}

void write_tile(GDALDataset& dataset, const Tile& tile,
                const std::vector<std::vector<float>>& bands, const fs::path& final_path,
                const GdalFailures& failures) {
  for (std::size_t b = 0; b < bands.size(); ++b) {
    if (dataset.GetRasterBand(static_cast<int>(b) + 1)
            ->RasterIO(GF_Write, tile.x, tile.y, tile.width, tile.height,
                       const_cast<float*>(bands[b].data()), tile.width, tile.height, GDT_Float32, 0,
                       0) != CE_None) {
      throw Error(Message(MessageId::file_not_written, final_path, failures.first()));
    }
  }
}

std::vector<float> normalized_difference(const TileData& data, const NormalizedDifference& index) {
  const std::vector<float>& a = data.bands.at(static_cast<std::size_t>(index.plane_a));
  const std::vector<float>& b = data.bands.at(static_cast<std::size_t>(index.plane_b));
  std::vector<float> out(a.size(), kNoData);
  for (std::size_t p = 0; p < a.size(); ++p) {
    const double sum = static_cast<double>(a[p]) + b[p];
    if (sum != 0 && !std::isnan(sum))
      out[p] = static_cast<float>((a[p] - static_cast<double>(b[p])) / sum);
  }
  return out;
}

// The Cloud-Optimized copy of a whole intermediate, under a PendingFile not yet committed.
// The overviews are built first inside the tiled intermediate, tile by tile and band by band:
// the COG driver's own builder writes them through buffers a whole overview row wide, one set
// per level, so that its memory grows with the mosaic.
std::unique_ptr<PendingFile> write_cog(GDALDataset& intermediate, const fs::path& final_path) {
  GDALDriver& cog = map_driver("COG", final_path);
  std::vector<int> levels;
  for (int factor = 2;
       std::max(intermediate.GetRasterXSize(), intermediate.GetRasterYSize()) / (factor / 2) >
       kCogBlock;
       factor *= 2) {
    levels.push_back(factor);
  }
  GdalFailures failures;
  if (!levels.empty() &&
      intermediate.BuildOverviews("AVERAGE", static_cast<int>(levels.size()), levels.data(), 0,
                                  nullptr, nullptr, nullptr) != CE_None) {
    throw Error(Message(MessageId::file_not_written, final_path, failures.first()));
  }
  auto pending = std::make_unique<PendingFile>(final_path);
  CplStrings options;
  options.set("COMPRESS", "DEFLATE")
      .set("PREDICTOR", "YES")
      .set("BLOCKSIZE", std::to_string(kCogBlock).c_str())
      .set("OVERVIEWS", levels.empty() ? "NONE" : "FORCE_USE_EXISTING")
      .set("BIGTIFF", "IF_SAFER");
  {
    MapDataset copy(cog.CreateCopy(pending->path().c_str(), &intermediate, FALSE, options.list,
                                   nullptr, nullptr));
    if (!copy) throw Error(Message(MessageId::file_not_written, final_path, failures.first()));
  }  // closed here: the file is whole on disk
  failures.throw_if_any(final_path);
  return pending;
}

}  // namespace

void write_mosaic(const MapGrid& grid, const FlightGeometry& flight,
                  const std::vector<std::optional<fs::path>>& sources, const fs::path& path,
                  const std::vector<NormalizedDifference>& indices, Progress& progress,
                  double percent_from, double percent_to) {
  register_map_drivers();
  if (sources.size() != grid.exposures.size()) {
    throw Error(
        Message(MessageId::maps_products_count, {},
                std::to_string(grid.exposures.size()) + " / " + std::to_string(sources.size())));
  }
  OGRSpatialReference utm;
  utm.importFromEPSG(grid.epsg);
  char* wkt_text = nullptr;
  utm.exportToWkt(&wkt_text);
  const std::string utm_wkt = wkt_text != nullptr ? wkt_text : "";
  CPLFree(wkt_text);

  // The first source fixes the bands; every other must have as many.
  std::optional<SourceShape> shape;
  fs::path first_source;
  for (const auto& source : sources) {
    if (!source) continue;
    GdalFailures failures;
    MapDataset dataset(GDALDataset::Open(source->c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!dataset) throw Error(Message(MessageId::file_not_read, *source, failures.first()));
    shape = shape_of(*dataset);
    first_source = *source;
    break;
  }
  if (!shape) throw Error(Message(MessageId::maps_no_exposure, path.parent_path()));

  Intermediate mosaic = create_intermediate(grid, utm_wkt, path, shape->bands);
  for (int b = 1; b <= shape->bands; ++b) {
    GDALRasterBand* band = mosaic.dataset->GetRasterBand(b);
    band->SetDescription(shape->descriptions[static_cast<std::size_t>(b - 1)].c_str());
    band->SetMetadata(shape->metadata[static_cast<std::size_t>(b - 1)].list);
  }
  std::vector<Intermediate> index_mosaics;
  for (const NormalizedDifference& index : indices) {
    if (index.plane_a >= shape->bands || index.plane_b >= shape->bands) {
      throw Error(
          Message(MessageId::stack_too_few_bands, first_source, std::to_string(shape->bands)));
    }
    index_mosaics.push_back(create_intermediate(grid, utm_wkt, index.path, 1));
    index_mosaics.back().dataset->GetRasterBand(1)->SetDescription(index.description.c_str());
  }

  const int tiles_across = (grid.width + kMosaicTile - 1) / kMosaicTile;
  const int tiles_down = (grid.height + kMosaicTile - 1) / kMosaicTile;
  const double tile_count = static_cast<double>(tiles_across) * tiles_down;
  // Writing the Cloud-Optimized copies takes about this share of the mosaic's time.
  constexpr double kCopyShare = 0.3;
  std::map<std::size_t, PlacedSource> open_sources;  // by place in grid.exposures
  TileData data;
  data.bands.resize(static_cast<std::size_t>(shape->bands));
  data.warped.reset(
      map_driver("MEM", path)
          .Create("", kMosaicTile, kMosaicTile, shape->bands + 1, GDT_Float32, nullptr));
  if (!data.warped) throw Error(Message(MessageId::file_not_created, path, CPLGetLastErrorMsg()));
  data.values.assign(static_cast<std::size_t>(shape->bands) + 1,
                     std::vector<float>(static_cast<std::size_t>(kMosaicTile) * kMosaicTile));
  GdalFailures failures;
  for (int ty = 0; ty < tiles_down; ++ty) {
    for (int tx = 0; tx < tiles_across; ++tx) {
      Tile tile{tx * kMosaicTile, ty * kMosaicTile, 0, 0};
      tile.width = std::min(kMosaicTile, grid.width - tile.x);
      tile.height = std::min(kMosaicTile, grid.height - tile.y);
      const MapBox box{
          grid.x0 + tile.x * grid.pixel_m, grid.y0 - (tile.y + tile.height) * grid.pixel_m,
          grid.x0 + (tile.x + tile.width) * grid.pixel_m, grid.y0 - tile.y * grid.pixel_m};
      std::vector<std::size_t> over;
      for (std::size_t k = 0; k < grid.exposures.size(); ++k) {
        if (sources[k] && grid.exposures[k].box.overlaps(box)) over.push_back(k);
      }
      // Only the exposures over this tile stay open.
      for (auto it = open_sources.begin(); it != open_sources.end();) {
        it = std::find(over.begin(), over.end(), it->first) == over.end() ? open_sources.erase(it)
                                                                          : std::next(it);
      }

      const std::size_t pixels = static_cast<std::size_t>(tile.width) * tile.height;
      for (std::vector<float>& band : data.bands) band.assign(pixels, kNoData);
      data.best_distance2.assign(pixels, std::numeric_limits<double>::infinity());
      for (const std::size_t k : over) {
        const MappedExposure& exposure = grid.exposures[k];
        auto it = open_sources.find(k);
        if (it == open_sources.end()) {
          it = open_sources
                   .emplace(k,
                            place_source(*sources[k], flight.exposures.at(exposure.index).control))
                   .first;
          if (it->second.placed->GetRasterCount() != shape->bands) {
            throw Error(Message(MessageId::maps_band_count_differs, *sources[k],
                                std::to_string(it->second.placed->GetRasterCount()) + " / " +
                                    std::to_string(shape->bands)));
          }
        }
        warp_into(grid, utm_wkt, tile, it->second, exposure.nadir, data, *sources[k]);
      }
      write_tile(*mosaic.dataset, tile, data.bands, path, failures);
      for (std::size_t i = 0; i < indices.size(); ++i) {
        write_tile(*index_mosaics[i].dataset, tile, {normalized_difference(data, indices[i])},
                   indices[i].path, failures);
      }
      const double done = (ty * tiles_across + tx + 1) / tile_count * (1 - kCopyShare);
      report_progress(progress, percent_from + done * (percent_to - percent_from));
    }
  }
  open_sources.clear();

  std::vector<std::unique_ptr<PendingFile>> finished;
  auto finish = [&](Intermediate& intermediate, const fs::path& final_path) {
    intermediate.dataset->FlushCache(true);
    failures.throw_if_any(final_path);
    finished.push_back(write_cog(*intermediate.dataset, final_path));
    intermediate.dataset.reset();
    intermediate.file.reset();  // the intermediate is removed
  };
  finish(mosaic, path);
  for (std::size_t i = 0; i < indices.size(); ++i) finish(index_mosaics[i], indices[i].path);
  for (const auto& file : finished) file->commit();
  report_progress(progress, percent_to);
}

}  // namespace radcal
