#include "radiometry/image_file.hpp"

#include <opencv2/imgcodecs.hpp>
#include <string>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/regular_file.hpp"

namespace radcal {

cv::Mat read_counts(const std::filesystem::path& path) {
  require_regular_file(path);
  const cv::Mat image = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
  if (image.empty()) throw Error(Message(MessageId::image_undecodable, path));
  if (image.type() != CV_16UC1) {
    throw Error(Message(MessageId::image_wrong_type, path, cv::typeToString(image.type())));
  }
  return image;
}

}  // namespace radcal
