// Closing the window hides it into the notification area.
#pragma once

#include "framework/app_handle.h"
#include "framework/events.h"
#include "framework/window.h"

namespace halvane::shell {

inline constexpr const char* kTrayHintTitle = "Halvane is still watching";
inline constexpr const char* kTrayHintBody =
    "Alerts keep coming. Open it again from the tray icon; use Quit there to stop.";

// UI thread, for every event of every window. On a close request while
// Quitting is not set: cancels the close, hides the window and, the first
// time for this data folder, writes tray_hint_shown and shows the hint.
// Every failure but a poisoned Quitting lock (a panic) is ignored.
void handle_window_event(const framework::AppHandle& app, const framework::WindowRef& window,
                         framework::WindowEvent& event);

}  // namespace halvane::shell
