// The health wait: polls until an engine answers as healthy, the engine we
// own stops, or three minutes pass. Supervisor thread only: on the UI thread
// it panics with "wait_for_engine called on the UI thread".
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "framework/worker_handle.h"
#include "supervisor/supervisor_clock.h"

namespace halvane::supervisor {

struct WaitReady {
  uint16_t port;
};
struct WaitStopped {
  std::string status;  // the exit status text of the engine we owned
};
struct WaitTimedOut {};
// The exit handler has closed Engine: the program is ending.
struct WaitProgramExiting {};

using WaitOutcome = std::variant<WaitReady, WaitStopped, WaitTimedOut, WaitProgramExiting>;

struct WaitResult {
  WaitOutcome outcome;
  // The system clock when the wait began, in whole milliseconds since 1970.
  uint64_t start_ms;
};

// Each poll: the limit, then one probe of `port` (or, with `scan_mode` on, a
// scan of the whole range), then, under Engine's lock, a non-blocking check
// of the engine we own, then a pause of HEALTH_POLL_INTERVAL. An owned engine
// that exits with EXIT_HANDED_OVER is let go and scan_mode turns on; one that
// exits otherwise ends the wait, once what it left running has been killed
// (stop_left_behind; its handle stays in Engine). A check that finds Engine
// closed ends the wait. Panics when Engine's lock is poisoned.
WaitResult wait_for_engine(const framework::WorkerHandle& app, uint16_t port, bool scan_mode,
                           SupervisorClock& clock);

}  // namespace halvane::supervisor
