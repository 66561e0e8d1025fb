#pragma once
// The run driver's user interface for tests that run a flight without a window: warnings are
// kept for the test to read, the widget calls do nothing.

#include <string>
#include <vector>

#include "app/run_driver.hpp"

namespace radcal::testing {

class SilentUi final : public RunUi {
 public:
  void warn(const std::string& text) override { warnings.push_back(text); }
  void disable_widgets() override {}
  void enable_widgets() override {}
  void clear_status() override {}
  std::vector<std::string> warnings;
};

}  // namespace radcal::testing
