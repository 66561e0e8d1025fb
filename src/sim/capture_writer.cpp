/*
 * Writes simulated capture TIFF files. For each band tag, per-sensor example values fill the
 * {{NAME}} placeholders of an embedded XMP template, and callers can override them. The result
 * goes with a uniform 16-bit counts image into a file laid out as header, IFD0, Exif directory,
 * optional GPS directory, then the pixel strips. IFD0 is built once with zero offsets to learn its
 * size, and again with the real offsets. The bytes pass through a PendingFile that is committed
 * only after the last pixel row.
 */
#include "sim/capture_writer.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <set>
#include <system_error>

#include "capture/band_layout.hpp"
#include "common/error.hpp"
#include "common/pending_file.hpp"
#include "formats/tiff_directory.hpp"

namespace radcal {

namespace {

// A name between these delimiters, as in {{BAND_NAME}}, is a placeholder; both passes of
// fill_xmp_template split the template on them.
constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";

// The example XMP values of one sensor of the rig.
struct BandExample {
  // Each field is the text for the placeholder of the same upper-case name in default_xmp_values.
  std::string radiometric_calibration;
  std::string vignetting_center;
  std::string focal_length_mm;
  std::string principal_point_mm;
  std::string pixel_pitch_mm;
  std::string dls_raw_measurement;
};

// The sensor of a band tag; Error naming the tags the rig has for any other.
Sensor sensor_of_band_tag(const std::string& band_tag) {
  if (const std::optional<Sensor> sensor = sensor_of_tag(band_tag)) return *sensor;
  // Builds the list shown in the error by joining the tags of kSensors with ", ".
  std::string tags;
  for (const SensorLayout& sensor : kSensors)
    tags += (tags.empty() ? "" : ", ") + std::string(sensor.tag);
  throw Error("unknown band tag \"" + band_tag + "\" (" + tags + ")");
}

// By sensor, in capture-group order.
const BandExample& band_example(const std::string& band_tag) {
  // Rows are picked by sensor_offset, so their order must follow the sensors' offsets, and a new
  // sensor needs a row here for the array to stay at kSensorCount.
  static const std::array<BandExample, kSensorCount> examples{{
      {"131072.5,0.0012,-3.5e-06", "540.5,640.5", "4.2", "1.458,1.728", "0.0027", "798.5"},
      {"131072.5,0.0012,-3.5e-06", "400.5,300.5", "16.0", "6.4,4.8", "0.016", "812.25"},
      {"131072.5,0.0012,-3.5e-06", "540.5,640.5", "4.2", "1.458,1.728", "0.0027", "826.75"},
      // Crosstalk matrix a11..a33 row by row, then c1 (B, G, R), c0 (B, G, R), b (B, G, R).
      {"0.92,0.05,0.03,0.04,0.9,0.06,0.02,0.07,0.91,0.0011,0.0012,0.0013,0.5,0.5,0.5,1.0,1.0,1.0",
       "270.5,320.5", "2.1", "0.729,0.864", "0.0027", "450nm:1021.5,720nm:934.25,840nm:876.0"},
      {"0.9,0.06,0.04,0.05,0.92,0.03,0.03,0.05,0.92,0.0011,0.0012,0.0013,0.5,0.5,0.5,1.0,1.0,1.0",
       "270.5,320.5", "2.1", "0.729,0.864", "0.0027", "555nm:998.5,660nm:955.75,840nm:876.0"},
  }};
  // An unknown tag throws in sensor_of_band_tag before any index is taken.
  return examples[sensor_offset(sensor_of_band_tag(band_tag))];
}

// The wavelengths of a sensor's radiance planes, as its files name them: "750", "450,720,840".
std::string central_wavelength(Sensor sensor) {
  // Only a mosaic sensor lists every plane. Example: plane_nm {450, 720, 840} gives "450,720,840",
  // while a sensor of another kind gives just its first plane.
  const SensorLayout& layout = kSensors[sensor];
  std::string text = std::to_string(layout.plane_nm[0]);
  if (layout.kind == SensorKind::kMosaic)
    for (std::size_t p = 1; p < layout.plane_nm.size(); ++p)
      text += "," + std::to_string(layout.plane_nm[p]);
  return text;
}

// ---- TIFF entries ---------------------------------------------------------------------------

class Writer {
 public:
  explicit Writer(std::filesystem::path file) : file_(std::move(file)) {}

