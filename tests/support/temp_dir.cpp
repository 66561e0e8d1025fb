/*
 * Gives each TempDir an empty folder under the system temp directory, removed with its contents
 * when the object ends.
 */
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <system_error>
#include <unistd.h>

namespace radcal::testing {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::string name = "radcal-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    name += std::string("-") + info->name();
  }
  // A slash in the test's name would make a nested path, so each slash becomes an underscore.
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  path_ = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace radcal::testing
