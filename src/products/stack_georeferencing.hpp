#pragma once
// What every band stack of a mode carries for GIS software: its bands' wavelengths and widths in
// stack order, its ground control points and its no-data value (0: outside the aligned frame).

#include "capture/band_layout.hpp"
#include "formats/geotiff_stack.hpp"

namespace radcal {

StackGeoreferencing stack_georeferencing(Mode mode, const GroundControl& control);

// The control points of capture `k`: none when `control` has no entry for it (a caller that gave
// none, or an exposure left out).
const GroundControl& control_of(const std::vector<GroundControl>& control, std::size_t k);

}  // namespace radcal
