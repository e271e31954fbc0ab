/*
 * Builds the fixed fault texts and applies them: check and check_elsewhere panic, while
 * check_release, usable from destructors, reports and aborts instead of unwinding.
 */
#include "base/ui_thread.h"

#include <cstdlib>

#include "base/panic.h"

namespace halvane {

std::string off_ui_thread_text(std::string_view operation) {
  return std::string(operation) + " called off the UI thread";
}

std::string on_ui_thread_text(std::string_view operation) {
  return std::string(operation) + " called on the UI thread";
}

void UiThread::check_elsewhere(std::string_view operation) const {
  if (is_current()) panic(on_ui_thread_text(operation));
}

void UiThread::check(std::string_view operation) const {
  if (!is_current()) panic(off_ui_thread_text(operation));
}

void UiThread::check_release(std::string_view operation) const noexcept {
  if (is_current()) return;
  report_panic(off_ui_thread_text(operation));
  // std::abort ends the process without running exit handlers or destructors of static objects.
  std::abort();
}

}  // namespace halvane
