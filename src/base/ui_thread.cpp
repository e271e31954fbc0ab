#include "base/ui_thread.h"

#include "base/panic.h"

namespace halvane {

std::string off_ui_thread_text(std::string_view operation) {
  return std::string(operation) + " called off the UI thread";
}

void UiThread::check(std::string_view operation) const {
  if (!is_current()) panic(off_ui_thread_text(operation));
}

}  // namespace halvane
