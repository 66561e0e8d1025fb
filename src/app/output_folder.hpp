#pragma once
// What an output folder must be before a run may write into it: an existing folder that takes
// new files and is not the root of the file system (a slip of a folder dialog's completer).

#include <filesystem>
#include <optional>

#include "common/messages.hpp"

namespace radcal {

// None when `folder` is fit to be the output folder; otherwise the message that refuses it.
std::optional<Message> output_folder_refusal(const std::filesystem::path& folder);

}  // namespace radcal
