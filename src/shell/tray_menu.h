// The tray icon "main", its menu and its two handlers.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "framework/app.h"
#include "platform/tray.h"

namespace halvane::shell {

inline constexpr const char* kTrayId = "main";
inline constexpr const char* kTrayTooltip = "Halvane \u2013 watching cameras";
inline constexpr const char* kOpenItem = "open";
inline constexpr const char* kOpenText = "Open Halvane";
inline constexpr const char* kQuitItem = "quit";
inline constexpr const char* kQuitText = "Quit (stops alerts)";

// UI thread, once, from the set-up hook. Builds the menu (open, quit) and the
// icon with its tooltip and the default window icon as its image; errors of
// the tray facility are returned unchanged. The application keeps the icon,
// its menu and its callbacks until its clean-up at exit.
Result<void> build_tray(framework::App& app);

// UI thread. "open" brings the window forward; "quit" sets Quitting, then
// asks the event loop to end with 0; any other id does nothing. Panics when
// Quitting's lock is poisoned.
void handle_tray_menu(const framework::AppHandle& app, const std::string& item_id);

// UI thread. Only a left-button release brings the window forward.
void handle_tray_click(const framework::AppHandle& app, const platform::TrayEvent& event);

}  // namespace halvane::shell