  // Rejects negatives and anything above 2^32 - 1, naming the field; e.g. a numerator of -1 for
  // "FNumber" throws.
  std::uint32_t checked32(std::int64_t v, const char* what) const {
    if (v < 0 || v > 0xFFFFFFFFLL) {
      throw Error(file_, std::string(what) + " does not fit an unsigned 32-bit TIFF field");
    }
    return static_cast<std::uint32_t>(v);
  }

  // Each numerator and denominator is range-checked before the entry is built, so a bad value
  // names the tag instead of wrapping.
  TiffEntry rationals(std::uint16_t tag, std::initializer_list<Rational> values,
                      const char* what) const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> fractions;
    for (const auto& r : values)
      fractions.emplace_back(checked32(r.numerator, what), checked32(r.denominator, what));
    return tiff_rationals(tag, fractions);
  }

 private:
  std::filesystem::path file_;
};

// Extra tags replace the standard entry of the same number.
void merge_extras(const std::filesystem::path& path, TiffDirectory& directory,
                  const std::vector<RawTag>& extras) {
  for (const auto& extra : extras) {
    // A type TIFF does not define is taken as bytes, so that a fixture can store one.
    const std::size_t element = std::max<std::size_t>(1, tiff_type_size(extra.type));
    // Example: three values of a 2-byte type must come with exactly 6 bytes, or the whole write
    // stops.
    if (extra.value.size() != extra.count * element) {
      throw Error(path, "extra tag " + std::to_string(extra.tag) +
                            ": value size does not match its count and type");
    }
    directory.set({extra.tag, extra.type, extra.count, extra.value});
  }
}

// Because set replaces an entry of the same number, a later entry in the list wins over an earlier
// one.
TiffDirectory directory_of(std::vector<TiffEntry> entries) {
  TiffDirectory directory;
  for (TiffEntry& e : entries) directory.set(std::move(e));
  return directory;
}

}  // namespace

std::string xmp_template() {
  // The embedded template bytes are copied as-is into text; nothing here checks their encoding.
  return std::string(reinterpret_cast<const char*>(kXmpTemplateBytes), kXmpTemplateBytes_size);
}

// Throws for an unknown tag through band_example. CENTRAL_WAVELENGTH and DLS_CENTER_WAVELENGTH
// share one derived string, and RIG_CAMERA_INDEX is the sensor's offset in the rig.
XmpValues default_xmp_values(const std::string& band_tag) {
  const BandExample& band = band_example(band_tag);
  const Sensor sensor = sensor_of_band_tag(band_tag);
  const cv::Size size = image_size_for_band(band_tag);
  return {
      {"CREATE_DATE", "2024-06-21T03:30:12.250Z"},
      {"BAND_NAME", band_tag},
      {"CENTRAL_WAVELENGTH", central_wavelength(sensor)},
      {"WAVELENGTH_FWHM", "10"},
      {"CAPTURE_UUID", "5f0c2a9e-6b1d-4c7a-9e3f-2d8b1a4c0001"},
      {"CAPTURE_ID", "0001"},
      {"RIG_CAMERA_INDEX", std::to_string(sensor_offset(sensor))},
      {"SENSOR_MODEL", model_for_band(band_tag)},
      {"IMAGE_WIDTH", std::to_string(size.width)},
      {"IMAGE_HEIGHT", std::to_string(size.height)},
      {"FLIGHT_ID", "F20240621-01"},
      {"TIMESTAMP_MS", "1718940612250"},
      {"SENSOR_TEMPERATURE", "31.5"},
      {"SERIAL", "KV7300123456"},
      {"STD", "bas"},
      {"STD_EXPOSURE_TIME_S", "0.002"},
      {"STD_GAIN", "1"},
      {"EXPOSURE_TIME_S", "0.0015"},
      {"GAIN", "1"},
      {"RADIOMETRIC_CALIBRATION", band.radiometric_calibration},
      {"VIGNETTING_CENTER", band.vignetting_center},
      {"VIGNETTING_POLYNOMIAL", "1.0,0.0,1.2e-06,0.0,2.0e-12,0.0,0.0"},
      {"FOCAL_LENGTH_MM", band.focal_length_mm},
      {"PRINCIPAL_POINT_MM", band.principal_point_mm},
      {"PERSPECTIVE_DISTORTION", "-0.08,0.02,0.0,0.0005,-0.0003"},
      {"PIXEL_PITCH_MM", band.pixel_pitch_mm},
      {"BAND_SENSITIVITY", "1.0"},
      {"DARK_ROW_VALUE", "256"},
      {"STORAGE_FREE_MB", "51200"},
      {"POWER_VOLTAGE", "12.1"},
      {"GPS_SATELLITES", "14"},
      {"GPS_XY_ACCURACY_M", "0.8"},
      {"GPS_Z_ACCURACY_M", "1.2"},
      {"GPS_SPEED_MS", "8.5"},
      {"GPS_TRACK_DEG", "92.5"},
      {"FLIGHT_YAW", "92.5"},
      {"FLIGHT_PITCH", "-1.25"},
      {"FLIGHT_ROLL", "0.75"},
      {"DLS_SERIAL", "DLS0042"},
      {"DLS_CENTER_WAVELENGTH", central_wavelength(sensor)},
      {"DLS_BANDWIDTH", "10"},
      {"DLS_TIMESTAMP_MS", "1718940612248"},
      {"DLS_TEMPERATURE", "28.0"},
      {"DLS_SPECTRAL_IRRADIANCE", "1.05"},
      {"DLS_HORIZONTAL_IRRADIANCE", "0.98"},
      {"DLS_DIRECT_IRRADIANCE", "0.81"},
      {"DLS_SCATTERED_IRRADIANCE", "0.17"},
      {"DLS_SOLAR_ELEVATION", "55.2"},
      {"DLS_SOLAR_AZIMUTH", "120.4"},
      {"DLS_DIRECT_LIGHT_VECTOR", "0.31,-0.52,-0.79"},
      {"DLS_OFF_NADIR_ANGLE", "1.4"},
      {"DLS_RAW_MEASUREMENT", band.dls_raw_measurement},
      {"DLS_GAIN", "1"},
      {"DLS_EXPOSURE_TIME_S", "0.001"},
      {"DLS_YAW", "92.5"},
      {"DLS_PITCH", "-1.25"},
      {"DLS_ROLL", "0.75"},
      {"ABSOLUTE_ALTITUDE_M", "142.5"},
      {"RELATIVE_ALTITUDE_M", "120.0"},
      {"GROUND_SPEED_MS", "8.5"},
      {"ISO_SPEED", "100"},
  };
}

