/*
 * Finds the user's home and XDG base folders and accepts only absolute paths. It tries the XDG
 * variable first, then HOME, then the password database entry for the effective user id.
 */
#include "platform/xdg_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace halvane::platform {

Result<std::filesystem::path> account_home_dir() {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  // If the 4096-byte buffer is too small for the entry, getpwuid_r fails with ERANGE, and that is
  // returned as an error rather than retried.
  int rc = getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found);
  if (rc != 0) return Error::os(rc);
  if (!found || !pw.pw_dir || pw.pw_dir[0] != '/') {
    return Error::message("no home folder for the current user");
  }
  return std::filesystem::path(pw.pw_dir);
}

namespace {

Result<std::filesystem::path> home_folder() {
  // A relative HOME would name another folder from every working folder.
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    return std::filesystem::path(home);
  }
  return account_home_dir();
}

}  // namespace

Result<std::filesystem::path> user_base_dir(XdgBase base) {
  struct Rule {
    const char* variable;
    const char* below_home;
  };
  const Rule rule = base == XdgBase::Data     ? Rule{"XDG_DATA_HOME", ".local/share"}
                    : base == XdgBase::Config ? Rule{"XDG_CONFIG_HOME", ".config"}
                                              : Rule{"XDG_CACHE_HOME", ".cache"};
  const char* given = std::getenv(rule.variable);
  if (given && std::filesystem::path(given).is_absolute()) return std::filesystem::path(given);
  auto home = home_folder();
  if (!home) return home.error();
  // For example, Config with XDG_CONFIG_HOME unset or relative and HOME=/home/u gives
  // /home/u/.config. Any base other than Data and Config uses the cache rule.
  return *home / rule.below_home;
}

}  // namespace halvane::platform
