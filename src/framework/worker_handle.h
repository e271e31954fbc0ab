// WorkerHandle: what a worker thread gets of the running application.
//
// It shares the state registry (whose values guard themselves with their own
// locks) and reaches the application and its windows only through a
// WeakAppHandle (app_handle.h), whose tasks resolve the application on the UI
// thread, so the last strong reference to anything of the UI is always
// dropped there. Once the event loop has ended, posted tasks are dropped; the
// state lives on as long as any handle.
//
// Threads: made on the UI thread (elsewhere it panics with "WorkerHandle
// called off the UI thread"); copied, used and dropped on any thread; the
// callbacks given to post_to_app() and post_to_window() run on the UI
// thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/ui_thread.h"
#include "framework/app_handle.h"
#include "framework/state_registry.h"
#include "framework/ui_poster.h"
#include "framework/window.h"

namespace halvane::framework {

class WorkerHandle {
 public:
  // The worker's view of `app`; make it on the UI thread.
  explicit WorkerHandle(const AppHandle& app)
      : ui_thread_(app.runtime().ui_thread()), state_(app.runtime().shared_state()), app_(app) {
    app.runtime().ui_thread().check("WorkerHandle");
  }

  template <typename T>
  T& lookup_state() const {
    return state_->lookup_state<T>();
  }

  // For work that blocks and so must never run on the UI thread: panics with
  // "<operation> called on the UI thread" there.
  void check_off_ui_thread(std::string_view operation) const {
    ui_thread_.check_elsewhere(operation);
  }

  // Runs `fn` on the UI thread with the application, if it still exists then;
  // in posting order, never waits.
  void post_to_app(std::function<void(const AppHandle&)> fn) const {
    app_.post_to_app(std::move(fn));
  }

  // Runs `fn` on the UI thread with the window `label`, if it exists then.
  void post_to_window(std::string label, std::function<void(Window&)> fn) const {
    post_to_app([label = std::move(label), fn = std::move(fn)](const AppHandle& app) {
      if (WindowRef window = app.find_window(label)) fn(*window);
    });
  }

 private:
  UiThread ui_thread_;
  std::shared_ptr<StateRegistry> state_;
  WeakAppHandle app_;
};

// Any thread: hand a navigation or a script for the window `label` to the UI
// thread without waiting (Window::navigate, eval_script, pin_script).
// Failures there (no such window, a closed one) are ignored: all are best
// effort.
inline void navigate_window(const WorkerHandle& worker, std::string label, std::string url) {
  worker.post_to_window(std::move(label),
                        [url = std::move(url)](Window& window) { (void)window.navigate(url); });
}
inline void eval_script(const WorkerHandle& worker, std::string label, std::string script) {
  worker.post_to_window(std::move(label), [script = std::move(script)](Window& window) {
    (void)window.eval_script(script);
  });
}
inline void pin_script(const WorkerHandle& worker, std::string label, std::string script) {
  worker.post_to_window(std::move(label), [script = std::move(script)](Window& window) {
    (void)window.pin_script(script);
  });
}

}  // namespace halvane::framework
