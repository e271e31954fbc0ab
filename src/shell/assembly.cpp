/*
 * Builds the application's builder. The plug-ins are registered first, then the shared states
 * Engine and Quitting, then the command handler, the window listener and the set-up hook. main
 * then builds the application from this builder together with a context.
 */
#include "shell/assembly.h"

#include "framework/plugin_autostart.h"
#include "framework/plugin_dialog.h"
#include "framework/plugin_notification.h"
#include "framework/plugin_single_instance.h"
#include "platform/notifications.h"
#include "shell/close_to_tray.h"
#include "shell/main_window.h"
#include "shell/page_commands.h"
#include "shell/quitting.h"
#include "shell/second_launch.h"
#include "shell/setup.h"
#include "supervisor/engine_state.h"

namespace halvane::shell {

framework::AppBuilder assemble_application() {
  framework::AppBuilder builder = framework::new_app_builder();

  builder.register_plugin(framework::make_single_instance_plugin(on_second_instance));
  builder.register_plugin(framework::make_dialog_plugin());
  // A click on any of the program's notifications brings the window
  // forward, as the tray does.
  builder.register_plugin(
      framework::make_notification_plugin(platform::make_desktop_notifier, show_main_window));
  builder.register_plugin(framework::make_autostart_plugin({}));

  // Both states are registered with no arguments. Handlers reach them later through lookup_state,
  // as on_run_event and handle_window_event do.
  builder.register_state<Engine>();
  builder.register_state<Quitting>();
  builder.set_command_handler(dispatch_command);
  builder.add_window_listener(handle_window_event);
  builder.set_setup_hook(setup_shell);
  return builder;
}

}  // namespace halvane::shell
