#include "app/window/input_checks.hpp"

#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <system_error>
#include <vector>

namespace radcal {

namespace fs = std::filesystem;

namespace {

constexpr int kFilesPerExposure = 5;  // all-band listing: 750, 761, 778 nm, NIR01, NIR02
constexpr int kFlatFieldRows = 601;   // stored rows; the first is dropped when read
constexpr int kFrameRows = 600;       // the 761 nm frame
constexpr int kFrameColumns = 800;
constexpr std::uintmax_t kFlatFieldBytes =
    std::uintmax_t{kFlatFieldRows} * kFrameColumns * sizeof(float);

// Counts the files the all-band listing of the capture subsystem takes: "KV730..." names ending
// in 'm', '1' or '2' before ".tif", files only.
std::size_t all_band_file_count(const fs::path& folder) {
  std::error_code ec;
  std::size_t count = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string name = it->path().filename().string();
    constexpr std::string_view kSuffix = ".tif";
    if (name.size() <= kSuffix.size() || !name.starts_with("KV730") || !name.ends_with(kSuffix))
      continue;
    const char last = name[name.size() - kSuffix.size() - 1];
    if (last == 'm' || last == '1' || last == '2') ++count;
  }
  return ec ? 0 : count;
}

}  // namespace

bool input_folder_acceptable(const fs::path& folder) {
  const std::size_t count = all_band_file_count(folder);
  return count > 0 && count % kFilesPerExposure == 0;
}

bool flat_field_acceptable(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  const auto size = fs::file_size(file, ec);
  return !ec && size == kFlatFieldBytes && std::ifstream(file, std::ios::binary).good();
}

bool grey_panel_acceptable(const fs::path& file) {
  // Decoded from the bytes, as the stages read it, keeping depth and channels.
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
