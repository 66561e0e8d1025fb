#include "radiometry/image_file.hpp"

#include <opencv2/imgcodecs.hpp>
#include <string>

#include "common/error.hpp"
#include "common/regular_file.hpp"

namespace radcal {

cv::Mat read_counts(const std::filesystem::path& path) {
  require_regular_file(path);
  const cv::Mat image = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
  if (image.empty()) throw Error(path, "the image cannot be decoded");
  if (image.type() != CV_16UC1) {
    throw Error(path, "the image is of type " + cv::typeToString(image.type()) +
                          ", expected one channel of 16-bit counts (CV_16UC1)");
  }
  return image;
}

}  // namespace radcal
