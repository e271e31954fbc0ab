#include "platform/gpu.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/files.h"

namespace halvane::platform {
namespace {

namespace fs = std::filesystem;

// Only a character device named renderD<n> that the user may read and write
// is a GPU; /dev/null stands in for one.
TEST(GpuRenderNode, OnlyAUsableRenderNodeCounts) {
  test::TempDir dir;
  EXPECT_FALSE(has_gpu_render_node(dir.path() / "missing"));
  EXPECT_FALSE(has_gpu_render_node(dir.path()));

  fs::create_symlink("/dev/null", dir.path() / "card0");  // a display node, not a render node
  std::ofstream(dir.path() / "renderD128") << "";         // a regular file
  fs::create_symlink(dir.path() / "gone", dir.path() / "renderD129");
  EXPECT_FALSE(has_gpu_render_node(dir.path()));

  fs::create_symlink("/dev/null", dir.path() / "renderD130");
  EXPECT_TRUE(has_gpu_render_node(dir.path()));
}

}  // namespace
}  // namespace halvane::platform
