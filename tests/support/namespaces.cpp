#include "namespaces.h"

#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace halvane::test {

bool own_mount_namespace() {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

namespace {

// An empty tmpfs over `dir` with its owner and mode.
std::string cover(const char* dir) {
  struct stat st {};
  if (::stat(dir, &st) != 0) return std::string(dir) + ": " + std::strerror(errno);
  char options[64];
  std::snprintf(options, sizeof options, "mode=%04o,uid=%u,gid=%u",
                static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid),
                static_cast<unsigned>(st.st_gid));
  if (::mount("tmpfs", dir, "tmpfs", 0, options) != 0) {
    return std::string("mount on ") + dir + ": " + std::strerror(errno);
  }
  return "";
}

}  // namespace

std::string cover_login_folders() {
  if (!own_mount_namespace()) return std::string("no mount namespace: ") + std::strerror(errno);
  const passwd* pw = ::getpwuid(::geteuid());
  if (!pw || !pw->pw_dir) return "no home folder in the password database";
  // Without /run/user, all of /run is covered and the folder made inside.
  std::string error = cover(::access("/run/user", F_OK) == 0 ? "/run/user" : "/run");
  if (error.empty() && ::access("/run/user", F_OK) != 0 && ::mkdir("/run/user", 0755) != 0) {
    error = std::string("/run/user: ") + std::strerror(errno);
  }
  if (error.empty()) error = cover(pw->pw_dir);
  return error;
}

}  // namespace halvane::test
