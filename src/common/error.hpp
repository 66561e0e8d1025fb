#pragma once
// The one error type of the system: it names the file (or the setting) and what is wrong with it.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace radcal {

class Error : public std::runtime_error {
 public:
  // "/flight/in/KV730_0003_761nm.tif: tag <Camera:IrradianceGain> not found in the XMP packet":
  // the whole path, so that the operator finds the file among folders of like-named captures.
  Error(const std::filesystem::path& file, const std::string& what);
  // An error that concerns no single file (a setting, a count).
  explicit Error(const std::string& what);

  const std::filesystem::path& file() const { return file_; }
  const std::string& reason() const { return reason_; }

 private:
  std::filesystem::path file_;
  std::string reason_;
};

}  // namespace radcal
