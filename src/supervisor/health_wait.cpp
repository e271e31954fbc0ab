/*
 * Waits for a usable engine by polling. Each round checks the time limit, then probes the port or
 * scans the range, then inspects the engine we own through check_owned_engine, then sleeps.
 * check_owned_engine answers with a Check value and fills status_text only when the engine
 * stopped. wait_for_engine turns that into the final WaitOutcome or, after a hand-over, switches
 * to scanning.
 */
#include "supervisor/health_wait.h"

#include <optional>

#include "platform/exit_status.h"
#include "supervisor/constants.h"
#include "supervisor/discovery.h"
#include "supervisor/engine_start.h"
#include "supervisor/engine_state.h"
#include "supervisor/health_probe.h"

namespace halvane::supervisor {

namespace {

// Nothing keeps polling, HandedOver turns scanning on, and the other two end the wait.
enum class Check { Nothing, HandedOver, Stopped, ProgramExiting };

// One check of the engine we own, under Engine's lock for its whole length.
// A failed check is ignored: the next poll asks again.
Check check_owned_engine(const framework::WorkerHandle& app, std::string& status_text) {
  auto& engine = app.lookup_state<Engine>();
  auto owned = engine.owned.lock();
  if (owned->closed) return Check::ProgramExiting;
  auto& child = owned->child;
  if (!child) return Check::Nothing;
  auto exited = platform::try_wait_child(*child);
  // An error from the check and a child that is still running (an empty optional) both count as
  // Nothing.
  if (!exited || !exited->has_value()) return Check::Nothing;
  if ((*exited)->is_code(EXIT_HANDED_OVER)) {
    // The process has ended; letting it go does not wait for it.
    platform::drop_child(std::move(*child));
    child.reset();
    return Check::HandedOver;
  }
  status_text = platform::format_exit_status(**exited);
  stop_left_behind(*child);
  return Check::Stopped;
}

}  // namespace

WaitResult wait_for_engine(const framework::WorkerHandle& app, uint16_t port, bool scan_mode,
                           SupervisorClock& clock) {
  app.check_off_ui_thread("wait_for_engine");
  const uint64_t start_ms = clock.unix_time_now();
  const auto wait_start = clock.monotonic_now();
  for (;;) {
    auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic_now() - wait_start);
    // Elapsed time is truncated to whole seconds before the strict comparison: with a limit of
    // 180, 180.9 s reads as 180 and polls again, and the wait ends only from 181 s.
    if (elapsed.count() > HEALTH_WAIT_LIMIT_SECONDS) return {WaitTimedOut{}, start_ms};

    if (scan_mode) {
      if (auto found = find_running_engine()) return {WaitReady{*found}, start_ms};
    } else if (probe_engine(port) == HealthProbe::Healthy) {
      return {WaitReady{port}, start_ms};
    }

    std::string status_text;
    switch (check_owned_engine(app, status_text)) {
      case Check::Nothing:
        break;
      case Check::HandedOver:
        scan_mode = true;
        break;
      case Check::Stopped:
        return {WaitStopped{std::move(status_text)}, start_ms};
      case Check::ProgramExiting:
        return {WaitProgramExiting{}, start_ms};
    }
    clock.sleep(HEALTH_POLL_INTERVAL);
  }
}

}  // namespace halvane::supervisor
