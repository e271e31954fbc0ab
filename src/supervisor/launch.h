// Starting the engine program: the program's whole contract with the engine
// at start (port file, log file, program path, arguments, working folder,
// standard streams, environment). It blocks for the file operations and the
// process creation, never for the engine, and refuses the UI thread
// (check_off_ui_loop).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/result.h"
#include "platform/folder.h"
#include "platform/process.h"

namespace halvane::supervisor {

// Writes `port` to engine_port in the data folder (a failure there is
// ignored), creates or empties engine.log there, opened for appending
// (Folder::create_log), and starts
// <resource_dir>/engine/halvane-engine with
//   --site <site_path with forward slashes> serve --port <port>
// in the data folder, standard output and standard error both on that one
// opening of engine.log, standard input inherited, and our environment plus
// HALVANE_UI_DIR, HALVANE_DESKTOP, HALVANE_MODELS_DIR and HALVANE_PARENT_PID,
// as the leader of a session of its own, so that kill_child stops everything
// the engine starts along with it.
// Both files and the working folder are reached through the folder held
// open, never by its path. Returns the child or the first error; after
// every return this process holds no descriptor of engine.log.
Result<platform::Child> spawn_engine(const std::filesystem::path& resource_dir,
                                     const std::shared_ptr<const platform::Folder>& data_folder,
                                     const std::filesystem::path& site_path, uint16_t port);

}  // namespace halvane::supervisor
