/*
 * Simulates a multispectral survey end to end. It validates the options, builds the rig and flight
 * plan, and computes each sensor's optics in parallel. It rasterises one ground scene covering
 * every flight footprint, then renders and writes each exposure's capture files together with
 * per-frame truth reflectance and SIF maps on the 761 nm frame. Panel groups are rendered
 * afterwards on a finer ground of the same seed with the panel scene laid on it. A grey-panel
 * image, the flatfield, panel-regions.json and truth.json complete the output. Writer holds shared
 * read-only references and is used from two threads at once, and capture indices key both the
 * noise streams and the UUIDs.
 */
#include "sim/simulator.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <numbers>
#include <opencv2/imgcodecs.hpp>
#include <thread>
#include <vector>

#include "common/decimal_text.hpp"
#include "common/error.hpp"
#include "common/pending_file.hpp"
#include "sim/capture_writer.hpp"
#include "sim/flight.hpp"
#include "sim/panel_scene.hpp"
#include "sim/random.hpp"
#include "sim/render.hpp"
#include "sim/rig.hpp"
#include "sim/scene.hpp"

namespace radcal::sim {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr double kFlightCell = 0.1;   // m, ground grid under the flight (761 nm sees 0.12 m)
constexpr double kPanelCell = 0.025;  // m, ground grid around the panel (hovering at 30 m)
// Upper bound on the number of cells in a rasterised ground grid; ground_for coarsens the cell
// size to respect it.
constexpr double kMaxGroundCells = 6e6;
constexpr double kGreyReflectance = 0.5;
constexpr const char* kDate = "2024-06-21";
// The 761 nm sensor's slot in the rig's and an exposure's per-sensor arrays.
constexpr int kReferenceSlot = static_cast<int>(sensor_offset(kReferenceSensor));

// Zero-pads the sequence to at least four digits, so sequence 7 gives "KV730_0007" and 12345 gives
// "KV730_12345"; long names append kDate in parentheses.
std::string file_prefix(int sequence, bool long_names) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "KV730_%04d", sequence);
  std::string prefix = buffer;
  if (long_names) prefix += std::string("_(") + kDate + ")";
  return prefix;
}

// For example, sequence 7 with short names and tag "761" gives "KV730_0007_761.tif".
std::string file_name(int sequence, bool long_names, const std::string& tag) {
  return file_prefix(sequence, long_names) + "_" + tag + ".tif";
}

// EXIF wants colons in the date as well as the time; the seconds are truncated, so 12.9 s is
// written as 12.
std::string exif_date_time(const UtcTime& t) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d:%02d:%02d %02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, static_cast<int>(t.second));
  return buffer;
}

// Splits a non-negative angle into whole degrees, whole minutes and seconds kept to 1/10000. For
// example, 47.123456 gives d = 47 and minutes 7.40736, so m = 7 and s = 24.4416, stored as
// 244416/10000.
std::array<Rational, 3> dms(double degrees) {
  const double d = std::floor(degrees);
  const double m = std::floor((degrees - d) * 60.0);
  const double s = ((degrees - d) * 60.0 - m) * 60.0;
  return {Rational{static_cast<std::int64_t>(d), 1}, Rational{static_cast<std::int64_t>(m), 1},
          Rational{static_cast<std::int64_t>(std::llround(s * 10000.0)), 10000}};
}

// Bounds come from the footprints of the given exposures with a margin of 3.0, which is why the
// optics must already exist when this runs.
GroundScene ground_for(std::uint64_t seed, const Rig& rig, const std::vector<SensorOptics>& optics,
                       const std::vector<const Exposure*>& exposures, double cell) {
  const GroundBounds bounds = footprint_bounds(rig, optics, exposures, 3.0);
  // For 1 km² of ground (1e6 m²), the cell becomes at least sqrt(1e6 / 6e6) ≈ 0.41 m, which keeps
  // the grid near 6e6 cells.
  const double area = (bounds.north_max - bounds.north_min) * (bounds.east_max - bounds.east_min);
  // A long flight gets a coarser grid rather than an unbounded one.
  cell = std::max(cell, std::sqrt(area / kMaxGroundCells));
  return make_ground_scene(seed, bounds, cell);
}

// Holds references only, so the options, rig, plan and optics must outlive it; its methods are
// const because simulate_flight calls write_group from two threads.
struct Writer {
  const SimulateOptions& options;
  const Rig& rig;
  const FlightPlan& plan;
  const std::vector<SensorOptics>& optics;
  NoiseModel noise;

