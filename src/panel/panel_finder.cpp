#include "panel/panel_finder.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>

#include "capture/listing.hpp"
#include "common/cancellation.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "panel/panel_registration.hpp"
#include "panel/review_canvas.hpp"

namespace radcal {

namespace {

// Thresholds tried, evenly spaced between two percentiles of the tile: the panel is cut free of
// its surroundings at every level between its dark edge and its own level.
constexpr int kLevels = 48;
constexpr double kLowPercentile = 1.0, kHighPercentile = 99.9;
// Outline area in pixels: from a panel just big enough for a 100-pixel region to a fifth of
// the tile.
constexpr double kMinOutlinePixels = 400.0;
constexpr double kMaxOutlineShare = 0.2;
// A square seen from above, its corners softened by blur; a disc fills pi / 4 of its box.
constexpr double kMaxAspect = 1.35;    // longer over shorter side of the fitted rectangle
constexpr double kMinFill = 0.85;      // outline area over the fitted rectangle's
constexpr double kMinSolidity = 0.93;  // outline area over its convex hull's
// Interior unevenness: spread about a fitted plane (vignetting tilts a panel's counts) over the
// mean. Noise leaves a panel well under a percent; ground texture leaves several.
constexpr double kMaxUnevenness = 0.03;
constexpr double kEvenEnough = 0.01;  // no better score below this
// The edge must be darker than the panel by this share of the panel's level.
constexpr double kMinContrast = 0.15;
constexpr double kInteriorShare = 0.2;  // of the side, left out of the interior statistics
constexpr double kRingShare = 0.1;      // of the side: width of the edge ring looked at
constexpr double kWindowShare = 0.3;    // of the side: how far round a seed its edge is traced
constexpr double kEdgePercentile = 10.0;
// A second candidate scoring this share of the best one is as good as it.
constexpr double kTie = 0.9;

struct Shape {
  double area = 0;
  double side = 0;  // of the square of that area
  double aspect = 1, fill = 1, solidity = 1;
  cv::Point2d centre;
};

std::optional<Shape> square_shape(const std::vector<cv::Point>& outline, double max_area) {
  Shape s;
  s.area = cv::contourArea(outline);
  if (s.area < kMinOutlinePixels || s.area > max_area) return std::nullopt;
  const cv::RotatedRect box = cv::minAreaRect(outline);
  const double longer = std::max(box.size.width, box.size.height);
  const double shorter = std::min(box.size.width, box.size.height);
  if (shorter <= 0) return std::nullopt;
  s.aspect = longer / shorter;
  s.fill = s.area / (longer * shorter);
  std::vector<cv::Point> hull;
  cv::convexHull(outline, hull);
  s.solidity = s.area / std::max(1.0, cv::contourArea(hull));
  if (s.aspect > kMaxAspect || s.fill < kMinFill || s.solidity < kMinSolidity) return std::nullopt;
  const cv::Moments m = cv::moments(outline);
  s.centre = {m.m10 / m.m00, m.m01 / m.m00};
  s.side = std::sqrt(s.area);
  return s;
}

// Outlines of one object at different levels: about the same centre and size. A panel lying on
// a bright slab shares its centre with the slab, not its size.
bool same_place(const Shape& a, const Shape& b) {
  const double smaller = std::min(a.side, b.side);
  return cv::norm(a.centre - b.centre) < 0.25 * smaller &&
         std::max(a.side, b.side) < 1.25 * smaller;
}

double percentile_of(std::vector<float>& values, double p) {
  const auto at = values.begin() +
                  static_cast<std::ptrdiff_t>(p / 100.0 * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

std::vector<float> values_under(const cv::Mat& image, const cv::Mat& mask) {
  std::vector<float> values;
  for (int r = 0; r < image.rows; ++r) {
    const float* v = image.ptr<float>(r);
    const unsigned char* m = mask.ptr<unsigned char>(r);
    for (int c = 0; c < image.cols; ++c)
      if (m[c]) values.push_back(v[c]);
  }
  return values;
}

cv::Mat filled(const std::vector<cv::Point>& outline, cv::Size size) {
  cv::Mat mask = cv::Mat::zeros(size, CV_8U);
  cv::drawContours(mask, std::vector<std::vector<cv::Point>>{outline}, 0, 255, cv::FILLED);
  return mask;
}

cv::Mat disc(int radius) {
  return cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * radius + 1, 2 * radius + 1});
}

// Spread of the values about their best plane, over their mean.
double unevenness(const cv::Mat& image, const cv::Mat& mask) {
  std::vector<cv::Point> points;
  cv::findNonZero(mask, points);
  cv::Mat a(static_cast<int>(points.size()), 3, CV_64F), b(a.rows, 1, CV_64F);
  for (int i = 0; i < a.rows; ++i) {
    const cv::Point p = points[static_cast<std::size_t>(i)];
    a.at<double>(i, 0) = 1.0;
    a.at<double>(i, 1) = p.x;
    a.at<double>(i, 2) = p.y;
    b.at<double>(i) = image.at<float>(p);
  }
  cv::Mat plane;
  cv::solve(a, b, plane, cv::DECOMP_QR);
  const double mean = cv::mean(b)[0];
  return cv::norm(a * plane - b) / std::sqrt(static_cast<double>(a.rows)) / mean;
}

// The search on one tile: the smoothed image, where it has data, and where that data ends.
struct Tile {
  cv::Mat smooth;        // CV_32F
  cv::Mat valid;         // CV_8U
  cv::Mat near_no_data;  // CV_8U: next to a pixel without data, or at the tile's edge
  double max_area = 0;

