#include "base/thread_edge.h"

#include <exception>

namespace halvane {

void report_current_exception() noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    report_panic(e.what());
  } catch (...) {
    report_panic("unknown exception");
  }
}

}  // namespace halvane
