/*
 * Keeps one process-wide stop flag that holds the signal number. The handler StopOnSignals
 * installs sets it, and throw_if_stop_requested reads it at safe points and turns it into a
 * StopRequested exception. The flag stays set until clear_stop_request, so every later check
 * throws again.
 */
#include "common/stop_request.hpp"

#include <signal.h>

#include <atomic>
#include <cstring>
#include <string>

namespace radcal {

namespace {

std::atomic<int> requested{0};
// Only a lock-free atomic store may run inside the handler; relaxed order is enough because the
// flag carries no other data with it.
static_assert(std::atomic<int>::is_always_lock_free, "the flag is set from a signal handler");

// C linkage for the function pointer handed to sigaction.
extern "C" void on_stop_signal(int signal_number) {
  request_stop(signal_number);
}

std::string signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      // Any other number, e.g. 1, reads as "signal 1".
      return "signal " + std::to_string(signal_number);
  }
}

}  // namespace

void request_stop(int signal_number) noexcept {
  requested.store(signal_number, std::memory_order_relaxed);
}

int stop_signal() noexcept {
  return requested.load(std::memory_order_relaxed);
}

void clear_stop_request() noexcept {
  requested.store(0, std::memory_order_relaxed);
}

StopRequested::StopRequested(int signal_number)
    : std::runtime_error("stopped by " + signal_name(signal_number) +
                         "; the product in progress was discarded"),
      signal_(signal_number) {}

void throw_if_stop_requested() {
  if (const int s = stop_signal(); s != 0) throw StopRequested(s);
}

// Holds the two previous actions behind a pointer, so the header needs no <signal.h>.
struct StopOnSignals::Saved {
  struct sigaction interrupt {};
  struct sigaction terminate {};
};

StopOnSignals::StopOnSignals() : saved_(std::make_unique<Saved>()) {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking wait returns at once and looks at the request. SA_RESETHAND: a
  // second signal takes its default course and ends the program.
  action.sa_flags = SA_RESETHAND;
  ::sigaction(SIGINT, &action, &saved_->interrupt);
  ::sigaction(SIGTERM, &action, &saved_->terminate);
}

// Restores both saved actions whether or not a signal arrived, including one that SA_RESETHAND
// already reset to default.
StopOnSignals::~StopOnSignals() {
  ::sigaction(SIGINT, &saved_->interrupt, nullptr);
  ::sigaction(SIGTERM, &saved_->terminate, nullptr);
}

int stopped_exit_status(int signal_number) {
  return 128 + signal_number;
}

}  // namespace radcal
