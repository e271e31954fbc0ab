/*
 * Keeps a per-thread stack of live UiLoopEdge objects: each new one becomes current and restores
 * the one it covered when released, and the helpers consult only the innermost.
 */
#include "base/thread_edge.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "base/ui_thread.h"

namespace halvane {
namespace {
thread_local UiLoopEdge* t_loop = nullptr;
}

void report_current_exception() noexcept {
  try {
    // Rethrows the exception in flight so the handlers below can tell its kind.
    throw;
  } catch (const std::exception& e) {
    report_panic(e.what());
  } catch (...) {
    report_panic("unknown exception");
  }
}

UiLoopEdge::UiLoopEdge(std::function<void()> stop) : stop_(std::move(stop)), outer_(t_loop) {
  t_loop = this;
}

UiLoopEdge::~UiLoopEdge() { t_loop = outer_; }

void check_off_ui_loop(std::string_view operation) {
  if (t_loop) panic(on_ui_thread_text(operation));
}

bool ui_loop_panicked() noexcept { return t_loop && t_loop->panicked(); }

void end_ui_loop_after_panic() noexcept {
  if (t_loop) {
    t_loop->panicked_ = true;
    // If the stop callback itself panics, control falls through and ends the process.
    if (run_at_edge(t_loop->stop_) == EdgeOutcome::finished) return;
  }
  // Nothing would end the program the way its loop does: end it here.
  std::fflush(nullptr);
  std::_Exit(kPanicExitCode);
}

}  // namespace halvane
