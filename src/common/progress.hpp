#pragma once
// What a stage tells the operator while it works. The window implements it with its progress bar,
// percentage label and status area; the command line with a terminal bar; tests with a recorder.

#include <string>

namespace radcal {

class Progress {
 public:
  virtual ~Progress() = default;
  // The bar alone, 0..100; the percentage label is left as it is.
  virtual void set_value(double percent) = 0;
  // The percentage label, e.g. "42%".
  virtual void set_label(const std::string& text) = 0;
  // Appends text verbatim to the status area and scrolls it to its end.
  virtual void append_status(const std::string& text) = 0;
  // Lets the caller handle pending input events and redraws.
  virtual void process_events() = 0;
};

// Bar to `percent`, label to its whole-number part followed by "%", then pending events.
void report_progress(Progress& progress, double percent);

// For callers that show nothing.
class NullProgress final : public Progress {
 public:
  void set_value(double) override {}
  void set_label(const std::string&) override {}
  void append_status(const std::string&) override {}
  void process_events() override {}
};

}  // namespace radcal
