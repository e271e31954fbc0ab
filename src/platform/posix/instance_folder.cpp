// Where the running instance keeps its lock and socket (see
// single_instance.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/single_instance.h"
#include "platform/xdg_dirs.h"

namespace halvane::platform {

// Opens the folder itself without following a final symlink, then checks owner and mode through
// that descriptor, so the checks apply to exactly the folder the returned handle refers to.
Result<InstanceFolder> open_private_folder(const std::filesystem::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    return Error::message("cannot open " + folder.native() + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return Error::last_os();
  // Only an exact 0700 passes: a folder of this user with mode 0750 or 0600 is refused too.
  if (st.st_uid != ::geteuid() || (st.st_mode & 0777) != 0700) {
    return Error::message("the folder " + folder.native() + " is not private to this user");
  }
  return InstanceFolder(std::move(dir), folder);
}

// Candidates in order: XDG_RUNTIME_DIR when it is absolute, then /run/user/<euid>, then a created
// ~/.local/state/<identifier>; the first that passes the privacy check is used, and failures of
// the first two are dropped without a word.
Result<InstanceFolder> open_instance_folder(const std::string& identifier) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    // Whatever cannot be made here shows when it is opened.
    (void)create_private_dir_all(runtime);
    if (auto folder = open_private_folder(runtime)) return folder;
  }
  if (auto folder = open_private_folder("/run/user/" + std::to_string(::geteuid()))) return folder;

  auto home = account_home_dir();
  if (!home) return home.error();
  const std::filesystem::path own = *home / ".local" / "state" / identifier;
  if (auto made = create_private_dir_all(own); !made) {
    return Error::message("cannot create " + own.native() + ": " + made.error().text);
  }
  return open_private_folder(own);
}

}  // namespace halvane::platform
