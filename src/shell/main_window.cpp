/*
 * Brings the window "main" forward by looking it up, then showing, unminimizing and focusing it.
 */
#include "shell/main_window.h"

#include "framework/app.h"
#include "framework/window_ops.h"
#include "manifest/window_label.h"

namespace halvane::shell {

void show_main_window(const framework::AppHandle& app) {
  framework::WindowRef window = framework::find_window(app, manifest::kMainWindowLabel);
  // When no window has that label, there is nothing to show.
  if (!window) return;
  (void)framework::show_window(window);
  (void)framework::unminimize_window(window);
  (void)framework::focus_window(window);
}

}  // namespace halvane::shell
