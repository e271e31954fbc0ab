/*
 * Answers the page's "autostart" and "notify" commands and switches start-at-login on once.
 * dispatch_command reads and checks each argument and answers a bad one with its error. It then
 * passes the values to a helper whose result, value or error, becomes the reply.
 * enable_autostart_once uses a marker file in the data folder so that it acts only while the
 * marker is absent.
 */
#include "shell/page_commands.h"

#include <optional>
#include <string>

#include "framework/plugin_autostart.h"
#include "framework/plugin_notification.h"
#include "shell/markers.h"

namespace halvane::shell {
namespace {

using framework::CommandMessage;
using framework::get_command_arg;
using framework::Json;

// Without enable, only the current setting is read. After a switch the setting is read again, so
// the reply is what the system reports, not what was asked.
Result<Json> autostart_command(const framework::AppHandle& app, std::optional<bool> enable) {
  if (enable) {
    auto changed = *enable ? framework::enable_autostart(app) : framework::disable_autostart(app);
    if (!changed) return changed.error();
  }
  auto on = framework::query_autostart(app);
  if (!on) return on.error();
  return Json(*on);
}

Result<Json> notify_command(const framework::AppHandle& app, const std::string& title,
                            const std::string& body) {
  auto shown = framework::show_notification(app, title, body);
  if (!shown) return shown.error();
  // A shown notification is answered with a JSON null.
  return Json(nullptr);
}

}  // namespace

bool dispatch_command(CommandMessage message) {
  message.app().runtime().ui_thread().check("dispatch_command");
  const std::string& name = message.name();
  if (name == "autostart") {
    auto enable = get_command_arg<std::optional<bool>>(message, "enable");
    if (!enable) {
      framework::respond_to_command(message, enable.error());
      return true;
    }
    framework::respond_to_command(message, autostart_command(message.app(), *enable));
    return true;
  }
  if (name == "notify") {
    auto title = framework::get_notification_text(message, "title");
    if (!title) {
      framework::respond_to_command(message, title.error());
      return true;
    }
    auto body = framework::get_notification_text(message, "body");
    if (!body) {
      framework::respond_to_command(message, body.error());
      return true;
    }
    framework::respond_to_command(message, notify_command(message.app(), *title, *body));
    return true;
  }
  // The message is left unanswered, and returning false tells the caller it was not taken.
  return false;
}

void enable_autostart_once(const framework::AppHandle& app, const platform::Folder& data_folder) {
  app.runtime().ui_thread().check("enable_autostart_once");
  if (marker_present(data_folder, kAutostartMarker)) return;
  // Written whatever the switch gave, so a failed switch is not tried at
  // every start, and a later switch-off by the user stays in force.
  (void)framework::enable_autostart(app);
  write_marker(data_folder, kAutostartMarker);
}

}  // namespace halvane::shell
