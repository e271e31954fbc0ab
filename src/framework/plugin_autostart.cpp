/*
 * Keeps the start-at-login registration for the running program. Set-up records a name, the
 * executable's path and the launch arguments as AutostartState. Each of enable, disable and query
 * goes through entry_of, which reads that state on the UI thread, adds the user's autostart folder
 * and hands the finished entry to the platform layer. So set-up must have run before any of them.
 * The page commands enable, disable and isEnabled call the same three functions and answer null, a
 * boolean or the error.
 */
#include "framework/plugin_autostart.h"

#include "framework/app_access.h"
#include "platform/autostart.h"

namespace halvane::framework {
namespace {

// Every operation goes through here, on the UI thread only.
Result<platform::AutostartEntry> entry_of(const AppHandle& app, std::string_view operation) {
  // The thread check runs before the state is read, so a call off the UI thread is reported under
  // the operation's name.
  app.runtime().ui_thread().check(operation);
  const auto& state = app.lookup_state<AutostartState>();
  // The folder is looked up at each use, so a changed environment or a
  // folder made meanwhile is seen.
  auto folder = platform::user_autostart_folder();
  if (!folder) return folder.error();
  return platform::AutostartEntry{state.name, state.executable, state.args, *folder};
}

class AutostartPlugin final : public Plugin {
 public:
  AutostartPlugin(std::vector<std::string> args, std::optional<std::string> name)
      : args_(std::move(args)), name_(std::move(name)) {}

  std::string_view name() const override { return "autostart"; }

  Result<SetupOutcome> setup(const AppHandle& app) override {
    auto exe = platform::current_executable();
    if (!exe) return exe.error();
    // The name is chosen in order: the name given to the factory, then the configured product
    // name, then an empty string when there is no application context.
    std::string name;
    if (name_) {
      name = *name_;
    } else if (const AppContext* context = app_context(app)) {
      name = context->config.product_name;
    }
    app.runtime().state().register_state<AutostartState>(
        AutostartState{std::move(name), std::move(*exe), args_});
    return SetupOutcome::proceed();
  }

  bool handle_command(CommandMessage message) override {
    const std::string& command = message.name();
    // The answer starts as JSON null, so a successful enable or disable answers null and only a
    // failure replaces it.
    Result<Json> answer = Json(nullptr);
    if (command == "enable") {
      auto done = enable_autostart(message.app());
      if (!done) answer = done.error();
    } else if (command == "disable") {
      auto done = disable_autostart(message.app());
      if (!done) answer = done.error();
    } else if (command == "isEnabled") {
      auto on = query_autostart(message.app());
      answer = on ? Result<Json>(Json(*on)) : Result<Json>(on.error());
    } else {
      // An unknown command is left unanswered, so the runtime can send its not-found error.
      return false;
    }
    respond_to_command(message, std::move(answer));
    return true;
  }

 private:
  std::vector<std::string> args_;
  std::optional<std::string> name_;
};

}  // namespace

std::unique_ptr<Plugin> make_autostart_plugin(std::vector<std::string> args,
                                              std::optional<std::string> name) {
  return std::make_unique<AutostartPlugin>(std::move(args), std::move(name));
}

Result<void> enable_autostart(const AppHandle& app) {
  auto entry = entry_of(app, "enable_autostart");
  if (!entry) return entry.error();
  return platform::enable_autostart(*entry);
}

Result<void> disable_autostart(const AppHandle& app) {
  auto entry = entry_of(app, "disable_autostart");
  if (!entry) return entry.error();
  return platform::disable_autostart(*entry);
}

Result<bool> query_autostart(const AppHandle& app) {
  auto entry = entry_of(app, "query_autostart");
  if (!entry) return entry.error();
  return platform::query_autostart(*entry);
}

}  // namespace halvane::framework
