/*
 * Builds the exception type: what() is the full text, reason() is the text without the path, and a
 * catalogue Error shares one copy of its Message.
 */
#include "common/error.hpp"

#include "common/messages.hpp"

namespace radcal {

Error::Error(const std::filesystem::path& file, const std::string& what)
    : std::runtime_error(file.string() + ": " + what), file_(file), reason_(what) {}

Error::Error(const std::string& what) : std::runtime_error(what), reason_(what) {}

Error::Error(const Message& message)
    : std::runtime_error(message_text(message)),
      file_(message.file),
      reason_(std::runtime_error::what()),
      message_(std::make_shared<const Message>(message)) {}

Error Error::naming(const std::filesystem::path& file) const {
  // With no catalogue entry, the stored reason simply gets the new path as its prefix.
  if (!message_) return Error(file, reason_);
  Message moved = *message_;
  moved.file = file;
  return Error(moved);
}

}  // namespace radcal
