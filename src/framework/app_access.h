// What code holding only an AppHandle (plug-ins, window listeners) reads of
// the running application's context.
//
// Threads: any thread; the context never changes after the build.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"
#include "framework/app_handle.h"
#include "framework/context.h"
#include "platform/folder.h"

namespace halvane::framework {

// The context of the application that `app` shares; null when its runtime
// has none (a test double).
const AppContext* app_context(const AppHandle& app);

// As resolve_app_data_dir(const App&): the XDG data folder joined with the
// application identifier; not created here.
Result<std::filesystem::path> resolve_app_data_dir(const AppHandle& app);
// The application's data folder as the framework opened it when the event
// loop became ready, before any window: created with its parents and held
// open (platform::Folder::open_private), or the error met then, unchanged.
// Every file of the data folder is reached through it. UI thread; the
// folder itself may then go to any thread.
Result<std::shared_ptr<const platform::Folder>> app_data_folder(const AppHandle& app);
// The same folder for the application `identifier` (for code that runs
// before the runtime exists).
Result<std::filesystem::path> app_data_dir_for(const std::string& identifier);
// The folder of the application's cache: the XDG cache folder joined with
// `identifier`, by the same rules as the data folder; not created here.
Result<std::filesystem::path> app_cache_dir_for(const std::string& identifier);

}  // namespace halvane::framework
