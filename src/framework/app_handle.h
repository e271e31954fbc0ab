// AppHandle: a cheap, copyable handle that shares the running application.
//
// The application's runtime (AppRuntime) is implemented by the desktop
// backend; tests may implement it to record what they are given. A handle may
// be copied to and used from any thread, but find_window() and exit_app()
// run on the UI thread; other threads hand work over with
// post_to_ui_thread(), which never waits.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "framework/state_registry.h"
#include "framework/window.h"

namespace halvane::framework {

struct AppContext;

class AppRuntime {
 public:
  AppRuntime() : state_(std::make_shared<StateRegistry>()) {}
  // The runtime of a built application takes over the registry that its
  // builder filled.
  explicit AppRuntime(std::shared_ptr<StateRegistry> state) : state_(std::move(state)) {}
  virtual ~AppRuntime() = default;

  // Any thread. Runs `task` later on the UI thread, in posting order. A panic
  // that escapes `task` ends the event loop and the process with 101.
  virtual void post_to_ui_thread(std::function<void()> task) = 0;
  // UI thread. The window with this label, or null.
  virtual WindowRef find_window(std::string_view label) = 0;
  // UI thread. Asks the event loop to end with `code`.
  virtual void exit_app(int code) = 0;
  // Any thread. The built application's context, which never changes once
  // built; null for a runtime that has none (a test double).
  virtual const AppContext* context() const { return nullptr; }

  StateRegistry& state() { return *state_; }

 private:
  std::shared_ptr<StateRegistry> state_;
};

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppRuntime> runtime) : runtime_(std::move(runtime)) {}

  template <typename T>
  T& lookup_state() const {
    return runtime_->state().lookup_state<T>();
  }
  void post_to_ui_thread(std::function<void()> task) const {
    runtime_->post_to_ui_thread(std::move(task));
  }
  WindowRef find_window(std::string_view label) const { return runtime_->find_window(label); }
  void exit_app(int code) const { runtime_->exit_app(code); }

  AppRuntime& runtime() const { return *runtime_; }

 private:
  std::shared_ptr<AppRuntime> runtime_;
};

// Any thread: hand a navigation or a script to the UI thread without waiting.
// Failures on the UI thread are ignored: both are best effort.
inline void navigate_window(const AppHandle& app, WindowRef window, std::string url) {
  app.post_to_ui_thread(
      [window = std::move(window), url = std::move(url)] { (void)window->navigate(url); });
}
inline void eval_script(const AppHandle& app, WindowRef window, std::string script) {
  app.post_to_ui_thread([window = std::move(window), script = std::move(script)] {
    (void)window->eval_script(script);
  });
}

}  // namespace halvane::framework
