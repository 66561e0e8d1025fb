#pragma once
// How one registration ended, in the words the status lines, error.log and the run record use.

#include <optional>
#include <string>

#include "registration/feature_matching.hpp"

namespace radcal {

// The outcome and the counts that decided it, without the homography.
struct RegistrationReport {
  RegistrationOutcome outcome = RegistrationOutcome::estimated;
  RegistrationCounts counts;

  bool estimated() const { return outcome == RegistrationOutcome::estimated; }
};

// The outcome of its name (outcome_name); none for any other text.
std::optional<RegistrationOutcome> outcome_from_name(const std::string& name);

// "too few inliers (reference descriptors 147, other descriptors 2310, good matches 16,
// inliers 13)"
std::string describe_registration(const RegistrationReport& report);

// The line of a band that fell back: "<who> <band> 配准回退: <description>; 改用 <fallback>",
// e.g. "KV730_0002 750nm 配准回退: too few inliers (...); 改用 Default A".
std::string fallback_line(const std::string& who, const std::string& band,
                          const RegistrationReport& report, const std::string& fallback);

}  // namespace radcal
