#pragma once
// The one place where the settings of a run become the inputs of its stages: the run driver asks
// here for each stage's inputs and passes them on unchanged.

#include <filesystem>

#include "app/settings.hpp"
#include "fluorescence/sif.hpp"
#include "georef/georeference.hpp"
#include "irradiance/dis.hpp"
#include "panel/panel_radiance.hpp"
#include "products/band_stacks.hpp"
#include "products/sun_corrected.hpp"

namespace radcal {

// The settings must have passed the driver's checks: every path a stage needs is chosen, and
// the panel selection and picks are there when the panel is needed.
PanelStageInputs panel_stage_inputs(const Settings& settings, const Flight& flight);
IrradianceStageInputs irradiance_stage_inputs(const Settings& settings, const Flight& flight,
                                              const PanelRadiance& panel);
GeoreferenceInputs georeference_inputs(const Settings& settings, const Flight& flight);
// Reflectance stacks take the panel radiance and the standard reflectances.
StackStageInputs stack_stage_inputs(const Settings& settings, const Flight& flight,
                                    const PanelRadiance& panel);
SifStageInputs sif_stage_inputs(const Settings& settings, const Flight& flight,
                                const IrradianceStageResult& irradiance);
// The SIF images are used when the run made them.
SunCorrectedStageInputs sun_corrected_stage_inputs(const Settings& settings, const Flight& flight,
                                                   const IrradianceStageResult& irradiance);

// The folders of the products under the output folder.
std::filesystem::path radiance_folder(const Settings& settings);
std::filesystem::path reflectance_folder(const Settings& settings);
std::filesystem::path sif_folder(const Settings& settings);
std::filesystem::path sun_corrected_folder(const Settings& settings);

}  // namespace radcal
