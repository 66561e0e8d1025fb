#pragma once
// Writes KV730 capture files: uncompressed little-endian baseline TIFF with the IFD0, Exif and
// GPS tags of the rig and the XMP packet stored verbatim. Every fixture and the simulated flight
// are made with it, so defaults are the example values of a real capture.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "capture/band_layout.hpp"
#include "capture/metadata.hpp"

namespace radcal {

// The XMP template with its {{NAME}} placeholders, compiled in byte for byte.
extern const unsigned char kXmpTemplateBytes[];
extern const std::size_t kXmpTemplateBytes_size;

// Placeholder name (without braces) -> text put in its place.
using XmpValues = std::map<std::string, std::string>;

std::string xmp_template();
// A plausible value for every placeholder of the template, with the per-sensor examples of the
// given band tag ("750nm", "761nm", "778nm", "NIR01", "NIR02").
XmpValues default_xmp_values(const std::string& band_tag);
// The template with every placeholder replaced: `values` first, then the defaults of the band.
// Throws Error for a name the template does not hold (a typo would otherwise pass unnoticed) and
// for a value with a line break, which would move every later line of the packet.
Bytes fill_xmp_template(const XmpValues& values = {}, const std::string& band_tag = "761nm");

// Model written for a band tag: "TR460" for the mosaic modules, else "KV730".
std::string model_for_band(const std::string& band_tag);
// Pixel grid of a band: 600 x 800 for 761nm, 1280 x 1080 for every other.
cv::Size image_size_for_band(const std::string& band_tag);

struct GpsTags {
  std::array<std::uint8_t, 4> version_id{2, 3, 0, 0};
  std::string latitude_ref = "N";
  std::array<Rational, 3> latitude{Rational{30, 1}, Rational{30, 1}, Rational{1234, 100}};
  std::string longitude_ref = "E";
  std::array<Rational, 3> longitude{Rational{114, 1}, Rational{18, 1}, Rational{4567, 100}};
  std::uint8_t altitude_ref = 0;
  Rational altitude{14250, 100};  // metres
};

enum class BlackLevelType { Short, Long };

// Any further tag, for fixtures that need an odd type or an unnamed number. `value` holds the
// `count` elements of `type` (TIFF type code) little-endian. It replaces a tag of the same number.
struct RawTag {
  std::uint16_t tag = 0;
  std::uint16_t type = 1;
  std::uint32_t count = 0;
  Bytes value;
};

struct CaptureFile {
  cv::Mat counts;  // CV_16UC1, rows x columns of the sensor

  // IFD0
  std::string make = "Velmora";
  std::string model = "KV730";
  std::uint16_t orientation = 1;
  std::string software = "KV730 2.4.1";
  std::string date_time = "2024:06:21 03:30:12";   // UTC as the camera writes it
  std::optional<Bytes> xmp_packet;                 // nullopt: no XMLPacket tag at all
  std::optional<std::uint32_t> black_level = 256;  // counts; nullopt: no BlackLevel tag
  BlackLevelType black_level_type = BlackLevelType::Short;

  // Exif sub-directory
  Rational exposure_time{3, 2000};  // seconds
  Rational f_number{28, 10};
  std::uint32_t iso_speed = 100;
  std::string exif_version = "0230";              // exactly 4 bytes
  std::optional<std::string> date_time_original;  // nullopt: same as date_time
  std::uint16_t metering_mode = 1;
  Rational focal_length{42, 10};  // mm
  std::uint16_t exposure_mode = 0;
  std::uint16_t focal_length_35mm = 24;

  std::optional<GpsTags> gps = GpsTags{};  // nullopt: no GPS directory

  std::vector<RawTag> extra_ifd0, extra_exif, extra_gps;

  int rows_per_strip = 0;  // 0: the whole image in one strip
};

// A capture of one band with the example values of that band: its model, its image size filled
// with `fill` counts, and the XMP packet of default_xmp_values(band_tag) overridden by `xmp`.
CaptureFile example_capture(const std::string& band_tag, const XmpValues& xmp = {},
                            std::uint16_t fill = 1000);

// Writes the example captures of one exposure of the mode into `folder` as
// "<prefix>_<band tag>.tif", with `xmp` applied to every file on top of its band's defaults;
// returns their paths in offset order. Full-size images: 0.96 MB for 761nm, 2.8 MB for each other
// band.
std::vector<std::filesystem::path> write_example_exposure(const std::filesystem::path& folder,
                                                          const std::string& prefix = "KV730_0001",
                                                          Mode mode = Mode::kAllBand,
                                                          const XmpValues& xmp = {});

// Writes the file (through a temporary name, so a failure leaves nothing under `path`).
// Throws Error naming the file when the counts are not a non-empty CV_16UC1 image, a text or
// rational cannot be stored, or the file cannot be written.
void write_capture_file(const std::filesystem::path& path, const CaptureFile& capture);

}  // namespace radcal
