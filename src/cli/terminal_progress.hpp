#pragma once
// The progress of a command on the terminal: status lines on standard output, a progress bar on
// standard error when it is a terminal. Every call is a point at which a stop requested by a
// signal is honoured.

#include <string>

#include "common/progress.hpp"

namespace radcal::cli {

class TerminalProgress final : public Progress {
 public:
  // `caption` goes before the bar ("simulating ").
  explicit TerminalProgress(std::string caption = {});
  ~TerminalProgress() override;
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  void set_value(double percent) override;
  void set_label(const std::string& text) override;
  void append_status(const std::string& text) override;
  void process_events() override;

 private:
  void draw();
  void end_bar();

  std::string caption_;
  bool bar_;
  bool drawn_ = false;
  double percent_ = 0;
};

}  // namespace radcal::cli
