// The program's application, assembled on the framework's builder: the four
// plug-ins, the shared state and the handlers, in their fixed order.
#pragma once

#include "framework/app.h"

namespace halvane::shell {

// Main thread, before the context is built. The builder holds, in this
// order: the single-instance plug-in (calling on_second_instance), the
// message-dialog, notification (a click on a notification calling
// show_main_window) and start-at-login (no extra arguments)
// plug-ins; Engine (empty), then Quitting (false); dispatch_command,
// handle_window_event and setup_shell.
framework::AppBuilder assemble_application();

}  // namespace halvane::shell