// Works in two passes over the template. The first collects every placeholder name so overrides
// can be checked. The second copies the text between placeholders and puts the merged value in
// place of each one.
Bytes fill_xmp_template(const XmpValues& values, const std::string& band_tag) {
  XmpValues all = default_xmp_values(band_tag);
  const std::string text = xmp_template();
  std::set<std::string> in_template;
  // Searching resumes just past "{{", so each placeholder is found once.
  for (std::size_t at = text.find(kOpen); at != std::string::npos;
       at = text.find(kOpen, at + kOpen.size())) {
    const auto end = text.find(kClose, at);
    in_template.insert(text.substr(at + kOpen.size(), end - at - kOpen.size()));
  }
  for (const auto& [name, value] : values) {
    // An override for a name the template lacks is an error rather than being dropped silently.
    if (!in_template.count(name)) {
      throw Error("the XMP template has no placeholder {{" + name + "}}");
    }
    if (value.find_first_of("\r\n") != std::string::npos) {
      throw Error("the value of {{" + name + "}} holds a line break, which would move the " +
                  "later lines of the XMP packet");
    }
    // Overrides replace defaults, and the merged map feeds the second pass.
    all[name] = value;
  }
  std::string filled;
  filled.reserve(text.size() + 512);
  std::size_t from = 0;
  // from moves past "}}" each time. Example: "a{{X}}b" with X = "1" appends "a", then "1", sets
  // from to 6, and the final append adds "b", giving "a1b".
  for (std::size_t at = text.find(kOpen); at != std::string::npos; at = text.find(kOpen, from)) {
    const auto end = text.find(kClose, at);
    const std::string name = text.substr(at + kOpen.size(), end - at - kOpen.size());
    filled.append(text, from, at - from);
    // at() throws std::out_of_range for a placeholder that has neither a default nor an override.
    filled += all.at(name);
    from = end + kClose.size();
  }
  filled.append(text, from, std::string::npos);
  return Bytes(filled.begin(), filled.end());
}

std::string model_for_band(const std::string& band_tag) {
  const std::optional<Sensor> sensor = sensor_of_tag(band_tag);
  // An unknown tag does not throw here; it gets "KV730".
  return sensor && is_mosaic(*sensor) ? "TR460" : "KV730";
}

