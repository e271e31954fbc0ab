// The supervisor's whole run against the fake engine, real processes and real
// listeners on the fixed engine ports (each test case in a network namespace
// of its own), with time driven through the clock seam: every path through
// its states, and what each leaves behind.
#include "supervisor/supervise.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "base/panic.h"
#include "engine_fixture.h"
#include "loopback_listener.h"
#include "platform/unique_fd.h"
#include "report_check.h"
#include "supervisor/health_probe.h"
#include "test_clock.h"

namespace halvane::supervisor {
namespace {

using halvane::test::EngineFixture;
using halvane::test::EngineRun;
using halvane::test::kForeignReply;
using halvane::test::kHealthyReply;
using halvane::test::LoopbackListener;
using halvane::test::page_shows_report;
using halvane::test::read_bytes;
using halvane::test::ReportKind;
using halvane::test::TestClock;
using halvane::test::write_bytes;
using Pause = TestClock::Pause;

constexpr uint64_t kStartMs = 1765432109876;

// One run of the supervisor with its world.
class Scenario {
 public:
  EngineFixture world;
  TestClock clock{kStartMs};

  void listen(uint16_t port, const std::string& reply) {
    listeners_[port] = std::make_unique<LoopbackListener>(port, reply);
  }
  void stop_listening(uint16_t port) { listeners_.erase(port); }

  // Runs the supervisor to its end on a thread of its own, as the program
  // does, then plays the UI thread.
  void supervise() {
    std::thread([this, context = world.context()]() mutable {
      try {
        supervise_engine(std::move(context), clock, world.systemctl_path());
      } catch (const Panic& p) {
        panic_text = p.what();
      }
    }).join();
    world.runtime().run_pending();
  }

  // The Engine holds run n of the fake engine, and that run answers healthy.
  bool engine_holds_serving_run(int n) {
    auto runs = world.runs();
    if (static_cast<int>(runs.size()) < n) return false;
    auto pid = world.engine_pid();
    return pid && *pid == runs[n - 1].pid && probe_engine(8765) == HealthProbe::Healthy;
  }

  std::optional<std::string> panic_text;

