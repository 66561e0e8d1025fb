#include "registration/default_homographies.hpp"

#include <array>
#include <string>

namespace radcal {

namespace {

// The default of each slot, whatever the mode: a mode uses the slots of its sensors.
const std::array<const cv::Matx33d*, kSensorCount> kSlotDefaults{&kDefaultA, &kDefaultB, &kDefaultC,
                                                                 &kDefaultC, &kDefaultC};
const std::array<const char*, kSensorCount> kSlotDefaultNames{"Default A", "Default B", "Default C",
                                                              "Default C", "Default C"};

}  // namespace

std::vector<cv::Matx33d> initial_fallbacks(Mode mode) {
  std::vector<cv::Matx33d> fallbacks;
  for (Sensor sensor : mode_sensors(mode))
    fallbacks.push_back(*kSlotDefaults[sensor_offset(sensor)]);
  return fallbacks;
}

std::vector<std::string> initial_fallback_names(Mode mode) {
  std::vector<std::string> names;
  for (Sensor sensor : mode_sensors(mode))
    names.emplace_back(kSlotDefaultNames[sensor_offset(sensor)]);
  return names;
}

}  // namespace radcal
