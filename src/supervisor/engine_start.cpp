/*
 * Starts and stops the engine process this program owns. start_owned_engine runs under Engine's
 * lock, which its caller holds, and stores the new child. kill_engine and stop_left_behind kill a
 * child with its session and only report a failure.
 */
#include "supervisor/engine_start.h"

#include <cstdio>
#include <utility>

#include "base/thread_edge.h"
#include "supervisor/launch.h"

namespace halvane::supervisor {

Result<EngineStart> start_owned_engine(OwnedEngine& owned, const SupervisorContext& context,
                                       uint16_t port) {
  check_off_ui_loop("start_owned_engine");
  // Checked before spawning, so no process is created once the exit handler has closed Engine.
  if (owned.closed) return EngineStart::program_exiting;
  auto child = spawn_engine(context.resource_dir, context.data_folder, context.site_path, port);
  if (!child) return child.error();
  if (owned.child) platform::drop_child(std::move(*owned.child));
  owned.child.emplace(std::move(*child));
  return EngineStart::started;
}

void kill_engine(platform::Child& engine) {
  auto killed = platform::kill_child(engine);
  if (killed) return;
  // The program keeps no log file of its own: whoever started it may keep
  // its standard error.
  std::fprintf(stderr, "halvane: could not stop every process of the engine: %s\n",
               killed.error().text.c_str());
  std::fflush(stderr);
}

void stop_left_behind(platform::Child& ended) {
  check_off_ui_loop("stop_left_behind");
  kill_engine(ended);
}

}  // namespace halvane::supervisor
