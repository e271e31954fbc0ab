// The run-event handler: ends the engine this program owns when the event
// loop has ended.
#pragma once

#include "framework/app_handle.h"
#include "framework/events.h"

namespace halvane::shell {

// UI thread (checked), for every run event. At exit_event only, in one holding of
// Engine's lock: closes Engine, so that the supervisor starts no engine from
// then on, takes the engine out and kills it (SIGKILL) with every process it
// started that stayed in its session, waiting only for the killed processes
// to end; what could not be stopped is said on standard error
// (supervisor::kill_engine). Panics when Engine's lock is poisoned.
void on_run_event(const framework::AppHandle& app, framework::RunEvent event);

}  // namespace halvane::shell
