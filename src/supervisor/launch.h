// Starting the engine program: the program's whole contract with the engine
// at start (port file, log file, program path, arguments, working folder,
// standard streams, environment). It blocks for the file operations and the
// process creation, never for the engine, and refuses the UI thread
// (check_off_ui_loop).
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/result.h"
#include "platform/process.h"

namespace halvane::supervisor {

// Writes `port` to <data_dir>/engine_port (a failure there is ignored),
// creates or empties <data_dir>/engine.log and starts
// <resource_dir>/engine/halvane-engine with
//   --site <site_path with forward slashes> serve --port <port>
// in data_dir, standard output and standard error both on that one opening
// of engine.log, standard input inherited, and our environment plus
// HALVANE_UI_DIR, HALVANE_DESKTOP, HALVANE_MODELS_DIR and HALVANE_PARENT_PID.
// Returns the child or the first error; after every return this process holds
// no descriptor of engine.log.
Result<platform::Child> spawn_engine(const std::filesystem::path& resource_dir,
                                     const std::filesystem::path& data_dir,
                                     const std::filesystem::path& site_path, uint16_t port);

}  // namespace halvane::supervisor