  // Builds the XMP text fields for sensor slot s. The UUID is 16 hex digits of mix_key(seed,
  // capture_index) followed by the sequence in at least four hex digits. TIMESTAMP_MS is the time
  // of day in milliseconds.
  XmpValues xmp_values(int s, const Exposure& e, int capture_index) const {
    const SimulatedSensor& sensor = rig.sensors[s];
    const double altitude = plan.ground_altitude_m + e.height;
    XmpValues v;
    {
      char iso[32];
      std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02dZ", e.time.year, e.time.month,
                    e.time.day, e.time.hour, e.time.minute, static_cast<int>(e.time.second));
      v["CREATE_DATE"] = iso;
    }
    v["BAND_NAME"] = sensor.tag;
    v["CAPTURE_ID"] = file_prefix(e.sequence, false);
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "%016llx%04x",
                  static_cast<unsigned long long>(mix_key(options.seed, capture_index)),
                  static_cast<unsigned>(e.sequence));
    v["CAPTURE_UUID"] = uuid;
    v["RIG_CAMERA_INDEX"] = std::to_string(s);
    v["SENSOR_MODEL"] = model_for_band(sensor.tag);
    v["IMAGE_WIDTH"] = std::to_string(sensor.cols);
    v["IMAGE_HEIGHT"] = std::to_string(sensor.rows);
    v["FLIGHT_ID"] = "SIM" + std::to_string(options.seed);
    v["TIMESTAMP_MS"] =
        fixed_decimal((e.time.hour * 3600.0 + e.time.minute * 60.0 + e.time.second) * 1000.0, 0);
    v["SERIAL"] = sensor.serial;
    v["STD"] = options.std_value;
    v["STD_EXPOSURE_TIME_S"] = "0.002";
    v["STD_GAIN"] = "1";
    v["EXPOSURE_TIME_S"] = e.exposure_text[s];
    v["GAIN"] = e.gain_text[s];
    v["RADIOMETRIC_CALIBRATION"] = sensor.radiometric_calibration_text;
    v["VIGNETTING_CENTER"] = sensor.vignetting_center_text;
    v["VIGNETTING_POLYNOMIAL"] = sensor.vignetting_poly_text;
    v["FOCAL_LENGTH_MM"] = sensor.focal_text;
    v["PRINCIPAL_POINT_MM"] = sensor.principal_point_text;
    v["PERSPECTIVE_DISTORTION"] = sensor.distortion_text;
    v["PIXEL_PITCH_MM"] = significant_decimal(sensor.pixel_pitch_mm, 6);
    // Wraps yaw into a track angle, so a yaw of -90 gives 270.00 and a yaw of 10 stays at 10.00.
    v["GPS_TRACK_DEG"] = fixed_decimal(std::fmod(e.yaw + 360.0, 360.0), 2);
    v["FLIGHT_YAW"] = fixed_decimal(e.yaw, 2);
    v["FLIGHT_PITCH"] = fixed_decimal(e.pitch, 2);
    v["FLIGHT_ROLL"] = fixed_decimal(e.roll, 2);
    v["DLS_SOLAR_ELEVATION"] = fixed_decimal(e.sun.elevation_deg, 4);
    v["DLS_SOLAR_AZIMUTH"] = fixed_decimal(e.sun.azimuth_deg, 4);
    // The clamp keeps a cosine that rounding pushed just past ±1 from turning acos into NaN.
    v["DLS_OFF_NADIR_ANGLE"] = fixed_decimal(
        std::acos(std::clamp(e.sensor_sun_cos, -1.0, 1.0)) * 180.0 / std::numbers::pi, 4);
    // A multi-band sensor lists every band it carries as "name:value" pairs joined by commas.
    if (sensor.kind == SensorKind::kSingleBand) {
      v["DLS_RAW_MEASUREMENT"] = e.dls_text[sensor.bands[0]];
    } else {
      std::string list;
      for (int band : sensor.bands) {
        if (!list.empty()) list += ',';
        list += band_name(band) + ":" + e.dls_text[band];
      }
      v["DLS_RAW_MEASUREMENT"] = list;
    }
    v["DLS_GAIN"] = "1";
    v["DLS_YAW"] = fixed_decimal(e.dls_yaw, 2);
    v["DLS_PITCH"] = fixed_decimal(e.dls_pitch, 2);
    v["DLS_ROLL"] = fixed_decimal(e.dls_roll, 2);
    v["ABSOLUTE_ALTITUDE_M"] = fixed_decimal(altitude, 2);
    v["RELATIVE_ALTITUDE_M"] = fixed_decimal(e.height, 2);
    v["ISO_SPEED"] = fixed_decimal(100.0 * e.gain[s], 0);
    return v;
  }

  // Wraps rendered counts with their EXIF values. The exposure is stored in microseconds, so 0.002
  // s becomes 2000/1000000; ISO is 100 × gain, and focal length and altitude are stored in
  // hundredths.
  CaptureFile capture(int s, const Exposure& e, cv::Mat counts, int capture_index) const {
    const SimulatedSensor& sensor = rig.sensors[s];
    CaptureFile file;
    file.counts = std::move(counts);
    file.model = model_for_band(sensor.tag);
    file.date_time = exif_date_time(e.time);
    file.xmp_packet = fill_xmp_template(xmp_values(s, e, capture_index), sensor.tag);
    file.black_level = static_cast<std::uint32_t>(sensor.black_level);
    file.exposure_time = Rational{std::llround(e.exposure_s[s] * 1e6), 1000000};
    file.iso_speed = static_cast<std::uint32_t>(std::lround(100.0 * e.gain[s]));
    file.focal_length = Rational{std::llround(sensor.focal_mm * 100.0), 100};
    GpsTags gps;
    gps.latitude = dms(e.latitude);
    gps.longitude = dms(e.longitude);
    gps.altitude = Rational{std::llround((plan.ground_altitude_m + e.height) * 100.0), 100};
    file.gps = gps;
    return file;
  }

  // Renders and writes the files of one exposure; returns the paths written.
  std::vector<fs::path> write_group(const fs::path& folder, const GroundScene& scene,
                                    const Exposure& e, int capture_index) const {
    std::vector<fs::path> written;
    for (int s = 0; s < sensor_count(options.mode); ++s) {
      // The key depends only on seed, capture index and sensor slot, so each file's noise does not
      // depend on which thread renders it or in what order.
      const std::uint64_t key = mix_key(mix_key(options.seed, capture_index), s);
      cv::Mat counts =
          render_counts(rig.sensors[s], s, optics[s], scene, e, noise, key, options.sif_shape);
      const fs::path path = folder / file_name(e.sequence, options.long_names, rig.sensors[s].tag);
      write_capture_file(path, capture(s, e, std::move(counts), capture_index));
      written.push_back(path);
    }
    return written;
  }
};

