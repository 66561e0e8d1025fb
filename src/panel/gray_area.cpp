#include "panel/gray_area.hpp"

#include <chrono>
#include <future>
#include <utility>

#include "capture/capture_group.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "panel/contrast_stretch.hpp"
#include "panel/panel_registration.hpp"
#include "panel/region_picking.hpp"
#include "panel/review_canvas.hpp"

namespace radcal {

namespace {

constexpr double kWindowShrink = 2.5;  // the canvas is shown at 1 / 2.5 of its size
constexpr int kShowEventsMs = 30;
// While tiles are being registered the window's events are handled in slices this long, between
// looks for a finished tile.
constexpr int kPollEventsMs = 20;
constexpr std::chrono::milliseconds kPollTileWait(5);

void check_reference_size(const cv::Mat& raw, const fs::path& file) {
  if (raw.rows != kTileRows || raw.cols != kTileCols) {
    throw Error(Message{MessageId::panel_reference_wrong_size, file,
                        std::to_string(raw.cols) + " x " + std::to_string(raw.rows)});
  }
}

// "750nm、778nm": the bands of the given tiles, for a status line.
std::string bands_text(const std::vector<int>& tiles) {
  std::string text;
  for (const int k : tiles) {
    if (!text.empty()) text += "、";
    text += kSensors[sensor_of_tile(k)].tag;
  }
  return text;
}

// What the window of `view` holds and what it waits for.
std::string review_status(const ViewState& view, const RegionPicks& regions) {
  const std::vector<int> missing = tiles_without_region(view, regions);
  if (!missing.empty()) {
    return message_text(
        Message(MessageId::review_status_needs_drag, {}, view.window_name, bands_text(missing)));
  }
  std::vector<int> drawn;
  const auto& sources = regions.source.at(static_cast<std::size_t>(view.group()));
  for (int m = 0; m < view.tiles; ++m)
    if (sources[static_cast<std::size_t>(m)] == RegionSource::drawn) drawn.push_back(m);
  if (drawn.empty()) {
    return message_text(Message(MessageId::review_status_found, {}, view.window_name));
  }
  return message_text(
      Message(MessageId::review_status_ready, {}, view.window_name, bands_text(drawn)));
}

// One group: its window, from the first tile shown to the key that ends it. The tiles are
// registered in parallel and each is shown as soon as it is ready; until then it keeps its
// "waiting..." title. Each tile is searched for the panel as it is shown, so a tile where none
// is seen says so in its title at once. A failing tile ends the group once the others have
// finished, so that what they found is stored whatever order they finish in.
void pick_group(const CaptureGroup& panel_group, int g, int screen_height, double margin,
                ReviewWindows& windows, PanelPicks& picks, RegionPicks& regions) {
  const int tiles = sensor_count(panel_group.mode);
  cv::Mat canvas = make_review_canvas(tiles);
  std::vector<std::string> titles = waiting_titles(tiles);
  std::vector<std::optional<FoundPanel>> found(static_cast<std::size_t>(tiles));
  // A search takes about a tenth of a second of a core (bench/panel_finder_bench.cpp): long
  // enough to stall the window, so it runs beside the window's events.
  const auto search = [&](Sensor sensor, const cv::Mat& image) {
    auto searching = std::async(std::launch::async,
                                [&image, margin] { return find_panel_in_tile(image, margin); });
    while (searching.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      windows.process_events(kPollEventsMs);
    }
    const TileSearchResult result = searching.get();
    const std::size_t t = sensor_offset(sensor);
    if (result.outcome == PanelSearch::kFound) found[t] = result.panel;
    titles[t] = found[t] ? tile_title(sensor) : no_panel_title(sensor);
  };

  const fs::path& reference_file = panel_group.file(kReferenceSensor);
  const cv::Mat reference = read_raw_panel_image(reference_file);
  check_reference_size(reference, reference_file);
  PanelGroupRegistration registration(reference, panel_group);
  put_tile(canvas, kReferenceSensor, contrast_stretch(reference));
  search(kReferenceSensor, reference);
  gray_imshow(canvas, titles, panel_group.prefix, screen_height, windows);

  std::optional<PanelGroupRegistration::Finished> failed;
  while (!registration.all_handed_out()) {
    auto done = registration.next_finished(kPollTileWait);
    if (!done) {
      windows.process_events(kPollEventsMs);
      continue;
    }
    const Sensor k = done->tile;
    if (done->failure) {
      if (!failed || k < failed->tile) failed = std::move(done);
      continue;
    }
    picks.homography_gray[static_cast<std::size_t>(g)][sensor_offset(k)] = done->result->homography;
    put_tile(canvas, k, contrast_stretch(done->result->aligned));
    const RegistrationReport& report = done->result->report;
    picks.registration[static_cast<std::size_t>(g)][sensor_offset(k)] = report;
    if (!report.estimated()) {
      mark_fallback(canvas, k,
                    std::string("fallback ") + kPanelFallbackName + ": " +
                        outcome_name(report.outcome) + ", " +
                        std::to_string(report.counts.inliers) + " inliers");
    }
    search(k, done->result->aligned);
    gray_imshow(canvas, titles, panel_group.prefix, screen_height, windows);
  }
  if (failed) std::rethrow_exception(failed->failure);

  const std::string& name = panel_group.prefix;
  ViewState view = make_view_state(canvas, name, g * tiles, tiles);
  for (Sensor k : mode_sensors(panel_group.mode)) {
    if (const auto& panel = found[sensor_offset(k)])
      propose_region(view, regions, tile_of(k), *panel);
  }
  if (view.marked.data != canvas.data) windows.show(name, view.marked);
  std::string status = review_status(view, regions);
  windows.set_status(name, status);
  windows.set_mouse_handler(name, [&](int event, int x, int y, int flags) {
    for (const cv::Mat& shown : on_mouse(event, x, y, flags, view, regions)) {
      windows.show(name, shown);
    }
    if (std::string now = review_status(view, regions); now != status) {
      status = std::move(now);
      windows.set_status(name, status);
    }
  });
  // A key accepts what the tiles hold, but not while one of them holds nothing.
  while (windows.wait_key() >= 0) {
    const std::vector<int> missing = tiles_without_region(view, regions);
    if (missing.empty()) break;
    status =
        message_text(Message(MessageId::review_status_key_refused, {}, name, bands_text(missing)));
    windows.set_status(name, status);
  }
  windows.set_mouse_handler(name, nullptr);
  windows.close_all();
  if (regions.refused && regions.refused->group == g) {
    const int tile = regions.refused->tile;
    const Sensor sensor = sensor_of_tile(tile);
    throw Error(Message(MessageId::panel_region_outside_tile, panel_group.file(sensor),
                        region_and_tile_text(regions.refused->region, tile),
                        std::string(kSensors[sensor].tag), g + 1));
  }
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
                                        Mode mode, int screen_height, ReviewWindows& windows,
                                        PanelWarnings& warnings, double margin) {
  if (!gray_path) {
    warnings.warn(kNoPanelSelection);
    return std::nullopt;
  }
  const int tiles = sensor_count(mode);
  if (gray_path->size() % static_cast<std::size_t>(tiles) != 0) {
    warnings.warn(kWrongPanelSelection);
    return std::nullopt;
  }

  const int groups = static_cast<int>(gray_path->size()) / tiles;
  RegionPicks regions = make_region_picks(groups, tiles);
  PanelPicks picks;
  picks.homography_gray.assign(
      static_cast<std::size_t>(groups),
      std::vector<std::optional<Homography>>(static_cast<std::size_t>(tiles)));
  picks.registration.assign(
      static_cast<std::size_t>(groups),
      std::vector<std::optional<RegistrationReport>>(static_cast<std::size_t>(tiles)));

  try {
    // Every group is checked before its first window opens; the windows read pixels only.
    const std::vector<CaptureGroup> panel_groups = panel_groups_to_review(*gray_path, mode);
    for (int g = 0; g < groups; ++g) {
      pick_group(panel_groups[static_cast<std::size_t>(g)], g, screen_height, margin, windows,
                 picks, regions);
    }
  } catch (const Error& e) {
    windows.close_all();
    warnings.warn(e.what());
  } catch (const cv::Exception& e) {
    windows.close_all();
    warnings.warn(message_text(Message{MessageId::panel_review_failed, {}, e.what()}));
  }
  picks.gray_area = std::move(regions.gray_area);
  picks.select_range = std::move(regions.select_range);
  picks.region_sources = std::move(regions.source);
  return picks;
}

}  // namespace radcal
