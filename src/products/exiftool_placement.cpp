#include "products/exiftool_placement.hpp"

#include <unistd.h>

#include <fstream>
#include <system_error>

#include "common/error.hpp"

namespace radcal {

extern const unsigned char kExifToolConfigBytes[];
extern const std::size_t kExifToolConfigBytes_size;

namespace {

bool write_config(const fs::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(kExifToolConfigBytes),
            static_cast<std::streamsize>(kExifToolConfigBytes_size));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

fs::path program_directory() {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

ExifToolLocations place_exiftool(const fs::path& program_dir) {
  ExifToolLocations where;
  const auto packaged = program_dir / "exiftool";
  if (::access(packaged.c_str(), X_OK) == 0) where.exiftool_path = packaged;

  where.config_path = program_dir / "exiftool_config";
  std::error_code ec;
  if (fs::exists(where.config_path, ec)) return where;
  if (write_config(where.config_path)) return where;

  const auto fallback_dir = fs::temp_directory_path() / ("radcal-" + std::to_string(::getuid()));
  fs::create_directories(fallback_dir, ec);
  where.config_path = fallback_dir / "exiftool_config";
  if (!fs::exists(where.config_path, ec) && !write_config(where.config_path)) {
    throw Error(where.config_path, "cannot write the ExifTool configuration");
  }
  return where;
}

}  // namespace radcal
