// The watch: once a second, the engine process we started; restarted when it
// asks, let go when it hands over, reported when it stops. Before a restart
// or a report, what the ended engine left running is killed
// (stop_left_behind); after a hand-over it is let be. Supervisor thread
// only: on the UI thread it panics with "watch_engine called on the UI
// thread".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "supervisor/context.h"
#include "supervisor/supervisor_clock.h"

namespace halvane::supervisor {

// Loops until the watch is over. nullopt: a quiet end (Engine was empty or
// closed, or the engine handed over). A message: the engine stopped, could not be
// checked or could not be started again; Engine has then been emptied and its
// lock released. Each cycle pauses MONITOR_INTERVAL first and then holds
// Engine's lock for its whole check, a restart included (start_owned_engine),
// so an exit that comes meanwhile waits and then finds the new process. Panics when Engine's
// lock is poisoned.
std::optional<std::string> watch_engine(const SupervisorContext& context, uint16_t port,
                                        SupervisorClock& clock);

}  // namespace halvane::supervisor