cv::Size image_size_for_band(const std::string& band_tag) {
  // Only the reference sensor is 800×600; every other tag, unknown ones included, gets 1080×1280.
  return sensor_of_tag(band_tag) == kReferenceSensor ? cv::Size(800, 600) : cv::Size(1080, 1280);
}

CaptureFile example_capture(const std::string& band_tag, const XmpValues& xmp, std::uint16_t fill) {
  CaptureFile capture;
  // Every pixel holds fill, so the files are uniform images.
  capture.counts = cv::Mat(image_size_for_band(band_tag), CV_16UC1, cv::Scalar(fill));
  capture.model = model_for_band(band_tag);
  capture.xmp_packet = fill_xmp_template(xmp, band_tag);
  return capture;
}

std::vector<std::filesystem::path> write_example_exposure(const std::filesystem::path& folder,
                                                          const std::string& prefix, Mode mode,
                                                          const XmpValues& xmp) {
  std::vector<std::filesystem::path> files;
  // Files are named prefix_tag.tif in the order of group_band_tags(mode). Each is complete before
  // the next starts, so a failure keeps the earlier files.
  for (const auto& tag : group_band_tags(mode)) {
    files.push_back(folder / (prefix + "_" + tag + ".tif"));
    write_capture_file(files.back(), example_capture(tag, xmp));
  }
  return files;
}