// Row-major nested arrays, one inner array per matrix row.
json matrix_json(const cv::Matx33d& m) {
  return json::array(
      {{m(0, 0), m(0, 1), m(0, 2)}, {m(1, 0), m(1, 1), m(1, 2)}, {m(2, 0), m(2, 1), m(2, 2)}});
}

// The mode's bands are the first of the acquisition order.
json band_values(const std::array<double, kBandCount>& values, Mode mode) {
  // Keys are the wavelengths as text, and only the mode's leading bands are included.
  json j = json::object();
  for (int b = 0; b < band_count(mode); ++b) j[std::to_string(wavelength_nm(b))] = values[b];
  return j;
}

json acquisition_list(const std::array<double, kBandCount>& values, Mode mode) {
  json j = json::array();
  for (int b = 0; b < band_count(mode); ++b) j.push_back(values[b]);
  return j;
}

void write_text(const fs::path& path, const std::string& content) {
  write_whole_file(path, content);
}

// Expects a 600×800 float flatfield. It writes 601 rows of 800 floats, with row 0 left at 1.0, and
// emits every float's bytes low byte first whatever the host's byte order.
void write_flatfield(const fs::path& path, const cv::Mat& flatfield) {
  std::vector<float> values(601 * 800, 1.0f);  // row 0 is dropped by readers
  for (int r = 0; r < 600; ++r)
    for (int c = 0; c < 800; ++c) values[(r + 1) * 800 + c] = flatfield.at<float>(r, c);
  std::string bytes(values.size() * 4, '\0');
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t bits = std::bit_cast<std::uint32_t>(values[i]);
    for (int k = 0; k < 4; ++k) bytes[i * 4 + k] = static_cast<char>((bits >> (8 * k)) & 0xFF);
  }
  write_text(path, bytes);
}

// A single page goes through imwrite and several through imwritemulti; the PendingFile is
// committed only after the write reports success.
void write_float_pages(const fs::path& path, const std::vector<cv::Mat>& pages) {
  PendingFile file(path);
  const bool ok = pages.size() == 1 ? cv::imwrite(file.path().string(), pages[0])
                                    : cv::imwritemulti(file.path().string(), pages);
  if (!ok) throw Error(path, "cannot be written");
  file.commit();
}

