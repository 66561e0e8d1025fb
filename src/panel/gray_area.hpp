#pragma once
// `get_gray_area`: the panel review windows, one per panel capture group, in which the operator
// zooms and drags the panel rectangle; the picks and the panel homographies are the result.
// The windows themselves are behind ReviewWindows, so that this file needs no toolkit.

#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "panel/panel_data.hpp"
#include "panel/panel_finder.hpp"

namespace radcal {

namespace fs = std::filesystem;

// What the review needs of a window system; the production one is OpenCV's HighGUI.
class ReviewWindows {
 public:
  // (event, x, y, flags): OpenCV event codes and flags, (x, y) in pixels of the shown image.
  using MouseHandler = std::function<void(int event, int x, int y, int flags)>;

  virtual ~ReviewWindows() = default;
  // Creates the resizable window, or reuses the one of that name; sets its size (the shown image
  // is scaled to it) and its screen position.
  virtual void open(const std::string& name, int width, int height, int x, int y) = 0;
  virtual void show(const std::string& name, const cv::Mat& image) = 0;
  // Processes window events for about `milliseconds`.
  virtual void process_events(int milliseconds) = 0;
  virtual void set_mouse_handler(const std::string& name, MouseHandler handler) = 0;
  // Processes window events, mouse handlers included, until a key is pressed; returns its code,
  // or -1 when the window was closed instead.
  virtual int wait_key() = 0;
  // Replaces the window's status line, one line of text beside the image that tells the
  // operator what the window holds and which key or drag comes next.
  virtual void set_status(const std::string& name, const std::string& text) = 0;
  virtual void close_all() = 0;
};

// Modal warnings titled "Warning".
class PanelWarnings {
 public:
  virtual ~PanelWarnings() = default;
  virtual void warn(const std::string& text) = 0;
};

inline const std::string kNoPanelSelection = "暂未选择标定板影像！";
inline const std::string kWrongPanelSelection = "未选择正确标定板！";

// `gray_area`, `select_range` and `homography_gray` of one picking: one list per panel capture
// group, one entry per sensor of the mode. The 761 nm tile never gets a homography.
struct PanelPicks {
  PanelRegions gray_area;
  PanelRegions select_range;
  PanelRegionSources region_sources;  // found by panel finding and accepted, or drawn
  PanelHomographies homography_gray;
  PanelRegistrationReports registration;  // how each homography was found
};

// `gray_imshow`: draws the titles into the canvas, then shows it in the window `name`, sized to
// the canvas / 2.5 and placed from the screen height; processes events for 30 ms.
void gray_imshow(cv::Mat& canvas, const std::vector<std::string>& titles, const std::string& name,
                 int screen_height, ReviewWindows& windows);

// Picking over the panel selection (`gray_path`, none before the panel picker ran). Returns none
// when a warning refused it (the caller keeps its earlier picks); otherwise fresh picks for every
// group. Each window opens with the panel found on every tile it can be (find_panel_in_tile, with
// `margin`) drawn and proposed as that tile's region; a key accepts the proposals, a drag
// replaces them as a pick does. A key does not end a group while a tile has no region (nothing
// found there and nothing drawn): the status line names the tiles that wait for a drag. Closing
// the window ends the group as it stands. A panel image that cannot be read or registered, or a
// group left with a drag that crossed tiles and was not kept (RegionPicks::refused), ends the
// picking with a warning naming the file (and the group, band and region) and closes the windows;
// groups finished before keep their picks, and the failing group the homographies of its tiles that
// did register. Whatever the windows throw (the operator leaving the program) passes through;
// closing the windows is then the caller's.
std::optional<PanelPicks> get_gray_area(const std::optional<std::vector<fs::path>>& gray_path,
                                        Mode mode, int screen_height, ReviewWindows& windows,
                                        PanelWarnings& warnings,
                                        double margin = kDefaultPanelMargin);

}  // namespace radcal
