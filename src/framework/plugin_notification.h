// The desktop-notification plug-in, "notification", and show_notification.
//
// Its set-up registers the application's notifier as plug-in state; the
// program's code shows notifications through show_notification. Its own page
// commands (notify, is_permission_granted, request_permission) serve the
// page's Notification API where the access rules grant them.
//
// Threads: UI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/app_handle.h"
#include "framework/command.h"
#include "framework/plugin.h"
#include "platform/notifications.h"

namespace halvane::framework {

// Makes the desktop's notifier for an application name
// (platform::make_desktop_notifier in the program; a recorder in tests).
using NotifierFactory = std::function<std::unique_ptr<platform::Notifier>(const std::string&)>;

// The plug-in's state: the notifier, for the whole run.
struct NotificationState {
  std::unique_ptr<platform::Notifier> notifier;
};

// The notifier is made at set-up, named after the application's product
// name.
std::unique_ptr<Plugin> make_notification_plugin(NotifierFactory make_notifier);

// The string argument `key` of a command that shows a notification, read as
// get_command_arg<std::string> reads it, and refused with an error naming
// the key when the desktop's notification service could not carry it
// unchanged (it holds a NUL character, or is not UTF-8).
Result<std::string> get_notification_text(const CommandMessage& message, std::string_view key);

// Shows one notification with this title and body. Panics when the plug-in
// was not registered.
Result<void> show_notification(const AppHandle& app, const std::string& title,
                               const std::string& body);

}  // namespace halvane::framework
