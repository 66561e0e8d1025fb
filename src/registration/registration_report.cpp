/*
 * Turns a registration's outcome and counts into the text of reports and back: outcome names parse
 * through outcome_name, and the fallback line is built on the description.
 */
#include "registration/registration_report.hpp"

namespace radcal {

std::optional<RegistrationOutcome> outcome_from_name(const std::string& name) {
  // Each enumerator is tried in turn against its printed name; text that matches none, even one
  // differing only in case or spacing, gives nullopt. An enumerator missing from this list could
  // not be parsed back.
  for (RegistrationOutcome o :
       {RegistrationOutcome::estimated, RegistrationOutcome::no_descriptors,
        RegistrationOutcome::too_few_match_lists, RegistrationOutcome::too_few_good_matches,
        RegistrationOutcome::no_model, RegistrationOutcome::too_few_inliers})
    if (name == outcome_name(o)) return o;
  return std::nullopt;
}

std::string describe_registration(const RegistrationReport& report) {
  const RegistrationCounts& c = report.counts;
  return std::string(outcome_name(report.outcome)) + " (reference descriptors " +
         std::to_string(c.reference_descriptors) + ", other descriptors " +
         std::to_string(c.other_descriptors) + ", good matches " + std::to_string(c.good_matches) +
         ", inliers " + std::to_string(c.inliers) + ")";
}

std::string fallback_line(const std::string& who, const std::string& band,
                          const RegistrationReport& report, const std::string& fallback) {
  // Who and band are joined by single spaces, the description follows the fixed words after the
  // colon, and the fallback name closes the line.
  return who + " " + band + " 配准回退: " + describe_registration(report) + "; 改用 " + fallback;
}

}  // namespace radcal
