/*
 * Names a user id for error messages: the account name from the reentrant getpwuid_r lookup when
 * there is a non-empty one, otherwise the bare id.
 */
#include "platform/posix/owner_text.h"

#include <pwd.h>

namespace halvane::platform {

std::string owner_text(uid_t uid) {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  std::string id = "user id " + std::to_string(uid);
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found && pw.pw_name && *pw.pw_name) {
    return std::string(pw.pw_name) + " (" + id + ")";
  }
  return id;
}

}  // namespace halvane::platform
