// WorkerHandle: what a worker thread gets of the running application.
//
// It shares the state registry (whose values guard themselves with their own
// locks) and posts to the UI thread through a UiPoster. It reaches the
// application and its windows only by a weak reference that posted tasks
// resolve on the UI thread, so the last strong reference to anything of the
// UI is always dropped there. Once the event loop has ended, posted tasks are
// dropped; the state lives on as long as any handle.
//
// Threads: copy, use and drop it on any thread; the callbacks given to
// post_to_app() and post_to_window() run on the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "framework/app_handle.h"
#include "framework/state_registry.h"
#include "framework/ui_poster.h"
#include "framework/window.h"

namespace halvane::framework {

class WorkerHandle {
 public:
  // The worker's view of `app`; make it on the UI thread.
  explicit WorkerHandle(const AppHandle& app)
      : state_(app.runtime().shared_state()),
        poster_(app.runtime().ui_poster()),
        runtime_(app.shared_runtime()) {}

  template <typename T>
  T& lookup_state() const {
    return state_->lookup_state<T>();
  }

  // Runs `task` later on the UI thread, in posting order; never waits.
  void post_to_ui_thread(UiTask task) const { (void)poster_.post(std::move(task)); }

  // Runs `fn` on the UI thread with the application, if it still exists then.
  void post_to_app(std::function<void(const AppHandle&)> fn) const {
    post_to_ui_thread([runtime = runtime_, fn = std::move(fn)] {
      if (auto strong = runtime.lock()) fn(AppHandle(std::move(strong)));
    });
  }

  // Runs `fn` on the UI thread with the window `label`, if it exists then.
  void post_to_window(std::string label, std::function<void(Window&)> fn) const {
    post_to_app([label = std::move(label), fn = std::move(fn)](const AppHandle& app) {
      if (WindowRef window = app.find_window(label)) fn(*window);
    });
  }

 private:
  std::shared_ptr<StateRegistry> state_;
  UiPoster poster_;
  std::weak_ptr<AppRuntime> runtime_;
};

// Any thread: hand a navigation or a script for the window `label` to the UI
// thread without waiting. Failures there (no such window, a closed one) are
// ignored: both are best effort.
inline void navigate_window(const WorkerHandle& worker, std::string label, std::string url) {
  worker.post_to_window(std::move(label),
                        [url = std::move(url)](Window& window) { (void)window.navigate(url); });
}
inline void eval_script(const WorkerHandle& worker, std::string label, std::string script) {
  worker.post_to_window(std::move(label), [script = std::move(script)](Window& window) {
    (void)window.eval_script(script);
  });
}

}  // namespace halvane::framework
