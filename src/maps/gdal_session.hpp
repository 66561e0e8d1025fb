#pragma once
// What every GDAL call of the maps shares: the drivers registered once, datasets closed by their
// owner, and the failures GDAL reports on its error stack collected into one Error.

#include <gdal_priv.h>

#include <filesystem>
#include <memory>
#include <string>

namespace radcal {

namespace fs = std::filesystem;

void register_map_drivers();

struct DatasetCloser {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};
using MapDataset = std::unique_ptr<GDALDataset, DatasetCloser>;

// The named driver, registered. Throws Error naming `path`, the file it would write, when this
// GDAL lacks it.
GDALDriver& map_driver(const char* name, const fs::path& path);

// Every failure GDAL reports while the scope lives, wherever it surfaces: a full disk may show
// only when a cache is flushed or a file closed, which the calls themselves do not return.
class GdalFailures {
 public:
  GdalFailures();
  ~GdalFailures();
  GdalFailures(const GdalFailures&) = delete;
  GdalFailures& operator=(const GdalFailures&) = delete;

  // Throws Error file_not_written naming `path` when GDAL reported a failure.
  void throw_if_any(const fs::path& path) const;
  // The first failure's text, or GDAL's last message when none was collected.
  std::string first() const;

 private:
  static void CPL_STDCALL collect(CPLErr level, CPLErrorNum, const char* message);
  bool failed_ = false;
  std::string first_;
};

}  // namespace radcal
