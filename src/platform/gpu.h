// Whether the user can render on a GPU at all.
//
// Programs reach a GPU on Linux through a DRM render node (/dev/dri/renderD*).
// Without one that this user may open, every OpenGL driver falls back to
// rasterising on the CPU, and "accelerated" drawing is then the same CPU
// work with a software GL stack's memory on top.
//
// Any thread; reads the file system only.
#pragma once

#include <filesystem>

namespace halvane::platform {

// True when `dri_dir` holds a render node (a character device named
// renderD<n>) that this user may read and write. A missing folder, or any
// other failure, counts as no GPU.
bool has_gpu_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace halvane::platform