void write_capture_file(const std::filesystem::path& path, const CaptureFile& capture) {
  const cv::Mat& counts = capture.counts;
  if (counts.empty() || counts.type() != CV_16UC1) {
    throw Error(path, "capture counts must be a non-empty 16-bit single-channel image");
  }
  if (capture.exif_version.size() != 4) {
    throw Error(path, "ExifVersion must be exactly 4 bytes");
  }
  const Writer writer(path);
  const auto rows = static_cast<std::uint32_t>(counts.rows);
  const auto cols = static_cast<std::uint32_t>(counts.cols);
  // A rows_per_strip of 0 means one strip, and larger values are clamped to the height. Example:
  // 600 rows at 256 per strip give 3 strips of 256, 256 and 88 rows, which at 800 columns (1600
  // bytes a row) are 409600, 409600 and 140800 bytes.
  const std::uint32_t rows_per_strip =
      capture.rows_per_strip > 0 ? std::min<std::uint32_t>(rows, capture.rows_per_strip) : rows;
  const std::uint32_t strips = (rows + rows_per_strip - 1) / rows_per_strip;
  const std::uint64_t row_bytes = 2ULL * cols;
  // The cap leaves room below 2^32 for the header and directories, so every strip offset still
  // fits a LONG.
  if (row_bytes * rows > 0xF0000000ULL) throw Error(path, "image too large for a TIFF file");

  // Offsets are filled in once the layout is known; every field has its final size already.
  std::vector<std::uint32_t> strip_counts(strips), strip_offsets(strips, 0);
  for (std::uint32_t s = 0; s < strips; ++s) {
    const std::uint32_t strip_rows = std::min(rows_per_strip, rows - s * rows_per_strip);
    strip_counts[s] = static_cast<std::uint32_t>(row_bytes * strip_rows);
  }

  // DateTimeOriginal falls back to DateTime when the capture gives none.
  TiffDirectory exif = directory_of({
      writer.rationals(0x829A, {capture.exposure_time}, "ExposureTime"),
      writer.rationals(0x829D, {capture.f_number}, "FNumber"),
      tiff_longs(0x8833, {capture.iso_speed}),
      tiff_bytes(0x9000, kTiffUndefined,
                 Bytes(capture.exif_version.begin(), capture.exif_version.end())),
      tiff_ascii(0x9003, capture.date_time_original.value_or(capture.date_time)),
      tiff_shorts(0x9207, {capture.metering_mode}),
      writer.rationals(0x920A, {capture.focal_length}, "FocalLength"),
      tiff_shorts(0xA402, {capture.exposure_mode}),
      tiff_shorts(0xA405, {capture.focal_length_35mm}),
  });
  TiffDirectory gps;
  // Without gps the GPS directory stays empty, is never written, and extra_gps is ignored.
  if (capture.gps) {
    const GpsTags& g = *capture.gps;
    const auto& lat = g.latitude;
    const auto& lon = g.longitude;
    gps = directory_of({
        tiff_bytes(0x0000, kTiffByte, Bytes(g.version_id.begin(), g.version_id.end())),
        tiff_ascii(0x0001, g.latitude_ref),
        writer.rationals(0x0002, {lat[0], lat[1], lat[2]}, "GPSLatitude"),
        tiff_ascii(0x0003, g.longitude_ref),
        writer.rationals(0x0004, {lon[0], lon[1], lon[2]}, "GPSLongitude"),
        tiff_bytes(0x0005, kTiffByte, Bytes{g.altitude_ref}),
        writer.rationals(0x0006, {g.altitude}, "GPSAltitude"),
    });
  }
  merge_extras(path, exif, capture.extra_exif);
  if (capture.gps) merge_extras(path, gps, capture.extra_gps);

  // Captures strip_offsets by reference, so the second call sees the offsets filled in below. The
  // sizes of the two calls agree only because no field changes length.
  auto ifd0_directory = [&](std::uint32_t exif_offset, std::uint32_t gps_offset) {
    TiffDirectory d = directory_of({
        tiff_longs(0x0100, {cols}),
        tiff_longs(0x0101, {rows}),
        tiff_shorts(0x0102, {16}),
        tiff_shorts(0x0103, {1}),  // no compression
        tiff_shorts(0x0106, {1}),  // BlackIsZero, for the Bayer mosaics too
        tiff_ascii(0x010F, capture.make),
        tiff_ascii(0x0110, capture.model),
        tiff_longs(0x0111, strip_offsets),
        tiff_shorts(0x0112, {capture.orientation}),
        tiff_shorts(0x0115, {1}),
        tiff_longs(0x0116, {rows_per_strip}),
        tiff_longs(0x0117, strip_counts),
        writer.rationals(0x011A, {Rational{72, 1}}, "XResolution"),
        writer.rationals(0x011B, {Rational{72, 1}}, "YResolution"),
        tiff_shorts(0x011C, {1}),
        tiff_shorts(0x0128, {2}),
        tiff_ascii(0x0131, capture.software),
        tiff_ascii(0x0132, capture.date_time),
        tiff_longs(0x8769, {exif_offset}),
    });
    // The XMP packet is optional; without it IFD0 has no 0x02BC entry.
    if (capture.xmp_packet) d.set(tiff_bytes(0x02BC, kTiffByte, *capture.xmp_packet));
    if (capture.gps) d.set(tiff_longs(0x8825, {gps_offset}));
    if (capture.black_level) {
      // The black level is written as a SHORT only when asked, and values above 65535 are refused
      // rather than cut.
      if (capture.black_level_type == BlackLevelType::Short) {
        if (*capture.black_level > 0xFFFF) throw Error(path, "BlackLevel does not fit a SHORT");
        d.set(tiff_shorts(0xC61A, {*capture.black_level}));
      } else {
        d.set(tiff_longs(0xC61A, {*capture.black_level}));
      }
    }
    // IFD0 extras go last, so a fixture can replace any entry, the strip and offset tags too.
    merge_extras(path, d, capture.extra_ifd0);
    return d;
  };

  // Directory sizes are even, so each part starts on a word boundary.
  const std::size_t exif_offset = kTiffHeaderSize + ifd0_directory(0, 0).size();
  const std::size_t gps_offset = exif_offset + exif.size();
  std::size_t pixel_offset = gps_offset + (capture.gps ? gps.size() : 0);
  for (std::uint32_t s = 0; s < strips; ++s) {
    strip_offsets[s] = static_cast<std::uint32_t>(pixel_offset);
    pixel_offset += strip_counts[s];
  }

  Bytes out = tiff_header(kTiffHeaderSize);
  out.reserve(gps_offset + 1024);
  // Each directory is appended at the current end of out, which is the offset computed for it
  // above.
  ifd0_directory(static_cast<std::uint32_t>(exif_offset), static_cast<std::uint32_t>(gps_offset))
      .append_to(out, out.size());
  exif.append_to(out, out.size());
  if (capture.gps) gps.append_to(out, out.size());

  // Whole under `path` or absent, as every file the system writes.
  PendingFile file(path);
  file.write(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
  // Samples go out low byte first; 0x1234 is written as 0x34, 0x12.
  std::string row(row_bytes, '\0');
  for (int r = 0; r < counts.rows; ++r) {
    const auto* src = counts.ptr<std::uint16_t>(r);
    for (std::uint32_t c = 0; c < cols; ++c) {
      row[2 * c] = static_cast<char>(src[c] & 0xFF);
      row[2 * c + 1] = static_cast<char>(src[c] >> 8);
    }
    file.write(row);
  }
  // Nothing appears under path unless this is reached after the last row.
  file.commit();
}

}  // namespace radcal
