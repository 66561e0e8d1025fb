/*
 * A process-wide atomic pointer names the Cancellation in scope; each scope stores the one it
 * replaced and restores it on destruction, so nested scopes must end in reverse order.
 */
#include "common/cancellation.hpp"

namespace radcal {

namespace {
std::atomic<const Cancellation*> in_scope{nullptr};
}  // namespace

CancellationScope::CancellationScope(const Cancellation& cancellation)
    : previous_(in_scope.exchange(&cancellation)) {}

CancellationScope::~CancellationScope() {
  in_scope.store(previous_);
}

bool cancellation_requested() {
  const Cancellation* cancellation = in_scope.load();
  return cancellation && cancellation->requested();
}

void throw_if_cancelled() {
  if (cancellation_requested()) throw RunAbandoned{};
}

}  // namespace radcal