// The largest axis-aligned square, centred on the panel's image, that stays inside the panel
// shrunk by a margin, as [x_min, y_min, x_max, y_max] on the undistorted 761 nm frame.
std::array<int, 4> panel_rectangle(const SimulatedSensor& reference, const SensorOptics& optics,
                                   const PanelPlacement& panel, const Exposure& e) {
  // Inverts the ground-from-pixel ray mapping, so a homogeneous (north, east, 1) lands on
  // undistorted 761 nm pixel coordinates after division by the third component.
  const cv::Matx33d to_pixel =
      optics.undistorted_camera * ray_to_ground(camera_pose(reference, e)).inv();
  constexpr double kKept = 0.8;  // of the panel's side
  std::array<cv::Point2d, 4> corners;
  cv::Point2d centre(0, 0);
  for (int k = 0; k < 4; ++k) {
    // Each corner is pulled to 80% of its distance from the panel centre before projection, which
    // shrinks the panel by the margin.
    const GroundPoint corner = panel.corners()[static_cast<std::size_t>(k)];
    const cv::Vec3d p =
        to_pixel * cv::Vec3d(panel.centre.north + kKept * (corner.north - panel.centre.north),
                             panel.centre.east + kKept * (corner.east - panel.centre.east), 1.0);
    corners[k] = {p[0] / p[2], p[1] / p[2]};
    // The centre is the mean of the four projected corners.
    centre += corners[k] * 0.25;
  }
  double inner = 1e30;
  for (int k = 0; k < 4; ++k) {
    const cv::Point2d a = corners[k], b = corners[(k + 1) % 4];
    const cv::Point2d d = b - a;
    // Perpendicular distance from the centre to the edge's line, computed as the cross product
    // divided by the edge length; inner keeps the smallest of the four.
    const double distance =
        std::abs(d.x * (centre.y - a.y) - d.y * (centre.x - a.x)) / std::hypot(d.x, d.y);
    inner = std::min(inner, distance);
  }
  // A circle of radius inner about the centre reaches no edge line, and the square inscribed in it
  // has half-side inner/√2. For example, inner = 20 px at (400, 300) gives h ≈ 14.14 and, after
  // ceil and floor, [386, 286, 414, 314].
  const double h = inner / std::sqrt(2.0);
  return {static_cast<int>(std::ceil(centre.x - h)), static_cast<int>(std::ceil(centre.y - h)),
          static_cast<int>(std::floor(centre.x + h)), static_cast<int>(std::floor(centre.y + h))};
}

// Runs work(0) .. work(count - 1) on two threads. The first exception stops the handing out of
// further items and is rethrown once both threads are done.
template <typename Work>
void for_each_in_parallel(std::size_t count, Work work) {
  // The atomic counter hands each index to exactly one worker; with count 0 both loops exit at
  // once.
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto worker = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        work(i);
      } catch (...) {
        // Only the first exception is kept. Setting next to count makes both workers stop after
        // their current item, so items already running still finish.
        const std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        next = count;
      }
    }
  };
  // The calling thread acts as the second worker and joins the helper before any rethrow, so no
  // work outlives the call.
  std::thread helper(worker);
  worker();
  helper.join();
  if (failure) std::rethrow_exception(failure);
}

// Shifts the plan's panel position by the scene's offsets and carries over the scene's side and
// rotation.
PanelPlacement panel_placement(const FlightPlan& plan, const PanelSceneOptions& scene) {
  return {{plan.panel_north + scene.north_offset_m, plan.panel_east + scene.east_offset_m},
          scene.side_m,
          scene.rotation_deg};
}

// The corners of the panel's reflective square in the stored image of every band of a group.
std::vector<std::array<cv::Point2d, 4>> panel_corners(const Rig& rig, Mode mode,
                                                      const PanelPlacement& panel,
                                                      const Exposure& e) {
  // One entry per sensor slot of the mode, in slot order, giving the image position of each of the
  // four panel corners.
  std::vector<std::array<cv::Point2d, 4>> all;
  for (int s = 0; s < sensor_count(mode); ++s) {
    auto& corners = all.emplace_back();
    for (std::size_t k = 0; k < 4; ++k) {
      const GroundPoint p = panel.corners()[k];
      corners[k] = image_position(rig.sensors[s], e, p.north, p.east);
    }
  }
  return all;
}

json panel_corners_json(const Rig& rig, Mode mode, const PanelPlacement& panel,
                        const PanelSceneOptions& scene, const Exposure& e) {
  // A scene without a panel records null instead of corners.
  if (!scene.panel) return nullptr;
  json j = json::object();
  const auto corners = panel_corners(rig, mode, panel, e);
  for (int s = 0; s < sensor_count(mode); ++s) {
    json points = json::array();
    for (const cv::Point2d& p : corners[static_cast<std::size_t>(s)]) points.push_back({p.x, p.y});
    j[rig.sensors[s].tag] = points;
  }
  return j;
}

