#include "framework/plugin_notification.h"

#include "framework/app_access.h"
#include "platform/text.h"

namespace halvane::framework {
namespace {

class NotificationPlugin final : public Plugin {
 public:
  explicit NotificationPlugin(NotifierFactory make) : make_(std::move(make)) {}

  std::string_view name() const override { return "notification"; }

  Result<SetupOutcome> setup(const AppHandle& app) override {
    const AppContext* context = app_context(app);
    std::string app_name = context ? context->config.product_name : std::string();
    app.runtime().state().register_state<NotificationState>(NotificationState{make_(app_name)});
    return SetupOutcome::proceed();
  }

  bool handle_command(CommandMessage message) override {
    const std::string& command = message.name();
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
      if (auto given = get_command_arg<Json>(message, "body"); given && given->is_string()) {
        auto text = get_notification_text(message, "body");
        if (!text) {
          respond_to_command(message, text.error());
          return true;
        }
        body = std::move(*text);
      }
      auto shown = show_notification(message.app(), *title, body);
      respond_to_command(message,
                         shown ? Result<Json>(Json(nullptr)) : Result<Json>(shown.error()));
    } else {
      return false;
    }
    return true;
  }

 private:
  NotifierFactory make_;
};

}  // namespace

std::unique_ptr<Plugin> make_notification_plugin(NotifierFactory make_notifier) {
  return std::make_unique<NotificationPlugin>(std::move(make_notifier));
}

Result<std::string> get_notification_text(const CommandMessage& message, std::string_view key) {
  auto text = get_command_arg<std::string>(message, key);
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

Result<void> show_notification(const AppHandle& app, const std::string& title,
                               const std::string& body) {
  auto& state = app.lookup_state<NotificationState>();
  if (!state.notifier) return Error::message("no notification service");
  return state.notifier->show(title, body);
}

}  // namespace halvane::framework
