/*
 * The production clock uses steady_clock to measure waits, system_clock read through unix_millis
 * for wall time, and a blocking sleep.
 */
#include "supervisor/supervisor_clock.h"

#include <thread>

#include "base/thread_edge.h"
namespace halvane::supervisor {

std::chrono::steady_clock::time_point RealSupervisorClock::monotonic_now() {
  return std::chrono::steady_clock::now();
}

uint64_t RealSupervisorClock::unix_time_now() {
  return unix_millis(std::chrono::system_clock::now().time_since_epoch());
}

void RealSupervisorClock::sleep(std::chrono::nanoseconds duration) {
  check_off_ui_loop("SupervisorClock::sleep");
  // sleep_for resumes after a signal and never returns early.
  std::this_thread::sleep_for(duration);
}

uint64_t unix_millis(std::chrono::system_clock::duration since_epoch) {
  // A negative count would wrap to a huge value in the unsigned cast, so times before 1970 give 0.
  if (since_epoch.count() < 0) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace halvane::supervisor
