#pragma once
// The panel stage: the radiance of the calibration panel per band, averaged over the rectangle the
// operator picked on each band tile.

#include <filesystem>
#include <optional>
#include <vector>

#include "panel/panel_data.hpp"

namespace radcal {

namespace fs = std::filesystem;

struct PanelRadiance {
  std::vector<double> gray_L;                   // per band, acquisition order: mean over groups
  std::vector<std::vector<double>> gray_L_all;  // per panel capture group and band
};

// Checks the picks before any work: panel capture groups holding each band once, one rectangle
// per tile of every group, on the canvas and with pixels, and for every tile but the 761 nm one
// an invertible homography that takes every pixel of the region from inside the band image.
// Throws Error naming the panel image, the panel group and band otherwise.
void check_panel_picks(const std::vector<fs::path>& gray_path, const PanelRegions& gray_area,
                       const PanelHomographies& homography_gray, int channel_num);

// Radiance of every band image of every panel capture group (750/778 nm without the flat-field
// matrix, 761 nm with it and divided by the grey-panel normalisation when given, NIR planes by the
// mosaic model), aligned with its panel homography and averaged over its region. Bands in
// acquisition order: 750, 761, 778 (three-band) and 450, 720, 555, 660, 840 nm (all-band).
PanelRadiance cal_gray_L(const std::vector<fs::path>& gray_path, const PanelRegions& gray_area,
                         const PanelHomographies& homography_gray, const fs::path& NU_input_path,
                         const std::optional<fs::path>& NU_gray_path, int channel_num);

}  // namespace radcal
