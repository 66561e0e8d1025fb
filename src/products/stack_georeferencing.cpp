/*
 * Builds a mode's stack metadata and picks each capture's control points, empty when absent.
 */
#include "products/stack_georeferencing.hpp"

namespace radcal {

StackGeoreferencing stack_georeferencing(Mode mode, const GroundControl& control) {
  StackGeoreferencing g;
  for (const int band : stack_order(mode)) g.bands.push_back({wavelength_nm(band), kBandWidthNm});
  g.control = control;
  g.no_data = 0;
  return g;
}

const GroundControl& control_of(const std::vector<GroundControl>& control, std::size_t k) {
  // Static, so the returned reference stays valid after the call.
  static const GroundControl kNone;
  return k < control.size() ? control[k] : kNone;
}

}  // namespace radcal
