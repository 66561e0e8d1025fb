/*
 * Makes the report's pictures of panel tiles and SIF images, each shrunk to 0.4 of its size and
 * encoded as PNG. panel_tile_png rebuilds one tile as the review window shows it, then draws the
 * found outline, the region and, for a fallback, a red frame over it. sif_thumbnails reads every
 * image before colouring any, because their shared colour scale comes from the percentiles of all
 * of them together.
 */
#include "report/pictures.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "panel/contrast_stretch.hpp"
#include "panel/panel_registration.hpp"
#include "registration/alignment.hpp"

namespace radcal::report {

namespace {

constexpr double kThumbnailScale = 0.4;
constexpr double kLowPercent = 2, kHighPercent = 98;
const cv::Scalar kMissingGrey(160, 160, 160);

std::string png(const cv::Mat& image) {
  std::vector<unsigned char> bytes;
  cv::imencode(".png", image, bytes);
  return {bytes.begin(), bytes.end()};
}

cv::Mat thumbnail(const cv::Mat& image) {
  cv::Mat small;
  // INTER_AREA averages the pixels each thumbnail pixel covers, which suits shrinking.
  cv::resize(image, small, cv::Size(), kThumbnailScale, kThumbnailScale, cv::INTER_AREA);
  return small;
}

}  // namespace

std::string panel_tile_png(const fs::path& image, int tile, const std::optional<Homography>& h,
                           const PanelRect& region, bool fallback,
                           const std::vector<std::array<int, 2>>& found_outline) {
  const cv::Mat raw = read_raw_panel_image(image);
  cv::Mat frame = registration_image(raw, sensor_of_tile(tile));
  if (h) frame = align_to_reference(frame, to_matx(*h));
  cv::Mat colour;
  cv::cvtColor(contrast_stretch(frame), colour, cv::COLOR_GRAY2BGR);
  const RegionBounds b = region_bounds(region, tile);
  const cv::Scalar pen = fallback ? cv::Scalar(0, 0, 255) : cv::Scalar(0, 200, 0);
  if (found_outline.size() >= 3) {
    std::vector<cv::Point> outline;
    // Outline points are on the composite canvas, where tile n starts kTileWidth * n to the right.
    // Subtracting that offset brings them onto this tile's own columns.
    for (const auto& [x, y] : found_outline) outline.emplace_back(x - kTileWidth * tile, y);
    cv::polylines(colour, outline, true, cv::Scalar(0, 220, 255), 3);
  }
  if (!b.empty())
    cv::rectangle(colour, cv::Rect(b.col0, b.row0, b.col1 - b.col0, b.row1 - b.row0), pen, 4);
  // A fallback also gets a 12-pixel red frame around the tile's whole border, so it shows even
  // where no region is drawn.
  if (fallback) cv::rectangle(colour, cv::Rect(0, 0, colour.cols, colour.rows), pen, 12);
  return png(thumbnail(colour));
}

SifThumbnails sif_thumbnails(const std::vector<fs::path>& images) {
  std::vector<cv::Mat> planes;
  std::vector<float> finite;
  for (const fs::path& file : images) {
    cv::Mat sif = cv::imread(file.string(), cv::IMREAD_UNCHANGED);
    if (sif.empty() || sif.type() != CV_32FC1)
      throw Error(Message(MessageId::sif_unreadable, file));
    // Only every 4th row and column feeds the percentiles, a sixteenth of the pixels.
    for (int r = 0; r < sif.rows; r += 4)
      for (int c = 0; c < sif.cols; c += 4)
        if (std::isfinite(sif.at<float>(r, c))) finite.push_back(sif.at<float>(r, c));
    planes.push_back(sif);
  }
  SifThumbnails out;
  if (!finite.empty()) {
    std::sort(finite.begin(), finite.end());
    const auto at = [&](double p) {
      // Truncated percentile index into the sorted sample: with 1001 values the 2nd and 98th fall
      // at indices 20 and 980.
      return finite[static_cast<std::size_t>(p / 100.0 * static_cast<double>(finite.size() - 1))];
    };
    out.low = at(kLowPercent);
    out.high = at(kHighPercent);
  }
  // Equal ends, or no finite pixel at all (both left at 0), give a span of 1, so the division
  // below stays finite.
  const double span = out.high > out.low ? out.high - out.low : 1.0;
  for (const cv::Mat& sif : planes) {
    cv::Mat index(sif.size(), CV_8U);
    cv::Mat missing(sif.size(), CV_8U, cv::Scalar(0));
    for (int r = 0; r < sif.rows; ++r)
      for (int c = 0; c < sif.cols; ++c) {
        const float v = sif.at<float>(r, c);
        if (!std::isfinite(v)) {
          missing.at<unsigned char>(r, c) = 1;
          index.at<unsigned char>(r, c) = 0;
          continue;
        }
        // Truncated rather than rounded to the 0 to 255 index: the low end gives 0 and the high
        // end 255.
        index.at<unsigned char>(r, c) =
            static_cast<unsigned char>(std::clamp((v - out.low) / span, 0.0, 1.0) * 255.0);
      }
    cv::Mat colour;
    cv::applyColorMap(index, colour, cv::COLORMAP_VIRIDIS);
    colour.setTo(kMissingGrey, missing);
    out.png.push_back(png(thumbnail(colour)));
  }
  // The colour bar shows the map's 256 indices left to right, from the shared low at the left to
  // the high at the right.
  cv::Mat ramp(16, 256, CV_8U);
  for (int c = 0; c < 256; ++c) ramp.col(c).setTo(c);
  cv::Mat bar;
  cv::applyColorMap(ramp, bar, cv::COLORMAP_VIRIDIS);
  out.colour_bar_png = png(bar);
  return out;
}

}  // namespace radcal::report
