#include "app/stages.hpp"

#include "irradiance/dis.hpp"
#include "products/exiftool_placement.hpp"

namespace radcal {

RunStages available_run_stages() {
  RunStages stages;
  stages.place_exiftool = [](fs::path& exiftool_path, fs::path& config_path) {
    const ExifToolLocations locations = place_exiftool(program_directory());
    exiftool_path = locations.exiftool_path;
    config_path = locations.config_path;
  };
  stages.cal_DIS = [](const IrradianceStageArgs& args,
                      Progress& progress) -> std::optional<Irradiance> {
    DisResult result =
        cal_DIS(args.tif_input_path, args.tif_output_path, args.channel_num, args.gray_path,
                args.gray_L_all, args.gray_f, args.point_out, progress);
    if (result.stopped) return std::nullopt;
    return Irradiance{std::move(result.E_all), std::move(result.Gain_dls_all)};
  };
  return stages;
}

}  // namespace radcal
