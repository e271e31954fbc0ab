// The thread rules: the UI thread's entry points refuse other threads, its
// objects cannot be let go elsewhere, and workers reach the UI only through
// a poster that the end of the loop closes.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/panic.h"
#include "framework/app.h"
#include "framework/ui_poster.h"
#include "framework/worker_handle.h"
#include "support/off_thread.h"
#include "support/recording_backend.h"

namespace halvane::framework {
namespace {

using test::BackendRecord;
using test::panic_text_off_thread;
using test::recording_builder;
using test::test_context;

TEST(UiTaskChannel, PassesTasksOnInOrderAndDropsThoseAfterClose) {
  std::vector<UiTask> queued;
  // The sink only queues tasks here, so the test controls when they run.
  auto channel = std::make_shared<UiTaskChannel>([&](UiTask t) { queued.push_back(std::move(t)); });
  UiPoster poster(channel);
  std::vector<int> ran;
  // A post returns true when the task was handed to the sink.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(poster.post([&ran, i] { ran.push_back(i); }));
  channel->close();
  // After close, the post reports false and the task never reaches the sink.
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
  // The yields give the posting threads time to slip a task past close, which the final check
  // would catch.
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  stop.store(true);
  for (auto& t : posters) t.join();
  EXPECT_EQ(passed.load(), at_close);
}

// The record and the log are declared before app on purpose: members are initialised in
// declaration order, and make() reads both.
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

TEST(UiThreadCheck, EntryPointsOfTheUiThreadRefuseOtherThreads) {
  Built b;
  AppHandle handle = b.app.handle();
  auto answer = std::make_shared<test::Answer>();
  // This command message is the respond_to_command case below; its answer counter shows whether a
  // reply got through.
  CommandMessage message("notify", "notify", Json::object(), handle, nullptr,
                         std::make_shared<ReplyChannel>(test::reply_into(answer), "notify"));
  struct Case {
    std::function<void()> call;
    const char* text;
  } cases[] = {
      {[&] { (void)handle.find_window("main"); }, "Runtime::find_window called off the UI thread"},
      {[&] { handle.exit_app(3); }, "Runtime::exit_app called off the UI thread"},
      {[&] { WorkerHandle worker(handle); }, "WorkerHandle called off the UI thread"},
      {[&] { respond_to_command(message, Json(true)); },
       "respond_to_command called off the UI thread"},
  };
  // Each case runs on another thread and must panic with exactly its own text.
  for (const auto& c : cases) EXPECT_EQ(panic_text_off_thread(c.call), c.text);
  // Nothing was done: the refused exit never reached the backend, the page
  // got no answer.
  for (const auto& entry : b.record->log) EXPECT_EQ(entry.find("quit"), std::string::npos);
  EXPECT_EQ(answer->count, 0);
  // The poster stays open to every thread.
  WorkerHandle worker(handle);
  // An empty text means no panic: post_to_app may be called from a worker thread.
  EXPECT_EQ(panic_text_off_thread([&] { worker.post_to_app([](const AppHandle&) {}); }), "");
}

// A destructor cannot unwind: letting go of the UI thread's objects anywhere
// else ends the process with the panic's words.
TEST(UiThreadCheckDeathTest, ReleasesOffTheUiThreadAbort) {
  // The threadsafe style is needed because these death tests start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    std::function<void(Built&)> release_elsewhere;
    const char* text;
  } cases[] = {
      {"an application handle",
       [](Built& b) {
         // The handle sits in an optional so that it can be destroyed on another thread, before
         // the app it refers to goes away.
         std::optional<AppHandle> handle(b.app.handle());
         std::thread([&] { handle.reset(); }).join();
       },
       "AppHandle::~AppHandle called off the UI thread"},
      {"the runtime",
       [](Built& b) {
         std::optional<App> app(std::move(b.app));
         std::thread([&] { app.reset(); }).join();
       },
       "Runtime::~Runtime called off the UI thread"},
      {"a page's reply",
       [](Built&) {
         auto channel = std::make_shared<ReplyChannel>(
             test::reply_into(std::make_shared<test::Answer>()), "notify");
         // The lambda holds the only reference, so resetting it runs the destructor on the other
         // thread.
         std::thread([channel = std::move(channel)]() mutable { channel.reset(); }).join();
       },
       "ReplyChannel::~ReplyChannel called off the UI thread"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The child process must die with the panic text after the "panicked: " prefix.
    EXPECT_DEATH(
        {
          Built b;
          c.release_elsewhere(b);
        },
        std::string("panicked: ") + c.text);
  }
}

TEST(WorkerHandle, ReachesAWindowByLabelWhileTheLoopRunsAndNothingAfter) {
  Built b;
  AppHandle handle = b.app.handle();
  WorkerHandle worker(handle);
  std::vector<std::string> seen;
  // The posts made before the loop runs are queued; "missing" names no window, so its callback
  // never runs.
  worker.post_to_window("main", [&](Window& w) { seen.push_back("main " + w.label()); });
  worker.post_to_window("missing", [&](Window& w) { seen.push_back("missing " + w.label()); });
  // This queued exit ends the loop with code 0 after the window posts.
  worker.post_to_app([&](const AppHandle& app) { exit_app(app, 0); });
  // Lets go of the test's handle here, on the UI thread, before the loop takes the app.
  handle = AppHandle(nullptr);
  LoopOutcome outcome = run_app_loop(std::move(b.app), [](const AppHandle&, RunEvent) {});
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"main main"}));

  // The runtime is gone with the loop; a late post is dropped on the spot.
  std::size_t queued = b.record->tasks.size();
  worker.post_to_window("main", [&](Window&) { seen.push_back("late"); });
  // The backend gets no new task, so the late callback is dropped as soon as it is posted.
  EXPECT_EQ(b.record->tasks.size(), queued);
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace halvane::framework