// Where the corner pixel centres and the centre of the undistorted 761 nm frame meet the flat
// ground, as the frame is rendered.
json frame_ground_json(const FlightPlan& plan, const SimulatedSensor& reference,
                       const SensorOptics& optics, const Exposure& e) {
  // Maps homogeneous undistorted 761 nm pixels to ground north/east; the five points are the four
  // corner pixel centres, clockwise from top-left, followed by the frame centre.
  const cv::Matx33d to_ground =
      ray_to_ground(camera_pose(reference, e)) * optics.undistorted_camera.inv();
  const double w = reference.cols, h = reference.rows;
  json pixels = json::array(), points = json::array();
  for (const cv::Point2d p : {cv::Point2d(0, 0), cv::Point2d(w - 1, 0), cv::Point2d(w - 1, h - 1),
                              cv::Point2d(0, h - 1), cv::Point2d((w - 1) / 2, (h - 1) / 2)}) {
    const cv::Vec3d g = to_ground * cv::Vec3d(p.x, p.y, 1.0);
    const LatLon ll = ground_to_geographic(plan, g[0] / g[2], g[1] / g[2]);
    pixels.push_back({p.x, p.y});
    // Stored as [longitude, latitude], in that order.
    points.push_back({ll.longitude, ll.latitude});
  }
  return {{"pixels", pixels}, {"lon_lat", points}};
}

// A missing path or a non-directory counts as holding no files.
bool holds_files(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  return fs::directory_iterator(folder, ec) != fs::directory_iterator();
}

// An existing folder is accepted; any error, or a path that is not a directory afterwards, throws.
void create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder)) throw Error(folder, "cannot create the folder");
}

}  // namespace

