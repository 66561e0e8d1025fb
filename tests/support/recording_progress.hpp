#pragma once
// A progress sink that remembers everything a stage told it.

#include <string>
#include <vector>

#include "common/progress.hpp"

namespace radcal::testing {

class RecordingProgress final : public Progress {
 public:
  void set_value(double percent) override { values.push_back(percent); }
  void set_label(const std::string& text) override { labels.push_back(text); }
  void append_status(const std::string& text) override { status += text; }
  void process_events() override { ++event_pumps; }

  std::vector<double> values;
  std::vector<std::string> labels;
  std::string status;
  int event_pumps = 0;
};

}  // namespace radcal::testing
