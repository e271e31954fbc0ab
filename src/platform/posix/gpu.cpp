#include "platform/gpu.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace halvane::platform {

bool has_gpu_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dri_dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().rfind("renderD", 0) != 0) continue;
    // Asked, not opened: opening a node can wake a GPU from its power save.
    // The access check follows the node's group and a seat's ACL alike.
    struct stat st {};
    if (::stat(it->path().c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
        ::faccessat(AT_FDCWD, it->path().c_str(), R_OK | W_OK, AT_EACCESS) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace halvane::platform