 private:
  std::map<uint16_t, std::unique_ptr<LoopbackListener>> listeners_;
};

using Hook = std::function<void(Scenario&, Pause, int)>;

Hook at(Pause kind, int index, std::function<void(Scenario&)> action) {
  return [=](Scenario& s, Pause k, int i) {
    if (k == kind && i == index) action(s);
  };
}
Hook both(Hook a, Hook b) {
  return [=](Scenario& s, Pause k, int i) {
    a(s, k, i);
    b(s, k, i);
  };
}
// The desktop shell's exit, once the Engine holds run n and it serves; a
// guard against a watch that never ends.
Hook exit_once_serving(int n) {
  return [=](Scenario& s, Pause k, int i) {
    if (k != Pause::Watch) return;
    if (s.engine_holds_serving_run(n)) s.world.take_and_kill_engine();
    if (i > 3000) throw std::runtime_error("the watch ran away");
  };
}
// The desktop shell's exit, once the engine we hold has recorded itself (a
// slow start must not leave a half-written record behind).
void exit_app(Scenario& s) {
  if (auto pid = s.world.engine_pid()) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      bool recorded = false;
      for (const auto& run : s.world.runs()) recorded = recorded || run.pid == *pid;
      if (recorded || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  s.world.take_and_kill_engine();
}

enum class EngineAfter { Empty, HoldsRunning, HoldsEnded };

struct Row {
  const char* name;
  const char* runs = "";                   // the fake engine's behaviour per run
  std::optional<int> service;              // a fake systemctl, with this exit code
  std::optional<int> sc;                   // a program named sc on PATH, with this exit code
  std::vector<uint16_t> healthy;           // engines of this system before the start
  std::vector<uint16_t> foreign;           // other programs before the start
  std::optional<std::string> saved_port;   // engine_port before the start
  std::optional<std::string> old_log;      // engine.log before the start
  std::function<void(Scenario&)> prepare;  // anything else before the start
  Hook hook;                               // acts at the pauses of the run
  int real_pause_ms = 10;
  // What remains.
  int engine_runs = 0;
  std::optional<uint16_t> navigated;  // the port of the one navigation
  std::optional<std::string> startup_report;
  std::optional<std::string> fatal_report;
  std::string tail;  // the log lines the report shows
  EngineAfter engine_after = EngineAfter::Empty;
  std::optional<std::string> port_file;  // nullopt: no engine_port
  std::optional<int> poll_pauses;
  std::optional<int> watch_pauses;
};

std::string starting(int run) {
  return "engine run " + std::to_string(run) + ": starting on port 8765\nengine run " +
         std::to_string(run) + ": warming up";
}
std::string ready(int run) { return "\nengine run " + std::to_string(run) + ": ready"; }
std::string exiting(int run, const std::string& how) {
  return "\nengine run " + std::to_string(run) + ": exiting with " + how;
}

void check_row(const Row& row) {
  SCOPED_TRACE(row.name);
  Scenario s;
  s.world.set_runs(row.runs);
  if (row.service) s.world.install_systemctl(*row.service);
  if (row.sc) s.world.install_sc(*row.sc);
  for (auto p : row.healthy) s.listen(p, kHealthyReply);
  for (auto p : row.foreign) s.listen(p, kForeignReply);
  if (row.saved_port) write_bytes(s.world.port_path(), *row.saved_port);
  if (row.old_log) write_bytes(s.world.log_path(), *row.old_log);
  if (row.prepare) row.prepare(s);
  s.clock.set_real_pause(std::chrono::milliseconds(row.real_pause_ms));
  if (row.hook) s.clock.set_hook([&](Pause k, int i) { row.hook(s, k, i); });

  s.supervise();

  EXPECT_FALSE(s.panic_text) << *s.panic_text;
  if (row.sc) {
    EXPECT_EQ(s.world.sc_arguments(), "") << "sc was run";
  }
  auto runs = s.world.runs();
  EXPECT_EQ(static_cast<int>(runs.size()), row.engine_runs);
  for (const auto& run : runs) {
    // Every run, restarts included, is the same engine on the same port.
    EXPECT_EQ(run.args, (std::vector<std::string>{"--site", s.world.site_path().string(), "serve",
                                                  "--port", "8765"}));
    EXPECT_EQ(run.cwd, s.world.data_dir().string());
    EXPECT_EQ(run.env, runs.front().env);
  }

  std::vector<std::string> urls;
  if (row.navigated) urls.push_back(engine_address(*row.navigated, kStartMs));
  EXPECT_EQ(s.world.window().urls(), urls);

  auto scripts = s.world.window().scripts();
  const auto& report = row.startup_report ? row.startup_report : row.fatal_report;
  EXPECT_EQ(scripts.size(), report ? 1u : 0u);
  if (report && scripts.size() == 1) {
    std::string log = s.world.log_path().string();
    std::string text =
        row.startup_report
            ? "Halvane could not start. " + *report +
                  " Please restart the app or contact support.\nLog: " + log + "\n\n" + row.tail
            : "Halvane stopped. " + *report +
                  " Please close and open the app again, or contact support.\nLog: " + log +
                  "\n\n" + row.tail;
    EXPECT_TRUE(page_shows_report(scripts[0], text,
                                  row.startup_report ? ReportKind::Startup : ReportKind::Fatal));
  }
  // The supervisor never shows, restores or focuses the window.
  for (const auto& call : s.world.window().calls()) {
    EXPECT_TRUE(call == "navigate" || call == "eval_script") << call;
  }

  auto pid = s.world.engine_pid();
  switch (row.engine_after) {
    case EngineAfter::Empty:
      EXPECT_FALSE(pid);
      break;
    case EngineAfter::HoldsRunning:
      ASSERT_TRUE(pid);
      EXPECT_TRUE(halvane::test::process_running(*pid));
      EXPECT_EQ(*pid, runs.back().pid);
      break;
    case EngineAfter::HoldsEnded:
      ASSERT_TRUE(pid);
      EXPECT_FALSE(halvane::test::process_running(*pid));
      EXPECT_EQ(*pid, runs.back().pid);
      break;
  }
  if (row.port_file) {
    EXPECT_EQ(read_bytes(s.world.port_path()), *row.port_file);
  } else {
    EXPECT_FALSE(std::filesystem::exists(s.world.port_path()));
  }
  if (row.poll_pauses) {
    EXPECT_EQ(s.clock.poll_pauses(), *row.poll_pauses);
  }
  if (row.watch_pauses) {
    EXPECT_EQ(s.clock.watch_pauses(), *row.watch_pauses);
  }
  for (auto d : s.clock.pauses()) {
    EXPECT_TRUE(d == HEALTH_POLL_INTERVAL || d == MONITOR_INTERVAL) << d.count();
  }
}

// Discovery, the engine service and port choice, up to the navigation.
TEST(SuperviseTest, WhereTheEngineComesFrom) {
  const Row rows[] = {
      {.name = "an engine already answers on 8767: shown at once, never owned",
       .healthy = {8767},
       .navigated = 8767,
       .poll_pauses = 0,
       .watch_pauses = 1},
      {.name = "no engine, no service, nothing saved: our own engine on 8765",
       .hook = exit_once_serving(1),
       .engine_runs = 1,
       .navigated = 8765,
       .port_file = "8765"},
      {.name = "the service manager knows no engine unit: our own engine",
       .service = 1,
       .hook = exit_once_serving(1),
       .engine_runs = 1,
       .navigated = 8765,
       .port_file = "8765"},
      {.name = "a program named sc on PATH that says yes: our own engine all the same",
       .sc = 0,
       .hook = exit_once_serving(1),
       .engine_runs = 1,
       .navigated = 8765,
       .port_file = "8765"},
      {.name = "the service is present: no engine of ours, its engine comes up on 8770",
       .service = 0,
       .hook = at(Pause::Poll, 2, [](Scenario& s) { s.listen(8770, kHealthyReply); }),
       .navigated = 8770,
       .poll_pauses = 2,
       .watch_pauses = 1},
      {.name = "scan mode: engines on 8766 and 8770 in the same poll",
       .service = 0,
       .hook = at(Pause::Poll, 1,
                  [](Scenario& s) {
                    s.listen(8770, kHealthyReply);
                    s.listen(8766, kHealthyReply);
                  }),
       .navigated = 8766,
       .poll_pauses = 1},
      {.name = "all ten ports taken: report, no engine, port file kept",
       .healthy = {},
       .foreign = {8765, 8766, 8767, 8768, 8769, 8770, 8771, 8772, 8773, 8774},
       .saved_port = "8770",
       .old_log = "an earlier engine said goodbye\n",
       .startup_report = "Other programs on this PC use all of Halvane's ports (8765-8774).",
       .tail = "an earlier engine said goodbye",
       .port_file = "8770"},
  };
  for (const auto& row : rows) check_row(row);
}

// The launch and the health wait.
TEST(SuperviseTest, LaunchAndHealthWait) {
  const Row rows[] = {
      {.name = "the engine program is missing",
       .old_log = "old\n",
       .prepare = [](Scenario& s) { s.world.remove_engine_program(); },
       .startup_report =
           "The engine could not be started (No such file or directory (os error 2)).",
       .tail = "",
       .port_file = "8765",
       .poll_pauses = 0},
      {.name = "the log cannot be created",
       .prepare = [](Scenario& s) { std::filesystem::create_directory(s.world.log_path()); },
       .startup_report = "The engine could not be started (engine.log is not a regular file).",
       .tail = "",
       .port_file = "8765"},
      {.name = "our engine answers at the third probe: two pauses, then the window",
       .runs = "serve=none",
       .hook = both(at(Pause::Poll, 2, [](Scenario& s) { s.listen(8765, kHealthyReply); }),
                    at(Pause::Watch, 1, exit_app)),
       .engine_runs = 1,
       .navigated = 8765,
       .port_file = "8765",
       .poll_pauses = 2,
       .watch_pauses = 1},
      {.name = "another engine answering elsewhere is not looked at",
       .runs = "serve=none",
       .hook = both(both(at(Pause::Poll, 1, [](Scenario& s) { s.listen(8766, kHealthyReply); }),
                         at(Pause::Poll, 3, [](Scenario& s) { s.listen(8765, kHealthyReply); })),
                    at(Pause::Watch, 1, exit_app)),
       .engine_runs = 1,
       .navigated = 8765,
       .port_file = "8765",
       .poll_pauses = 3},
      {.name = "our engine never answers healthy: three minutes, then report; it keeps running",
       .runs = "serve=unhealthy",
       .real_pause_ms = 5,
       .engine_runs = 1,
       .startup_report = "The engine did not answer within 3 minutes.",
       .tail = starting(1) + ready(1),
       .engine_after = EngineAfter::HoldsRunning,
       .port_file = "8765",
       .poll_pauses = 600},
      {.name = "the engine found by discovery stops answering: its port alone until the limit",
       .healthy = {8767},
       .prepare =
           [](Scenario& s) { s.clock.set_wait_start_hook([&s] { s.stop_listening(8767); }); },
       .real_pause_ms = 0,
       .startup_report = "The engine did not answer within 3 minutes.",
       .tail = "",
       .poll_pauses = 600},
      {.name = "the check of our engine fails in the wait: ignored, the wait goes on",
       .runs = "serve=none",
       .hook = at(Pause::Poll, 1,
                  [](Scenario& s) {
                    // Someone else reaps our child (once it has said its
                    // first lines): every later check fails.
                    int pid = s.world.wait_for_run(1).pid;
                    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (read_bytes(s.world.log_path()).find("warming up\n") ==
                               std::string::npos &&
                           std::chrono::steady_clock::now() < deadline) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                  }),
       .real_pause_ms = 1,
       .engine_runs = 1,
       .startup_report = "The engine did not answer within 3 minutes.",
       .tail = starting(1),
       .engine_after = EngineAfter::HoldsEnded,
       .port_file = "8765",
       .poll_pauses = 600},
      {.name = "our engine hands over (4) while another answers on 8766",
       .runs = "serve=none exit=4",
       .hook = at(Pause::Poll, 1, [](Scenario& s) { s.listen(8766, kHealthyReply); }),
       .engine_runs = 1,
       .navigated = 8766,
       .port_file = "8765",
       .watch_pauses = 1},
      {.name = "our engine hands over (4) and nothing answers: the limit counts from the start",
       .runs = "serve=none exit=4",
       .real_pause_ms = 2,
       .engine_runs = 1,
       .startup_report = "The engine did not answer within 3 minutes.",
       .tail = starting(1) + exiting(1, "4"),
       .port_file = "8765",
       .poll_pauses = 600},
      {.name = "our engine exits with 1 before it answers",
       .runs = "serve=none exit=1",
       .engine_runs = 1,
       .startup_report = "The engine stopped (exit code: 1).",
       .tail = starting(1) + exiting(1, "1"),
       .engine_after = EngineAfter::HoldsEnded,
       .port_file = "8765"},
      {.name = "exit code 0 before it answers is a stop too",
       .runs = "serve=none exit=0",
       .engine_runs = 1,
       .startup_report = "The engine stopped (exit code: 0).",
       .tail = starting(1) + exiting(1, "0"),
       .engine_after = EngineAfter::HoldsEnded,
       .port_file = "8765"},
      {.name = "75 before it answers is no restart but a stop",
       .runs = "serve=none exit=75",
       .engine_runs = 1,
       .startup_report = "The engine stopped (exit code: 75).",
       .tail = starting(1) + exiting(1, "75"),
       .engine_after = EngineAfter::HoldsEnded,
       .port_file = "8765"},
      {.name = "killed by a signal before it answers",
       .runs = "serve=none exit=sig:11",
       .engine_runs = 1,
       .startup_report = "The engine stopped (signal: 11 (SIGSEGV)).",
       .tail = starting(1) + exiting(1, "signal 11"),
       .engine_after = EngineAfter::HoldsEnded,
       .port_file = "8765"},
  };
  for (const auto& row : rows) check_row(row);
}

// The program exits while the supervisor is still at the start: the exit
// handler closed Engine, so no engine is started from then on and the
// supervisor ends without a word.
TEST(SuperviseTest, ExitDuringTheStart) {
  const Row rows[] = {
      {.name = "before the launch: no engine is started, nothing is written",
       .prepare = [](Scenario& s) { s.world.take_and_kill_engine(); },
       .poll_pauses = 0},
      {.name = "during the wait for our engine: the wait ends, no report",
       .runs = "serve=none",
       .hook = at(Pause::Poll, 2, exit_app),
       .engine_runs = 1,
       .port_file = "8765",
       .poll_pauses = 2},
      {.name = "during the wait for the service's engine: the wait ends, no report",
       .service = 0,
       .hook = at(Pause::Poll, 1, exit_app),
       .poll_pauses = 1},
  };
  for (const auto& row : rows) check_row(row);
}

// After the navigation: the watch and its restarts.
TEST(SuperviseTest, WatchAndRestart) {
  const Row rows[] = {
      {.name = "exit 75 once: started again on the same port, log of the new run only",
       .runs = "exit=75 after=1000;",
       .hook = exit_once_serving(2),
       .engine_runs = 2,
       .navigated = 8765,
       .port_file = "8765"},
      {.name = "exit 75 again and again: started again every time",
       .runs = "exit=75 after=1000;exit=75 after=30",
       .hook =
           [](Scenario& s, Pause k, int i) {
             if (k != Pause::Watch) return;
             if (s.world.runs().size() >= 4) s.world.take_and_kill_engine();
             if (i > 3000) throw std::runtime_error("the watch ran away");
           },
       .engine_runs = 4,
       .navigated = 8765,
       .port_file = "8765"},
      {.name = "exit 75 and the engine program is gone: stop report",
       .runs = "exit=75 after=1000;",
       .hook = at(Pause::Watch, 1, [](Scenario& s) { s.world.remove_engine_program(); }),
       .engine_runs = 1,
       .navigated = 8765,
       .fatal_report =
           "The engine could not be started again (No such file or directory (os error 2)).",
       .tail = "",
       .port_file = "8765"},
      {.name = "exit 4 after navigation: let go without a word",
       .runs = "exit=4 after=1000",
       .engine_runs = 1,
       .navigated = 8765,
       .tail = "",
       .port_file = "8765"},
      {.name = "exit 0 after navigation: stop report",
       .runs = "exit=0 after=1000",
       .engine_runs = 1,
       .navigated = 8765,
       .fatal_report = "The engine stopped (exit code: 0).",
       .tail = starting(1) + ready(1) + exiting(1, "0"),
       .port_file = "8765"},
      {.name = "exit 1 after navigation: stop report",
       .runs = "exit=1 after=1000",
       .engine_runs = 1,
       .navigated = 8765,
       .fatal_report = "The engine stopped (exit code: 1).",
       .tail = starting(1) + ready(1) + exiting(1, "1"),
       .port_file = "8765"},
      {.name = "the check of the process fails: stop report",
       .runs = "",
       .hook = at(Pause::Watch, 2,
                  [](Scenario& s) {
                    // Someone else reaps our child: the next check cannot ask.
                    int pid = *s.world.engine_pid();
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                  }),
       .engine_runs = 1,
       .navigated = 8765,
       .fatal_report = "The engine could not be checked (No child processes (os error 10)).",
       .tail = starting(1) + ready(1),
       .port_file = "8765",
       .watch_pauses = 2},
      {.name = "the program quits while the engine runs: the watch ends quietly",
       .runs = "",
       .hook = at(Pause::Watch, 3, exit_app),
       .engine_runs = 1,
       .navigated = 8765,
       .port_file = "8765",
       .watch_pauses = 3},
  };
  for (const auto& row : rows) check_row(row);
}

TEST(SuperviseTest, RestartReplacesTheLogAndKeepsThePortFile) {
  Scenario s;
  s.world.set_runs("exit=75 after=1000;");
  s.clock.set_hook([&](Pause k, int i) {
    if (k == Pause::Watch && s.engine_holds_serving_run(2)) {
      // The new run's output only; the first run's is gone.
      EXPECT_EQ(read_bytes(s.world.log_path()), starting(2) + ready(2) + "\n");
      EXPECT_EQ(read_bytes(s.world.port_path()), "8765");
      s.world.take_and_kill_engine();
    }
    if (i > 3000) throw std::runtime_error("the watch ran away");
  });
  s.supervise();
  EXPECT_EQ(s.world.runs().size(), 2u);
  EXPECT_EQ(s.world.window().urls().size(), 1u);
}

TEST(SuperviseTest, PoisonedLockAtLaunchEndsTheThreadBeforeAnyEngineStarts) {
  Scenario s;
  s.world.poison_engine();
  s.supervise();
  ASSERT_TRUE(s.panic_text);
  EXPECT_NE(s.panic_text->find("poisoned"), std::string::npos);
  // The start would have written both files before the process came to be.
  EXPECT_FALSE(std::filesystem::exists(s.world.log_path()));
  EXPECT_FALSE(std::filesystem::exists(s.world.port_path()));
  EXPECT_TRUE(s.world.window().calls().empty());
}

TEST(SuperviseTest, PoisonedLockInTheWaitEndsTheThreadWithoutAReport) {
  Scenario s;
  s.world.set_runs("serve=none");
  s.clock.set_hook([&](Pause k, int i) {
    if (k == Pause::Poll && i == 1) s.world.poison_engine();
  });
  s.supervise();
  ASSERT_TRUE(s.panic_text);
  EXPECT_EQ(s.clock.poll_pauses(), 1);
  EXPECT_TRUE(s.world.window().calls().empty());
}

TEST(SuperviseTest, PoisonedLockInTheWatchEndsTheThreadWithoutAReport) {
  Scenario s;
  s.clock.set_hook([&](Pause k, int i) {
    if (k == Pause::Watch && i == 1) s.world.poison_engine();
  });
  s.supervise();
  ASSERT_TRUE(s.panic_text);
  EXPECT_EQ(s.world.window().calls(), std::vector<std::string>{"navigate"});
}

TEST(SuperviseTest, ExitDuringARestartWaitsAndStopsTheNewEngine) {
  Scenario s;
  s.world.set_runs("exit=75 after=1000;");
  std::thread exit_handler;
  platform::UniqueFd lease;
  int taken_pid = 0;
  // The lease's break is told by a signal that would end the test.
  std::signal(SIGIO, SIG_IGN);
  // A lease on the log holds whoever opens it for writing until the lease is
  // let go; should the supervisor go wrong here, fail instead of hanging.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::fputs("the restart under Engine's lock never completed\n", stderr);
    std::_Exit(1);
  }).detach();
  s.clock.set_hook([&](Pause k, int) {
    if (k != Pause::Watch || exit_handler.joinable()) return;
    auto pid = s.world.engine_pid();
    if (!pid || halvane::test::process_state(*pid) != 'Z') return;
    // The engine has asked for its restart. Take a lease on the log, so the
    // restart blocks inside its hold of Engine's lock until the lease goes;
    // the exit comes right then and has to wait for the lock.
    lease.reset(::open(s.world.log_path().c_str(), O_RDONLY | O_CLOEXEC));
    // The engine's last threads may still be letting go of the log, which no
    // lease may be taken on while it is open for writing.
    int taken = -1;
    for (int i = 0; i < 10000 && taken != 0; ++i) {
      taken = ::fcntl(lease.get(), F_SETLEASE, F_RDLCK);
      if (taken != 0 && errno != EAGAIN) break;
      if (taken != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(taken, 0) << std::strerror(errno);
    exit_handler = std::thread([&] {
      // A lease being broken reads as the lease it is to become.
      while (::fcntl(lease.get(), F_GETLEASE) == F_RDLCK) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      (void)::fcntl(lease.get(), F_SETLEASE, F_UNLCK);
      taken_pid = s.world.take_and_kill_engine().value_or(0);
    });
  });
  s.supervise();
  if (exit_handler.joinable()) exit_handler.join();
  ASSERT_TRUE(lease);
  lease.reset();

  // The exit took the new engine, not the ended one, and stopped it; the
  // watch then found Engine empty and ended quietly.
  auto first = s.world.wait_for_run(1);
  EXPECT_NE(taken_pid, 0);
  EXPECT_NE(taken_pid, first.pid);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (halvane::test::process_running(taken_pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(halvane::test::process_running(taken_pid));
  EXPECT_FALSE(s.world.engine_pid());
  EXPECT_TRUE(s.world.window().scripts().empty());
  EXPECT_FALSE(s.panic_text);
}

TEST(SuperviseTest, NoDescriptorLeaksAcrossLaunchAndRestarts) {
  Scenario s;
  s.world.set_runs("exit=75 after=1000;exit=75 after=30");
  int before = halvane::test::open_descriptor_count();
  std::vector<int> during;
  s.clock.set_hook([&](Pause k, int i) {
    if (k != Pause::Watch) return;
    during.push_back(halvane::test::open_descriptor_count());
    if (s.world.runs().size() >= 3) s.world.take_and_kill_engine();
    if (i > 3000) throw std::runtime_error("the watch ran away");
  });
  s.supervise();
  EXPECT_GE(s.world.runs().size(), 3u);
  for (int n : during) EXPECT_EQ(n, before);
  EXPECT_EQ(halvane::test::open_descriptor_count(), before);
  EXPECT_FALSE(halvane::test::holds_descriptor_of(s.world.log_path()));
}

}  // namespace
}  // namespace halvane::supervisor
