#include "registration/registration_report.hpp"

namespace radcal {

std::string describe_registration(const RegistrationReport& report) {
  const RegistrationCounts& c = report.counts;
  return std::string(outcome_name(report.outcome)) + " (reference descriptors " +
         std::to_string(c.reference_descriptors) + ", other descriptors " +
         std::to_string(c.other_descriptors) + ", good matches " + std::to_string(c.good_matches) +
         ", inliers " + std::to_string(c.inliers) + ")";
}

std::string fallback_line(const std::string& who, const std::string& band,
                          const RegistrationReport& report, const std::string& fallback) {
  return who + " " + band + " 配准回退: " + describe_registration(report) + "; 改用 " + fallback;
}

}  // namespace radcal
