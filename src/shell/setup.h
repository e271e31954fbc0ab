// The set-up hook: data folder, first-run files, tray icon, start-at-login,
// and the start of the engine supervisor.
#pragma once

#include "base/result.h"
#include "framework/app.h"

namespace halvane::shell {

// UI thread, once, when the event loop is ready and the window "main"
// exists. Returns the first failing step's error unchanged (the program then
// ends with 101). Panics with "main window" when there is no window "main",
// and when the supervisor thread cannot be started. Returns without waiting
// for the supervisor.
Result<void> setup_shell(framework::App& app);

}  // namespace halvane::shell
