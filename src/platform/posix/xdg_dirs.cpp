#include "platform/xdg_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace halvane::platform {
namespace {

Result<std::filesystem::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  int rc = getpwuid_r(getuid(), &pw, buf, sizeof buf, &found);
  if (rc != 0) return Error::os(rc);
  if (!found || !pw.pw_dir || !*pw.pw_dir) {
    return Error::message("no home folder for the current user");
  }
  return std::filesystem::path(pw.pw_dir);
}

}  // namespace

Result<std::filesystem::path> user_base_dir(XdgBase base) {
  const bool data = base == XdgBase::Data;
  const char* given = std::getenv(data ? "XDG_DATA_HOME" : "XDG_CONFIG_HOME");
  if (given && std::filesystem::path(given).is_absolute()) return std::filesystem::path(given);
  auto home = home_folder();
  if (!home) return home.error();
  return data ? *home / ".local" / "share" : *home / ".config";
}

}  // namespace halvane::platform
