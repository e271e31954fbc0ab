// How long a window waits, after its web process ended (a crash, or killed
// for memory), before it loads its page again.
//
// The rule: the first end, and any end that comes kSettled or more after the
// window last started a load of its own (its first page, a navigation, its
// start page, a reload after an end), loads again at once. Each end that
// comes sooner doubles the wait, from 1 s up to kLongest. So a page that
// ends its process at every load is loaded again at most once a minute, and
// never given up on: what the window is to keep showing shows again once a
// process lives.
//
// Pure: times come from the caller. Not thread-safe; its window uses it on
// the UI thread.
#pragma once

#include <chrono>
#include <optional>

namespace halvane::backend::gtk {

class CrashBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kSettled{30};
  static constexpr std::chrono::seconds kLongest{60};

  // The window started a load of its own at `now`.
  void loaded(Clock::time_point now) { loaded_at_ = now; }
  // The web process ended at `now`: the wait before the window loads again.
  std::chrono::milliseconds ended(Clock::time_point now);

 private:
  std::optional<Clock::time_point> loaded_at_;
  // Ends in quick succession, this one included.
  int streak_ = 0;
};

}  // namespace halvane::backend::gtk
