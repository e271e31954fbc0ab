// The one policy for an exception that reaches the edge of a thread or of a
// toolkit callback.
//
// Whatever leaves the body there (a Panic, any other standard exception, or
// anything else thrown) is a fault of the same kind: it is reported as a panic
// of the calling thread, "thread '<name>' panicked: <message>", and never
// crosses the edge. What happens next is the edge's own decision: the main
// thread ends the process with kPanicExitCode, a worker thread simply ends, a
// toolkit callback stops the event loop. Any thread may call it.
#pragma once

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

}  // namespace halvane
