/*
 * Sorts an input path by what its status says stands there: a regular file returns, and anything
 * else throws an Error whose message names that kind.
 */
#include "common/regular_file.hpp"

#include <string>
#include <system_error>

#include "common/error.hpp"
#include "common/messages.hpp"

namespace radcal {

namespace fs = std::filesystem;

void require_regular_file(const fs::path& path) {
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined comes back as
  // file_type::none and reaches the default case.
  const fs::file_status status = fs::status(path, ec);
  switch (status.type()) {
    case fs::file_type::regular:
      return;
    case fs::file_type::not_found:
      throw Error(Message(MessageId::file_not_found, path));
    case fs::file_type::directory:
      throw Error(Message(MessageId::path_is_folder, path));
    case fs::file_type::fifo:
      throw Error(Message(MessageId::path_is_fifo, path));
    case fs::file_type::socket:
      throw Error(Message(MessageId::path_is_socket, path));
    case fs::file_type::block:
    case fs::file_type::character:
      throw Error(Message(MessageId::path_is_device, path));
    default:
      // Also reached by types such as unknown, where there is no error code, so the message gets
      // "?".
      throw Error(Message(MessageId::file_unreadable, path, ec ? ec.message() : std::string("?")));
  }
}

}  // namespace radcal
