// SupervisorContext: what the supervisor thread owns for its whole life.
//
// The set-up hook moves one into the thread; the thread releases it when it
// ends, however it ends. Releasing it closes or stops nothing: the window and
// the application go on. It holds nothing of the UI: the window is named by
// its label and reached only through tasks posted to the UI thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "framework/worker_handle.h"
#include "platform/folder.h"

namespace halvane::supervisor {

struct SupervisorContext {
  // The application's state (to find Engine) and its poster to the UI thread.
  framework::WorkerHandle app;
  // The label of the window "main".
  std::string window_label;
  // The per-user data folder, held open since it was checked: the engine's
  // working folder, with engine_port and engine.log, which are reached
  // through it alone.
  std::shared_ptr<const platform::Folder> data_folder;
  // The folder of the running executable, with engine/, ui/ and models/.
  std::filesystem::path resource_dir;
  // The data folder's path joined with site.yaml (exists when the thread
  // starts); the engine is handed it as text.
  std::filesystem::path site_path;
};

}  // namespace halvane::supervisor
