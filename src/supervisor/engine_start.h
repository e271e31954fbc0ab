// Starting an engine that this program owns, and killing one. The start
// and the store into Engine are one step inside one holding of Engine's
// lock, the first launch and every restart alike: the exit handler, which
// takes the same lock, either finds the new engine and stops it, or has run
// first and closed Engine, and then no engine is started at all. Never on
// the UI thread, which the exit handler's wait for the lock would then hold
// up (checked: check_off_ui_loop).
#pragma once

#include <cstdint>

#include "base/result.h"
#include "supervisor/context.h"
#include "supervisor/engine_state.h"

namespace halvane::supervisor {

enum class EngineStart {
  started,          // the new process is held in Engine
  program_exiting,  // Engine is closed: nothing was started or written
};

// `owned` is Engine's value, locked by the caller for the whole call. Unless
// it is closed, runs spawn_engine with the context's folders and `port`; on
// success the new process takes the place of the one held before, which is
// let go without being stopped (a restart has swept it already:
// stop_left_behind). On failure `owned` is unchanged and the error is
// spawn_engine's.
Result<EngineStart> start_owned_engine(OwnedEngine& owned, const SupervisorContext& context,
                                       uint16_t port);

// Kills `engine` with every process of its session (kill_child). What could
// not be done is written to standard error as one line, "halvane: could not
// stop every process of the engine: <why>", and is otherwise let be. Any
// thread.
void kill_engine(platform::Child& engine);

// For an engine of ours that has ended by itself with any code but
// EXIT_HANDED_OVER: kills what it started and left running in its session
// (kill_engine), so that none of it serves the engine's port any more and a
// new engine finds the port free. Waits only for the killed processes to
// end; the handle stays, reaped. The workers that did not end are let be,
// as they would be without this step.
void stop_left_behind(platform::Child& ended);

}  // namespace halvane::supervisor
