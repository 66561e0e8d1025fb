#pragma once
// The whole of a file as bytes, for tests that look into what a run wrote or printed.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace radcal::testing {

// Empty when the file is missing or cannot be read: the caller's expectation then fails on the
// content.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace radcal::testing
