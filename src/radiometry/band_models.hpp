#pragma once
// The radiance models of a run: one per sensor, read from that sensor's file of the first capture
// group and used for every image of that sensor.

#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "capture/band_layout.hpp"
#include "common/messages.hpp"
#include "radiometry/mosaic.hpp"
#include "radiometry/single_band.hpp"

namespace radcal {

namespace fs = std::filesystem;

struct BandModels {
  // Models at each sensor's sensor_offset; only the kind of each sensor is filled, and only for
  // the sensors of the mode.
  std::vector<std::optional<SingleBandModel>> single;
  std::vector<std::optional<MosaicModel>> mosaic;

  // `first_group`: the files of the first capture group in offset order. A single-band sensor's
  // file is read as a single-band record, a mosaic module's file as a mosaic record.
  static BandModels read(const std::vector<fs::path>& first_group, Mode mode);

  // The model of a sensor of the mode; Error when it has none of that kind.
  SingleBandModel& single_band(Sensor sensor);
  MosaicModel& mosaic_module(Sensor sensor);

  // What the run tells of an image of sensor `sensor` whose radiometric calibration list is not
  // the one its model was read with: the elements that differ, or why the list cannot be read.
  // None when the lists agree, and for the file the model was read from. The run keeps its
  // model's values either way; the image's tags must be readable.
  std::optional<Message> calibration_notice(const fs::path& file, Sensor sensor) const;
};

// The pixel grid of a band tag's images: 600 x 800 for the reference sensor, 1280 x 1080 for
// every other (the default homographies map that size onto the reference frame).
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
