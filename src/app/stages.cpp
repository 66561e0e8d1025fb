#include "app/stages.hpp"

#include "capture/listing.hpp"
#include "fluorescence/sif.hpp"
#include "irradiance/dis.hpp"
#include "panel/panel_registration.hpp"
#include "products/band_stacks.hpp"
#include "products/exiftool_placement.hpp"

namespace radcal {

namespace {

cv::Mat irradiance_matrix(const std::vector<std::vector<float>>& rows) {
  cv::Mat m(static_cast<int>(rows.size()), rows.empty() ? 0 : static_cast<int>(rows[0].size()),
            CV_32F);
  for (int r = 0; r < m.rows; ++r)
    for (int c = 0; c < m.cols; ++c)
      m.at<float>(r, c) = rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
  return m;
}

}  // namespace

RunStages available_run_stages() {
  RunStages stages;
  stages.place_exiftool = [](fs::path& exiftool_path, fs::path& config_path) {
    const ExifToolLocations locations = place_exiftool(program_directory());
    exiftool_path = locations.exiftool_path;
    config_path = locations.config_path;
  };
  stages.cal_gray_L = [](const PanelStageArgs& args) {
    // Picks made without the review windows (a region file without homographies) are
    // registered here, as the windows would have done.
    PanelStageResult result;
    if (!args.homography_gray) {
      PanelGroupsRegistration registered = register_panel_groups(args.gray_path, args.channel_num);
      result.homographies = std::move(registered.homographies);
      result.registration = std::move(registered.reports);
    }
    result.radiance =
        cal_gray_L(args.gray_path, args.gray_area,
                   args.homography_gray ? *args.homography_gray : *result.homographies,
                   args.NU_input_path, args.NU_gray_path, args.channel_num);
    return result;
  };
  stages.cal_DIS = [](const IrradianceStageArgs& args,
                      Progress& progress) -> std::optional<Irradiance> {
    DisResult result =
        cal_DIS(args.tif_input_path, args.tif_output_path, args.channel_num, args.gray_path,
                args.gray_L_all, args.gray_f, args.point_out, progress);
    if (result.stopped) return std::nullopt;
    return Irradiance{std::move(result.E_all), std::move(result.Gain_dls_all)};
  };
  stages.cal_Image = [](const StackStageArgs& args, Progress& progress) {
    StackStageInputs inputs;
    inputs.input_folder = args.tif_input_path;
    inputs.radiance_folder = args.radiance_folder;
    inputs.reflectance_folder = args.reflectance_folder;
    inputs.NU_input_path = args.NU_input_path;
    inputs.NU_gray_path = args.NU_gray_path;
    inputs.channel_num = args.channel_num;
    inputs.panel_radiance = args.panel_radiance;
    inputs.standard_reflectance = args.standard_reflectance;
    inputs.output_folder = args.tif_output_path;
    inputs.exiftool = {args.exiftool_path, args.config_path};
    inputs.exiftool_time_limit = std::chrono::seconds(args.exiftool_time_limit_s);
    return cal_Image(inputs, progress);
  };
  stages.cal_SIF = [](const SifStageArgs& args, Progress& progress) {
    const Listing listing = listing_for_mode(args.tif_input_path, args.channel_num);
    cal_SIF(listing, args.radiance_folder, args.sif_folder, args.channel_num,
            irradiance_matrix(args.E_all), args.Gain_dls_all, progress);
    // The images of the groups whose gain let them through.
    std::vector<fs::path> written;
    const auto groups = capture_groups(listing, args.channel_num);
    for (std::size_t k = 0; k < groups.size() && k < args.Gain_dls_all.size(); ++k) {
      if (args.Gain_dls_all[k] != 1.0) continue;
      const fs::path image = args.sif_folder / sif_image_name(args.radiance_folder /
                                                              band_stack_name(groups[k].front()));
      if (fs::exists(image)) written.push_back(image);
    }
    return written;
  };
  return stages;
}

}  // namespace radcal
