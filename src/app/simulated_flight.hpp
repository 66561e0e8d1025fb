#pragma once
// Settings for a flight written by the rig simulator: its inputs, panel picks and the panel
// reflectances it used, so that the demo and the checks run it as an operator would.

#include <filesystem>

#include "app/settings.hpp"

namespace radcal {

// Input folder, flat-field file, panel images (in name order), panel regions and standard
// reflectances of the simulated flight in `flight`; the mode is that of the flight. Throws Error
// naming a file that is missing or unreadable.
void use_simulated_flight(Settings& settings, const std::filesystem::path& flight);

}  // namespace radcal
