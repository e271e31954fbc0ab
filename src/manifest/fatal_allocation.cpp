/*
 * Defines the per-thread mark and the scope that sets it; the destructor restores the previous
 * value, so nested scopes unwind correctly.
 */
#include "manifest/fatal_allocation.h"

namespace halvane::manifest {

constinit thread_local bool t_allocation_failure_is_fatal = false;

FatalAllocationScope::FatalAllocationScope() : previous_(t_allocation_failure_is_fatal) {
  t_allocation_failure_is_fatal = true;
}
FatalAllocationScope::~FatalAllocationScope() { t_allocation_failure_is_fatal = previous_; }

}  // namespace halvane::manifest
