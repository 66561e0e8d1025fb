/*
 * Checks the band layout tables at compile time and answers lookups over them: a mode by its
 * stored number or name, a band by its wavelength, the stack order, a sensor's bands and the tags
 * of a capture group. Each lookup is a linear scan of the small constexpr tables. The error for a
 * band outside a mode is thrown here, so stack_plane can stay constexpr in the header.
 */
#include "capture/band_layout.hpp"

#include <algorithm>

#include "common/messages.hpp"

namespace radcal {

namespace {

// Each mode's planes run 0 .. band_count - 1, each once: the tables above cannot drift apart.
constexpr bool planes_are_a_permutation(Mode mode) {
  std::array<int, kBandCount> seen{};
  for (int b = 0; b < kBandCount; ++b) {
    if (!band_in_mode(b, mode)) continue;
    const int p = kStackPlanes[mode_index(mode)][static_cast<std::size_t>(b)];
    // seen counts how often each plane is used, and the post-increment reads 0 only on a plane's
    // first use. A plane used twice or outside 0..band_count-1 fails the static_assert below. For
    // example, the all-band row maps the bands to 4,5,6,0,3,1,2,7, which uses each of 0..7 once.
    if (p < 0 || p >= band_count(mode) || seen[static_cast<std::size_t>(p)]++ != 0) return false;
  }
  return true;
}
static_assert(kModes[mode_index(Mode::kThreeBand)] == Mode::kThreeBand &&
              kModes[mode_index(Mode::kAllBand)] == Mode::kAllBand);
static_assert(planes_are_a_permutation(Mode::kThreeBand));
static_assert(planes_are_a_permutation(Mode::kAllBand));
static_assert(band_count(Mode::kThreeBand) == 3 && band_count(Mode::kAllBand) == 8);
static_assert(sensor_count(Mode::kThreeBand) == 3 && sensor_count(Mode::kAllBand) == 5);

// kAllSensors runs in offset order, so that a slot and the sensor it holds agree.
constexpr bool sensors_in_offset_order() {
  for (std::size_t i = 0; i < kAllSensors.size(); ++i)
    if (sensor_offset(kAllSensors[i]) != i) return false;
  return true;
}
static_assert(sensors_in_offset_order());

}  // namespace

std::optional<Mode> mode_of_channel_num(int number) {
  for (Mode mode : kModes)
    if (channel_num(mode) == number) return mode;
  return std::nullopt;
}

std::string_view mode_name(Mode mode) {
  return mode == Mode::kAllBand ? "all" : "three";
}

std::optional<Mode> mode_named(std::string_view name) {
  for (Mode mode : kModes)
    if (mode_name(mode) == name) return mode;
  return std::nullopt;
}

std::string band_name(int band) {
  return std::to_string(wavelength_nm(band)) + "nm";
}

std::optional<int> band_of_wavelength(int nm) {
  for (int b = 0; b < kBandCount; ++b)
    if (wavelength_nm(b) == nm) return b;
  return std::nullopt;
}

std::vector<int> stack_order(Mode mode) {
  std::vector<int> order(static_cast<std::size_t>(band_count(mode)));
  for (int b = 0; b < kBandCount; ++b)
    if (band_in_mode(b, mode)) order[static_cast<std::size_t>(stack_plane(b, mode))] = b;
  return order;
}

std::vector<int> sensor_bands(Sensor sensor, Mode mode) {
  std::vector<int> bands;
  for (int b = 0; b < kBandCount; ++b)
    if (kBands[static_cast<std::size_t>(b)].sensor == sensor && band_in_mode(b, mode))
      bands.push_back(b);
  // Orders the bands by the sensor's radiance plane so they follow L1, L2, L3. For NIR02 in
  // all-band mode this gives 555, 660, 840 nm.
  std::sort(bands.begin(), bands.end(), [](int a, int b) {
    return kBands[static_cast<std::size_t>(a)].plane < kBands[static_cast<std::size_t>(b)].plane;
  });
  return bands;
}

std::optional<Sensor> sensor_of_tag(std::string_view tag) {
  for (Sensor s : kAllSensors)
    if (kSensors[s].tag == tag) return s;
  return std::nullopt;
}

std::vector<std::string> group_band_tags(Mode mode) {
  std::vector<std::string> tags;
  for (Sensor s : mode_sensors(mode)) tags.emplace_back(kSensors[s].tag);
  return tags;
}

std::string wavelength_text(Mode mode) {
  std::string text = "central_wavelength:";
  const std::vector<int> order = stack_order(mode);
  // A comma goes before every name except the first. Three-band mode gives
  // central_wavelength:750nm,761nm,778nm.
  for (std::size_t p = 0; p < order.size(); ++p) text += (p ? "," : "") + band_name(order[p]);
  return text;
}

void band_not_in_mode(int band, Mode mode) {
  throw Error(Message(MessageId::band_not_in_mode, {},
                      std::to_string(band) + ", " + std::to_string(band_count(mode))));
}

}  // namespace radcal
