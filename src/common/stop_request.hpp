#pragma once
// A request to stop the work in progress, made from a signal handler (SIGINT, SIGTERM on the
// command line) and honoured at the next safe point: a progress update or a wait on ExifTool.
// Stopping there unwinds the stage, so the product being written is discarded and every product
// already under its final name stays whole.

#include <memory>
#include <stdexcept>

namespace radcal {

// Async-signal-safe: only stores the signal number.
void request_stop(int signal_number) noexcept;
// The signal that asked for the stop, 0 while none has.
int stop_signal() noexcept;
void clear_stop_request() noexcept;

// Thrown at a safe point once a stop has been requested.
class StopRequested : public std::runtime_error {
 public:
  explicit StopRequested(int signal_number);
  int signal_number() const { return signal_; }

 private:
  int signal_;
};

// Throws StopRequested when a stop has been requested.
void throw_if_stop_requested();

// Stops on SIGINT and SIGTERM for its lifetime: the first signal requests a stop, a second one
// ends the program at once. The previous handlers come back on destruction.
class StopOnSignals {
 public:
  StopOnSignals();
  ~StopOnSignals();
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// The exit status of a program stopped by a signal, as shells report it: 128 + its number
// (130 for SIGINT, 143 for SIGTERM).
int stopped_exit_status(int signal_number);

}  // namespace radcal
