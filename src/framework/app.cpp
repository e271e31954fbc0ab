/*
 * Gathers an application's parts in AppBuilder and assembles them in build_app in a fixed order:
 * each plug-in's prepare, the backend factory, a Runtime owning the parts, backend and context,
 * then the plug-ins' set-up. App only forwards to that shared Runtime; run_app_loop hands the
 * runtime to its event loop, and run_app runs that behind a panic edge and exits the process with
 * the resulting code.
 */
#include "framework/app.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/panic.h"
#include "base/thread_edge.h"
#include "framework/app_access.h"
#include "framework/backend.h"
#include "framework/runtime.h"
#include "platform/autostart.h"

namespace halvane::framework {

AppBuilder::AppBuilder(BackendFactory backend) : backend_(std::move(backend)) {
  // Every builder starts with an empty state registry of its own.
  parts_.state = std::make_shared<StateRegistry>();
}
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;
AppBuilder::~AppBuilder() = default;

void AppBuilder::register_plugin(std::unique_ptr<Plugin> plugin) {
  // A plug-in whose name is already registered replaces the earlier one in its place, so
  // preparation keeps the order of first registration.
  for (auto& existing : parts_.plugins) {
    if (existing->name() == plugin->name()) {
      existing = std::move(plugin);
      return;
    }
  }
  parts_.plugins.push_back(std::move(plugin));
}

void AppBuilder::set_command_handler(CommandHandler handler) {
  parts_.command_handler = std::move(handler);
}
void AppBuilder::add_window_listener(WindowListener listener) {
  parts_.window_listeners.push_back(std::move(listener));
}
void AppBuilder::set_setup_hook(SetupHook hook) { parts_.setup_hook = std::move(hook); }

App::App(std::shared_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

AppHandle App::handle() const { return runtime_->handle(); }
const AppContext& App::context() const { return *runtime_->context(); }
WindowRef App::find_window(std::string_view label) const { return runtime_->find_window(label); }
void App::keep_until_exit(std::shared_ptr<void> object) const {
  runtime_->keep_until_exit(std::move(object));
}

namespace {

// Used when a plug-in asks for the launch to end before the program runs.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::exit(code);
}

// Keeps the error's code and prefixes the plug-in's name, e.g. failed to set up plug-in "dialog":
// followed by the error's text.
Error plugin_error(const Plugin& plugin, const Error& error) {
  return Error{error.code,
               "failed to set up plug-in \"" + std::string(plugin.name()) + "\": " + error.text};
}

}  // namespace

Result<App> build_app(AppBuilder builder, AppContext context) {
  if (!builder.backend_) return Error::message("no desktop backend");
  // Before the backend: a launch that the plug-ins end (a later launch of a
  // single-instance program) never waits for the toolkit nor needs a display.
  for (auto& plugin : builder.parts_.plugins) {
    auto prepared = plugin->prepare(context);
    if (!prepared) return plugin_error(*plugin, prepared.error());
    // A plug-in asking to end the launch ends it here: later plug-ins are not prepared and no
    // backend is made.
    if (prepared->end_process_with) end_process(*prepared->end_process_with);
  }
  auto backend = builder.backend_();
  // A backend failure is returned as is, after every plug-in has already been prepared.
  if (!backend) return backend.error();
  auto runtime =
      std::make_shared<Runtime>(std::move(builder.parts_), std::move(*backend), std::move(context));
  auto outcome = runtime->set_up_plugins();
  if (!outcome) return outcome.error();
  if (outcome->end_process_with) end_process(*outcome->end_process_with);
  return App(std::move(runtime));
}

LoopOutcome run_app_loop(App app, RunEventHandler on_run_event) {
  // The runtime is moved out, so the App passed in is left empty.
  auto runtime = std::move(app.runtime_);
  return runtime->run(std::move(on_run_event));
}

void run_app(App app, RunEventHandler on_run_event) {
  LoopOutcome outcome;
  // A panic outside the loop (in the exit_event handler or the clean-up).
  if (run_at_edge([&] { outcome = run_app_loop(std::move(app), std::move(on_run_event)); }) ==
      EdgeOutcome::panicked) {
    // A panic outside the loop turns the outcome into kPanicExitCode.
    outcome = LoopOutcome{kPanicExitCode, true};
  }
  std::fflush(nullptr);
  std::exit(outcome.exit_code);
}

void exit_app(const AppHandle& app, int code) { app.exit_app(code); }
AppHandle clone_app_handle(const App& app) { return app.handle(); }
AppHandle clone_app_handle(const AppHandle& app) { return app; }
WindowRef find_window(const AppHandle& app, std::string_view label) {
  return app.find_window(label);
}

Result<std::filesystem::path> resolve_resource_dir() {
  auto exe = platform::current_executable();
  if (!exe) return exe.error();
  auto dir = exe->parent_path();
  // An executable path with no folder part, such as a bare file name, has an empty parent.
  if (dir.empty()) return Error::message("the executable's folder is unknown");
  return dir;
}

Result<std::filesystem::path> resolve_app_data_dir(const App& app) {
  return resolve_app_data_dir(app.handle());
}

// Empty when the context holds no window icon.
std::optional<platform::RgbaImage> get_default_icon(const App& app) {
  return app.context().window_icon;
}

}  // namespace halvane::framework
