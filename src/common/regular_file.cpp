#include "common/regular_file.hpp"

#include <string>
#include <system_error>

#include "common/error.hpp"

namespace radcal {

namespace fs = std::filesystem;

void require_regular_file(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  switch (status.type()) {
    case fs::file_type::regular:
      return;
    case fs::file_type::not_found:
      throw Error(path, "file not found");
    case fs::file_type::directory:
      throw Error(path, "is a folder, not a file");
    case fs::file_type::fifo:
      throw Error(path, "is a FIFO (named pipe), not a regular file");
    case fs::file_type::socket:
      throw Error(path, "is a socket, not a regular file");
    case fs::file_type::block:
    case fs::file_type::character:
      throw Error(path, "is a device, not a regular file");
    default:
      throw Error(path, "cannot be read as a file" + (ec ? ": " + ec.message() : std::string()));
  }
}

}  // namespace radcal
