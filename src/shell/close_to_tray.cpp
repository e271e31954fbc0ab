#include "shell/close_to_tray.h"

#include "framework/app_access.h"
#include "framework/plugin_notification.h"
#include "framework/window_ops.h"
#include "shell/markers.h"
#include "shell/quitting.h"

namespace halvane::shell {

void handle_window_event(const framework::AppHandle& app, const framework::WindowRef& window,
                         framework::WindowEvent& event) {
  if (!event.is_close_request()) return;
  bool quitting = *app.lookup_state<Quitting>().quit_requested.lock();
  if (quitting) return;

  framework::cancel_close(event);
  (void)framework::hide_window(window);

  auto data_folder = framework::app_data_folder(app);
  if (!data_folder) return;
  if (marker_present(**data_folder, kTrayHintMarker)) return;
  // The marker goes first: a notification service that fails is not asked
  // again at every close.
  write_marker(**data_folder, kTrayHintMarker);
  (void)framework::show_notification(app, kTrayHintTitle, kTrayHintBody);
}

}  // namespace halvane::shell
