/*
 * Computes the wait after a web process ends. A streak counter is reset when no load was recorded
 * or the last load has settled, then grows with each end; the wait doubles per step and is capped.
 */
#include "backend/gtk/crash_backoff.h"

#include <algorithm>

namespace halvane::backend::gtk {

std::chrono::milliseconds CrashBackoff::ended(Clock::time_point now) {
  if (!loaded_at_ || now - *loaded_at_ >= kSettled) streak_ = 0;
  ++streak_;
  if (streak_ == 1) return std::chrono::milliseconds(0);
  std::chrono::milliseconds wait = std::chrono::seconds(1);
  // Streak 2 gives 1 s, 3 gives 2 s, 4 gives 4 s; streak 8 would reach 64 s and is clipped to 60.
  for (int i = 2; i < streak_ && wait < kLongest; ++i) wait *= 2;
  return std::min<std::chrono::milliseconds>(wait, kLongest);
}

}  // namespace halvane::backend::gtk
