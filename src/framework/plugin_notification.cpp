/*
 * Shows desktop notifications for the program and for pages. Set-up makes the notifier with the
 * product name and shares it with SiteNotifications, which handles the web view's own Notification
 * interface. It also registers NotificationState, which holds the notifier only weakly, plus the
 * click handler. The page commands answer the permission questions with fixed values. notify
 * checks the title and body through get_notification_text and passes them to show_notification.
 * That function answers the page once the service reports back, and reports that there is no
 * service once the notifier has been released.
 */
#include "framework/plugin_notification.h"

#include <utility>

#include "framework/app_access.h"
#include "framework/site_notifications.h"
#include "platform/text.h"

namespace halvane::framework {
namespace {

class NotificationPlugin final : public Plugin {
 public:
  NotificationPlugin(NotifierFactory make, NotificationClicked clicked)
      : make_(std::move(make)), clicked_(std::move(clicked)) {}

  std::string_view name() const override { return "notification"; }

  Result<SetupOutcome> setup(const AppHandle& app) override {
    const AppContext* context = app_context(app);
    // Without an application context the factory gets an empty name.
    std::string app_name = context ? context->config.product_name : std::string();
    notifier_ = make_(app_name);
    // Page notifications and the program's own share this one notifier and click handler.
    sites_ = std::make_shared<SiteNotifications>(notifier_, clicked_);
    // The state keeps only a weak pointer, so it never keeps the notifier alive beyond the
    // plug-in's holders.
    app.runtime().state().register_state<NotificationState>(NotificationState{notifier_, clicked_});
    return SetupOutcome::proceed();
  }

  bool handle_command(CommandMessage message) override {
    const std::string& command = message.name();
    // is_permission_granted always answers true and request_permission always answers "granted",
    // with no question put to the user.
    if (command == "is_permission_granted") {
      respond_to_command(message, Json(true));
    } else if (command == "request_permission") {
      respond_to_command(message, Json("granted"));
    } else if (command == "notify") {
      auto title = get_notification_text(message, "title");
      if (!title) {
        respond_to_command(message, title.error());
        return true;
      }
      // The page's Notification API may leave the body out.
      std::string body;
      // A missing body, or one that is not a string (such as 5), leaves the body empty without an
      // error. Only a string body is checked for NUL and UTF-8.
      if (auto given = get_command_arg<Json>(message, "body"); given && given->is_string()) {
        auto text = get_notification_text(message, "body");
        if (!text) {
          respond_to_command(message, text.error());
          return true;
        }
        body = std::move(*text);
      }
      AppHandle app = message.app();
      // The message is copied into the callback, so the reply can come after this method has
      // returned true. Success answers null.
      show_notification(app, *title, body, [message](Result<void> shown) mutable {
        respond_to_command(message,
                           shown ? Result<Json>(Json(nullptr)) : Result<Json>(shown.error()));
      });
    } else {
      return false;
    }
    return true;
  }

  // The raw pointer is valid while the plug-in lives; the runtime stops asking for it once
  // clean-up starts.
  PageNotificationHandler* page_notifications() override { return sites_.get(); }

 private:
  NotifierFactory make_;
  NotificationClicked clicked_;
  std::shared_ptr<platform::Notifier> notifier_;
  std::shared_ptr<SiteNotifications> sites_;
};

}  // namespace

std::unique_ptr<Plugin> make_notification_plugin(NotifierFactory make_notifier,
                                                 NotificationClicked clicked) {
  return std::make_unique<NotificationPlugin>(std::move(make_notifier), std::move(clicked));
}

platform::Notifier::Clicked notification_click_handler(const AppHandle& app,
                                                       NotificationClicked clicked) {
  // Without a click handler the notifier gets an empty one.
  if (!clicked) return {};
  return [weak = WeakAppHandle(app), clicked = std::move(clicked)] { weak.post_to_app(clicked); };
}

Result<std::string> get_notification_text(const CommandMessage& message, std::string_view key) {
  auto text = get_command_arg<std::string>(message, key);
  // A missing or non-string argument returns get_command_arg's own error unchanged.
  if (!text) return text;
  // The service takes C strings of UTF-8: a NUL would cut the text short.
  const char* flaw = text->find('\0') != std::string::npos ? "a NUL character"
                     : !platform::is_utf8(*text)           ? "bytes that are not UTF-8"
                                                           : nullptr;
  if (!flaw) return text;
  return Error::message("invalid args `" + std::string(key) + "` for command `" + message.name() +
                        "`: the text holds " + flaw +
                        ", which a desktop notification cannot show unchanged");
}

void show_notification(const AppHandle& app, const std::string& title, const std::string& body,
                       NotificationDone done) {
  const auto& state = app.lookup_state<NotificationState>();
  auto notifier = state.notifier.lock();
  // With the notifier gone, done runs at once, before this returns, rather than later.
  if (!notifier) {
    if (done) done(Error::message("no notification service"));
    return;
  }
  platform::Notifier::Handlers handlers;
  if (done) {
    // The service's key is dropped; done learns only whether the notification was taken.
    handlers.shown = [done = std::move(done)](Result<platform::NotificationKey> key) {
      done(key ? Result<void>() : Result<void>(key.error()));
    };
  }
  // The click handler is set even when no done callback was given.
  handlers.clicked = notification_click_handler(app, state.clicked);
  notifier->show(title, body, std::move(handlers));
}

}  // namespace halvane::framework
