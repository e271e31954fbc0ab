// The notification plug-in's decisions on what pages ask through the web
// view's own Notification interface (the rules: plugin_notification.h).
// Internal to the framework.
//
// Ownership: the plug-in owns it, shared; what it leaves waiting (a question
// in a dialog, a call to the notifier) holds it weakly, so an answer that
// comes after the plug-in has gone reaches nothing. Threads: UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/ui_thread.h"
#include "framework/notification_permissions.h"
#include "framework/page_notifications.h"
#include "platform/folder.h"
#include "platform/notifications.h"

namespace halvane::framework {

class SiteNotifications final : public PageNotificationHandler,
                                public std::enable_shared_from_this<SiteNotifications> {
 public:
  // `clicked` (may be empty) runs, as a task of its own, when the user
  // clicks a page's notification on the desktop.
  SiteNotifications(std::shared_ptr<platform::Notifier> notifier,
                    std::function<void(const AppHandle&)> clicked);

  void permission_requested(const AppHandle& app, const WindowRef& window,
                            const std::string& page_url,
                            std::unique_ptr<PermissionReply> reply) override;
  NotificationOrigins known_origins(const AppHandle& app) override;
  void notification_shown(const AppHandle& app, const WindowRef& window,
                          const std::string& page_url,
                          std::unique_ptr<PageNotification> notification) override;

 private:
  // A page's notification from its showing until either side ends it.
  struct Shown {
    std::unique_ptr<PageNotification> page;
    std::optional<platform::NotificationKey> desktop_key;  // once the service has answered
    bool page_gone = false;                                // the page ended it first
  };

  std::optional<NotificationSite> site_of(const AppHandle& app, const WindowRef& window,
                                          const std::string& page_url) const;
  // The kept answers, read from the data folder at the first need.
  NotificationPermissions& kept(const AppHandle& app);
  void keep(NotificationSite site, bool granted);

  void page_ended(uint64_t key);
  void service_answered(uint64_t key, Result<platform::NotificationKey> desktop_key);
  void service_ended(uint64_t key);
  void desktop_clicked(uint64_t key);

  UiThread ui_thread_;
  std::shared_ptr<platform::Notifier> notifier_;
  std::function<void(const AppHandle&)> clicked_;
  std::optional<NotificationPermissions> kept_;
  std::shared_ptr<const platform::Folder> data_folder_;  // none: nothing is kept on disk
  uint64_t last_shown_ = 0;
  std::map<uint64_t, Shown> shown_;
};

}  // namespace halvane::framework
