// The supervisor's speed and idle cost, against real sockets and the fake
// engine. Run in a network namespace of its own (bench/supervisor/run.sh):
// the figures assume that nothing listens on 8765-8774. Goals:
//   - a discovery scan of ten closed ports: median under 5 ms;
//   - from the engine answering healthy to the navigation request reaching
//     the window: at most one poll interval (300 ms) plus 5 ms, and with an
//     engine that already answers, no pause at all;
//   - the watch's idle cost: one wake-up a second and under 10 ms of CPU per
//     minute.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <random>
#include <thread>

#include "engine_fixture.h"
#include "loopback_listener.h"
#include "supervisor/constants.h"
#include "supervisor/discovery.h"
#include "supervisor/launch.h"
#include "supervisor/supervise.h"
#include "supervisor/watch.h"

namespace halvane::supervisor {
namespace {

using halvane::test::EngineFixture;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Real time, except that the watch's pause hands over to `on_watch` (which
// may end the run) instead of sleeping.
class BenchClock : public RealSupervisorClock {
 public:
  std::function<void()> on_watch;
  std::atomic<int> polls{0};
  void sleep(std::chrono::nanoseconds d) override {
    if (d == MONITOR_INTERVAL && on_watch) return on_watch();
    if (d == HEALTH_POLL_INTERVAL) ++polls;
    RealSupervisorClock::sleep(d);
  }
};

void BM_DiscoveryScanOfTenClosedPorts(benchmark::State& state) {
  for (auto _ : state) {
    auto found = find_running_engine();
    benchmark::DoNotOptimize(found);
    if (found) state.SkipWithError("something answers on the engine ports: run in a netns");
  }
}
BENCHMARK(BM_DiscoveryScanOfTenClosedPorts)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Our own engine becomes healthy at a random moment of a poll interval; the
// time measured runs from its listening socket to the navigation request.
void BM_HealthyToNavigation(benchmark::State& state) {
  std::mt19937 rng(42);
  double worst_ms = 0;
  for (auto _ : state) {
    EngineFixture world;
    auto ready_file = world.root() / "ready";
    ::setenv("FAKE_ENGINE_READY_FILE", ready_file.c_str(), 1);
    world.set_runs("delay=" + std::to_string(50 + rng() % 300));
    BenchClock clock;
    clock.on_watch = [&] { world.take_and_kill_engine(); };
    supervise_engine(world.context(), clock, world.systemctl_path());
    auto posts = world.runtime().post_times();
    auto ready_ns = std::stoll(halvane::test::read_bytes(ready_file));
    if (posts.size() != 1) {
      state.SkipWithError("no navigation");
      break;
    }
    auto latency = posts[0].time_since_epoch() - std::chrono::nanoseconds(ready_ns);
    double seconds = std::chrono::duration<double>(latency).count();
    worst_ms = std::max(worst_ms, seconds * 1000);
    state.SetIterationTime(seconds);
    ::unsetenv("FAKE_ENGINE_READY_FILE");
  }
  state.counters["worst_ms"] = worst_ms;
}
BENCHMARK(BM_HealthyToNavigation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// An engine already answers: from the supervisor's start to the navigation
// request, and the number of pauses on the way (goal: none).
void BM_AnsweringEngineToNavigation(benchmark::State& state) {
  int pauses = 0;
  for (auto _ : state) {
    EngineFixture world;
    halvane::test::LoopbackListener engine(8767, halvane::test::kHealthyReply);
    BenchClock clock;
    clock.on_watch = [] {};
    auto start = std::chrono::steady_clock::now();
    supervise_engine(world.context(), clock, world.systemctl_path());
    auto posts = world.runtime().post_times();
    if (posts.size() != 1) {
      state.SkipWithError("no navigation");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(posts[0] - start).count());
    pauses += clock.polls;
  }
  state.counters["pauses"] = pauses;
}
BENCHMARK(BM_AnsweringEngineToNavigation)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// The watch over a running engine with the real one-second pause: CPU time of
// the supervisor's thread (all of it, and its work outside the pauses) and
// its wake-ups, scaled to a minute.
void BM_WatchIdleCost(benchmark::State& state) {
  const auto window = std::chrono::seconds(state.range(0));
  for (auto _ : state) {
    EngineFixture world;
    world.set_runs("serve=none");
    auto child = spawn_engine(world.resource_dir(), world.data_folder(), world.site_path(), 8765);
    if (!child) {
      state.SkipWithError(child.error().text.c_str());
      break;
    }
    {
      auto owned = world.engine().owned.lock();
      owned->child = std::move(*child);
    }
    std::atomic<int> wakeups{0};
    double cpu_seconds = 0;
    double sleeping_cpu_seconds = 0;
    auto started = std::chrono::steady_clock::now();
    std::thread watcher([&] {
      // Counts the wake-ups and the CPU time spent inside the pauses (the
      // cost of being woken), so the watch's own work can be told apart.
      struct Counting : RealSupervisorClock {
        std::atomic<int>* wakeups;
        double* sleeping;
        void sleep(std::chrono::nanoseconds d) override {
          double before = thread_cpu_seconds();
          RealSupervisorClock::sleep(d);
          *sleeping += thread_cpu_seconds() - before;
          ++*wakeups;
        }
      } clock;
      clock.wakeups = &wakeups;
      clock.sleeping = &sleeping_cpu_seconds;
      double before = thread_cpu_seconds();
      (void)watch_engine(world.context(), 8765, clock);
      cpu_seconds = thread_cpu_seconds() - before;
    });
    std::this_thread::sleep_for(window);
    world.take_and_kill_engine();
    watcher.join();
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(elapsed);
    state.counters["cpu_ms_per_minute"] = cpu_seconds * 1000 * 60 / elapsed;
    state.counters["work_cpu_ms_per_minute"] =
        (cpu_seconds - sleeping_cpu_seconds) * 1000 * 60 / elapsed;
    state.counters["wakeups_per_second"] = wakeups / elapsed;
  }
}

BENCHMARK(BM_WatchIdleCost)->Arg(10)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// The floor under the figure above: a thread that does nothing but the same
// one-second pauses. On a loaded virtual machine a bare wake-up alone can cost
// a good part of a millisecond of CPU.
void BM_BareSleepIdleCost(benchmark::State& state) {
  const auto window = std::chrono::seconds(state.range(0));
  for (auto _ : state) {
    double cpu_seconds = 0;
    int wakeups = 0;
    auto started = std::chrono::steady_clock::now();
    std::thread sleeper([&] {
      double before = thread_cpu_seconds();
      RealSupervisorClock clock;
      while (std::chrono::steady_clock::now() - started < window) {
        clock.sleep(MONITOR_INTERVAL);
        ++wakeups;
      }
      cpu_seconds = thread_cpu_seconds() - before;
    });
    sleeper.join();
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(elapsed);
    state.counters["cpu_ms_per_minute"] = cpu_seconds * 1000 * 60 / elapsed;
    state.counters["wakeups_per_second"] = wakeups / elapsed;
  }
}

BENCHMARK(BM_BareSleepIdleCost)->Arg(10)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace halvane::supervisor

BENCHMARK_MAIN();
