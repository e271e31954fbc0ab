// Desktop notifications through libnotify (see notifications.h).
#include <libnotify/notify.h>

#include "base/ui_thread.h"
#include "platform/glib/gobject_ref.h"
#include "platform/notifications.h"

namespace halvane::platform {
namespace {

// Sends each show() as one libnotify notification; app_name_ is used only to initialise libnotify
// on the first show, so an initialisation failure is reported by that call and tried again by the
// next.
class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

  Result<void> show(const std::string& title, const std::string& body) override {
    ui_thread_.check("Notifier::show");
    // libnotify keeps one process-wide name; it is set once, on first use.
    if (!notify_is_initted() && !notify_init(app_name_.c_str())) {
      return Error::message("the notification service could not be initialised");
    }
    // The notification has no icon (null third argument); adopt takes over the reference
    // notify_notification_new returns.
    auto n = GRef<NotifyNotification>::adopt(
        notify_notification_new(title.c_str(), body.c_str(), nullptr));
    if (!n) return Error::message("the notification could not be made");
    GOwnedError error;
    if (!notify_notification_show(n.get(), error.out())) {
      // Uses the message of the GError libnotify filled in, or a fixed text when it left none.
      return Error::message(error ? error->message : "the notification was not shown");
    }
    return {};
  }

 private:
  UiThread ui_thread_;
  std::string app_name_;
};

}  // namespace

std::unique_ptr<Notifier> make_desktop_notifier(const std::string& app_name) {
  return std::make_unique<LibnotifyNotifier>(app_name);
}

}  // namespace halvane::platform
