#include "framework/app_access.h"

#include <cstdlib>

#include "framework/runtime.h"

namespace halvane::framework {

const AppContext* app_context(const AppHandle& app) {
  auto* runtime = dynamic_cast<const Runtime*>(&app.runtime());
  return runtime ? &runtime->context() : nullptr;
}

Result<std::filesystem::path> resolve_app_data_dir(const AppHandle& app) {
  const AppContext* context = app_context(app);
  if (!context || context->config.identifier.empty()) {
    return Error::message("the application has no identifier");
  }
  return app_data_dir_for(context->config.identifier);
}

Result<std::filesystem::path> app_data_dir_for(const std::string& identifier) {
  // An XDG base directory given as a relative path is invalid and ignored.
  if (const char* data_home = std::getenv("XDG_DATA_HOME");
      data_home && *data_home && std::filesystem::path(data_home).is_absolute()) {
    return std::filesystem::path(data_home) / identifier;
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) return Error::message("the user's home folder is unknown");
  return std::filesystem::path(home) / ".local" / "share" / identifier;
}

}  // namespace halvane::framework
