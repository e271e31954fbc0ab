// The thread rules: the UI thread's entry points refuse other threads, and
// workers reach the UI only through a poster that the end of the loop closes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/panic.h"
#include "framework/app.h"
#include "framework/ui_poster.h"
#include "framework/worker_handle.h"
#include "support/recording_backend.h"

namespace halvane::framework {
namespace {

using test::BackendRecord;
using test::recording_builder;
using test::test_context;

// What `call` panicked with on a thread of its own; empty when it did not.
template <typename F>
std::string panic_text_off_thread(F call) {
  std::string text;
  std::thread([&] {
    try {
      call();
    } catch (const Panic& p) {
      text = p.what();
    }
  }).join();
  return text;
}

TEST(UiTaskChannel, PassesTasksOnInOrderAndDropsThoseAfterClose) {
  std::vector<UiTask> queued;
  auto channel = std::make_shared<UiTaskChannel>([&](UiTask t) { queued.push_back(std::move(t)); });
  UiPoster poster(channel);
  std::vector<int> ran;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(poster.post([&ran, i] { ran.push_back(i); }));
  channel->close();
  EXPECT_FALSE(poster.post([&ran] { ran.push_back(99); }));
  for (auto& t : queued) t();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

TEST(UiTaskChannel, NoPostReachesTheSinkOnceCloseHasReturned) {
  std::atomic<int> passed{0};
  auto channel = std::make_shared<UiTaskChannel>([&](UiTask) { passed.fetch_add(1); });
  std::atomic<bool> stop{false};
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([&, poster = UiPoster(channel)] {
      while (!stop.load()) (void)poster.post([] {});
    });
  }
  while (passed.load() < 100) std::this_thread::yield();
  channel->close();
  int at_close = passed.load();
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  stop.store(true);
  for (auto& t : posters) t.join();
  EXPECT_EQ(passed.load(), at_close);
}

struct Built {
  std::shared_ptr<BackendRecord> record = std::make_shared<BackendRecord>();
  std::vector<std::string> log;
  App app = make();

  App make() {
    auto built = build_app(recording_builder(record), test_context(&log));
    if (!built) ADD_FAILURE() << built.error().text;
    return std::move(*built);
  }
};

TEST(UiThreadCheck, TheRuntimeRefusesCallsFromAnotherThread) {
  Built b;
  AppHandle handle = b.app.handle();
  EXPECT_EQ(panic_text_off_thread([&] { (void)handle.find_window("main"); }),
            "Runtime::find_window called off the UI thread");
  EXPECT_EQ(panic_text_off_thread([&] { handle.exit_app(3); }),
            "Runtime::exit_app called off the UI thread");
  // Nothing was done: the refused exit never reached the backend.
  for (const auto& entry : b.record->log) EXPECT_EQ(entry.find("quit"), std::string::npos);
  // The state and the poster stay open to every thread.
  EXPECT_EQ(panic_text_off_thread([&] { WorkerHandle worker(handle); }), "");
}

TEST(WorkerHandle, ReachesAWindowByLabelWhileTheLoopRunsAndNothingAfter) {
  Built b;
  AppHandle handle = b.app.handle();
  WorkerHandle worker(handle);
  std::vector<std::string> seen;
  worker.post_to_window("main", [&](Window& w) { seen.push_back("main " + w.label()); });
  worker.post_to_window("missing", [&](Window& w) { seen.push_back("missing " + w.label()); });
  worker.post_to_app([&](const AppHandle& app) { exit_app(app, 0); });
  handle = AppHandle(nullptr);
  LoopOutcome outcome = run_app_loop(std::move(b.app), [](const AppHandle&, RunEvent) {});
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"main main"}));

  // The runtime is gone with the loop; a late post is dropped on the spot.
  std::size_t queued = b.record->tasks.size();
  worker.post_to_window("main", [&](Window&) { seen.push_back("late"); });
  EXPECT_EQ(b.record->tasks.size(), queued);
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace halvane::framework
