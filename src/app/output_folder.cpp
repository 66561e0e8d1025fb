#include "app/output_folder.hpp"

#include <unistd.h>

#include <system_error>

namespace radcal {

std::optional<Message> output_folder_refusal(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    return Message{MessageId::output_folder_missing, folder};
  }
  // Through links too: a link to "/" is the root.
  const std::filesystem::path resolved = std::filesystem::canonical(folder, ec);
  if (!ec && !resolved.has_relative_path())
    return Message{MessageId::output_folder_is_root, folder};
  // Creating files in a folder takes write and search permission on it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return Message{MessageId::output_folder_not_writable, folder};
  }
  return std::nullopt;
}

}  // namespace radcal
