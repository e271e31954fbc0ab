#include "supervisor/launch.h"

#include <string>

#include "base/thread_edge.h"
#include "platform/files.h"
#include "supervisor/constants.h"
#include "supervisor/slash_path.h"

namespace halvane::supervisor {

Result<platform::Child> spawn_engine(const std::filesystem::path& resource_dir,
                                     const std::shared_ptr<const platform::Folder>& data_folder,
                                     const std::filesystem::path& site_path, uint16_t port) {
  check_off_ui_loop("spawn_engine");
  const std::string port_text = std::to_string(port);
  // Written first, so that even a failed start leaves the new port behind.
  (void)data_folder->write_file(kEnginePortFile, port_text);

  // The engine program has no extension here and is started from its path
  // directly: no shell, no PATH search.
  auto program = platform::join_path(platform::join_path(resource_dir, "engine"), "halvane-engine");

  auto log = data_folder->create_log(kEngineLogFile);
  if (!log) return log.error();

  auto command = platform::new_command(program);
  for (std::string arg : {std::string("--site"), slash_path(site_path), std::string("serve"),
                          std::string("--port"), port_text}) {
    platform::command_arg(command, std::move(arg));
  }
  platform::command_current_folder(command, data_folder);

  // Two descriptors of one opening of the log: both streams write through
  // one shared file position, so neither overwrites the other.
  auto second = platform::duplicate_file(*log);
  if (!second) return second.error();
  platform::command_stdio(command, std::move(*second), std::move(*log));

  // Paths in the environment keep the system's form (no slash conversion).
  platform::command_env(command, "HALVANE_UI_DIR",
                        platform::join_path(resource_dir, "ui").native());
  platform::command_env(command, "HALVANE_DESKTOP", "1");
  platform::command_env(command, "HALVANE_MODELS_DIR",
                        platform::join_path(resource_dir, "models").native());
  platform::command_env(command, "HALVANE_PARENT_PID",
                        std::to_string(platform::current_process_id()));

  // In a session of its own: whatever the engine starts stays in it and is
  // stopped with it. No creation flags: a console window is a Windows
  // matter. `command` is destroyed on return, closing both of our log
  // descriptors.
  platform::command_own_session(command);
  return platform::spawn_process(command);
}

}  // namespace halvane::supervisor
