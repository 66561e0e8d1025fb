#include "common/error.hpp"

namespace radcal {

Error::Error(const std::filesystem::path& file, const std::string& what)
    : std::runtime_error(file.string() + ": " + what), file_(file), reason_(what) {}

Error::Error(const std::string& what) : std::runtime_error(what), reason_(what) {}

Error::Error(const Message& message)
    : std::runtime_error(message_text(message)),
      file_(message.file),
      reason_(std::runtime_error::what()),
      message_(message) {}

}  // namespace radcal
