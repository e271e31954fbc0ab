// A supervisor clock that tests drive: each pause advances a virtual
// monotonic clock by its full length at once, sleeps only a short real time
// (so that real processes can make progress), is recorded, and may run a hook
// that acts at that moment of the run.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "supervisor/constants.h"
#include "supervisor/supervisor_clock.h"

namespace halvane::test {

class TestClock : public supervisor::SupervisorClock {
 public:
  enum class Pause { Poll, Watch, Other };
  // Called after a pause was recorded; `index` counts pauses of that kind
  // from 1.
  using Hook = std::function<void(Pause kind, int index)>;

  explicit TestClock(uint64_t unix_ms = 1765432109876) : unix_ms_(unix_ms) {}

  void set_hook(Hook hook) { hook_ = std::move(hook); }
  // Called when the wait takes its start time, before its first probe.
  void set_wait_start_hook(std::function<void()> hook) { wait_start_hook_ = std::move(hook); }
  void set_real_pause(std::chrono::milliseconds pause) { real_pause_ = pause; }

  std::chrono::steady_clock::time_point monotonic_now() override {
    std::lock_guard lock(mutex_);
    return base_ + virtual_elapsed_;
  }
  uint64_t unix_time_now() override {
    if (wait_start_hook_) wait_start_hook_();
    return unix_ms_;
  }
  void sleep(std::chrono::nanoseconds duration) override {
    Pause kind = duration == supervisor::HEALTH_POLL_INTERVAL ? Pause::Poll
                 : duration == supervisor::MONITOR_INTERVAL   ? Pause::Watch
                                                              : Pause::Other;
    int index;
    {
      std::lock_guard lock(mutex_);
      virtual_elapsed_ += duration;
      pauses_.push_back(duration);
      index = kind == Pause::Poll ? ++polls_ : kind == Pause::Watch ? ++watches_ : 0;
    }
    if (real_pause_.count() > 0) std::this_thread::sleep_for(real_pause_);
    if (hook_) hook_(kind, index);
  }

  std::vector<std::chrono::nanoseconds> pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }
  int poll_pauses() const {
    std::lock_guard lock(mutex_);
    return polls_;
  }
  int watch_pauses() const {
    std::lock_guard lock(mutex_);
    return watches_;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point base_ =
      std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
  std::chrono::nanoseconds virtual_elapsed_{0};
  uint64_t unix_ms_;
  std::chrono::milliseconds real_pause_{10};
  std::vector<std::chrono::nanoseconds> pauses_;
  int polls_ = 0;
  int watches_ = 0;
  Hook hook_;
  std::function<void()> wait_start_hook_;
};

}  // namespace halvane::test
