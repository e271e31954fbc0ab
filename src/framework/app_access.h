// What code holding only an AppHandle (plug-ins, window listeners) reads of
// the running application's context.
//
// Threads: any thread; the context never changes after the build.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"
#include "framework/app_handle.h"
#include "framework/context.h"

namespace halvane::framework {

// The context of the application that `app` shares; null when its runtime
// has none (a test double).
const AppContext* app_context(const AppHandle& app);

// As resolve_app_data_dir(const App&): the XDG data folder joined with the
// application identifier; not created here.
Result<std::filesystem::path> resolve_app_data_dir(const AppHandle& app);
// The same folder for the application `identifier` (for code that runs
// before the runtime exists).
Result<std::filesystem::path> app_data_dir_for(const std::string& identifier);

}  // namespace halvane::framework
