// Bringing the window "main" back in front of the user.
#pragma once

#include "framework/app_handle.h"

namespace halvane::shell {

// UI thread. Shows, unminimizes and focuses the window "main", in that order,
// each result ignored; does nothing when there is no such window.
void show_main_window(const framework::AppHandle& app);

}  // namespace halvane::shell