  // Whether the outline lies wholly where there is data, not cut by the edge of it.
  bool whole(const std::vector<cv::Point>& outline) const {
    return std::none_of(outline.begin(), outline.end(),
                        [&](const cv::Point& p) { return near_no_data.at<unsigned char>(p) != 0; });
  }
};

struct Candidate {
  std::vector<cv::Point> outline;
  Shape shape;
  double score = 0;
};

// Traces the edge of a seed outline again at the level halfway between the panel and its dark
// edge, where a blurred step has its true position, and judges the result.
std::optional<Candidate> refine(const Tile& tile, const std::vector<cv::Point>& seed) {
  const double side = std::sqrt(cv::contourArea(seed));
  const cv::Mat mask = filled(seed, tile.smooth.size());
  cv::Mat interior, outer, ring;
  cv::erode(mask, interior, disc(std::max(1, static_cast<int>(kInteriorShare * side))));
  if (cv::countNonZero(interior) < 16) return std::nullopt;
  cv::dilate(mask, outer, disc(std::max(3, static_cast<int>(kRingShare * side))));
  cv::bitwise_and(outer, ~mask, ring);
  cv::bitwise_and(ring, tile.valid, ring);
  std::vector<float> ring_values = values_under(tile.smooth, ring);
  if (ring_values.empty()) return std::nullopt;
  const double level = cv::mean(tile.smooth, interior)[0];
  const double edge = percentile_of(ring_values, kEdgePercentile);
  if (!(level > 0) || (level - edge) / level < kMinContrast) return std::nullopt;

  // A window well beyond the seed; an outline that reaches its edge belongs to something larger
  // (a seed can be the brightest part of a bright strip, cut off by vignetting).
  const cv::Rect tile_rect(cv::Point(0, 0), tile.smooth.size());
  const int reach = static_cast<int>(kWindowShare * side) + 4;
  cv::Rect window = cv::boundingRect(seed);
  window = cv::Rect(window.x - reach, window.y - reach, window.width + 2 * reach,
                    window.height + 2 * reach) &
           tile_rect;
  cv::Mat binary = tile.smooth(window) > (level + edge) / 2;
  cv::bitwise_and(binary, tile.valid(window), binary);
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  cv::findContours(binary, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE, window.tl());
  // The smallest outer outline round the seed's centre: a bright surround that holds the panel
  // in a hole of its own has an outer outline round the centre as well.
  const cv::Moments m = cv::moments(seed);
  const cv::Point2f centre(static_cast<float>(m.m10 / m.m00), static_cast<float>(m.m01 / m.m00));
  const std::vector<cv::Point>* best = nullptr;
  double best_area = 0;
  for (std::size_t i = 0; i < contours.size(); ++i) {
    if (hierarchy[i][3] >= 0 || cv::pointPolygonTest(contours[i], centre, false) < 0) continue;
    const double area = cv::contourArea(contours[i]);
    if (!best || area < best_area) best = &contours[i], best_area = area;
  }
  if (!best || !tile.whole(*best)) return std::nullopt;
  const cv::Rect extent = cv::boundingRect(*best);
  if ((extent.x == window.x && window.x > 0) || (extent.y == window.y && window.y > 0) ||
      (extent.br().x == window.br().x && window.br().x < tile_rect.width) ||
      (extent.br().y == window.br().y && window.br().y < tile_rect.height))
    return std::nullopt;
  const auto shape = square_shape(*best, tile.max_area);
  if (!shape) return std::nullopt;

  cv::erode(filled(*best, tile.smooth.size()), interior,
            disc(std::max(1, static_cast<int>(kInteriorShare * shape->side))));
  if (cv::countNonZero(interior) < 16) return std::nullopt;
  const double spread = unevenness(tile.smooth, interior);
  if (spread > kMaxUnevenness) return std::nullopt;
  Candidate c{*best, *shape, 0.0};
  c.score = shape->fill / shape->aspect * std::min(1.0, kEvenEnough / std::max(spread, 1e-9));
  return c;
}

// The largest axis-aligned rectangle inside the outline that keeps `margin` of the panel's side
// from its edges.
cv::Rect inner_region(const Candidate& panel, cv::Size size, double margin) {
  cv::Mat distance, inner, chessboard;
  cv::distanceTransform(filled(panel.outline, size), distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
  // The transform counts a pixel next to the edge as 1 away; its centre lies half a pixel in.
  inner = distance > margin * panel.shape.side + 0.5;
  cv::distanceTransform(inner, chessboard, cv::DIST_C, 3);
  double largest = 0;
  cv::minMaxLoc(chessboard, nullptr, &largest);
  if (largest < 1) return {};
  // Of the centres of the largest square, the one nearest the panel's centre.
  std::vector<cv::Point> centres;
  cv::findNonZero(chessboard == largest, centres);
  const cv::Point centre = *std::min_element(
      centres.begin(), centres.end(), [&](const cv::Point& a, const cv::Point& b) {
        return cv::norm(cv::Point2d(a) - panel.shape.centre) <
               cv::norm(cv::Point2d(b) - panel.shape.centre);
      });
  const int half = static_cast<int>(largest) - 1;
  cv::Rect r(centre.x - half, centre.y - half, 2 * half + 1, 2 * half + 1);
  // Grow each side while the next row or column lies inside too: a panel seen slightly
  // obliquely holds a little more than a square.
  const auto inside = [&](const cv::Rect& strip) {
    return (strip & cv::Rect(cv::Point(0, 0), size)) == strip &&
           cv::countNonZero(inner(strip)) == strip.area();
  };
  for (bool grown = true; grown;) {
    grown = false;
    if (inside({r.x - 1, r.y, 1, r.height})) r.x -= 1, r.width += 1, grown = true;
    if (inside({r.x + r.width, r.y, 1, r.height})) r.width += 1, grown = true;
    if (inside({r.x, r.y - 1, r.width, 1})) r.y -= 1, r.height += 1, grown = true;
    if (inside({r.x, r.y + r.height, r.width, 1})) r.height += 1, grown = true;
  }
  return r;
}

FoundPanel found(const Candidate& c, cv::Size size, double margin) {
  return {c.outline, inner_region(c, size, margin)};
}

// The composite point at the panel's centre, "(column, row)".
std::string centre_text(const FoundPanel& p, int tile) {
  const cv::Moments m = cv::moments(p.outline);
  return "(" + std::to_string(static_cast<int>(m.m10 / m.m00) + kTileWidth * tile) + ", " +
         std::to_string(static_cast<int>(m.m01 / m.m00)) + ")";
}

static_assert(kMinPanelRegionPixels == 100, "the refusal's text gives the least region as 100");

// The refusal of one tile, naming its band image, panel group (from 1) and band.
Error refusal(const TileSearchResult& search, std::size_t group, int tile, const fs::path& file) {
  const auto message = [&](MessageId id, std::string detail) {
    return Error(Message(id, file, std::move(detail), band_tag(file), static_cast<int>(group) + 1));
  };
  switch (search.outcome) {
    case PanelSearch::kTwoCandidates:
      return message(MessageId::panel_two_candidates,
                     centre_text(search.panel, tile) + ", " + centre_text(search.second, tile));
    case PanelSearch::kRegionTooSmall:
      return message(MessageId::panel_region_too_small, std::to_string(search.panel.region.area()));
    case PanelSearch::kNoPanel:
    case PanelSearch::kFound:
      break;
  }
  return message(MessageId::panel_not_found, {});
}

}  // namespace

TileSearchResult find_panel_in_tile(const cv::Mat& image, double margin) {
  CV_Assert(image.channels() == 1 && !image.empty());
  Tile tile;
  cv::Mat values;
  image.convertTo(values, CV_32F);
  cv::GaussianBlur(values, tile.smooth, cv::Size(5, 5), 1.0);
  // Warping leaves exactly 0 where a band has no data; a demosaiced plane may hold a stray 0 (or
  // overshoot below it) anywhere, which is data. Two pixels in from the end of the data, where
  // warping blends in the zero border.
  cv::Mat no_data = values == 0;
  cv::morphologyEx(no_data, no_data, cv::MORPH_OPEN, cv::Mat::ones(5, 5, CV_8U));
  cv::dilate(no_data, no_data, cv::Mat(), cv::Point(-1, -1), 2);
  cv::Mat edge(image.size(), CV_8U, cv::Scalar(255));
  edge(cv::Rect(2, 2, image.cols - 4, image.rows - 4)).setTo(0);
  tile.valid = ~(no_data | edge);
  cv::dilate(~tile.valid, tile.near_no_data, cv::Mat());
  tile.max_area = kMaxOutlineShare * image.rows * image.cols;

  std::vector<float> data = values_under(tile.smooth, tile.valid);
  if (data.size() < static_cast<std::size_t>(kMinOutlinePixels)) return {};
  const double low = percentile_of(data, kLowPercentile);
  const double high = percentile_of(data, kHighPercentile);
  if (!(high > low)) return {};

  // Seeds: square outlines at any level, grouped by place across the levels.
  std::vector<std::vector<std::vector<cv::Point>>> places;
  std::vector<Shape> place_shapes;
  for (int k = 1; k <= kLevels; ++k) {
    cv::Mat binary = tile.smooth > low + (high - low) * k / (kLevels + 1);
    cv::bitwise_and(binary, tile.valid, binary);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(binary, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE);
    for (std::size_t i = 0; i < contours.size(); ++i) {
      if (hierarchy[i][3] >= 0) continue;  // a hole
      const auto shape = square_shape(contours[i], tile.max_area);
      if (!shape || !tile.whole(contours[i])) continue;
      std::size_t p = 0;
      while (p < places.size() && !same_place(place_shapes[p], *shape)) ++p;
      if (p == places.size()) places.emplace_back(), place_shapes.push_back(*shape);
      places[p].push_back(std::move(contours[i]));
    }
  }

  // Each place judged once, from its outline at the middle of the levels it persists over.
  std::vector<Candidate> candidates;
  for (const auto& outlines : places) {
    auto c = refine(tile, outlines[outlines.size() / 2]);
    if (!c) continue;
    // Two seeds may refine to the same outline.
    const bool seen = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& o) {
      return same_place(o.shape, c->shape);
    });
    if (!seen) candidates.push_back(std::move(*c));
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.score > b.score; });

  TileSearchResult result;
  if (candidates.empty()) return result;
  result.panel = found(candidates[0], image.size(), margin);
  if (candidates.size() > 1 && candidates[1].score >= kTie * candidates[0].score) {
    result.outcome = PanelSearch::kTwoCandidates;
    result.second = found(candidates[1], image.size(), margin);
    return result;
  }
  result.outcome = result.panel.region.area() < kMinPanelRegionPixels ? PanelSearch::kRegionTooSmall
                                                                      : PanelSearch::kFound;
  return result;
}

