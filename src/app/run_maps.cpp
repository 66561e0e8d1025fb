/*
 * Turns a finished run's run.json back into the inputs of its maps. make_run_maps reads the record
 * and takes either its recorded exposure geometry or, when a DEM is given, a new placement from
 * georeference_run_again. recorded_map_sources then pairs each placed exposure with the products
 * the record lists, and make_flight_maps lays the maps. The record is only read here; the inputs
 * it names are reopened only when a DEM is given.
 */
#include "app/run_maps.hpp"

#include <algorithm>
#include <map>

#include "capture/band_layout.hpp"
#include "capture/capture_group.hpp"
#include "capture/listing.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "georef/dem.hpp"
#include "georef/georeference.hpp"

namespace radcal {

namespace {

// Compares whole paths against the record's products, which are relative to the output folder, so
// `relative` must be relative too.
bool listed(const RecordedRun& run, const fs::path& relative) {
  return std::find(run.products.begin(), run.products.end(), relative) != run.products.end();
}

// The run's 761 nm irradiance row, when it measured one.
const std::vector<double>* irradiance_761(const RecordedRun& run) {
  if (!run.irradiance) return nullptr;
  const auto& bands = run.irradiance->bands;
  // bands names each row's wavelength, so the 761 nm row is found by its position; a record whose
  // values holds fewer rows than bands yields none rather than reading past the end.
  const auto at = std::find(bands.begin(), bands.end(), 761);
  if (at == bands.end()) return nullptr;
  const auto row = static_cast<std::size_t>(at - bands.begin());
  return row < run.irradiance->values.size() ? &run.irradiance->values[row] : nullptr;
}

}  // namespace

RunMapSources recorded_map_sources(const RecordedRun& run, const FlightGeometry& flight,
                                   const fs::path& output_folder) {
  RunMapSources sources;
  // Reflectance when the run made reflectance stacks: a product listed in their folder.
  const bool reflectance =
      run.settings.reflectance &&
      std::any_of(run.products.begin(), run.products.end(), [](const fs::path& p) {
        // Only the first path component is compared, so any file under the reflectance folder
        // counts; the empty check keeps *p.begin() from being read on an empty path.
        return !p.empty() && *p.begin() == fs::path(kReflectanceFolder);
      });
  // A run that asked for reflectance but listed nothing in its folder, such as one stopped before
  // the stacks, is mapped from radiance stacks instead.
  sources.kind = reflectance ? StackKind::kReflectance : StackKind::kRadiance;
  const fs::path stack_folder = reflectance ? kReflectanceFolder : kRadianceFolder;

  // The products' names are decided over the whole flight, as the run decided them.
  std::vector<std::vector<fs::path>> groups;
  for (const auto& c : run.captures) groups.push_back(c.files);
  const std::vector<ProductNames> names = product_names(groups);
  const std::vector<double>* irradiance = irradiance_761(run);

  // Capture prefix -> the record's captures of that prefix, in order.
  std::map<std::string, std::vector<std::size_t>> by_prefix;
  // taken counts the exposures already matched per prefix, so the nth exposure with a prefix gets
  // the nth recorded capture with it: with captures 4 and 9 both named IMG_0001, the first such
  // exposure takes 4, the second 9, and a third gets an empty entry.
  for (std::size_t k = 0; k < run.captures.size(); ++k)
    by_prefix[run.captures[k].prefix].push_back(k);
  std::map<std::string, std::size_t> taken;

  for (const ExposureGeometry& e : flight.exposures) {
    ExposureProducts p;
    const auto found = by_prefix.find(e.prefix);
    const std::size_t seen = taken[e.prefix]++;
    if (found != by_prefix.end() && seen < found->second.size()) {
      const std::size_t k = found->second[seen];
      const fs::path stack = stack_folder / names[k].stack;
      // Products are looked up relative to the output folder, as the record lists them, but handed
      // on as full paths.
      if (listed(run, stack)) p.stack = output_folder / stack;
      const fs::path sif = fs::path(kSifFolder) / names[k].sif_image;
      if (listed(run, sif)) p.sif = output_folder / sif;
      // Each irradiance row has one column per capture group, so the record's capture index k
      // picks this exposure's value.
      if (irradiance && k < irradiance->size()) p.irradiance_761 = (*irradiance)[k];
      for (const auto& band : run.captures[k].bands)
        if (band.fallback) p.fallbacks.push_back(band.band + ": " + *band.fallback);
    }
    // Pushed even when unmatched, so products stays index-aligned with flight.exposures.
    sources.products.push_back(std::move(p));
  }
  return sources;
}

FlightGeometry georeference_run_again(const RecordedRun& run, const fs::path& output_folder,
                                      const fs::path& dem, Progress& progress) {
  const fs::path record = output_folder / kRunRecordName;
  const auto refuse = [](const fs::path& file, const std::string& what) {
    return Error(Message(MessageId::maps_dem_no_inputs, file, what));
  };
  // Every refusal, and the DEM check, comes before any image is read.
  if (!run.settings.input_folder) throw refuse(record, "settings.input_folder is null");
  const std::optional<Mode> mode = mode_named(run.settings.mode);
  if (!mode) throw refuse(record, "settings.mode \"" + run.settings.mode + "\"");
  std::error_code ec;
  if (!fs::is_directory(*run.settings.input_folder, ec))
    throw refuse(*run.settings.input_folder, "the run's input folder is no longer there");
  check_dem(dem);

  GeoreferenceInputs inputs;
  // Capture groups are read from the input folder as it is now, not from the file lists the record
  // holds.
  inputs.captures = read_capture_groups(*run.settings.input_folder, *mode, &progress);
  if (run.panel) {
    std::vector<fs::path> panel_files;
    for (const auto& g : run.panel->groups)
      panel_files.insert(panel_files.end(), g.files.begin(), g.files.end());
    for (const fs::path& f : panel_files)
      if (!fs::is_regular_file(f, ec))
        throw refuse(f, "a panel image of the run is no longer there");
    if (!panel_files.empty()) inputs.panel_groups = read_panel_groups(panel_files, *mode);
  }
  inputs.dem = dem;
  inputs.error_log = output_folder / kRadianceFolder / "error.log";
  return georeference_flight(inputs, progress);
}

FlightMaps make_run_maps(const fs::path& output_folder, const std::optional<fs::path>& dem,
                         Progress& progress) {
  const RecordedRun run = read_run_record(output_folder);
  // A record without georeferencing is refused even when a DEM is given, so only a run that placed
  // its exposures can be mapped.
  if (!run.georeferencing)
    throw Error(Message(MessageId::maps_no_georeferencing, output_folder / kRunRecordName));
  const FlightGeometry flight =
      dem ? georeference_run_again(run, output_folder, *dem, progress) : *run.georeferencing;
  const RunMapSources sources = recorded_map_sources(run, flight, output_folder);
  return make_flight_maps(flight, sources.products, sources.kind, output_folder, progress);
}

}  // namespace radcal
