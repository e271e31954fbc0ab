#include "shell/tray_menu.h"

#include "shell/main_window.h"
#include "shell/quitting.h"

namespace halvane::shell {

Result<void> build_tray(framework::App& app) {
  platform::TrayIconOptions options;
  options.id = kTrayId;
  options.tooltip = kTrayTooltip;
  options.menu = {{kOpenItem, kOpenText, true}, {kQuitItem, kQuitText, true}};
  options.menu_on_left_click = false;
  options.image = framework::get_default_icon(app);
  // The tray facility calls back from inside a bus callback; the handlers
  // run as UI tasks of their own, as every loop callback does. The icon
  // lives as long as the application, so its callbacks hold the application
  // only weakly: a strong handle there would keep it from ever being
  // released.
  framework::WeakAppHandle weak(app.handle());
  options.on_menu = [weak](const std::string& id) {
    weak.post_to_app([id](const framework::AppHandle& handle) { handle_tray_menu(handle, id); });
  };
  options.on_event = [weak](const platform::TrayEvent& event) {
    weak.post_to_app(
        [event](const framework::AppHandle& handle) { handle_tray_click(handle, event); });
  };
  auto icon = platform::build_tray_icon(std::move(options));
  if (!icon) return icon.error();
  app.keep_until_exit(std::shared_ptr<platform::TrayIcon>(std::move(*icon)));
  return {};
}

void handle_tray_menu(const framework::AppHandle& app, const std::string& item_id) {
  if (item_id == kOpenItem) {
    show_main_window(app);
  } else if (item_id == kQuitItem) {
    {
      auto quitting = app.lookup_state<Quitting>().quit_requested.lock();
      *quitting = true;
    }
    framework::exit_app(app, 0);
  }
}

void handle_tray_click(const framework::AppHandle& app, const platform::TrayEvent& event) {
  if (event.kind == platform::TrayEvent::Kind::Click &&
      event.button == platform::TrayButton::Left &&
      event.state == platform::TrayButtonState::Released) {
    show_main_window(app);
  }
}

}  // namespace halvane::shell
