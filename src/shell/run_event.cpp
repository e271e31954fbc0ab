#include "shell/run_event.h"

#include <optional>
#include <utility>

#include "platform/process.h"
#include "supervisor/engine_start.h"
#include "supervisor/engine_state.h"

namespace halvane::shell {

void on_run_event(const framework::AppHandle& app, framework::RunEvent event) {
  app.runtime().ui_thread().check("on_run_event");
  if (event.kind != framework::RunEventKind::exit_event) return;
  Engine& engine = app.lookup_state<Engine>();
  auto owned = engine.owned.lock();
  owned->closed = true;
  std::optional<platform::Child> taken = std::exchange(owned->child, std::nullopt);
  if (!taken) return;
  // The lock stays held through the kill, so a restart on the supervisor
  // thread cannot slip a new engine in between. The engine's workers go with
  // it: kill_child sweeps its session.
  supervisor::kill_engine(*taken);
  platform::drop_child(std::move(*taken));
}

}  // namespace halvane::shell
