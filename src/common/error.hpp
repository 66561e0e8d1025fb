#pragma once
// The one error type of the system: it names the file (or the setting) and what is wrong with it.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace radcal {

// Declared only: a new catalogue entry then rebuilds just the files that name entries.
struct Message;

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
  // The catalogue entry the error was made from, or null.
  const Message* message() const { return message_.get(); }
  // The same fault told of another file: a product's final name for its temporary's.
  Error naming(const std::filesystem::path& file) const;

 private:
  std::filesystem::path file_;
  std::string reason_;
  std::shared_ptr<const Message> message_;
};

}  // namespace radcal
