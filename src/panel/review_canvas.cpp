/*
 * Builds and marks the composite review canvas: a strip of near-black tiles, each sensor's grey
 * band image copied into its own tile, a title per tile, and a red frame for tiles aligned by
 * fallback. put_tile overwrites a whole tile, so titles and fallback marks must be drawn after it.
 */
#include "panel/review_canvas.hpp"

#include <array>
#include <opencv2/imgproc.hpp>

#include "capture/band_layout.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "panel/panel_data.hpp"

namespace radcal {

namespace {

const cv::Scalar kWaitingColour(0, 0, 255);  // red (blue, green, red order)
const cv::Scalar kTitleColour(255, 255, 0);  // cyan
constexpr int kTitleRow = 30;                // baseline
// What a tile's title says when panel finding saw no panel on it.
constexpr const char* kNoPanelTitleEnd = ": no panel found, drag it";

// The size check comes first, so the start index `text.size() - end.size()` cannot wrap around
// below zero.
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

cv::Mat make_review_canvas(int tiles) {
  return cv::Mat(kTileRows, kTileCols * tiles, CV_8UC3, cv::Scalar::all(kCanvasFill));
}

std::vector<std::string> waiting_titles(int tiles) {
  return std::vector<std::string>(static_cast<std::size_t>(tiles), kWaitingTitle);
}

std::string tile_title(Sensor tile) {
  // Tile 0 is the one whose zoom every tile can follow; the modules are named "VNIR01" here.
  return std::string(is_mosaic(tile) ? "V" : "") + std::string(kSensors[tile].tag) + "_image" +
         (tile_of(tile) == 0 ? "(relate all images)" : "(adjustable)");
}

std::string no_panel_title(Sensor tile) {
  return std::string(kSensors[tile].tag) + kNoPanelTitleEnd;
}

void put_tile(cv::Mat& canvas, Sensor tile, const cv::Mat& grey) {
  // Only an exact 8-bit single-channel 600 x 800 image is accepted, because copyTo into a canvas
  // view of another size or type would reallocate the view and leave the canvas unchanged.
  if (grey.type() != CV_8UC1 || grey.rows != kTileRows || grey.cols != kTileCols) {
    throw Error(Message(MessageId::review_canvas_tile_format));
  }
  cv::Mat colour;
  cv::merge(std::vector<cv::Mat>{grey, grey, grey}, colour);
  // Tile m starts at column 800 m; for example, tile 2 covers columns 1600 to 2399.
  colour.copyTo(canvas(cv::Rect(kTileCols * tile_of(tile), 0, kTileCols, kTileRows)));
}

void draw_titles(cv::Mat& canvas, const std::vector<std::string>& titles) {
  for (std::size_t k = 0; k < titles.size(); ++k) {
    // A no_panel_title result is recognised by its fixed ending, whatever sensor tag comes before
    // it.
    const bool alert = titles[k] == kWaitingTitle || ends_with(titles[k], kNoPanelTitleEnd);
    const cv::Scalar colour = alert ? kWaitingColour : kTitleColour;
    cv::putText(canvas, titles[k], cv::Point(kTileCols * static_cast<int>(k), kTitleRow),
                cv::FONT_HERSHEY_COMPLEX, 1.0, colour, 1);
  }
}

void mark_fallback(cv::Mat& canvas, Sensor tile, const std::string& text) {
  constexpr int kFrame = 4;     // pixels, inside the tile
  constexpr int kTextRow = 60;  // under the title
  const int left = kTileCols * tile_of(tile);
  const cv::Rect tile_area(left, 0, kTileCols, kTileRows);
  cv::rectangle(canvas, tile_area, kWaitingColour, 2 * kFrame);
  // The text starts 2 kFrame (8) pixels in from the tile's left edge, which keeps it clear of the
  // frame.
  cv::putText(canvas, text, cv::Point(left + 2 * kFrame, kTextRow), cv::FONT_HERSHEY_SIMPLEX, 0.6,
              kWaitingColour, 1);
}

}  // namespace radcal
