#pragma once
// Leaving the program in the middle of long work (a run, the registration of panel tiles): the
// work stops at its next cancellation point by throwing RunAbandoned, and the guards on its way out
// discard whatever it had half made. Cancellation points are the progress and status calls of a
// run and the checks below, which the long computations make between their steps.

#include <atomic>

namespace radcal {

// Thrown at a cancellation point once the operator has left. Not a std::exception, so that no
// handler of faults takes it for one.
struct RunAbandoned {};

// Set once, by whoever lets the operator leave; read by the work on any thread.
class Cancellation {
 public:
  void request() { requested_.store(true); }
  bool requested() const { return requested_.load(); }

 private:
  std::atomic<bool> requested_{false};
};

// Makes `cancellation` the one that throw_if_cancelled checks, on every thread, while the scope
// lives; the work started under it (OpenCV's worker threads included) sees it.
class CancellationScope {
 public:
  explicit CancellationScope(const Cancellation& cancellation);
  ~CancellationScope();
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

 private:
  const Cancellation* previous_;
};

// Whether the cancellation in scope, if any, was requested.
bool cancellation_requested();

// A cancellation point: throws RunAbandoned when the cancellation in scope was requested.
void throw_if_cancelled();

}  // namespace radcal
