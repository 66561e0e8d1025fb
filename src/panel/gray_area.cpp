#include "panel/gray_area.hpp"

#include <utility>

#include "capture/listing.hpp"
#include "common/error.hpp"
#include "panel/contrast_stretch.hpp"
#include "panel/panel_registration.hpp"
#include "panel/region_picking.hpp"
#include "panel/review_canvas.hpp"

namespace radcal {

namespace {

constexpr double kWindowShrink = 2.5;  // the canvas is shown at 1 / 2.5 of its size
constexpr int kShowEventsMs = 30;

void check_reference_size(const cv::Mat& raw, const fs::path& file) {
  if (raw.rows != kTileRows || raw.cols != kTileCols) {
    throw Error(file, "is " + std::to_string(raw.cols) + " x " + std::to_string(raw.rows) +
                          " pixels; a 761 nm panel image is 800 x 600");
  }
}

// One group: its window, from the first tile shown to the key that ends it.
void pick_group(const std::vector<fs::path>& group, int g, int channel_num, int screen_height,
                ReviewWindows& windows, PanelPicks& picks, RegionPicks& regions) {
  cv::Mat canvas = make_review_canvas(channel_num);
  std::vector<std::string> titles = waiting_titles(channel_num);

  check_capture_group(group, channel_num, "panel capture group");
  const fs::path& reference_file = group[kReferenceTile];
  const cv::Mat reference = read_raw_panel_image(reference_file);
  check_reference_size(reference, reference_file);
  put_tile(canvas, kReferenceTile, contrast_stretch(reference));
  titles[kReferenceTile] = tile_title(kReferenceTile);
  gray_imshow(canvas, titles, capture_prefix(reference_file), screen_height, windows);

  for (int k = 0; k < channel_num; ++k) {
    if (k == kReferenceTile) continue;
    const fs::path& file = group[static_cast<std::size_t>(k)];
    const PanelTileRegistration r = register_panel_tile(reference, file, k);
    picks.homography_gray[static_cast<std::size_t>(g)][static_cast<std::size_t>(k)] = r.homography;
    picks.registration[static_cast<std::size_t>(g)][static_cast<std::size_t>(k)] = r.report;
    put_tile(canvas, k, contrast_stretch(r.aligned));
    if (!r.report.estimated()) {
      mark_fallback(canvas, k,
                    std::string("fallback ") + kPanelFallbackName + ": " +
                        outcome_name(r.report.outcome) + ", " +
                        std::to_string(r.report.counts.inliers) + " inliers");
    }
    titles[static_cast<std::size_t>(k)] = tile_title(k);
    gray_imshow(canvas, titles, capture_prefix(file), screen_height, windows);
  }

  const std::string name = capture_prefix(group.front());
  ViewState view = make_view_state(canvas, name, g * channel_num, channel_num);
  windows.set_mouse_handler(name, [&](int event, int x, int y, int flags) {
    for (const cv::Mat& shown : on_mouse(event, x, y, flags, view, regions)) {
      windows.show(name, shown);
    }
  });
  windows.wait_key();
  windows.set_mouse_handler(name, nullptr);
  windows.close_all();
}

}  // namespace

void gray_imshow(cv::Mat& canvas, const std::vector<std::string>& titles, const std::string& name,
                 int screen_height, ReviewWindows& windows) {
  draw_titles(canvas, titles);
  const int width = static_cast<int>(canvas.cols / kWindowShrink);
  const int height = static_cast<int>(canvas.rows / kWindowShrink);
  // Both coordinates come from the screen height.
  const int x = static_cast<int>(screen_height / 2.0 - canvas.rows / kWindowShrink);
  const int y = static_cast<int>(screen_height / 3.0);
  windows.open(name, width, height, x, y);
  windows.show(name, canvas);
  windows.process_events(kShowEventsMs);
}

std::optional<PanelPicks> get_gray_area(const std::optional<std::vector<fs::path>>& gray_path,
                                        int channel_num, int screen_height, ReviewWindows& windows,
                                        PanelWarnings& warnings) {
  if (!gray_path) {
    warnings.warn(kNoPanelSelection);
    return std::nullopt;
  }
  if (channel_num <= 0 || gray_path->size() % static_cast<std::size_t>(channel_num) != 0) {
    warnings.warn(kWrongPanelSelection);
    return std::nullopt;
  }

  const int groups = static_cast<int>(gray_path->size()) / channel_num;
  RegionPicks regions = make_region_picks(groups, channel_num);
  PanelPicks picks;
  picks.homography_gray.assign(
      static_cast<std::size_t>(groups),
      std::vector<std::optional<Homography>>(static_cast<std::size_t>(channel_num)));
  picks.registration.assign(
      static_cast<std::size_t>(groups),
      std::vector<std::optional<RegistrationReport>>(static_cast<std::size_t>(channel_num)));

  try {
    for (int g = 0; g < groups; ++g) {
      const auto first = gray_path->begin() + g * channel_num;
      pick_group(std::vector<fs::path>(first, first + channel_num), g, channel_num, screen_height,
                 windows, picks, regions);
    }
  } catch (const Error& e) {
    windows.close_all();
    warnings.warn(e.what());
  } catch (const cv::Exception& e) {
    windows.close_all();
    warnings.warn(std::string("panel review: ") + e.what());
  }
  picks.gray_area = std::move(regions.gray_area);
  picks.select_range = std::move(regions.select_range);
  return picks;
}

}  // namespace radcal
