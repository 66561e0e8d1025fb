#include "registration/default_homographies.hpp"

#include <string>

#include "common/error.hpp"

namespace radcal {

std::vector<cv::Matx33d> initial_fallbacks(int channel_num) {
  switch (channel_num) {
    case 3:
      return {kDefaultA, kDefaultB, kDefaultC};
    case 5:
      return {kDefaultA, kDefaultB, kDefaultC, kDefaultC, kDefaultC};
    default:
      throw Error("channel_num must be 3 or 5, not " + std::to_string(channel_num));
  }
}

std::vector<std::string> initial_fallback_names(int channel_num) {
  switch (channel_num) {
    case 3:
      return {"Default A", "Default B", "Default C"};
    case 5:
      return {"Default A", "Default B", "Default C", "Default C", "Default C"};
    default:
      throw Error("channel_num must be 3 or 5, not " + std::to_string(channel_num));
  }
}

}  // namespace radcal
