// Desktop notifications: a title and a body handed to the desktop's
// notification service.
//
// On Linux the service is the session bus's org.freedesktop.Notifications
// server (through libnotify). Ownership: the caller owns the Notifier.
// Threads: the thread that makes the desktop's notifier is its UI thread;
// show() from any other panics with "Notifier::show called off the UI
// thread". show() blocks until the server has taken or refused the
// notification.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"

namespace halvane::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one notification with exactly this title and body (empty texts
  // included); every other field keeps the service's default. The error
  // carries the service's own text.
  virtual Result<void> show(const std::string& title, const std::string& body) = 0;
};

// The desktop's notifier, notifications marked as coming from `app_name`.
// Implemented in glib/ (halvane_platform_desktop).
std::unique_ptr<Notifier> make_desktop_notifier(const std::string& app_name);

}  // namespace halvane::platform
