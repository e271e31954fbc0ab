// The one policy for an exception that reaches the edge of a thread or of a
// toolkit callback.
//
// Whatever leaves the body there (a Panic, any other standard exception, or
// anything else thrown) is a fault of the same kind: it is reported as a panic
// of the calling thread, "thread '<name>' panicked: <message>", and never
// crosses the edge. What happens next depends only on the kind of edge:
//   - a thread's entry (run_at_edge): the main thread ends the process with
//     kPanicExitCode, any other thread simply ends;
//   - a callback of the UI thread's event loop, whichever library calls it
//     (run_ui_callback): the loop that runs on that thread stops, runs no
//     further callback, and the process ends with kPanicExitCode; with no
//     loop running there, the process ends with kPanicExitCode at once.
// Any thread may call these.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "base/panic.h"

namespace halvane {

enum class EdgeOutcome { finished, panicked };

// Reports the exception being handled as a panic. Call only inside a catch
// block; an exception that is not a standard one reads "unknown exception".
void report_current_exception() noexcept;

// Runs `body`; reports an exception that leaves it and says so.
template <typename F>
[[nodiscard]] EdgeOutcome run_at_edge(F&& body) noexcept {
  try {
    std::forward<F>(body)();
    return EdgeOutcome::finished;
  } catch (...) {
    report_current_exception();
    return EdgeOutcome::panicked;
  }
}

// The event loop that runs on the calling thread while this lives: `stop`
// ends it after a panic in one of its callbacks. Made on the loop's thread
// around its run, and released there.
class UiLoopEdge {
 public:
  explicit UiLoopEdge(std::function<void()> stop);
  ~UiLoopEdge();
  UiLoopEdge(const UiLoopEdge&) = delete;
  UiLoopEdge& operator=(const UiLoopEdge&) = delete;

  bool panicked() const { return panicked_; }

 private:
  friend void end_ui_loop_after_panic() noexcept;
  std::function<void()> stop_;
  UiLoopEdge* outer_;
  bool panicked_ = false;
};

// For work that blocks (a probe, a process start, a pause): panics with
// "<operation> called on the UI thread" when an event loop runs on the
// calling thread (a UiLoopEdge lives there), since such work would hold up
// every one of its callbacks.
void check_off_ui_loop(std::string_view operation);

// True once a callback of the loop running on this thread has panicked.
bool ui_loop_panicked() noexcept;
// Marks the loop running on this thread as panicked and stops it; with no
// loop, ends the process with kPanicExitCode.
void end_ui_loop_after_panic() noexcept;

// Runs `body` as a callback of the UI thread's event loop. Once one of that
// loop's callbacks has panicked nothing runs any more.
template <typename F>
void run_ui_callback(F&& body) noexcept {
  if (ui_loop_panicked()) return;
  if (run_at_edge(std::forward<F>(body)) == EdgeOutcome::panicked) end_ui_loop_after_panic();
}

}  // namespace halvane