SimulationSummary simulate_flight(const SimulateOptions& options, Progress& progress) {
  // Every check runs before any folder is created, so a rejected run leaves the disk untouched.
  if (std::find(kModes.begin(), kModes.end(), options.mode) == kModes.end())
    throw Error("--mode must be all or three");
  if (options.captures < 1) throw Error("--captures must be at least 1");
  if (options.out.empty()) throw Error("--out names no folder");
  const fs::path input = options.out / "input", panel = options.out / "panel",
                 truth = options.out / "truth";
  // Old captures beside new ones would be grouped with them.
  for (const fs::path& folder : {input, panel})
    if (holds_files(folder))
      throw Error(folder, "already holds files; simulate into an empty or new folder");

  Rig rig = make_rig({.distortion = options.distortion, .seed = options.seed});
  // Brightness scales the standard panel's reflectance in every band before the plan and the panel
  // scene use the rig.
  for (double& r : rig.panel_reflectance) r *= options.panel_scene.brightness;
  if (options.dls_yaw_bias_deg) rig.dls_yaw_offset_deg = *options.dls_yaw_bias_deg;
  const FlightPlan plan =
      plan_flight({.captures = options.captures,
                   .lines = options.lines,
                   .panel_groups = options.panel_groups,
                   .seed = options.seed,
                   .irradiance_drift_pct_per_min = options.irradiance_drift_pct_per_min,
                   .gps_noise_m = options.gps_noise_m,
                   .dls_attitude_noise_deg = options.dls_attitude_noise_deg,
                   .origin = options.origin},
                  rig);
  // Folders are created only after validation and planning have succeeded.
  for (const fs::path& folder : {options.out, input, panel, truth}) create_folder(folder);

  // Each worker fills a different slot, so the optics vector needs no lock.
  std::vector<SensorOptics> optics(kSensorCount);
  for_each_in_parallel(kSensorCount,
                       [&](std::size_t s) { optics[s] = make_sensor_optics(rig.sensors[s], rig); });
  Writer writer{options, rig, plan, optics, NoiseModel{}};
  writer.noise.enabled = options.noise;
  const SimulatedSensor& reference = rig.sensors[kReferenceSlot];
  // The files of a group and the true homography of each band onto the 761 nm frame.
  const auto describe_group = [&](const auto& files, const Exposure& e, json& j) {
    // Paths are relative to the output folder and use forward slashes. The reference slot has no
    // homography because it is the frame that the other slots are mapped onto.
    json names = json::object(), homographies = json::object();
    for (int s = 0; s < sensor_count(options.mode); ++s) {
      names[rig.sensors[s].tag] = fs::relative(files[s], options.out).generic_string();
      if (s != kReferenceSlot)
        homographies[rig.sensors[s].tag] = matrix_json(
            true_homography(rig.sensors[s], optics[s], reference, optics[kReferenceSlot], e));
    }
    j["files"] = names;
    j["homographies"] = homographies;
  };

  std::vector<const Exposure*> flight_exposures;
  for (const Exposure& e : plan.exposures) flight_exposures.push_back(&e);
  // One ground grid covers every flight exposure; all exposures sample this grid read-only while
  // they render in parallel.
  const GroundScene flight_ground = ground_for(options.seed, rig, optics, flight_exposures,
                                               kFlightCell * options.ground_cell_scale);
  // One unit per capture and one per panel group, plus one for the grey panel. step is called from
  // worker threads, hence the mutex.
  const int total_units = options.captures + options.panel_groups + 1;
  int units = 0;
  std::mutex progress_mutex;
  auto step = [&] {
    const std::lock_guard lock(progress_mutex);
    report_progress(progress, 100.0 * ++units / total_units);
  };

  write_flatfield(options.out / "flatfield.bin", rig.flatfield);
  // Lambertian radiance ρE/π in the 761 nm sensor's first band; for example, E = 1.2 gives 0.5 ×
  // 1.2 / π ≈ 0.191.
  const double grey_radiance =
      kGreyReflectance * plan.grey_panel.irradiance[reference.bands.front()] / std::numbers::pi;
  {
    cv::Mat counts =
        render_uniform_761(reference, optics[kReferenceSlot], grey_radiance, plan.grey_panel,
                           writer.noise, mix_key(options.seed, 0x6E7));
    // Capture index -1 marks the grey panel in its UUID.
    write_capture_file(options.out / "greypanel_761nm.tif",
                       writer.capture(kReferenceSlot, plan.grey_panel, std::move(counts), -1));
  }
  step();

  SimulationSummary summary;
  json truth_json;
  truth_json["seed"] = options.seed;
  truth_json["mode"] = channel_num(options.mode);
  truth_json["std"] = options.std_value;
  truth_json["distortion"] = options.distortion;
  truth_json["noise"] = options.noise;
  truth_json["poor_nir_panel_texture"] = options.poor_nir_panel_texture;
  // Written only when set, so that a flight without them keeps its truth byte for byte.
  if (options.irradiance_drift_pct_per_min != 0.0)
    truth_json["irradiance_drift_pct_per_min"] = options.irradiance_drift_pct_per_min;
  if (options.gps_noise_m != 0.0) truth_json["gps_noise_m"] = options.gps_noise_m;
  if (options.dls_attitude_noise_deg != 0.0)
    truth_json["dls_attitude_noise_deg"] = options.dls_attitude_noise_deg;
  // The SIF shape is recorded only when it differs from the default, keeping default truths
  // unchanged.
  if (options.sif_shape != SifShape{}) {
    truth_json["sif_relative_to_761"] = {
        {"750", options.sif_shape.at750}, {"761", 1.0}, {"778", options.sif_shape.at778}};
  }
  truth_json["units"] = {{"irradiance", "W m-2 nm-1"},
                         {"radiance", "W m-2 sr-1 nm-1"},
                         {"sif", "W m-2 sr-1 nm-1"},
                         {"angles", "degrees"}};
  {
    json bands = json::array();
    for (int b = 0; b < band_count(options.mode); ++b) bands.push_back(wavelength_nm(b));
    truth_json["acquisition_bands"] = bands;
  }
  // The reflectance truth pages follow the mode's stack order, which can differ from acquisition
  // order.
  const std::vector<int> page_bands = stack_order(options.mode);
  {
    json pages = json::array();
    for (int b : page_bands) pages.push_back(wavelength_nm(b));
    truth_json["reflectance_pages"] = pages;
  }

  // Exposures are independent: two workers render and write them, so that file writing on one
  // core overlaps rendering on the other.
  std::vector<json> exposure_json(plan.exposures.size());
  // Each task writes only its own exposure_json slot, so the exposure list keeps plan order
  // whatever the thread timing.
  for_each_in_parallel(plan.exposures.size(), [&](std::size_t i) {
    const Exposure& e = plan.exposures[i];
    const auto files = writer.write_group(input, flight_ground, e, static_cast<int>(i));

    const std::string prefix = file_prefix(e.sequence, options.long_names);
    // Truth maps are rendered on the 761 nm frame from the same ground the captures saw.
    const FrameTruth maps = frame_truth(reference, optics[kReferenceSlot], flight_ground, e);
    std::vector<cv::Mat> pages;
    for (int b : page_bands) pages.push_back(maps.reflectance[b]);
    write_float_pages(truth / (prefix + "_reflectance.tif"), pages);
    write_float_pages(truth / (prefix + "_sif.tif"), {maps.sif});

    json j;
    j["prefix"] = prefix;
    j["date_time"] = exif_date_time(e.time);
    j["latitude"] = e.latitude;
    j["longitude"] = e.longitude;
    j["height_m"] = e.height;
    j["yaw"] = e.yaw;
    j["pitch"] = e.pitch;
    j["roll"] = e.roll;
    j["dls_yaw"] = e.dls_yaw;
    j["dls_pitch"] = e.dls_pitch;
    j["dls_roll"] = e.dls_roll;
    j["true_position"] = {{"lon", e.true_longitude}, {"lat", e.true_latitude}};
    j["frame_ground"] = frame_ground_json(plan, reference, optics[kReferenceSlot], e);
    j["turn"] = e.turn;
    j["line"] = e.line;
    j["irradiance"] = band_values(e.irradiance, options.mode);
    j["irradiance_acquisition_order"] = acquisition_list(e.irradiance, options.mode);
    j["dls_raw_acquisition_order"] = acquisition_list(e.dls_reading, options.mode);
    j["solar_zenith_deg"] = e.sun.zenith_deg;
    j["solar_azimuth_deg"] = e.sun.azimuth_deg;
    j["sensor_sun_angle_deg"] =
        std::acos(std::clamp(e.sensor_sun_cos, -1.0, 1.0)) * 180.0 / std::numbers::pi;
    describe_group(files, e, j);
    j["reflectance_map"] = "truth/" + prefix + "_reflectance.tif";
    j["sif_map"] = "truth/" + prefix + "_sif.tif";
    exposure_json[i] = std::move(j);
    step();
  });
  // Counts one file per sensor of the mode for every flight exposure.
  summary.capture_files = static_cast<int>(plan.exposures.size()) * sensor_count(options.mode);
  truth_json["exposures"] = exposure_json;

  // Panel groups: low over the panel, on a finer ground grid of the same world.
  std::vector<const Exposure*> panel_exposures;
  for (const Exposure& e : plan.panel_groups) panel_exposures.push_back(&e);
  // Bounds come from the panel exposures only, on the finer panel cell.
  GroundScene panel_ground = ground_for(options.seed, rig, optics, panel_exposures,
                                        kPanelCell * options.ground_cell_scale);
  // Flattening happens before the panel scene is laid, so the panel keeps its own reflectance.
  if (options.poor_nir_panel_texture) flatten_mosaic_channels(panel_ground);
  const PanelPlacement placement = panel_placement(plan, options.panel_scene);
  lay_panel_scene(panel_ground, placement, options.panel_scene, rig.panel_reflectance,
                  options.seed);
  json groups = json::array(), regions = json::array();
  std::array<double, kBandCount> radiance_sum{};
  // Panel groups are rendered one after another on this thread.
  for (std::size_t g = 0; g < plan.panel_groups.size(); ++g) {
    const Exposure& e = plan.panel_groups[g];
    // The 100000 offset keeps panel-group noise keys and UUIDs apart from flight capture indices,
    // as long as the flight has fewer than 100000 exposures.
    const int capture_index = 100000 + static_cast<int>(g);
    const auto files = writer.write_group(panel, panel_ground, e, capture_index);
    summary.panel_files += static_cast<int>(files.size());
    std::array<double, kBandCount> radiance{};
    for (int b = 0; b < kBandCount; ++b) {
      // Lambertian radiance of the panel, ρE/π, under this group's irradiance.
      radiance[b] = rig.panel_reflectance[b] * e.irradiance[b] / std::numbers::pi;
      radiance_sum[b] += radiance[b];
    }
    const auto rect = panel_rectangle(reference, optics[kReferenceSlot], placement, e);
    json tiles = json::array();
    // Each sensor's tile sits 800 px further right, and the rectangle is written as [x_max, y_max,
    // x_min, y_min]. For example, [386, 286, 414, 314] for slot 2 gives [2014, 314, 1986, 286].
    for (int m = 0; m < sensor_count(options.mode); ++m)
      tiles.push_back({rect[2] + 800 * m, rect[3], rect[0] + 800 * m, rect[1]});
    regions.push_back(tiles);

    json j;
    j["prefix"] = file_prefix(e.sequence, options.long_names);
    j["date_time"] = exif_date_time(e.time);
    j["irradiance_acquisition_order"] = acquisition_list(e.irradiance, options.mode);
    j["radiance_acquisition_order"] = acquisition_list(radiance, options.mode);
    j["dls_raw_acquisition_order"] = acquisition_list(e.dls_reading, options.mode);
    describe_group(files, e, j);
    j["region"] = tiles;
    j["panel_corners"] = panel_corners_json(rig, options.mode, placement, options.panel_scene, e);
    groups.push_back(j);
    step();
  }
  std::array<double, kBandCount> radiance_mean{};
  for (int b = 0; b < kBandCount; ++b)
    radiance_mean[b] = radiance_sum[b] / plan.panel_groups.size();
  truth_json["panel"] = {
      {"standard_reflectances", acquisition_list(rig.panel_reflectance, options.mode)},
      {"radiance_mean_acquisition_order", acquisition_list(radiance_mean, options.mode)},
      {"side_m", placement.side_m},
      {"scene", describe(options.panel_scene)},
      {"groups", groups}};
  truth_json["grey_panel"] = {{"file", "greypanel_761nm.tif"},
                              {"reflectance", kGreyReflectance},
                              {"radiance_761", grey_radiance}};
  truth_json["flatfield"] = "flatfield.bin";
  truth_json["dls_factors_acquisition_order"] = acquisition_list(rig.dls_factor, options.mode);
  truth_json["dls_yaw_offset_deg"] = rig.dls_yaw_offset_deg;

  // Built by hand so that each group's regions sit on a line of their own.
  std::string region_text =
      "{\"mode\": " + std::to_string(channel_num(options.mode)) + ", \"regions\": [";
  for (std::size_t g = 0; g < regions.size(); ++g)
    region_text += (g ? ",\n  " : "\n  ") + regions[g].dump();
  region_text += "\n]}\n";
  // Without a panel there is nothing to pick.
  if (options.panel_scene.panel) write_text(options.out / "panel-regions.json", region_text);
  // Indented by one space and ended with a newline.
  write_text(truth / "truth.json", truth_json.dump(1) + "\n");
  return summary;
}

