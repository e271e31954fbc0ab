#include "platform/gpu.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "platform/unique_fd.h"

namespace halvane::platform {

bool has_gpu_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dri_dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().rfind("renderD", 0) != 0) continue;
    // Opening a render node has no effect of its own; it only proves that
    // this user is let in (the node's group, an ACL of the seat).
    UniqueFd fd(::open(it->path().c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (fd && ::fstat(fd.get(), &st) == 0 && S_ISCHR(st.st_mode)) return true;
  }
  return false;
}

}  // namespace halvane::platform
