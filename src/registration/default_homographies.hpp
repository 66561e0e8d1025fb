#pragma once
// The fixed homographies used when feature registration fails, and the fallback list a run starts
// with (one entry per slot, the file's offset within its capture group).

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "capture/band_layout.hpp"

namespace radcal {

// Each maps a 1280 x 1080 band image onto the rotated 761 nm frame, at a scale of about 0.64.
inline const cv::Matx33d kDefaultA(0.640616597, 5.25067637e-05, -73.5937815,  //
                                   -6.84394079e-05, 0.63634043, -26.8566344,  //
                                   5.55300592e-07, 6.47181237e-07, 1.0);
inline const cv::Matx33d kDefaultB(0.643011078, -0.000336329507, -82.6973096,  //
                                   0.000743725431, 0.639696797, -10.92406,     //
                                   -1.28509317e-07, 2.86575625e-06, 1.0);
inline const cv::Matx33d kDefaultC(0.644059269, -0.00403116128, -50.7738798,  //
                                   0.00314834145, 0.640274204, 28.2536183,    //
                                   -1.75030922e-06, 3.47012679e-07, 1.0);

// The starting fallback list, one entry per slot of the mode: A, B, C in three-band mode, A, B,
// C, C, C in all-band mode. Slot 1 is the reference itself and is never read.
std::vector<cv::Matx33d> initial_fallbacks(Mode mode);

// The names of those entries ("Default A" ...), for the lines that say which one a band used.
std::vector<std::string> initial_fallback_names(Mode mode);

}  // namespace radcal
