/*
 * Moves the bar and the label to one percentage, then lets pending events run, so 42.9 shows as
 * "42%".
 */
#include "common/progress.hpp"

#include <cmath>

namespace radcal {

void report_progress(Progress& progress, double percent) {
  progress.set_value(percent);
  progress.set_label(std::to_string(static_cast<long long>(std::trunc(percent))) + "%");
  progress.process_events();
}

}  // namespace radcal
