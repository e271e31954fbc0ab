// SupervisorContext: what the supervisor thread owns for its whole life.
//
// The set-up hook moves one into the thread; the thread releases it when it
// ends, however it ends. Releasing it closes or stops nothing: the window and
// the application go on.
#pragma once

#include <filesystem>

#include "framework/app_handle.h"
#include "framework/window.h"

namespace halvane::supervisor {

struct SupervisorContext {
  // Shares the running application; used to find Engine.
  framework::AppHandle app;
  // The window "main"; reached only through requests posted to the UI thread.
  framework::WindowRef main_window;
  // The per-user data folder (exists when the thread starts); the engine's
  // working folder, with engine_port and engine.log.
  std::filesystem::path data_dir;
  // The folder of the running executable, with engine/, ui/ and models/.
  std::filesystem::path resource_dir;
  // data_dir joined with site.yaml (exists when the thread starts).
  std::filesystem::path site_path;
};

}  // namespace halvane::supervisor
