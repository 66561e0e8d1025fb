#include "common/temporary_directory.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <system_error>

#include "common/error.hpp"
#include "common/messages.hpp"

namespace radcal {

std::filesystem::path temporary_directory() {
  // The variables std::filesystem::temp_directory_path looks at, in its order.
  constexpr std::array<const char*, 4> kVariables{"TMPDIR", "TMP", "TEMP", "TEMPDIR"};
  std::string variable = "TMPDIR (unset: /tmp)";
  std::filesystem::path folder = "/tmp";
  for (const char* name : kVariables) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      variable = name;
      folder = value;
      break;
    }
  }
  std::error_code ec;
  const auto status = std::filesystem::status(folder, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    throw Error(Message(MessageId::temp_folder_missing, folder, variable));
  }
  if (!ec && !std::filesystem::is_directory(status)) {
    throw Error(Message(MessageId::temp_folder_not_folder, folder, variable));
  }
  // A path that cannot be examined (a parent that cannot be entered) cannot be written to either.
  if (ec || ::access(folder.c_str(), W_OK | X_OK) != 0) {
    throw Error(Message(MessageId::temp_folder_not_writable, folder, variable));
  }
  return folder;
}

}  // namespace radcal
