#include "base/thread_edge.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

TEST(RunUiCallback, APanicStopsTheLoopOfItsThreadAndNothingRunsAfterIt) {
  std::vector<std::string> ran;
  int stops = 0;
  testing::internal::CaptureStderr();
  {
    UiLoopEdge loop([&] { ++stops; });
    run_ui_callback([&] { ran.push_back("first"); });
    run_ui_callback([&]() { panic("a handler failed"); });
    run_ui_callback([&] { ran.push_back("after the panic"); });
    EXPECT_TRUE(loop.panicked());
  }
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("panicked: a handler failed\n"), std::string::npos) << report;
  EXPECT_EQ(ran, std::vector<std::string>{"first"});
  EXPECT_EQ(stops, 1);
  // The loop is over: the next loop on this thread starts afresh.
  UiLoopEdge next([] {});
  run_ui_callback([&] { ran.push_back("next loop"); });
  EXPECT_EQ(ran.back(), "next loop");
}

TEST(CheckOffUiLoop, RefusesBlockingWorkOnlyWhileALoopRunsOnTheThread) {
  check_off_ui_loop("probe_engine");  // no loop here: a worker's call
  {
    UiLoopEdge loop([] {});
    try {
      check_off_ui_loop("probe_engine");
      ADD_FAILURE() << "no panic inside the loop";
    } catch (const Panic& p) {
      EXPECT_STREQ(p.what(), "probe_engine called on the UI thread");
    }
    // Another thread is no UI thread, whatever runs here.
    std::thread([] { check_off_ui_loop("probe_engine"); }).join();
  }
  check_off_ui_loop("probe_engine");
}

TEST(RunUiCallbackDeathTest, APanicWithNoLoopEndsTheProcessWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_current_thread_name("main");
        run_ui_callback([] { panic("a bus callback failed"); });
      },
      testing::ExitedWithCode(kPanicExitCode), "thread 'main' panicked: a bus callback failed");
}

}  // namespace
}  // namespace halvane