PanelRect region_rect(const cv::Rect& region, int tile) {
  const int offset = kTileWidth * tile;
  return {region.x + region.width + offset, region.y + region.height, region.x + offset, region.y};
}

AutoPanelPicks find_panel_regions(const std::vector<CaptureGroup>& panel_groups, double margin) {
  if (!(margin >= 0.0 && margin < 0.5)) throw Error(Message(MessageId::panel_margin_invalid));
  AutoPanelPicks picks;
  for (std::size_t g = 0; g < panel_groups.size(); ++g) {
    const CaptureGroup& group = panel_groups[g];
    const auto tiles_n = static_cast<std::size_t>(sensor_count(group.mode));
    const fs::path& reference_file = group.file(kReferenceSensor);
    const cv::Mat reference = read_raw_panel_image(reference_file);
    if (reference.rows != kTileRows || reference.cols != kTileCols) {
      throw Error(Message(MessageId::panel_reference_wrong_size, reference_file,
                          std::to_string(reference.cols) + " x " + std::to_string(reference.rows)));
    }
    auto& regions = picks.gray_area.emplace_back();
    auto& homographies = picks.homography_gray.emplace_back(tiles_n);
    auto& registration = picks.registration.emplace_back(tiles_n);
    auto& panels = picks.panels.emplace_back();
    picks.region_sources.emplace_back(tiles_n, RegionSource::found);
    // The composite's tiles: the reference itself, the other bands registered in parallel as the
    // review window does (the reference's features detected once); a failure is reported for the
    // first failing tile in band order, whatever order the tiles finish in.
    std::vector<cv::Mat> tiles(tiles_n);
    tiles[sensor_offset(kReferenceSensor)] = reference;
    {
      PanelGroupRegistration registering(reference, group);
      std::optional<PanelGroupRegistration::Finished> failed;
      while (!registering.all_handed_out()) {
        auto done = registering.next_finished(std::chrono::hours(1));
        if (!done) continue;
        if (done->failure) {
          if (!failed || done->tile < failed->tile) failed = std::move(done);
          continue;
        }
        const std::size_t t = sensor_offset(done->tile);
        homographies[t] = done->result->homography;
        registration[t] = done->result->report;
        tiles[t] = done->result->aligned;
      }
      if (failed) std::rethrow_exception(failed->failure);
    }
    for (Sensor sensor : mode_sensors(group.mode)) {
      throw_if_cancelled();  // between the searches, as between registrations
      const fs::path& file = group.file(sensor);
      const int k = tile_of(sensor);
      const TileSearchResult search = find_panel_in_tile(tiles[sensor_offset(sensor)], margin);
      if (search.outcome != PanelSearch::kFound) throw refusal(search, g, k, file);
      regions.push_back(region_rect(search.panel.region, k));
      panels.push_back(search.panel);
    }
  }
  return picks;
}

}  // namespace radcal
