// The wait before a window loads its page again after its web process ended.
#include "backend/gtk/crash_backoff.h"

#include <gtest/gtest.h>

namespace halvane::backend::gtk {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(CrashBackoff, EndsInQuickSuccessionDoubleTheWaitUpToAMinuteAndALivedLoadStartsOver) {
  const CrashBackoff::Clock::time_point t0{};
  CrashBackoff backoff;
  // A process that ends before the window ever loaded: at once.
  EXPECT_EQ(backoff.ended(t0), milliseconds(0));

  // A page that ends its process 5 s after every load.
  backoff = CrashBackoff();
  auto now = t0;
  const milliseconds waits[] = {seconds(0),  seconds(1),  seconds(2),  seconds(4),  seconds(8),
                                seconds(16), seconds(32), seconds(60), seconds(60), seconds(60)};
  for (milliseconds expected : waits) {
    backoff.loaded(now);
    now += seconds(5);
    EXPECT_EQ(backoff.ended(now), expected);
    now += expected;
  }
  // A load that lives long enough: the next end is the first again.
  backoff.loaded(now);
  EXPECT_EQ(backoff.ended(now + CrashBackoff::kSettled), milliseconds(0));
  backoff.loaded(now + seconds(40));
  EXPECT_EQ(backoff.ended(now + seconds(41)), seconds(1));
}

}  // namespace
}  // namespace halvane::backend::gtk
