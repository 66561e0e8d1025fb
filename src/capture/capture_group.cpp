/*
 * Turns checked capture files into CaptureGroup records. read_capture_groups takes the checked
 * groups from the listing and names their products. It then opens each file of a group once: the
 * 750 nm file supplies the exposure tags, and each sensor supplies the raw DLS readings of its own
 * bands. Panel selections go through panel_groups_to_review, which cuts and checks every group
 * before read_panel_groups reads any tags.
 */
#include "capture/capture_group.hpp"

#include "capture/xmp_fields.hpp"
#include "capture/xmp_reader.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"

namespace radcal {

namespace {

// Camera:STD matters only where it reads "bas"; a packet without it is simply not "bas".
std::optional<std::string> read_camera_std(const XmpPacket& packet) {
  try {
    return read_xmp_text(packet, kCameraStd);
  } catch (const Error&) {
    return std::nullopt;
  }
}

int hemisphere_sign(const TagTable& table, const std::string& ref, const std::string& negative) {
  // Without the reference tag the sign stays positive. rfind at position 0 is a prefix test, so
  // any text that begins with the negative letter gives -1.
  if (table.gps.count(ref) == 0) return 1;
  const std::string text = table.gps_text(ref);
  return text.rfind(negative, 0) == 0 ? -1 : 1;
}

ExposureTags read_exposure_tags(const TagTable& table, const XmpPacket& packet) {
  ExposureTags t;
  t.dls_gain = read_xmp_value(packet, kDlsGain);
  t.yaw = read_xmp_value(packet, kDlsYaw);
  t.pitch = read_xmp_value(packet, kDlsPitch);
  t.roll = read_xmp_value(packet, kDlsRoll);
  t.relative_altitude = read_xmp_value(packet, kRelativeAltitude);
  t.lon = decimal_degrees(table, "GPSLongitude");
  t.lat = decimal_degrees(table, "GPSLatitude");
  t.lon_sign = hemisphere_sign(table, "GPSLongitudeRef", "W");
  t.lat_sign = hemisphere_sign(table, "GPSLatitudeRef", "S");
  t.altitude = altitude(table);
  t.local_time = date_time(table);
  t.camera_std = read_camera_std(packet);
  return t;
}

// A checked group of files (each sensor of the mode at its offset), no tag read yet.
CaptureGroup group_of(const std::vector<fs::path>& files, Mode mode, GroupKind kind) {
  CaptureGroup g;
  g.kind = kind;
  g.mode = mode;
  g.prefix = capture_prefix(files.front());
  // The files arrive in offset order, because check_capture_group requires each file's tag to
  // match its place, so the index equals the sensor offset.
  for (std::size_t sensor = 0; sensor < files.size(); ++sensor)
    g.sensor_files[sensor] = files[sensor];
  return g;
}

// The same with its tags read: every file once.
CaptureGroup read_group(const std::vector<fs::path>& files, Mode mode, GroupKind kind) {
  CaptureGroup g = group_of(files, mode, kind);
  // Indexed by acquisition band. A mode's bands are the first acquisition indices, so every band
  // kept below fits in this size.
  g.dls_readings.assign(static_cast<std::size_t>(band_count(mode)), 0.0);
  for (Sensor sensor : mode_sensors(mode)) {
    const fs::path& file = g.file(sensor);
    const TagTable table = getInfo(file);
    const XmpPacket packet = xmp_packet(table);
    if (sensor == Sensor::k750nm) g.tags = read_exposure_tags(table, packet);
    // One reading per radiance plane of the sensor that gives a band; the mode keeps its own.
    const std::vector<double> values = read_xmp_numbers(packet, dls_raw_measurement(sensor));
    // Uses the all-band list so that values.at(i) matches the sensor's i-th radiance plane even in
    // three-band mode, and bands the mode lacks are skipped. values.at throws std::out_of_range
    // when the tag holds fewer numbers.
    const std::vector<int> bands = sensor_bands(sensor, Mode::kAllBand);
    for (std::size_t i = 0; i < bands.size(); ++i) {
      if (band_in_mode(bands[i], mode))
        g.dls_readings[static_cast<std::size_t>(bands[i])] = values.at(i);
    }
  }
  return g;
}

}  // namespace

const fs::path& CaptureGroup::file(Sensor sensor) const {
  const std::size_t offset = sensor_offset(sensor);
  // Three-band mode allows offsets 0 to 2, so asking for NIR01 (offset 3) throws.
  if (offset >= static_cast<std::size_t>(sensor_count(mode))) {
    throw Error(Message(MessageId::sensor_not_in_mode, {},
                        std::to_string(offset) + ", " + std::to_string(sensor_count(mode))));
  }
  return sensor_files[offset];
}

std::vector<fs::path> CaptureGroup::files() const {
  return {sensor_files.begin(), sensor_files.begin() + sensor_count(mode)};
}

std::vector<CaptureGroup> read_capture_groups(const fs::path& folder, Mode mode,
                                              Progress* progress) {
  const auto listed = checked_capture_groups(folder, mode);
  const std::vector<ProductNames> names = product_names(listed);
  std::vector<CaptureGroup> groups;
  groups.reserve(listed.size());
  for (std::size_t k = 0; k < listed.size(); ++k) {
    groups.push_back(read_group(listed[k], mode, GroupKind::capture));
    // names[k] lines up with listed[k] because product_names keeps the order of the groups.
    groups.back().names = names[k];
    if (progress)
      report_progress(*progress,
                      static_cast<double>(k + 1) / static_cast<double>(listed.size()) * 100);
  }
  return groups;
}

std::vector<CaptureGroup> panel_groups_to_review(const std::vector<fs::path>& selection,
                                                 Mode mode) {
  const auto group_size = static_cast<std::size_t>(sensor_count(mode));
  // Seven files in three-band mode leave one over, so the selection is refused before any group is
  // cut. An empty selection passes this check and yields no group.
  if (selection.size() % group_size != 0) {
    throw Error(Message(MessageId::panel_images_not_whole_groups, selection.back(),
                        std::to_string(selection.size()) + " / " + std::to_string(group_size)));
  }
  std::vector<CaptureGroup> groups;
  for (const auto& files : capture_groups(selection, mode)) {
    check_capture_group(files, mode, GroupKind::panel);
    groups.push_back(group_of(files, mode, GroupKind::panel));
  }
  return groups;
}

std::vector<CaptureGroup> read_panel_groups(const std::vector<fs::path>& selection, Mode mode) {
  if (selection.empty()) throw Error(Message(MessageId::no_panel_images));
  // Every group's files before any group's tags, as for the exposures.
  std::vector<CaptureGroup> groups = panel_groups_to_review(selection, mode);
  // Each reviewed group is replaced by a newly read one. read_group rebuilds the kind, prefix and
  // files from g.files().
  for (CaptureGroup& g : groups) g = read_group(g.files(), mode, GroupKind::panel);
  return groups;
}

}  // namespace radcal
