// Failure reports in the page: the only way the supervisor tells the user of
// a failure. Each writes one report (the message, the path of engine.log and
// its last lines) into the window's page by a script handed to the UI thread
// without waiting. Supervisor thread (on the UI thread it panics with
// "<function> called on the UI thread"); holds no lock; never fails.
#pragma once

#include <string>

#include "framework/worker_handle.h"
#include "platform/folder.h"

namespace halvane::supervisor {

// Before navigation: the report goes into the splash page's element "msg".
void show_startup_error(const framework::WorkerHandle& app, const std::string& window_label,
                        const platform::Folder& data_folder, const std::string& message);

// After navigation: the report replaces the page's body with a card.
void show_fatal_error(const framework::WorkerHandle& app, const std::string& window_label,
                      const platform::Folder& data_folder, std::string message);

// The scripts that the two routines evaluate. Exposed for tests and
// benchmarks; they read engine.log.
std::string startup_error_script(const platform::Folder& data_folder, const std::string& message);
std::string fatal_error_script(const platform::Folder& data_folder, const std::string& message);

}  // namespace halvane::supervisor
