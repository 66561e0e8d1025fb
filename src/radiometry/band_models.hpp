#pragma once
// The radiance models of a run: one per sensor, read from the first capture group (offset k gives
// model k) and used for every image of that sensor.

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "radiometry/mosaic.hpp"
#include "radiometry/single_band.hpp"

namespace radcal {

namespace fs = std::filesystem;

struct BandModels {
  std::vector<SingleBandModel> single;  // offsets 0, 1, 2: 750, 761, 778 nm
  std::vector<MosaicModel> mosaic;      // offsets 3, 4: NIR01, NIR02 (all-band mode only)

  // Offsets 0 to 2 are read as single-band records with their offset as band_num, offsets 3 and
  // 4 as mosaic records.
  static BandModels read(const std::vector<fs::path>& first_group, int channel_num);
};

// The pixel grid of a band tag's images: 600 x 800 for 761nm, 1280 x 1080 for 750nm, 778nm,
// NIR01 and NIR02 (the default homographies map that size onto the reference frame).
cv::Size band_image_size(const std::string& band_tag);
// Throws Error naming the file and both sizes when an image of `band_tag` has another size: it
// would be registered, and fall back, as if it were a view of the scene.
void check_band_image_size(const fs::path& file, const std::string& band_tag, cv::Size size);

// The order of the two steps that flatten the 761 nm radiance with the grey-panel image.
enum class GreyPanelOrder {
  kMedianFirst,  // 3 x 3 median, then divide by the centre block mean of the filtered image
  kDivideFirst,  // divide by the centre block mean, then 3 x 3 median of the quotient
};

// The grey-panel normalisation, 600 x 800 CV_32F: the 761 nm radiance of the grey-panel image
// (flat-field matrix, model 1) relative to the mean of its 6 x 6 block at the vignetting centre
// (0-based rows int(y0) - 3 .. int(y0) + 2, columns likewise from x0). The image is float32 and
// so is its division: the block mean is summed in float64, rounded to float32, and every pixel
// divided by it in float32. Throws Error naming the image when the block would leave it.
cv::Mat grey_panel_normalisation(const fs::path& grey_panel, const cv::Mat& flat_field,
                                 SingleBandModel& model_761, GreyPanelOrder order);

}  // namespace radcal
