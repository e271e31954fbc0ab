#include "framework/app_access.h"

#include <cstdlib>

namespace halvane::framework {

const AppContext* app_context(const AppHandle& app) { return app.runtime().context(); }

Result<std::filesystem::path> resolve_app_data_dir(const AppHandle& app) {
  const AppContext* context = app_context(app);
  if (!context || context->config.identifier.empty()) {
    return Error::message("the application has no identifier");
  }
  const std::string& identifier = context->config.identifier;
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
