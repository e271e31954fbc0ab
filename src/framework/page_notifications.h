// What a page asks of the desktop through the web view's own Notification
// interface: the permission to notify, and the notifications it shows. The
// backend hands each of them to the framework as an object of its own, the
// framework decides and answers through it; the decision belongs to the
// application's notification plug-in (plugin_notification.h).
//
// Ownership: the backend makes these objects and hands them over; whoever
// holds one owns it. Threads: made, used and released on the UI thread only;
// the backend's objects check it ("<operation> called off the UI thread",
// releasing one elsewhere aborts).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app_handle.h"
#include "framework/window.h"

namespace halvane::framework {

// A page's request for the permission to show notifications. Answered at
// most once; released unanswered, it denies.
class PermissionReply {
 public:
  virtual ~PermissionReply() = default;
  virtual void send(bool allow) = 0;
};

// A notification that a page showed through its Notification interface;
// the page's object stays open until the page or this handle closes it.
// Releasing the handle leaves the page's notification as it is.
class PageNotification {
 public:
  virtual ~PageNotification() = default;
  virtual std::string title() const = 0;
  virtual std::string body() const = 0;
  // `closed` runs once when the notification ends for the page (the page
  // closed it, left it, or close() was called); it may release this handle.
  virtual void on_closed(std::function<void()> closed) = 0;
  // Ends it for the page, whose Notification gets its close event.
  virtual void close() = 0;
  // The user clicked it on the desktop: the page's Notification gets its
  // click event.
  virtual void click() = 0;
};

// Origins ("scheme://host[:port]") whose pages the web views treat as
// allowed, or as denied, to notify from their first script on.
struct NotificationOrigins {
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
};

// The application's side: a plug-in offers one (Plugin::page_notifications).
// Every page is given by the window that holds it and the URL with which
// its document was committed.
class PageNotificationHandler {
 public:
  virtual ~PageNotificationHandler() = default;
  virtual void permission_requested(const AppHandle& app, const WindowRef& window,
                                    const std::string& page_url,
                                    std::unique_ptr<PermissionReply> reply) = 0;
  // What the web views should know before any of their pages runs.
  virtual NotificationOrigins known_origins(const AppHandle& app) = 0;
  virtual void notification_shown(const AppHandle& app, const WindowRef& window,
                                  const std::string& page_url,
                                  std::unique_ptr<PageNotification> notification) = 0;
};

}  // namespace halvane::framework
