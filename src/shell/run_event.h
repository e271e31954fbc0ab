// The run-event handler: ends the engine this program owns when the event
// loop has ended.
#pragma once

#include "framework/app_handle.h"
#include "framework/events.h"

namespace halvane::shell {

// UI thread, for every run event. At exit_event only: takes the engine out of
// Engine and kills it (SIGKILL) under Engine's lock, without waiting for it.
// Panics when Engine's lock is poisoned.
void on_run_event(const framework::AppHandle& app, framework::RunEvent event);

}  // namespace halvane::shell
