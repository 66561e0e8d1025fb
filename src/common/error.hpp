#pragma once
// The one error type of the system: it names the file (or the setting) and what is wrong with it.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/messages.hpp"

namespace radcal {

class Error : public std::runtime_error {
 public:
  // "/flight/in/KV730_0003_761nm.tif: tag <Camera:IrradianceGain> not found in the XMP packet":
  // the whole path, so that the operator finds the file among folders of like-named captures.
  Error(const std::filesystem::path& file, const std::string& what);
  // An error that concerns no single file (a setting, a count).
  explicit Error(const std::string& what);
  // An error from the message catalogue: its text is the catalogue's Chinese one, so that the
  // window, the command line and every log say the same.
  explicit Error(const Message& message);

  const std::filesystem::path& file() const { return file_; }
  const std::string& reason() const { return reason_; }
  // The catalogue entry the error was made from, if any.
  const std::optional<Message>& message() const { return message_; }

 private:
  std::filesystem::path file_;
  std::string reason_;
  std::optional<Message> message_;
};

}  // namespace radcal
