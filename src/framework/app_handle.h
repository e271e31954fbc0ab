// AppHandle: a cheap, copyable handle that shares the running application.
//
// The application's runtime (AppRuntime) is implemented by the desktop
// backend; tests may implement it to record what they are given. AppHandle
// is the UI thread's handle: it keeps the runtime, and with it the windows
// and every toolkit object, alive, so it is held and dropped on the UI thread
// only (in callbacks, listeners, command messages and posted tasks); dropping
// one elsewhere aborts the process.
//
// Whatever the runtime stores or hands out that may outlive the call that
// made it (the callbacks of a tray icon, a worker's tasks) holds a
// WeakAppHandle instead. This weak handle is the one guard that keeps posted
// work from reaching a runtime that is gone: a task it posts resolves the
// runtime on the UI thread when it runs, and is dropped there when the
// runtime no longer exists. So nothing posted keeps the runtime alive, the
// runtime and its backend are released when the event loop ends, and the
// last strong reference always goes on the UI thread. The poster under it
// only closes when the loop ends, so that posts from then on are dropped on
// the posting thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "base/ui_thread.h"
#include "framework/state_registry.h"
#include "framework/ui_poster.h"
#include "framework/window.h"

namespace halvane::platform {
class Folder;
}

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

  // Any thread. The thread that made the runtime: its UI thread.
  const UiThread& ui_thread() const { return ui_thread_; }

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
  // UI thread. The application's data folder, held open, or the error that
  // met it (app_access.h); a runtime that has none says so.
  virtual Result<std::shared_ptr<const platform::Folder>> data_folder() const {
    return Error::message("the application has no data folder");
  }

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
  UiThread ui_thread_;
  std::shared_ptr<StateRegistry> state_;
  std::shared_ptr<UiTaskChannel> ui_channel_;
};

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppRuntime> runtime) : runtime_(std::move(runtime)) {}
  AppHandle(const AppHandle&) = default;
  AppHandle(AppHandle&&) noexcept = default;
  AppHandle& operator=(const AppHandle& other) {
    AppHandle copy(other);
    return *this = std::move(copy);
  }
  AppHandle& operator=(AppHandle&& other) noexcept {
    release_check();
    runtime_ = std::move(other.runtime_);
    return *this;
  }
  ~AppHandle() { release_check(); }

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
  void release_check() const noexcept {
    if (runtime_) runtime_->ui_thread().check_release("AppHandle::~AppHandle");
  }
  std::shared_ptr<AppRuntime> runtime_;
};

class WeakAppHandle {
 public:
  // The weak view of `app`. Any thread.
  explicit WeakAppHandle(const AppHandle& app)
      : poster_(app.runtime().ui_poster()), runtime_(app.shared_runtime()) {}

  // Any thread. Runs `fn` later on the UI thread, in posting order, with the
  // application if it still exists then; never waits.
  void post_to_app(std::function<void(const AppHandle&)> fn) const {
    (void)poster_.post([runtime = runtime_, fn = std::move(fn)] {
      if (auto strong = runtime.lock()) fn(AppHandle(std::move(strong)));
    });
  }

 private:
  UiPoster poster_;
  std::weak_ptr<AppRuntime> runtime_;
};

}  // namespace halvane::framework
