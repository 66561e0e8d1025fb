/*
 * Keeps the bar on standard error only when it was a terminal at construction. It records in
 * drawn_ whether a bar line is open, so that status text and destruction first end that line with
 * a newline.
 */
#include "cli/terminal_progress.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "common/stop_request.hpp"

namespace radcal::cli {

TerminalProgress::TerminalProgress(std::string caption)
    : caption_(std::move(caption)), bar_(::isatty(STDERR_FILENO) != 0) {}

TerminalProgress::~TerminalProgress() {
  end_bar();
}

void TerminalProgress::set_value(double percent) {
  throw_if_stop_requested();
  percent_ = percent;
  draw();
}

void TerminalProgress::set_label(const std::string&) {
  throw_if_stop_requested();
}

void TerminalProgress::append_status(const std::string& text) {
  throw_if_stop_requested();
  end_bar();
  fmt::print("{}", text);
  std::fflush(stdout);
}

void TerminalProgress::process_events() {
  throw_if_stop_requested();
}

void TerminalProgress::draw() {
  if (!bar_) return;
  constexpr int kWidth = 40;
  // At 37.5 percent, 37.5 / 100 × 40 gives 15 '#' and 25 blanks, and the label reads " 37%"; the
  // clamp keeps the bar within 40 cells, while the label is not clamped.
  const int filled = static_cast<int>(std::clamp(percent_, 0.0, 100.0) / 100.0 * kWidth);
  fmt::print(stderr, "\r{}[{}{}] {:3d}%", caption_,
             std::string(static_cast<std::size_t>(filled), '#'),
             std::string(static_cast<std::size_t>(kWidth - filled), ' '),
             static_cast<int>(std::trunc(percent_)));
  std::fflush(stderr);
  drawn_ = true;
}

void TerminalProgress::end_bar() {
  if (drawn_) fmt::print(stderr, "\n");
  drawn_ = false;
}

}  // namespace radcal::cli
