/*
 * Reads the running application's context and data folder through the runtime that an AppHandle
 * shares. The data and cache paths are built by joining an XDG base folder with the application
 * identifier. Nothing is created on disk here.
 */
#include "framework/app_access.h"

#include "platform/xdg_dirs.h"

namespace halvane::framework {

const AppContext* app_context(const AppHandle& app) { return app.runtime().context(); }

Result<std::filesystem::path> resolve_app_data_dir(const AppHandle& app) {
  const AppContext* context = app_context(app);
  // A runtime without a context and an empty identifier both give this error; an empty identifier
  // would otherwise resolve to the bare XDG base folder.
  if (!context || context->config.identifier.empty()) {
    return Error::message("the application has no identifier");
  }
  return app_data_dir_for(context->config.identifier);
}

Result<std::shared_ptr<const platform::Folder>> app_data_folder(const AppHandle& app) {
  // The data folder may be asked for on the UI thread only.
  app.runtime().ui_thread().check("app_data_folder");
  return app.runtime().data_folder();
}

namespace {

Result<std::filesystem::path> base_dir_for(platform::XdgBase base, const std::string& identifier) {
  auto home = platform::user_base_dir(base);
  // A failure to find the XDG base folder is passed on unchanged.
  if (!home) return home.error();
  return *home / identifier;
}

}  // namespace

Result<std::filesystem::path> app_data_dir_for(const std::string& identifier) {
  return base_dir_for(platform::XdgBase::Data, identifier);
}

Result<std::filesystem::path> app_cache_dir_for(const std::string& identifier) {
  return base_dir_for(platform::XdgBase::Cache, identifier);
}

}  // namespace halvane::framework