// Renders a single panel group into options.folder. Only the SimulateOptions fields that Writer
// reads are filled, and the plan has one capture, one line and one panel group, whose exposure is
// copied with the caller's sequence.
PanelGroupTruth simulate_panel_group(const PanelGroupOptions& options) {
  create_folder(options.folder);
  SimulateOptions flight;
  flight.out = options.folder;
  flight.mode = options.mode;
  flight.seed = options.seed;
  flight.distortion = options.distortion;
  flight.noise = options.noise;
  flight.panel_scene = options.scene;

  Rig rig = make_rig({.distortion = options.distortion, .seed = options.seed});
  for (double& r : rig.panel_reflectance) r *= options.scene.brightness;
  const FlightPlan plan =
      plan_flight({.captures = 1, .lines = 1, .panel_groups = 1, .seed = options.seed}, rig);
  Exposure e = plan.panel_groups.front();
  e.sequence = options.sequence;

  std::vector<SensorOptics> optics(kSensorCount);
  for_each_in_parallel(kSensorCount,
                       [&](std::size_t s) { optics[s] = make_sensor_optics(rig.sensors[s], rig); });
  // Only the ground the 761 nm sensor sees, and a margin: the other bands are registered and
  // shown on its frame, so what they see beyond it never reaches a tile.
  const SimulatedSensor& reference = rig.sensors[kReferenceSlot];
  const SensorOptics& reference_optics = optics[kReferenceSlot];
  const cv::Matx33d to_ground = ray_to_ground(camera_pose(reference, e));
  // Starting from inverted extremes lets the first projected corner set all four bounds.
  GroundBounds bounds{1e30, -1e30, 1e30, -1e30};
  // Projects the rays of the frame's four corner pixels onto the ground and keeps their extent.
  for (int r : {0, reference.rows - 1})
    for (int c : {0, reference.cols - 1}) {
      const cv::Vec3d p = to_ground * cv::Vec3d(reference_optics.ray_x.at<double>(r, c),
                                                reference_optics.ray_y.at<double>(r, c), 1.0);
      bounds.north_min = std::min(bounds.north_min, p[0] / p[2]);
      bounds.north_max = std::max(bounds.north_max, p[0] / p[2]);
      bounds.east_min = std::min(bounds.east_min, p[1] / p[2]);
      bounds.east_max = std::max(bounds.east_max, p[1] / p[2]);
    }
  constexpr double kMarginM = 3.0;
  bounds.north_min -= kMarginM, bounds.east_min -= kMarginM;
  bounds.north_max += kMarginM, bounds.east_max += kMarginM;
  GroundScene ground =
      make_ground_scene(options.seed, bounds, kPanelCell * options.ground_cell_scale);
  // As in simulate_flight, flattening comes before the panel scene so that the panel itself is not
  // averaged away.
  if (options.poor_nir_panel_texture) flatten_mosaic_channels(ground);
  const PanelPlacement placement = panel_placement(plan, options.scene);
  lay_panel_scene(ground, placement, options.scene, rig.panel_reflectance, options.seed);

  Writer writer{flight, rig, plan, optics, NoiseModel{}};
  writer.noise.enabled = options.noise;
  PanelGroupTruth truth;
  // Uses the same 100000 offset as the flight's panel groups, but applies it to the sequence
  // rather than to a group index.
  truth.files = writer.write_group(options.folder, ground, e, 100000 + options.sequence);
  // Corners are reported only when the scene has a panel.
  if (options.scene.panel) truth.corners = panel_corners(rig, options.mode, placement, e);
  return truth;
}

}  // namespace radcal::sim
