#pragma once

#include <string>

namespace radcal {

// The shortest decimal text that reads back as the same double, with ".0" after a whole number
// (12 -> "12.0", 0.35 -> "0.35", 1e-05 -> "1e-05"): the form in which numbers are shown to the
// operator and written into tags.
std::string shortest_decimal(double value);

}  // namespace radcal
