#include "supervisor/watch.h"

#include "platform/exit_status.h"
#include "supervisor/constants.h"
#include "supervisor/engine_start.h"
#include "supervisor/engine_state.h"

namespace halvane::supervisor {

std::optional<std::string> watch_engine(const SupervisorContext& context, uint16_t port,
                                        SupervisorClock& clock) {
  context.app.check_off_ui_thread("watch_engine");
  for (;;) {
    clock.sleep(MONITOR_INTERVAL);
    auto& engine = context.app.lookup_state<Engine>();
    auto owned = engine.owned.lock();
    auto& child = owned->child;
    if (!child) return std::nullopt;  // none owned, or taken at exit

    std::string message;
    auto exited = platform::try_wait_child(*child);
    if (!exited) {
      message = "The engine could not be checked (" + exited.error().text + ").";
    } else if (!exited->has_value()) {
      continue;  // still running; the lock is released before the pause
    } else if ((*exited)->is_code(EXIT_HANDED_OVER)) {
      platform::drop_child(std::move(*child));
      child.reset();
      return std::nullopt;
    } else {
      stop_left_behind(*child);
      if ((*exited)->is_code(EXIT_RESTART)) {
        auto restarted = start_owned_engine(*owned, context, port);
        if (restarted) continue;
        message = "The engine could not be started again (" + restarted.error().text + ").";
      } else {
        message = "The engine stopped (" + platform::format_exit_status(**exited) + ").";
      }
    }

    // Fatal: give the process up before the lock goes and before the report
    // touches the page. One whose check failed may still run and is not
    // stopped.
    platform::drop_child(std::move(*child));
    child.reset();
    return message;
  }
}

}  // namespace halvane::supervisor
