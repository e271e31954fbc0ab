// The program's own page commands, "autostart" and "notify", and the
// one-time start-at-login switch of the set-up hook.
#pragma once

#include "framework/app_handle.h"
#include "framework/command.h"
#include "platform/folder.h"

namespace halvane::shell {

// UI thread (checked). Takes and answers "autostart" and "notify" (names compared
// byte for byte) and returns true; leaves any other name unanswered and
// returns false. Failures are answered to the page as error texts.
bool dispatch_command(framework::CommandMessage message);

// UI thread (checked), from the set-up hook. When the data folder holds no
// autostart_set marker: switches start-at-login on and writes the marker,
// whatever the switch's outcome. Never fails.
void enable_autostart_once(const framework::AppHandle& app, const platform::Folder& data_folder);

}  // namespace halvane::shell
