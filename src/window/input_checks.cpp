#include "window/input_checks.hpp"

#include <exception>
#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "capture/listing.hpp"
#include "radiometry/single_band.hpp"

namespace radcal {

namespace {
constexpr int kFrameRows = 600;  // the 761 nm frame
constexpr int kFrameColumns = 800;
}  // namespace

bool input_folder_acceptable(const fs::path& folder) {
  // The all-band listing in both modes: a folder of whole five-file exposures. Only a count, not
  // the capture-group reader: the picker also takes a folder of fifteen single-band images of
  // five exposures, and the run reads and judges the groups of its mode.
  try {
    const std::size_t count = getFileName_KV730(folder, ".tif").size();
    return count > 0 && count % static_cast<std::size_t>(sensor_count(Mode::kAllBand)) == 0;
  } catch (const std::exception&) {
    return false;  // a folder that cannot be listed
  }
}

bool flat_field_acceptable(const fs::path& file) {
  try {
    const cv::Mat matrix = read_bin(file);
    return matrix.rows == kFrameRows && matrix.cols == kFrameColumns;
  } catch (const std::exception&) {
    return false;  // wrong size or unreadable
  }
}

bool grey_panel_acceptable(const fs::path& file) {
  // Decoded from the bytes, as the stages read it, keeping depth and channels. A FIFO would block.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::vector<uchar> bytes((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  if (bytes.empty()) return false;
  try {
    const cv::Mat image = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    return !image.empty() && image.rows == kFrameRows && image.cols == kFrameColumns;
  } catch (const cv::Exception&) {
    return false;
  }
}

}  // namespace radcal
