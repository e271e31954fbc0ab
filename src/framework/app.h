// The application builder, the built application and its run loop.
//
//   auto builder = new_app_builder();
//   builder.register_plugin(...);            // ordered; same name replaces
//   builder.register_state<Engine>();        // shared state by type
//   builder.set_command_handler(...);        // replaces the default (none)
//   builder.add_window_listener(...);        // appended
//   builder.set_setup_hook(...);             // replaces the default (no-op)
//   Result<App> app = build_app(std::move(builder), std::move(context));
//   run_app(std::move(*app), on_run_event);  // never returns
//
// build_app first runs each plug-in's preparation in registration order,
// before the desktop backend (toolkit, web engine) starts, then creates the
// runtime and runs each plug-in's set-up in registration order, stopping at
// the first failure. run_app runs the event
// loop on the calling thread (the UI thread from then on). When the loop is
// ready it creates the context's windows, calls setup_assets, calls the
// set-up hook once (an error is the fatal "Failed to setup app: <text>") and
// passes ready_event to the run-event handler. When the loop ends (exit_app,
// the last window gone, or the system asking the program to quit: code 0) the
// handler gets exit_event, the framework cleans up, and the process ends with
// the loop's code. When the display goes away the handler gets exit_event at
// once, with kDisplayLostExitCode (backend.h), and the process ends with that
// code without a clean-up. A panic inside any loop callback is reported where
// it was caught, ends the loop, and ends the process with 101 without
// exit_event.
//
// Threads: everything here runs on the main thread unless a comment says
// otherwise.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "framework/app_handle.h"
#include "framework/command.h"
#include "framework/context.h"
#include "framework/events.h"
#include "framework/plugin.h"
#include "framework/state_registry.h"
#include "framework/window.h"

namespace halvane::framework {

class App;
class DesktopBackend;
class Runtime;

// The listener of every window's events; may cancel a close (cancel_close).
// It gets the application too, to reach shared state and plug-in state.
using WindowListener =
    std::function<void(const AppHandle& app, const WindowRef& window, WindowEvent& event)>;
// The set-up hook, called once when the loop is ready.
using SetupHook = std::function<Result<void>(App& app)>;
// The run-event handler given to run_app.
using RunEventHandler = std::function<void(const AppHandle& app, RunEvent event)>;
// Makes the desktop backend when the application is built.
using BackendFactory = std::function<Result<std::unique_ptr<DesktopBackend>>()>;

// How the event loop ended.
struct LoopOutcome {
  int exit_code = 0;
  bool panicked = false;
};

// What a builder gathers and the built application's runtime then owns.
struct AppParts {
  std::shared_ptr<StateRegistry> state;
  std::vector<std::unique_ptr<Plugin>> plugins;  // in registration order
  CommandHandler command_handler;
  std::vector<WindowListener> window_listeners;
  SetupHook setup_hook;
};

class AppBuilder {
 public:
  explicit AppBuilder(BackendFactory backend);
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;
  ~AppBuilder();

  // Appends the plug-in; one with the same name already in the list is
  // replaced at its place.
  void register_plugin(std::unique_ptr<Plugin> plugin);

  // Registers shared state of type T, found later through any AppHandle or
  // the application. A second registration of T panics with
  // "state for type '<T>' is already being managed".
  template <typename T, typename... Args>
  void register_state(Args&&... args) {
    parts_.state->register_state<T>(std::forward<Args>(args)...);
  }

  void set_command_handler(CommandHandler handler);
  void add_window_listener(WindowListener listener);
  void set_setup_hook(SetupHook hook);

  // The plug-ins in their order (what build_app will set up).
  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return parts_.plugins; }

 private:
  friend Result<App> build_app(AppBuilder builder, AppContext context);
  BackendFactory backend_;
  AppParts parts_;
};

// A builder with the framework's defaults and the program's desktop backend:
// no plug-ins, no state, no listeners, a command handler that takes no
// command and a set-up hook that does nothing. Defined by the backend
// library (halvane_backend) that the program links.
AppBuilder new_app_builder();

// The built application. Move-only; owns the context, the runtime, the
// plug-ins and the handlers.
class App {
 public:
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  // A handle that shares the runtime; UI thread (a worker takes a
  // WorkerHandle made from it).
  AppHandle handle() const;
  const AppContext& context() const;
  // The window with this label, or null. UI thread.
  WindowRef find_window(std::string_view label) const;
  template <typename T>
  T& lookup_state() const {
    return handle().lookup_state<T>();
  }
  // UI thread. The runtime keeps `object` until the clean-up at exit and
  // releases it on the UI thread, before the desktop backend: for what must
  // last as long as the application does but belongs to the UI (a tray
  // icon), which the shared state, reachable from workers, must not hold.
  void keep_until_exit(std::shared_ptr<void> object) const;

 private:
  friend Result<App> build_app(AppBuilder builder, AppContext context);
  friend LoopOutcome run_app_loop(App app, RunEventHandler on_run_event);
  friend class Runtime;
  explicit App(std::shared_ptr<Runtime> runtime);
  std::shared_ptr<Runtime> runtime_;
};

// Consumes the builder and the context. Runs the plug-ins' preparations in
// registration order, then starts the backend, creates the runtime and runs
// the plug-ins' set-ups in registration order; the first failing set-up fails the
// build (its error, naming the plug-in). A set-up that asks to end the
// process ends it here with its code.
Result<App> build_app(AppBuilder builder, AppContext context);

// Runs the event loop on the calling thread until it ends, then ends the
// process with the loop's code (101 after a panic in a loop callback).
[[noreturn]] void run_app(App app, RunEventHandler on_run_event);

// What run_app does short of ending the process: the loop's code, or the
// fact that a loop callback panicked (already reported). For tests and for
// programs that end the process themselves.
LoopOutcome run_app_loop(App app, RunEventHandler on_run_event);

// Asks the event loop to end with `code`. UI thread.
void exit_app(const AppHandle& app, int code);
AppHandle clone_app_handle(const App& app);
AppHandle clone_app_handle(const AppHandle& app);
// The window with this label, or null. UI thread.
WindowRef find_window(const AppHandle& app, std::string_view label);

// The folder of the running executable (/proc/self/exe).
Result<std::filesystem::path> resolve_resource_dir();
// The XDG data folder (platform::user_base_dir) joined with the application
// identifier. Not created here.
Result<std::filesystem::path> resolve_app_data_dir(const App& app);
// The context's default window icon, when it has one.
std::optional<platform::RgbaImage> get_default_icon(const App& app);

}  // namespace halvane::framework
