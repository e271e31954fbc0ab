// The start-at-login plug-in, "autostart": switch on, switch off and query
// the registration that starts the running executable when the user logs in.
//
// Its set-up records the registration (the name, the executable's full path
// and the launch arguments) as plug-in state; it fails only when the
// executable's path cannot be found. Its own page commands (enable, disable,
// isEnabled) serve pages that the access rules grant them.
//
// Threads: UI thread (each operation checks it: "<operation> called off the
// UI thread"); each operation blocks on small file operations.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "framework/app_handle.h"
#include "framework/plugin.h"

namespace halvane::framework {

struct AutostartState {
  std::string name;
  std::filesystem::path executable;
  std::vector<std::string> args;
};

// `args`: given to the program at login. `name`: the registration's name;
// none means the application's product name.
std::unique_ptr<Plugin> make_autostart_plugin(std::vector<std::string> args,
                                              std::optional<std::string> name = std::nullopt);

// Each panics when the plug-in was not registered; errors carry the
// facility's own text.
Result<void> enable_autostart(const AppHandle& app);
Result<void> disable_autostart(const AppHandle& app);
Result<bool> query_autostart(const AppHandle& app);

}  // namespace halvane::framework
