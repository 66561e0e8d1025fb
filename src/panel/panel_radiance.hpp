#pragma once
// The panel stage: the radiance of the calibration panel per band, averaged over the rectangle the
// operator picked on each band tile.

#include <filesystem>
#include <optional>
#include <vector>

#include "capture/band_layout.hpp"
#include "capture/capture_group.hpp"
#include "common/progress.hpp"
#include "panel/panel_data.hpp"

namespace radcal {

namespace fs = std::filesystem;

struct PanelRadiance {
  std::vector<double> gray_L;                   // per band, acquisition order: mean over groups
  std::vector<std::vector<double>> gray_L_all;  // per panel capture group and band
};

struct PanelStageInputs {
  std::vector<CaptureGroup> panel_groups;  // the panel selection, read
  PanelRegions regions;                    // one rectangle per panel capture group and tile
  // None: picks made without the review windows; the stage registers the panel images itself.
  std::optional<PanelHomographies> homographies;
  fs::path flat_field;                 // flat-field matrix file
  std::optional<fs::path> grey_panel;  // grey-panel image
  Mode mode = Mode::kThreeBand;
};

// The panel radiance, and the homographies it was aligned with when the stage registered the
// panel images itself, with how each was found.
struct PanelStageResult {
  PanelStageResult() = default;
  PanelStageResult(PanelRadiance r)  // NOLINT: a stage may give only this
      : radiance(std::move(r)) {}
  PanelRadiance radiance;
  std::optional<PanelHomographies> homographies;
  std::optional<PanelRegistrationReports> registration;
};

// Checks the picks before any work: one rectangle per tile of every panel capture group, inside
// its own tile and with pixels, and for every tile but the 761 nm one an invertible homography
// that takes every pixel of the region from inside the band image. Throws Error naming the panel
// image, the panel group and band otherwise.
void check_panel_picks(const std::vector<CaptureGroup>& panel_groups, const PanelRegions& regions,
                       const PanelHomographies& homographies, Mode mode);

// The panel stage. Radiance of every band image of every panel capture group (single-band
// sensors without the flat-field matrix, the reference with it and divided by the grey-panel
// normalisation when given, mosaic planes by the mosaic model), aligned with its panel homography
// and averaged over its region; bands in acquisition order. Reads the panel images, the
// flat-field matrix and the grey-panel image; writes no file and shows no progress.
PanelStageResult cal_gray_L(const PanelStageInputs& inputs, Progress& progress);

}  // namespace radcal
