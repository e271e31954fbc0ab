#include "base/thread_edge.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "base/panic.h"
#include "platform/thread.h"

namespace halvane {
namespace {

TEST(RunAtEdge, EveryKindOfExceptionIsReportedAsAPanicOfTheThread) {
  struct Case {
    const char* kind;
    std::function<void()> body;
    EdgeOutcome outcome;
    std::string report;
  } cases[] = {
      {"nothing thrown", [] {}, EdgeOutcome::finished, ""},
      {"panic", [] { panic("the lock is poisoned"); }, EdgeOutcome::panicked,
       "thread 'edge' panicked: the lock is poisoned\n"},
      {"standard exception", [] { throw std::runtime_error("map::at"); }, EdgeOutcome::panicked,
       "thread 'edge' panicked: map::at\n"},
      {"allocation failure", [] { throw std::bad_alloc(); }, EdgeOutcome::panicked,
       "thread 'edge' panicked: std::bad_alloc\n"},
      {"not a standard exception", [] { throw 7; }, EdgeOutcome::panicked,
       "thread 'edge' panicked: unknown exception\n"},
  };
  const std::string previous = current_thread_name();
  set_current_thread_name("edge");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    testing::internal::CaptureStderr();
    const EdgeOutcome outcome = run_at_edge(c.body);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report);
    EXPECT_EQ(outcome, c.outcome);
  }
  set_current_thread_name(previous);
}

TEST(RunAtEdge, AStandardExceptionEndsAWorkerThreadAloneWithItsName) {
  testing::internal::CaptureStderr();
  auto thread = platform::spawn_thread("worker", 1 << 20,
                                       [] { throw std::out_of_range("index 3 past the end"); });
  ASSERT_TRUE(thread.ok()) << thread.error().text;
  EXPECT_TRUE(thread->join().ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "thread 'worker' panicked: index 3 past the end\n");
}

}  // namespace
}  // namespace halvane
