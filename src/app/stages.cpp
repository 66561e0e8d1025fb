#include "app/stages.hpp"

#include <algorithm>
#include <opencv2/core.hpp>

#include "capture/listing.hpp"
#include "common/error.hpp"
#include "fluorescence/sif.hpp"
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
  stages.cal_SIF = [](const SifStageArgs& args, Progress& progress) {
    const auto& E_all = args.E_all;
    cv::Mat irradiance(static_cast<int>(E_all.size()),
                       E_all.empty() ? 0 : static_cast<int>(E_all.front().size()), CV_32F);
    for (int band = 0; band < irradiance.rows; ++band) {
      const auto& row = E_all[static_cast<std::size_t>(band)];
      if (static_cast<int>(row.size()) != irradiance.cols) {
        throw Error("irradiance matrix: rows of different lengths");
      }
      std::copy(row.begin(), row.end(), irradiance.ptr<float>(band));
    }
    cal_SIF(listing_for_mode(args.tif_input_path, args.channel_num), args.radiance_folder,
            args.sif_folder, args.channel_num, irradiance, args.Gain_dls_all, progress);
  };
  return stages;
}

}  // namespace radcal
