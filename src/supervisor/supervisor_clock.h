// The supervisor's clocks and pauses, behind one small interface so that
// tests can drive time instead of waiting minutes. Production uses
// RealSupervisorClock. Any thread; RealSupervisorClock::sleep() blocks and
// so refuses the UI thread (check_off_ui_loop).
#pragma once

#include <chrono>
#include <cstdint>

namespace halvane::supervisor {

class SupervisorClock {
 public:
  virtual ~SupervisorClock() = default;
  // A point of a clock that never goes back; only differences count.
  virtual std::chrono::steady_clock::time_point monotonic_now() = 0;
  // The system (real-time) clock in whole milliseconds since 1970-01-01
  // 00:00:00 UTC, truncated, or 0 when it reads an earlier time.
  virtual uint64_t unix_time_now() = 0;
  // Pauses the calling thread for at least `duration`.
  virtual void sleep(std::chrono::nanoseconds duration) = 0;
};

class RealSupervisorClock : public SupervisorClock {
 public:
  std::chrono::steady_clock::time_point monotonic_now() override;
  uint64_t unix_time_now() override;
  void sleep(std::chrono::nanoseconds duration) override;
};

// Whole milliseconds of a time since 1970, truncated; 0 for a time before.
uint64_t unix_millis(std::chrono::system_clock::duration since_epoch);

}  // namespace halvane::supervisor
