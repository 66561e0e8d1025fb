#pragma once
// The quality report, "质量报告.html" in the output folder: one self-contained page (pictures
// embedded) made from the run record (run.json) and the products, for reading a run at a glance:
// the flight track, the irradiance and the DLS attitude along the exposures, how every band was
// registered (fallbacks in red), the panel tiles with their regions, the panel radiance, the
// SIF images, and the SIF and NDVI mosaics under the footprints when the run's maps are recorded.

#include <filesystem>

namespace radcal::report {

inline constexpr const char* kQualityReportName = "质量报告.html";

// Builds the report of the run whose output folder this is and returns its path; written under a
// temporary name, then renamed. A product or input file that cannot be read leaves a note in its
// section. Throws Error naming the file when run.json is missing or unreadable, or the report
// cannot be written.
std::filesystem::path write_quality_report(const std::filesystem::path& output_folder);

}  // namespace radcal::report
