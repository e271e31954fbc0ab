#include "namespaces.h"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/unique_fd.h"

namespace halvane::test {
namespace {

// Set once this process has entered a user namespace of its own.
bool in_own_user_namespace = false;

bool write_file(const char* path, const std::string& text) {
  platform::UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
  return fd && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// A user namespace in which this user and its group are themselves, and this
// process holds the rights to mount (until it runs another program).
bool own_user_namespace() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER) != 0) return false;
  in_own_user_namespace = true;
  return write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
         write_file("/proc/self/setgroups", "deny") &&
         write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

// An empty tmpfs over `dir` with its mode, and its owner where the namespace
// has that owner.
std::string cover(const char* dir) {
  struct stat st {};
  if (::stat(dir, &st) != 0) return std::string(dir) + ": " + std::strerror(errno);
  const uid_t uid = in_own_user_namespace ? ::geteuid() : st.st_uid;
  const gid_t gid = in_own_user_namespace ? ::getegid() : st.st_gid;
  char options[64];
  std::snprintf(options, sizeof options, "mode=%04o,uid=%u,gid=%u",
                static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(uid),
                static_cast<unsigned>(gid));
  if (::mount("tmpfs", dir, "tmpfs", 0, options) != 0) {
    return std::string("mount on ") + dir + ": " + std::strerror(errno);
  }
  return "";
}

// Covers the home folder `home`, and binds back into it the project's source
// and build folders that lie below it, which the tests run from.
std::string cover_home(const std::filesystem::path& home) {
  platform::UniqueFd real(::open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!real) return home.native() + ": " + std::strerror(errno);
  std::string error = cover(home.c_str());
  for (const char* tree : {HALVANE_SOURCE_DIR, HALVANE_BINARY_DIR}) {
    const auto below = std::filesystem::path(tree).lexically_relative(home);
    if (!error.empty() || below.empty() || *below.begin() == "..") continue;
    std::error_code ec;
    std::filesystem::create_directories(home / below, ec);
    const auto from = std::filesystem::path("/proc/self/fd") / std::to_string(real.get()) / below;
    if (ec || ::mount(from.c_str(), (home / below).c_str(), nullptr, MS_BIND | MS_REC, nullptr)) {
      error = "bind " + (home / below).native() + ": " + (ec ? ec.message() : std::strerror(errno));
    }
  }
  return error;
}

}  // namespace

bool own_mount_namespace() {
  if (::geteuid() != 0 && !own_user_namespace()) return false;
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

std::string cover_login_folders() {
  if (!own_mount_namespace()) return std::string("no mount namespace: ") + std::strerror(errno);
  const passwd* pw = ::getpwuid(::geteuid());
  if (!pw || !pw->pw_dir) return "no home folder in the password database";
  // Without /run/user, all of /run is covered and the folder made inside.
  std::string error = cover(::access("/run/user", F_OK) == 0 ? "/run/user" : "/run");
  if (error.empty() && ::access("/run/user", F_OK) != 0 && ::mkdir("/run/user", 0755) != 0) {
    error = std::string("/run/user: ") + std::strerror(errno);
  }
  if (error.empty()) error = cover_home(pw->pw_dir);
  return error;
}

}  // namespace halvane::test
