// The desktop-notification plug-in, "notification", and show_notification.
//
// Its set-up makes the application's notifier, which the plug-in owns for
// the run, and registers NotificationState, through which the program's code
// shows notifications (show_notification). The plug-in's own page commands
// (notify, is_permission_granted, request_permission) serve the page's
// Notification API where the access rules grant them.
//
// It also decides on what pages ask through the web view's own Notification
// interface (page_notifications.h), by the page's site
// (notification_sites.h):
//   - a foreign page is denied, without a question;
//   - a page of a site with a kept answer gets that answer at once;
//   - otherwise the user is asked in a dialog of the page's window that
//     shows the page's address; the answer is kept in the data folder
//     (notification_permissions.h) and given. A dialog closed without an
//     answer denies that request and keeps nothing;
//   - the web views learn the kept answers for the sites' origins before any
//     page runs;
//   - a notification that a page of a site with the permission shows goes to
//     the notifier with its title and body; when the page closes it, the
//     desktop's goes too, and when the desktop's goes, the page's is closed.
//     Any other page's notification is closed at once. A click on the
//     desktop's gives the page its click event.
//
// A click on any notification of the application, shown by the program or
// by a page, calls the plug-in's click handler, on the UI thread.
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

// What the application does when the user clicks one of its notifications
// (bring its window forward). UI thread.
using NotificationClicked = std::function<void(const AppHandle& app)>;

// The plug-in's state: its notifier, which the plug-in owns and lets go at
// the framework's clean-up, on the UI thread, and its click handler.
struct NotificationState {
  std::weak_ptr<platform::Notifier> notifier;
  NotificationClicked clicked;
};

// The notifier is made at set-up, named after the application's product
// name.
std::unique_ptr<Plugin> make_notification_plugin(NotifierFactory make_notifier,
                                                 NotificationClicked clicked = {});

// The notifier's handler for a click on a notification of `app`: the
// plug-in's click handler, run as a task of its own with the application
// while it exists, so that the notifier holds the application only weakly.
platform::Notifier::Clicked notification_click_handler(const AppHandle& app,
                                                       NotificationClicked clicked);

// The string argument `key` of a command that shows a notification, read as
// get_command_arg<std::string> reads it, and refused with an error naming
// the key when the desktop's notification service could not carry it
// unchanged (it holds a NUL character, or is not UTF-8).
Result<std::string> get_notification_text(const CommandMessage& message, std::string_view key);

// The service's answer to one notification: taken, or its error.
using NotificationDone = std::function<void(Result<void> shown)>;

// Hands one notification with this title and body to the desktop's service
// and returns at once. `done`, when set, runs later on the UI thread with the
// service's answer; it is released unrun when the plug-in goes first. Panics
// when the plug-in was not registered.
void show_notification(const AppHandle& app, const std::string& title, const std::string& body,
                       NotificationDone done = {});

}  // namespace halvane::framework
