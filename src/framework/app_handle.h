// AppHandle: a cheap, copyable handle that shares the running application.
//
// The application's runtime (AppRuntime) is implemented by the desktop
// backend; tests may implement it to record what they are given. AppHandle
// is the UI thread's handle: it keeps the runtime, and with it the windows
// and every toolkit object, alive, so it is held and dropped on the UI thread
// only (in callbacks, listeners, command messages and posted tasks). A worker
// thread gets a WorkerHandle (worker_handle.h) instead, which shares the state
// and posts to the UI thread but keeps nothing of the UI alive.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "framework/state_registry.h"
#include "framework/ui_poster.h"
#include "framework/window.h"

namespace halvane::framework {

struct AppContext;

class AppRuntime {
 public:
  AppRuntime() : AppRuntime(std::make_shared<StateRegistry>()) {}
  // The runtime of a built application takes over the registry that its
  // builder filled.
  explicit AppRuntime(std::shared_ptr<StateRegistry> state)
      : state_(std::move(state)), ui_channel_(std::make_shared<UiTaskChannel>([this](UiTask task) {
          post_to_ui_thread(std::move(task));
        })) {}
  // A derived runtime calls close_ui_poster() first in its own destructor,
  // while its post_to_ui_thread still works.
  virtual ~AppRuntime() { ui_channel_->close(); }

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
  // Any thread. The registry, shared with workers.
  const std::shared_ptr<StateRegistry>& shared_state() const { return state_; }
  // Any thread. Posts through post_to_ui_thread until close_ui_poster().
  UiPoster ui_poster() const { return UiPoster(ui_channel_); }

 protected:
  // From now on tasks that workers post are dropped: the loop has ended or
  // the runtime is going.
  void close_ui_poster() { ui_channel_->close(); }

 private:
  std::shared_ptr<StateRegistry> state_;
  std::shared_ptr<UiTaskChannel> ui_channel_;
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
  const std::shared_ptr<AppRuntime>& shared_runtime() const { return runtime_; }

 private:
  std::shared_ptr<AppRuntime> runtime_;
};

}  // namespace halvane::framework
