// Window operations by their framework names. UI thread; each returns the
// window's own result (a closed window's operations fail).
#pragma once

#include <string>

#include "base/result.h"
#include "framework/window.h"

namespace halvane::framework {

inline Result<void> show_window(const WindowRef& w) { return w->show(); }
inline Result<void> hide_window(const WindowRef& w) { return w->hide(); }
inline Result<void> unminimize_window(const WindowRef& w) { return w->unminimize(); }
// Raises the window and gives it the input focus.
inline Result<void> focus_window(const WindowRef& w) { return w->focus(); }

}  // namespace halvane::framework
